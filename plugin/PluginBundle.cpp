#include "PluginBundle.h"

namespace {
// Internal to the module: its address cannot resolve to another copy.
void anchor() {}
}  // namespace

Bundle PluginBundle::bundle()
{
    return Bundle::containing(reinterpret_cast<const void*>(&anchor));
}
