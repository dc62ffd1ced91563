#include "RemoteNames.h"

#include <QFileInfo>
#include <QSet>

namespace {

QString numbered(const QString& name, int n)
{
    // "a.b.jpg" -> "a.b (2).jpg"; a leading dot starts no extension.
    const qsizetype dot = name.lastIndexOf('.');
    if (dot <= 0)
        return QString("%1 (%2)").arg(name).arg(n);
    return QString("%1 (%2)%3").arg(name.left(dot)).arg(n).arg(name.mid(dot));
}

}  // namespace

QStringList RemoteNames::assign(const QStringList& localPaths)
{
    QStringList own;
    for (const QString& p : localPaths)
        own << QFileInfo(p).fileName();
    // Every photo's own name is reserved, so a renamed photo never takes the
    // name of one that comes later.
    QSet<QString> taken(own.begin(), own.end());
    QSet<QString> used;
    QStringList names;
    for (const QString& name : own) {
        QString chosen = name;
        for (int n = 2; used.contains(chosen); ++n) {
            chosen = numbered(name, n);
            while (taken.contains(chosen) && chosen != name)
                chosen = numbered(name, ++n);
        }
        used.insert(chosen);
        taken.insert(chosen);
        names << chosen;
    }
    return names;
}

int RemoteNames::renamedCount(const QStringList& localPaths, const QStringList& names)
{
    int renamed = 0;
    for (qsizetype i = 0; i < localPaths.size() && i < names.size(); ++i)
        if (QFileInfo(localPaths[i]).fileName() != names[i])
            ++renamed;
    return renamed;
}
