// The desktop host's hold on the plug-in: loaded on first use, with the
// window's presenter for its alerts, and let go in the right order (the
// controller, then the presenter) when the window goes.
#pragma once

#include <QString>
#include <memory>

class ExportAutomation;
class ExportImageProtocol;
class ExportPluginProtocol;
class PluginHost;
class Presenter;

class PluginLoader {
public:
    PluginLoader();
    ~PluginLoader();
    PluginLoader(const PluginLoader&) = delete;
    PluginLoader& operator=(const PluginLoader&) = delete;

    // Loads the bundle beside the program; false with *error. Alerts go to
    // presenter from before the plug-in wakes up.
    bool load(ExportImageProtocol* manager, Presenter* presenter, QString* error);
    // Deletes the controller (its views and automation with it) and gives
    // the module's alerts back to its dialogs.
    void unload();

    bool isLoaded() const { return plugin_ != nullptr; }
    ExportPluginProtocol* plugin() const { return plugin_.get(); }
    // Null when the module has no automation seam.
    ExportAutomation* automation() const { return automation_; }

private:
    std::unique_ptr<PluginHost> host_;
    std::unique_ptr<ExportPluginProtocol> plugin_;
    ExportAutomation* automation_ = nullptr;
};
