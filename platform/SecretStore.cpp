#include "SecretStore.h"

#include "Defaults.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDebug>
#include <QEventLoop>
#include <QTimer>
#include <memory>
#include <utility>
#include <qt6keychain/keychain.h>

namespace {

// The keyring item's service attribute; the key is the defaults key.
const QString kService = QStringLiteral("Lumora");

QString text(const char* source)
{
    return QCoreApplication::translate("SecretStore", source);
}

}  // namespace

SecretStore& SecretStore::standardStore()
{
    static SecretStore instance;
    return instance;
}

bool SecretStore::keyringAvailable()
{
    if (stuck_)
        return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    // Asked of the bus itself: a name that is only activatable would start a
    // daemon whose keyring is locked, and its password prompt waits for ever.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    call << QStringLiteral("org.freedesktop.secrets");
    const QDBusMessage reply = bus.call(call, QDBus::Block, timeLimitMs_);
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
           && reply.arguments().constFirst().toBool();
}

bool SecretStore::run(QKeychain::Job* job)
{
    bool done = false;
    QEventLoop loop;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&] {
        done = true;
        loop.quit();
    });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    limit.start(timeLimitMs_);
    job->setAutoDelete(false);
    job->start();
    // No user input meanwhile: a second click must not start a second export
    // inside this one.
    if (!done)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (done)
        return true;
    // Deleting a job whose reply is still due would leave the library a
    // dangling pointer; it deletes itself once the reply comes.
    job->setAutoDelete(true);
    stuck_ = job;
    return false;
}

bool SecretStore::keyringWrite(const QString& key, const QString& value, QString* error)
{
    auto job = std::make_unique<QKeychain::WritePasswordJob>(kService);
    job->setKey(key);
    job->setTextData(value);
    if (!run(job.get())) {
        job.release();  // now owned by itself, see run()
        *error = text("it did not answer");
        return false;
    }
    if (job->error() != QKeychain::NoError) {
        *error = job->errorString();
        return false;
    }
    return true;
}

void SecretStore::fileFallback(const QString& key, const QString& value, const QString& what,
                               const QString& notice)
{
    Defaults& defaults = Defaults::standardUserDefaults();
    defaults.setString(key, value);
    if (!defaults.synchronize()) {
        // Said every time: this process still has the secret, the next one
        // will not.
        const QString damage = defaults.damage();
        notice_ = damage.isEmpty()
                      ? text("Could not keep %1: no keyring took it and %2 cannot be written.")
                            .arg(what, Defaults::filePath())
                      : text("Could not keep %1: no keyring took it, and %2, so nothing was written to it.")
                            .arg(what, damage);
        return;
    }
    if (!noticeGiven_) {
        noticeGiven_ = true;
        notice_ = notice;
    }
}

QString SecretStore::takeNotice()
{
    return std::exchange(notice_, QString());
}

QString SecretStore::secretForKey(const QString& key)
{
    Defaults& defaults = Defaults::standardUserDefaults();
    const QString inFile = defaults.stringForKey(key);
    if (!keyringAvailable())
        return inFile;
    if (!inFile.isNull()) {
        // Only a write that missed the keyring leaves it in the file, so it
        // is newer than any copy in the keyring.
        QString error;
        if (keyringWrite(key, inFile, &error)) {
            defaults.removeObjectForKey(key);
            defaults.synchronize();
        } else {
            qWarning().noquote() << "Keyring: could not move" << key << "out of the settings file:" << error;
        }
        return inFile;
    }
    auto job = std::make_unique<QKeychain::ReadPasswordJob>(kService);
    job->setKey(key);
    if (!run(job.get())) {
        job.release();  // now owned by itself, see run()
        qWarning().noquote() << "Keyring: no answer when reading" << key;
        return QString();
    }
    if (job->error() == QKeychain::NoError) {
        const QString secret = job->textData();
        return secret.isNull() ? QString("") : secret;
    }
    if (job->error() != QKeychain::EntryNotFound)
        qWarning().noquote() << "Keyring: could not read" << key << ":" << job->errorString();
    return QString();
}

void SecretStore::setSecret(const QString& key, const QString& value, const QString& what)
{
    if (!keyringAvailable()) {
        fileFallback(key, value, what, text("No keyring is running; %1 is kept in your private settings file.").arg(what));
        return;
    }
    QString error;
    if (!keyringWrite(key, value, &error)) {
        qWarning().noquote() << "Keyring: could not store" << key << ":" << error;
        fileFallback(key, value, what,
                     text("The keyring did not take %1 (%2); it is kept in your private settings file.").arg(what, error));
        return;
    }
    Defaults& defaults = Defaults::standardUserDefaults();
    if (!defaults.stringForKey(key).isNull()) {
        defaults.removeObjectForKey(key);
        defaults.synchronize();
    }
}

void SecretStore::removeSecretForKey(const QString& key)
{
    Defaults& defaults = Defaults::standardUserDefaults();
    defaults.removeObjectForKey(key);
    defaults.synchronize();
    if (!keyringAvailable())
        return;
    auto job = std::make_unique<QKeychain::DeletePasswordJob>(kService);
    job->setKey(key);
    if (!run(job.get())) {
        job.release();  // now owned by itself, see run()
        qWarning().noquote() << "Keyring: no answer when removing" << key;
        return;
    }
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        qWarning().noquote() << "Keyring: could not remove" << key << ":" << job->errorString();
}
