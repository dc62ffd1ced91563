// Secrets (passwords, access tokens) by key: in the desktop keyring through
// the freedesktop Secret Service whenever one is running, otherwise in the
// private defaults file under the same key. Calls return when the keyring
// has answered or a time limit has passed; meanwhile the calling (main)
// thread serves events but no user input. Secrets are never logged.
#pragma once

#include <QPointer>
#include <QString>

namespace QKeychain {
class Job;
}

class SecretStore {
public:
    static SecretStore& standardStore();

    // Null when there is none. A secret still found in the defaults file
    // while the keyring answers is moved into the keyring.
    QString secretForKey(const QString& key);
    // `what` names the secret for the status line ("the password").
    void setSecret(const QString& key, const QString& value, const QString& what);
    void removeSecretForKey(const QString& key);

    // A line for the status line, once per process: where a secret went when
    // it went to the defaults file instead of the keyring; and each time a
    // secret could be kept nowhere. Empty otherwise, and after it has been
    // taken.
    QString takeNotice();

    // Whether a Secret Service owns its name on the session bus now, and no
    // earlier call of ours still waits for it.
    bool keyringAvailable();

    // How long one keyring call may take, in milliseconds.
    int timeLimit() const { return timeLimitMs_; }
    void setTimeLimit(int ms) { timeLimitMs_ = ms; }

private:
    SecretStore() = default;
    // Runs the job to its end or to the time limit; false on time-out, when
    // the job is left to finish (and delete itself) on its own.
    bool run(QKeychain::Job* job);
    bool keyringWrite(const QString& key, const QString& value, QString* error);
    void fileFallback(const QString& key, const QString& value, const QString& what, const QString& notice);

    int timeLimitMs_ = 15000;
    bool noticeGiven_ = false;
    QString notice_;
    // A job that outlived its time limit: the keychain library runs its jobs
    // one after another, so nothing more is asked of it until this one ends.
    QPointer<QKeychain::Job> stuck_;
};
