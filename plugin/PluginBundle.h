// The bundle this plug-in module was loaded from, wherever that is (a
// --bundle folder, $LUMORA_PLUGIN): found through code of the module's own,
// not of the shared platform library, which lives elsewhere.
#pragma once

#include "platform/Bundle.h"

class PluginBundle {
public:
    static Bundle bundle();
};
