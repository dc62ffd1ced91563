/*
 * Serves the destination table compiled in from the rows file, built once on first use. Lookups
 * scan it in order, and a returned pointer stays valid for the whole process because the list is a
 * function-local static that never changes.
 */
#include "DestinationList.h"

const QList<DestinationList::Destination>& DestinationList::all()
{
    static const QList<Destination> list = {
#include "platform/DestinationRows.inc"
    };
    return list;
}

const DestinationList::Destination* DestinationList::byCommandName(const QString& name)
{
    for (const Destination& d : all())
        if (d.commandName == name)
            return &d;
    return nullptr;
}

const DestinationList::Destination* DestinationList::byClassName(const QString& className)
{
    for (const Destination& d : all())
        if (d.className == className)
            return &d;
    return nullptr;
}

QStringList DestinationList::commandNames()
{
    QStringList names;
    for (const Destination& d : all())
        names << d.commandName;
    return names;
}
