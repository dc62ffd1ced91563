// The secret store against a real Secret Service (gnome-keyring in a D-Bus
// session of the test's own, see scripts/with-keyring), against a bus with
// no keyring, and with no bus. secret-tool reads the keyring independently.
#include "KeyringSession.h"
#include "platform/Defaults.h"
#include "platform/SecretStore.h"

#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <csignal>
#include <optional>
#include <sys/stat.h>

namespace {

// Settings keys under which the store keeps the two secrets; the tests search the settings file
// for these names to tell whether a secret was left there.
const char* const kPassword = "PIFTPPassword";
const char* const kToken = "FBAStoreccessToken";

// Flushes pending settings to disk before reading, so the text shows what a write has really put
// in the file; a file that cannot be opened yields an empty array.
QByteArray settingsFileText()
{
    Defaults::standardUserDefaults().synchronize();
    QFile f(Defaults::filePath());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What the keyring holds for a key, read with libsecret's own tool.
std::optional<QString> keyringItem(const QString& key)
{
    // Runs secret-tool, not the store's own code, so a match means the item really sits in the
    // keyring. A timeout after 20 s, a crash or a non-zero exit (as when no item matches) gives
    // nullopt. The output is returned whole and untrimmed, so it must equal the stored value byte
    // for byte.
    QProcess tool;
    tool.start("secret-tool", {"lookup", "server", "Lumora", "user", key});
    if (!tool.waitForFinished(20000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(tool.readAllStandardOutput());
}

// Clears both secrets from wherever the store keeps them, so one test's items do not carry over
// into the next.
void removeEverywhere()
{
    SecretStore& store = SecretStore::standardStore();
    store.removeSecretForKey(kPassword);
    store.removeSecretForKey(kToken);
}

TEST(SecretStoreKeyring, SecretsLiveInTheKeyringAndNothingSecretInTheFile)
{
    // enter returns false when this kind of session cannot be set up; the test then returns early
    // and counts as passed.
    if (!KeyringSession::enter(KeyringSession::Keyring))
        return;
    SecretStore& store = SecretStore::standardStore();
    ASSERT_TRUE(store.keyringAvailable());
    Defaults::standardUserDefaults().setString("PIFTPServer", "ftp.example.org");
    // Values meant to break careless handling: shell metacharacters, format placeholders, line
    // ends, characters beyond the basic plane, a long value and the empty string.
    const QStringList values{
        "pa$$word",
        "line one\nline two\r\n",
        "quote\"'`$(touch /tmp/owned)` ; rm -rf ~",
        "%1 %2 %% %s",
        "*?[]{}<>|&",
        QString::fromUtf8(u8"\u00fcn\u00efc\u00f8d\u00e9 \U0001F511"),
        QString(2000, QChar('x')),
        "",
    };
    for (const QString& value : values) {
        SCOPED_TRACE(value.left(40).toStdString());
        for (const char* key : {kPassword, kToken}) {
            // The third argument describes the secret for the user; notices such as "Could not
            // keep ..." repeat it.
            store.setSecret(key, value, "the secret");
            EXPECT_EQ(store.takeNotice(), "") << "no notice while a keyring runs";
            EXPECT_EQ(keyringItem(key), value);
            const QString back = store.secretForKey(key);
            EXPECT_EQ(back, value);
            // An empty secret kept in the keyring reads back empty but not null, while a missing
            // one reads back null, as the removal test checks.
            EXPECT_FALSE(back.isNull()) << "an empty secret is still a stored one";
        }
        const QByteArray file = settingsFileText();
        EXPECT_FALSE(file.contains(kPassword)) << file.toStdString();
        EXPECT_FALSE(file.contains(kToken)) << file.toStdString();
        // Short values could turn up in the file by chance; with this list only the empty string
        // is skipped.
        if (value.size() > 3) {
            EXPECT_FALSE(file.contains(value.toUtf8()));
        }
    }
    EXPECT_EQ(Defaults::standardUserDefaults().stringForKey("PIFTPServer"), "ftp.example.org")
        << "the other settings stay in the file";
    EXPECT_TRUE(settingsFileText().contains("ftp.example.org"));
    removeEverywhere();
}

TEST(SecretStoreKeyring, ASecretLeftInTheFileMovesIntoTheKeyring)
{
    if (!KeyringSession::enter(KeyringSession::Keyring))
        return;
    SecretStore& store = SecretStore::standardStore();
    Defaults& defaults = Defaults::standardUserDefaults();
    // The keyring holds an older password than the file, as after a save
    // while no keyring ran.
    store.setSecret(kPassword, "older", "the password");
    // Written straight into the settings file, past the store, so the file and the keyring now
    // hold different passwords.
    defaults.setString(kPassword, "kept in the file");
    defaults.setString(kToken, "an old token");
    defaults.setString("FBStoreAccessPermissions", "photo_upload");
    ASSERT_TRUE(defaults.synchronize());
    ASSERT_TRUE(settingsFileText().contains("kept in the file"));

    // The first read prefers the copy in the file, writes it into the keyring and drops it from
    // the file; the checks below look at both effects.
    EXPECT_EQ(store.secretForKey(kPassword), "kept in the file");
    EXPECT_EQ(store.secretForKey(kToken), "an old token");
    EXPECT_EQ(keyringItem(kPassword), "kept in the file");
    EXPECT_EQ(keyringItem(kToken), "an old token");
    const QByteArray file = settingsFileText();
    EXPECT_FALSE(file.contains(kPassword)) << file.toStdString();
    EXPECT_FALSE(file.contains("kept in the file"));
    EXPECT_FALSE(file.contains("an old token"));
    // A non-secret key kept beside them shows that the move touches only the two secret keys.
    EXPECT_TRUE(file.contains("FBStoreAccessPermissions")) << "only the secret moves";
    EXPECT_EQ(store.secretForKey(kPassword), "kept in the file") << "and is found there afterwards";
    removeEverywhere();
    defaults.removeObjectForKey("FBStoreAccessPermissions");
}

TEST(SecretStoreKeyring, RemovingClearsTheKeyringAndTheFile)
{
    if (!KeyringSession::enter(KeyringSession::Keyring))
        return;
    SecretStore& store = SecretStore::standardStore();
    store.setSecret(kToken, "token", "the Facebook token");
    // This password exists only in the file, so removing it below must clear the file as well as
    // the keyring.
    Defaults::standardUserDefaults().setString(kPassword, "in the file");
    store.removeSecretForKey(kToken);
    store.removeSecretForKey(kPassword);
    EXPECT_TRUE(store.secretForKey(kToken).isNull());
    EXPECT_TRUE(store.secretForKey(kPassword).isNull());
    EXPECT_EQ(keyringItem(kToken), std::nullopt);
    EXPECT_FALSE(settingsFileText().contains(kPassword));
    store.removeSecretForKey(kToken);  // nothing left to remove is no error
}

// Resumes the stopped keyring daemon however the test ends.
struct Resume {
    pid_t pid;
    // SIGCONT to a process that already runs has no effect, so both this resume and the explicit
    // one later in the test can happen.
    ~Resume() { ::kill(pid, SIGCONT); }
};

TEST(SecretStoreKeyring, AKeyringThatHangsCostsOneTimeLimitAndIsCaughtUpLater)
{
    if (!KeyringSession::enter(KeyringSession::Keyring))
        return;
    // The session exports the keyring daemon's process id; SIGSTOP freezes it so the store's calls
    // get no answer.
    const pid_t daemon = pid_t(qEnvironmentVariableIntValue("LUMORA_TEST_KEYRING_PID"));
    ASSERT_GT(daemon, 0);
    SecretStore& store = SecretStore::standardStore();
    // With a 1.5 s limit the first write must wait about that long (1400 ms allows for timer
    // slack) and give up well before 15 s.
    store.setTimeLimit(1500);
    ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
    Resume resume{daemon};

    QElapsedTimer clock;
    clock.start();
    store.setSecret(kPassword, "typed while it hung", "the password");
    const qint64 first = clock.elapsed();
    const QString notice = store.takeNotice();
    EXPECT_GE(first, 1400);
    EXPECT_LT(first, 15000);
    EXPECT_EQ(notice, "The keyring did not take the password (it did not answer); it is kept in your "
                      "private settings file.");
    EXPECT_EQ(Defaults::standardUserDefaults().stringForKey(kPassword), "typed while it hung");

    // The keyring is not asked again while the first call waits for it.
    clock.restart();
    // Once a call has timed out the store treats the keyring as unavailable: this read and the
    // next write go to the file at once, together under 1 s, and no second notice is queued.
    EXPECT_EQ(store.secretForKey(kPassword), "typed while it hung");
    store.setSecret(kToken, "token", "the Facebook token");
    EXPECT_EQ(store.takeNotice(), "") << "the notice is given once";
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_FALSE(store.keyringAvailable());

    ::kill(daemon, SIGCONT);
    // qWaitFor processes events while it polls, for up to 60 s, until the store reports the
    // keyring available again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.keyringAvailable(); }, 60000));
    // Both secrets written while the daemon hung are then found in the keyring and gone from the
    // file.
    EXPECT_EQ(store.secretForKey(kPassword), "typed while it hung");
    EXPECT_EQ(store.secretForKey(kToken), "token");
    EXPECT_EQ(keyringItem(kPassword), "typed while it hung");
    EXPECT_FALSE(settingsFileText().contains(kPassword));
    EXPECT_FALSE(settingsFileText().contains(kToken));
    removeEverywhere();
}

// Shared by the no-bus and bus-without-service cases: the first fallback write queues one notice,
// later writes add none, even a write of the empty string.
void fallsBackToThePrivateFileAndSaysSoOnce()
{
    SecretStore& store = SecretStore::standardStore();
    EXPECT_FALSE(store.keyringAvailable());
    store.setSecret(kPassword, "pa$$ word", "the password");
    store.setSecret(kToken, "token", "the Facebook token");
    EXPECT_EQ(store.takeNotice(), "No keyring is running; the password is kept in your private settings file.");
    store.setSecret(kPassword, "", "the password");
    EXPECT_EQ(store.takeNotice(), "") << "said once";

    EXPECT_EQ(Defaults::standardUserDefaults().stringForKey(kToken), "token");
    EXPECT_TRUE(settingsFileText().contains("token"));
    // Secrets in the file demand a file readable by its owner only: mode 0600 once the type bits
    // are masked off.
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(Defaults::filePath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_EQ(store.secretForKey(kToken), "token");
    EXPECT_EQ(store.secretForKey(kPassword), "");
    // The empty password is stored, not absent, so it reads back non-null until it is removed.
    EXPECT_FALSE(store.secretForKey(kPassword).isNull());
    removeEverywhere();
    EXPECT_TRUE(store.secretForKey(kPassword).isNull());
    EXPECT_TRUE(store.secretForKey(kToken).isNull());
}

TEST(SecretStoreWithoutKeyring, NoSessionBus)
{
    if (!KeyringSession::enter(KeyringSession::NoBus))
        return;
    // The session must have cleared the bus address, or the store could still reach a bus.
    ASSERT_TRUE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"));
    fallsBackToThePrivateFileAndSaysSoOnce();
}

TEST(SecretStoreWithoutKeyring, ASecretThatCannotBeWrittenIsNotSaidToBeKept)
{
    if (!KeyringSession::enter(KeyringSession::NoBus))
        return;
    // The settings folder cannot be made: its parent is a file.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile blocker(dir.filePath("config"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QByteArray previous = qgetenv("XDG_CONFIG_HOME");
    // XDG_CONFIG_HOME now names a regular file, so no settings folder can be made under it and
    // every write to the settings file fails.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath("config")));
    SecretStore& store = SecretStore::standardStore();
    for (const char* what : {"the password", "the Facebook token"}) {
        SCOPED_TRACE(what);
        // what holds one of the two literals; comparing it as a QByteArray picks the key that goes
        // with it.
        store.setSecret(what == QByteArray("the password") ? kPassword : kToken, "secret", what);
        const QString notice = store.takeNotice();
        // The notice must not claim the secret was kept, and must open with "Could not keep"
        // followed by the description passed to setSecret.
        EXPECT_FALSE(notice.contains("is kept")) << notice.toStdString();
        EXPECT_TRUE(notice.startsWith(QString("Could not keep %1").arg(what))) << notice.toStdString();
    }
    qputenv("XDG_CONFIG_HOME", previous);
}

TEST(SecretStoreWithoutKeyring, ALinkAtTheSettingsFileIsNeitherWrittenThroughNorSaidToKeepTheSecret)
{
    if (!KeyringSession::enter(KeyringSession::NoBus))
        return;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString config = dir.filePath("config");
    const QString notes = dir.filePath("notes.txt");
    const QString elsewhere = dir.filePath("Elsewhere");
    // Each case places a symbolic link at the settings file or at its folder; target is where a
    // write through the link would land.
    struct Case {
        const char* what;
        QString link;
        QString target;
    };
    const Case cases[] = {
        {"the file is a link to another file", config + "/Lumora/Lumora.conf", notes},
        {"the file is a dangling link", config + "/Lumora/Lumora.conf", dir.filePath("made.txt")},
        {"the folder is a link to another folder", config + "/Lumora", elsewhere},
    };
    const QByteArray previous = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    SecretStore& store = SecretStore::standardStore();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty config tree, an empty Elsewhere folder and notes.txt
        // reset to its known text, so leftovers of one case cannot make the next pass.
        QDir(config).removeRecursively();
        QDir(elsewhere).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(elsewhere));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(c.link).path()));
        {
            QFile f(notes);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write("my notes\n");
        }
        ASSERT_TRUE(QFile::link(c.target, c.link));
        store.setSecret(kPassword, "pa$$ word", "the password");
        const QString notice = store.takeNotice();
        EXPECT_TRUE(notice.startsWith("Could not keep the password")) << notice.toStdString();
        EXPECT_TRUE(notice.contains("is a link")) << notice.toStdString();
        // Forces any pending settings write now, so a write through the link would show in the
        // checks below.
        Defaults::standardUserDefaults().synchronize();
        QFile f(notes);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), "my notes\n");
        // The dangling link's target must still not exist: following the link on write would have
        // created it.
        EXPECT_FALSE(QFileInfo::exists(dir.filePath("made.txt")));
        EXPECT_TRUE(QDir(elsewhere).isEmpty());
        EXPECT_TRUE(QFileInfo(c.link).isSymLink()) << "the link is left for the user to see";
    }
    qputenv("XDG_CONFIG_HOME", previous);
    Defaults::standardUserDefaults().synchronize();
}

TEST(SecretStoreWithoutKeyring, ABusWithoutASecretService)
{
    if (!KeyringSession::enter(KeyringSession::BusOnly))
        return;
    // The bus is up but offers no Secret Service, so the store must reach the same fallback as
    // with no bus at all.
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
    fallsBackToThePrivateFileAndSaysSoOnce();
}

}  // namespace
