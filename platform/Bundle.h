// The plug-in's own bundle folder ("Lumora.plugin/"): its resources and its
// info dictionary. Found from the loaded module, so it works wherever the
// bundle was installed.
#pragma once

#include <QString>
#include <QVariantMap>

class Bundle {
public:
    // The bundle whose module holds this address (a function of the
    // module's own; the plug-in shell's PluginBundle passes one). Code linked
    // into a program (tests) gets $LUMORA_BUNDLE_DIR, else the bundle
    // installed beside the program.
    static Bundle containing(const void* address);
    explicit Bundle(const QString& path) : path_(path) {}

    QString bundlePath() const { return path_; }
    QString resourcePath() const { return path_ + QStringLiteral("/Resources"); }
    // Null when the bundle holds no resource of that name.
    QString pathForResource(const QString& name) const;
    QVariantMap infoDictionary() const;
    QString objectForInfoDictionaryKey(const QString& key) const;

private:
    QString path_;
};
