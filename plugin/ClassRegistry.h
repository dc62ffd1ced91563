// Classes that an interface description may name. Each tab registers itself
// under its class name, so the description creates it without this folder
// knowing the tabs.
#pragma once

#include <QString>
#include <functional>
#include <map>

class QObject;

class ClassRegistry {
public:
    using Factory = std::function<QObject*()>;
    static ClassRegistry& shared();
    void registerClass(const QString& name, Factory factory);
    // Null when no class of that name is registered.
    QObject* create(const QString& name) const;
    bool contains(const QString& name) const { return factories_.count(name) > 0; }

private:
    std::map<QString, Factory> factories_;
};

// Registers a default-constructible class at start-up.
#define LUMORA_REGISTER_CLASS(ClassName)                                                     \
    namespace {                                                                              \
    const bool registered_##ClassName = [] {                                                 \
        ClassRegistry::shared().registerClass(#ClassName, [] { return new ClassName(); });   \
        return true;                                                                         \
    }();                                                                                     \
    }
