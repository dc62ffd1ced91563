/*
 * Keeps a list of named observers, each with a handler and an optional sender filter. Posting
 * calls each matching handler synchronously on the posting thread.
 */
#include "NotificationCenter.h"

NotificationCenter& NotificationCenter::defaultCenter()
{
    static NotificationCenter center;
    return center;
}

void NotificationCenter::addObserver(QObject* observer, const QString& name, Handler handler,
                                     QObject* sender)
{
    if (!observer || !handler)
        return;
    // Only an observer's first registration connects to destroyed, so it is removed once.
    // DirectConnection removes it in whichever thread destroys it.
    bool first = true;
    {
        QMutexLocker lock(&mutex_);
        for (const Entry& e : entries_)
            if (e.observer == observer)
                first = false;
        // Each entry gets a unique id that postNotificationName uses to tell whether it is still
        // registered.
        entries_.push_back({observer, name, sender, sender == nullptr, std::move(handler), nextId_++});
    }
    if (first)
        QObject::connect(observer, &QObject::destroyed, observer,
                         [this, observer] { removeObserver(observer); }, Qt::DirectConnection);
}

void NotificationCenter::removeObserver(QObject* observer)
{
    QMutexLocker lock(&mutex_);
    std::erase_if(entries_, [observer](const Entry& e) { return e.observer == observer; });
}

void NotificationCenter::postNotificationName(const QString& name, QObject* sender,
                                              const QVariantMap& userInfo)
{
    // Deliver from a snapshot: handlers may add or remove observers.
    std::vector<std::pair<quint64, Handler>> targets;
    {
        QMutexLocker lock(&mutex_);
        for (const Entry& e : entries_)
            if (e.name == name && (e.anySender || e.sender == sender))
                targets.emplace_back(e.id, e.handler);
    }
    const Notification note{name, sender, userInfo};
    // Handlers run without the lock, so they may post, add or remove observers without deadlocking
    // on the mutex.
    for (auto& [id, handler] : targets) {
        bool stillRegistered = false;
        {
            QMutexLocker lock(&mutex_);
            for (const Entry& e : entries_)
                if (e.id == id)
                    stillRegistered = true;
        }
        // A handler removed by an earlier handler in this same post is skipped.
        if (stillRegistered)
            handler(note);
    }
}
