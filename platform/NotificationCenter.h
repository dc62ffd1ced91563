// Default notification centre: notifications posted by name with a sender,
// delivered synchronously to every observer registered for that name.
#pragma once

#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <vector>

struct Notification {
    QString name;
    QObject* sender = nullptr;
    QVariantMap userInfo;
};

class NotificationCenter {
public:
    using Handler = std::function<void(const Notification&)>;

    static NotificationCenter& defaultCenter();

    // With no sender the observer hears the name from any sender. The
    // registration ends by itself when the observer is destroyed.
    void addObserver(QObject* observer, const QString& name, Handler handler,
                     QObject* sender = nullptr);
    void removeObserver(QObject* observer);
    void postNotificationName(const QString& name, QObject* sender,
                              const QVariantMap& userInfo = {});

private:
    struct Entry {
        QObject* observer;
        QString name;
        QPointer<QObject> sender;
        bool anySender;
        Handler handler;
        quint64 id;
    };
    QMutex mutex_;
    std::vector<Entry> entries_;
    quint64 nextId_ = 1;
};
