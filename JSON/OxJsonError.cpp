#include "OxJsonError.h"

const char *const OxJSONErrorDomain = "org.kelvane.JSON.ErrorDomain";
