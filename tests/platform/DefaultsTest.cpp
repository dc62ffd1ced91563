/*
 * Checks that Defaults, reached through standardUserDefaults, keeps strings and dates in a text
 * file under the folder named by XDG_CONFIG_HOME. The fixture points that variable at a fresh
 * temporary folder for each test, so each test writes its own file. synchronize() writes the file,
 * after which the tests inspect its text and the modes of the file and of the folders made for it.
 */
#include "platform/Defaults.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

class DefaultsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The previous value is saved so TearDown can put it back after the test.
        previous_ = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", dir_.path().toUtf8());
    }
    void TearDown() override { qputenv("XDG_CONFIG_HOME", previous_); }
    QTemporaryDir dir_;
    QByteArray previous_;
};

TEST_F(DefaultsTest, StringsAndDatesRoundTripAsReadableTextInAPrivateFile)
{
    Defaults& d = Defaults::standardUserDefaults();
    const QDateTime when = QDateTime(QDate(2026, 12, 12), QTime(14, 30, 5), Qt::UTC);
    d.setString("PIFTPServer", "ftp.example.org:2121");
    // An empty password is stored as an empty value, unlike a key never set, which reads back as a
    // null string.
    d.setString("PIFTPPassword", "");
    d.setDate("FBStoreTokenExpiry", when);
    ASSERT_TRUE(d.synchronize());

    EXPECT_EQ(d.stringForKey("PIFTPServer"), "ftp.example.org:2121");
    EXPECT_TRUE(d.stringForKey("PIFTPPassword").isEmpty());
    EXPECT_FALSE(d.stringForKey("PIFTPPassword").isNull()) << "an empty string is still stored";
    EXPECT_TRUE(d.stringForKey("Missing").isNull());
    ASSERT_TRUE(d.dateForKey("FBStoreTokenExpiry").has_value());
    EXPECT_EQ(*d.dateForKey("FBStoreTokenExpiry"), when);

    const QString path = dir_.path() + "/Lumora/Lumora.conf";
    EXPECT_EQ(Defaults::filePath(), path);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.contains("PIFTPServer=ftp.example.org:2121")) << text.constData();
    EXPECT_TRUE(text.contains("2026-12-12T14:30:05")) << text.constData();
    struct stat st{};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // Mode 0600: read and write for the owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    d.removeObjectForKey("PIFTPServer");
    // Removing a key and synchronizing rewrites the file; the key reads back null, and the
    // rewritten file keeps its private mode.
    d.synchronize();
    EXPECT_TRUE(d.stringForKey("PIFTPServer").isNull());
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the mode survives a rewrite";
}

TEST_F(DefaultsTest, ConfigFoldersItMakesAreTheUsersAlone)
{
    // Under a loose umask too: the folders may come to hold secrets.
    const mode_t umaskBefore = ::umask(0002);
    // Neither home nor .config exists yet, so synchronize must create them and the program's
    // folder inside.
    const QString home = dir_.path() + "/home/.config";
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home));
    Defaults& d = Defaults::standardUserDefaults();
    d.setString("PIFTPServer", "ftp.example.org");
    EXPECT_TRUE(d.synchronize());
    ::umask(umaskBefore);
    // Each folder must be exactly 0700. The 07777 mask also catches special bits, and the loose
    // umask would have left group write in place.
    for (const QString& folder : {dir_.path() + "/home", home, home + "/Lumora"}) {
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0) << folder.toStdString();
        EXPECT_EQ(st.st_mode & 07777, 0700u) << folder.toStdString();
    }
}

TEST_F(DefaultsTest, UnreadableDateIsAbsent)
{
    Defaults& d = Defaults::standardUserDefaults();
    d.setString("FBStoreTokenExpiry", "next tuesday");
    // A stored string that does not parse as a date gives an empty optional instead of an invalid
    // date.
    EXPECT_FALSE(d.dateForKey("FBStoreTokenExpiry").has_value());
}

}  // namespace
