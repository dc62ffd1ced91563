// The module's entry points, looked up by name by the host.
#include "PIExportController.h"
#include "platform/Presenter.h"

#define LUMORA_EXPORT extern "C" __attribute__((visibility("default")))

LUMORA_EXPORT ExportPluginProtocol* LumoraCreateExportPlugin(ExportImageProtocol*)
{
    return new PIExportController;
}

// Kept for hosts that look it up; the presenter is the shared layer's anyway.
LUMORA_EXPORT void LumoraInstallPresenter(Presenter* presenter)
{
    Presenter::setCurrent(presenter);
}

LUMORA_EXPORT ExportAutomation* LumoraAutomation(ExportPluginProtocol* plugin)
{
    auto* controller = dynamic_cast<PIExportController*>(plugin);
    return controller ? controller->automation() : nullptr;
}
