// One exporting tab's settings, as the automation seam carries them. A new
// destination adds its struct here and registers in the destination list.
#pragma once

#include "platform/FacebookSettings.h"
#include "platform/FtpSettings.h"
#include "platform/WebDavSettings.h"

#include <variant>

using DestinationSettings = std::variant<std::monostate, FtpSettings, FacebookSettings, WebDavSettings>;
