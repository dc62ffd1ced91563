// The Facebook access token in the desktop keyring: written by a login's
// token result, restored by the next client, removed at logout; its expiry
// and permissions stay in the settings file.
#include "KeyringSession.h"
#include "Tabs/Facebook/VoFacebook.h"
#include "Tabs/Facebook/VoFacebookDelegate.h"
#include "platform/Defaults.h"

#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

// Keeps only the map of the latest tokenResult call; it starts empty, so value("valid") reads
// false until a result has come.
struct LastResult : VoFacebookDelegate {
    void tokenResult(const QVariantMap& result) override { last = result; }
    QVariantMap last;
};

QByteArray settingsFile()
{
    // synchronize() comes first, so values still held in memory are in the file when it is read; a
    // file that cannot be opened gives empty bytes.
    Defaults::standardUserDefaults().synchronize();
    QFile f(Defaults::filePath());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Read with libsecret's own tool; null when the keyring holds none.
QString tokenInKeyring()
{
    QProcess tool;
    tool.start("secret-tool", {"lookup", "server", "Lumora", "user", "FBAStoreccessToken"});
    // A nonzero exit, a crash or 20 s without an end all give a null QString, the same as when no
    // item matches.
    if (!tool.waitForFinished(20000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return QString();
    return QString::fromUtf8(tool.readAllStandardOutput());
}

TEST(FacebookTokenKeyring, TheTokenIsKeptInTheKeyringAndComesBackFromIt)
{
    // Without a keyring session the test returns at once and passes with nothing checked.
    if (!KeyringSession::enter(KeyringSession::Keyring))
        return;
    const QStringList permissions{"photo_upload", "publish_actions", "manage_pages"};
    // The quote, |, $, & and = in the token show whether the tool gives it back byte for byte.
    const QString token = "EAAB|token$with\"odd&chars=";
    {
        LastResult delegate;
        VoFacebook client;
        client.initWithApplicationID("123456789012", &delegate);
        client.setAccessToken(token, 3600, permissions.join(','), QString());
        ASSERT_TRUE(delegate.last.value("valid").toBool());
    }
    // The first client was destroyed when its block ended, so the token read here was stored, not
    // held by that client.
    EXPECT_EQ(tokenInKeyring(), token);
    QByteArray file = settingsFile();
    EXPECT_FALSE(file.contains("FBAStoreccessToken")) << file.toStdString();
    EXPECT_FALSE(file.contains("EAAB"));
    EXPECT_TRUE(file.contains("FBStoreAccessPermissions"));
    EXPECT_TRUE(file.contains("FBStoreTokenExpiry"));

    LastResult delegate;
    VoFacebook client;
    client.initWithApplicationID("123456789012", &delegate);
    client.getAccessTokenForPermissions(permissions, true);
    EXPECT_TRUE(delegate.last.value("valid").toBool());
    EXPECT_EQ(client.accessToken(), token);

    client.invalidateCachedToken();
    EXPECT_TRUE(tokenInKeyring().isNull());
    file = settingsFile();
    EXPECT_FALSE(file.contains("FBStoreAccessPermissions")) << file.toStdString();
}

}  // namespace
