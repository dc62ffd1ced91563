/*
 * Keeps one process-wide map from class name to factory, filled at start-up and read by create.
 */
#include "ClassRegistry.h"

#include <QObject>

ClassRegistry& ClassRegistry::shared()
{
    // Built on first call, so a registration made from any translation unit's static initialiser
    // finds it ready, whatever the order of initialisation.
    static ClassRegistry registry;
    return registry;
}

void ClassRegistry::registerClass(const QString& name, Factory factory)
{
    factories_[name] = std::move(factory);
}

QObject* ClassRegistry::create(const QString& name) const
{
    auto it = factories_.find(name);
    return it == factories_.end() ? nullptr : it->second();
}
