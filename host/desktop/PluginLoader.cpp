#include "PluginLoader.h"

#include "host/PluginHost.h"
#include "platform/ExportPluginProtocol.h"

PluginLoader::PluginLoader() = default;

PluginLoader::~PluginLoader()
{
    unload();
}

bool PluginLoader::load(ExportImageProtocol* manager, Presenter* presenter, QString* error)
{
    if (plugin_)
        return true;
    host_ = std::make_unique<PluginHost>();
    PluginHost::installPresenter(PluginHost::defaultBundlePath(), presenter);
    plugin_ = host_->load(PluginHost::defaultBundlePath(), manager, error);
    if (!plugin_) {
        PluginHost::installPresenter(PluginHost::defaultBundlePath(), nullptr);
        host_.reset();
        return false;
    }
    automation_ = host_->automation(plugin_.get());
    return true;
}

void PluginLoader::unload()
{
    automation_ = nullptr;
    // The controller deletes its settings view and its automation with itself.
    plugin_.reset();
    // The module outlives the window: it must not keep the window's presenter.
    if (host_)
        PluginHost::installPresenter(PluginHost::defaultBundlePath(), nullptr);
    host_.reset();
}
