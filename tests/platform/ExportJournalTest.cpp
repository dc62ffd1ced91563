/*
 * Checks ExportJournal, an SQLite file that records, per destination and remote name, what
 * happened when a local photo was sent: sent, failed with a reason, or partly sent with a byte
 * count. A LocalPhoto holds path, size, modification time and export options, and wasSent and
 * partialBytes answer only while all of these still match the record. beginExport starts a round
 * for one destination, which failedInLastExport and lastAlbum read back. Further tests cover the
 * spellings of a Destination that give one key, forgetting a destination, file and folder modes,
 * and recovery when the journal cannot be read or kept, reported once through takeNotice.
 */
#include "platform/ExportJournal.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Journal = ExportJournal;
using State = ExportJournal::State;

// Port 0 stands for the scheme's default port, as the key cases below show.
const Journal::Destination kServer{"ftp", "photos.example.org", 0, "anna", "/albums/2026"};

// Uses lstat, so a link is described as a link and not followed; a missing path gives 0, which
// fails every type and mode check.
mode_t modeOf(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode;
}

QByteArray contentsOf(const QString& path)
{
    QFile f(path);
    // Empty when the file cannot be opened.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // True only when the open succeeds and every byte is written.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

class ExportJournalTest : public ::testing::Test {
protected:
    // The state folder does not exist at the start, so the journal must create both levels.
    QString folder() const { return dir_.path() + "/state/Lumora"; }
    QString path() const { return folder() + "/journal.sqlite"; }
    // Creates a 1000-byte file on first use and reuses it afterwards, so repeated calls describe
    // the same file with the same size and time.
    Journal::LocalPhoto photo(const QString& name, const QString& options = QString())
    {
        const QString file = dir_.path() + "/" + name;
        if (!QFile::exists(file)) {
            EXPECT_TRUE(writeFile(file, QByteArray(1000, 'x')));
        }
        return Journal::LocalPhoto::of(file, options);
    }
    // The files beside the journal whose names say they were moved aside.
    QStringList movedAside() const
    {
        // AllEntries and System make folders, links and other non-regular entries count as well.
        return QDir(folder()).entryList({"journal.sqlite.damaged-*"}, QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    }
    QTemporaryDir dir_;
};

TEST_F(ExportJournalTest, OutcomesSurviveAReopenInAPrivateFileAndFolder)
{
    const Journal::LocalPhoto a = photo("a.jpg"), b = photo("b.jpg"), c = photo("c.jpg");
    ASSERT_EQ(a.size, 1000);
    {
        Journal journal(path());
        ASSERT_TRUE(journal.isOpen());
        EXPECT_TRUE(journal.takeNotice().isEmpty());
        journal.beginExport(kServer);
        journal.record(kServer, "a.jpg", a, State::Sent);
        journal.record(kServer, "b.jpg", b, State::Failed, "550 Permission denied");
        // c is recorded as partly sent, with 4096 bytes already on the server.
        journal.record(kServer, "c.jpg", c, State::Partial, "connection reset", 4096);
    }
    EXPECT_EQ(modeOf(path()) & 07777, 0600u);
    EXPECT_EQ(modeOf(folder()) & 07777, 0700u);
    EXPECT_EQ(modeOf(dir_.path() + "/state") & 07777, 0700u) << "a missing parent is made private too";
    // Loosening the mode to 0644 lets the reopen show that opening tightens it again.
    ASSERT_EQ(::chmod(QFile::encodeName(path()).constData(), 0644), 0);

    Journal journal(path());
    ASSERT_TRUE(journal.isOpen());
    EXPECT_TRUE(journal.takeNotice().isEmpty());
    EXPECT_EQ(modeOf(path()) & 07777, 0600u) << "a journal found readable by others is made private again";
    // The -wal file is SQLite's write-ahead log; it must exist here, since a missing file would
    // give mode 0.
    EXPECT_EQ(modeOf(path() + "-wal") & 07777, 0600u) << "and its log with it";
    EXPECT_TRUE(journal.wasSent(kServer, "a.jpg", a));
    EXPECT_FALSE(journal.wasSent(kServer, "b.jpg", b));
    EXPECT_EQ(journal.partialBytes(kServer, "c.jpg", c), 4096);
    // partialBytes gives -1 for anything other than a matching partial record.
    EXPECT_EQ(journal.partialBytes(kServer, "a.jpg", a), -1) << "a sent photo is no partial one";
    Journal::Entry entry;
    ASSERT_TRUE(journal.find(kServer, "b.jpg", &entry));
    EXPECT_EQ(entry.state, State::Failed);
    EXPECT_EQ(entry.reason, "550 Permission denied");
    EXPECT_EQ(entry.local.path, b.path);
    EXPECT_GT(entry.time, 0);
    EXPECT_FALSE(journal.find(kServer, "d.jpg", &entry));
    // Both Failed and Partial count as failures of the export, listed by local path in the order
    // they were recorded.
    EXPECT_EQ(journal.failedInLastExport(kServer), QStringList({b.path, c.path}));
}

TEST_F(ExportJournalTest, SentUnchangedOnlyWhenPathSizeTimeAndOptionsAllMatch)
{
    const Journal::LocalPhoto sent = photo("a.jpg", "jpeg 85");
    Journal journal(path());
    journal.beginExport(kServer);
    journal.record(kServer, "a.jpg", sent, State::Sent);

    // Each case changes one field of the sent photo; only the untouched copy counts as sent, and
    // no case counts as partial.
    struct Case {
        const char* change;
        std::function<void(Journal::LocalPhoto&)> apply;
    } const cases[] = {
        {"nothing", [](Journal::LocalPhoto&) {}},
        {"another path", [](Journal::LocalPhoto& p) { p.path += ".copy"; }},
        {"another size", [](Journal::LocalPhoto& p) { p.size += 1; }},
        {"another time", [](Journal::LocalPhoto& p) { p.mtime -= 1; }},
        {"other options", [](Journal::LocalPhoto& p) { p.options = "jpeg 60"; }},
        {"the file itself", [](Journal::LocalPhoto& p) { p.options.clear(); }},
        {"cannot be read now", [](Journal::LocalPhoto& p) { p.size = -1; }},
    };
    for (const Case& c : cases) {
        Journal::LocalPhoto now = sent;
        c.apply(now);
        EXPECT_EQ(journal.wasSent(kServer, "a.jpg", now), std::string(c.change) == "nothing") << c.change;
        EXPECT_EQ(journal.partialBytes(kServer, "a.jpg", now), -1) << c.change;
    }
    EXPECT_FALSE(journal.wasSent(kServer, "b.jpg", sent)) << "another remote name";

    // The same place, partly sent with other bytes: nothing to resume from.
    journal.record(kServer, "a.jpg", sent, State::Partial, "stopped", 500);
    EXPECT_FALSE(journal.wasSent(kServer, "a.jpg", sent)) << "the newer outcome replaces the older";
    // Recording again for the same destination and name replaces the sent outcome with the partial
    // one.
    EXPECT_EQ(journal.partialBytes(kServer, "a.jpg", sent), 500);
    for (const Case& c : cases) {
        Journal::LocalPhoto now = sent;
        c.apply(now);
        // Resuming is offered only for an unchanged photo: 500 for the untouched copy and -1 after
        // any change.
        EXPECT_EQ(journal.partialBytes(kServer, "a.jpg", now), std::string(c.change) == "nothing" ? 500 : -1)
            << c.change;
    }
}

TEST_F(ExportJournalTest, LocalPhotoOfAFileThatCannotBeReadIsNeverSent)
{
    const Journal::LocalPhoto there = photo("a.jpg");
    EXPECT_EQ(there.size, 1000);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(there.path).constData(), &st), 0);
    // The recorded time is the file's modification time in whole seconds.
    EXPECT_EQ(there.mtime, qint64(st.st_mtim.tv_sec));

    const Journal::LocalPhoto gone = Journal::LocalPhoto::of(dir_.path() + "/gone.jpg");
    // of() on a missing file gives size -1, and a photo with that size never counts as sent even
    // when recorded as Sent.
    EXPECT_EQ(gone.size, -1);
    Journal journal(path());
    journal.record(kServer, "gone.jpg", gone, State::Sent);
    EXPECT_FALSE(journal.wasSent(kServer, "gone.jpg", gone));
}

TEST_F(ExportJournalTest, FailedInLastExportListsOnlyThatExportsFailuresInOrder)
{
    const Journal::LocalPhoto a = photo("a.jpg"), b = photo("b.jpg"), c = photo("c.jpg"), d = photo("d.jpg");
    const Journal::Destination other{"sftp", "photos.example.org", 0, "anna", "/albums/2026"};
    Journal journal(path());
    // Round one for kServer fails a, b and c; a separate round for other fails d.
    journal.beginExport(kServer, "album-1");
    journal.record(kServer, "a.jpg", a, State::Failed, "reset");
    journal.record(kServer, "b.jpg", b, State::Failed, "reset");
    journal.record(kServer, "c.jpg", c, State::Failed, "reset");
    journal.beginExport(other);
    journal.record(other, "d.jpg", d, State::Failed, "refused");

    // A retry of the failed ones: a arrives now, c is cut; b is not touched
    // and so is no failure of this export.
    journal.beginExport(kServer, "album-1");
    journal.record(kServer, "c.jpg", c, State::Partial, "stall", 10);
    journal.record(kServer, "a.jpg", a, State::Sent);
    // Only outcomes recorded since the latest beginExport count: c's partial send, while a has now
    // arrived and b's failure belongs to the earlier round.
    EXPECT_EQ(journal.failedInLastExport(kServer), QStringList({c.path}));
    // Rounds are kept per destination, so starting a new round for kServer leaves other's failure
    // in place.
    EXPECT_EQ(journal.failedInLastExport(other), QStringList({d.path}));
    EXPECT_EQ(journal.lastAlbum(kServer), "album-1");

    // Starting a round with a new album name replaces what lastAlbum reports, and no outcome has
    // been recorded in the round yet.
    journal.beginExport(kServer, "album-2");
    EXPECT_TRUE(journal.failedInLastExport(kServer).isEmpty()) << "nothing has ended in the new export yet";
    EXPECT_EQ(journal.lastAlbum(kServer), "album-2");
    // other's round was begun with no album name, so its answer is empty.
    EXPECT_TRUE(journal.lastAlbum(other).isEmpty());
}

TEST_F(ExportJournalTest, SpellingsOfOnePlaceGiveOneKey)
{
    struct Case {
        Journal::Destination a, b;
        bool same;
    } const cases[] = {
        {{"FTP", "Photos.Example.ORG", 0, "anna", "albums"}, {"ftp", "photos.example.org", 21, "anna", "albums"},
         true},
        {{"sftp", "h", 22, "anna", "./albums/"}, {"sftp", "h", 0, "anna", "albums"}, true},
        {{"ftps", "h", 0, "anna", "a//b///c/"}, {"ftps", "h", 21, "anna", "a/b/c"}, true},
        {{"ftp", "[::1]", 0, "u", ""}, {"ftp", "::1", 21, "u", "."}, true},
        {{"facebook", "1234", 0, "", "5678"}, {"facebook", "1234", 0, "", "5678/"}, true},
        {{"webdav", "h", 0, "u", "x"}, {"webdav", "h", 0, "u", "x"}, true},
        {{"ftp", "h", 0, "Anna", "x"}, {"ftp", "h", 0, "anna", "x"}, false},
        {{"ftp", "h", 0, "u", "/"}, {"ftp", "h", 0, "u", ""}, false},
        {{"ftp", "h", 2121, "u", "x"}, {"ftp", "h", 21, "u", "x"}, false},
        {{"ftp", "h", 0, "u", "x"}, {"sftp", "h", 0, "u", "x"}, false},
        {{"ftp", "h", 0, "u", "Albums"}, {"ftp", "h", 0, "u", "albums"}, false},
        // A separator inside a name must not make two places meet.
        {{"ftp", "h", 0, "u:1", "x"}, {"ftp", "h", 0, "u", "1:x"}, false},
    };
    // Keys are equal exactly in the cases marked true. Scheme and host ignore case, and port 0
    // means 21 for ftp and ftps or 22 for sftp. Host brackets, a leading ./, repeated and trailing
    // slashes, and an empty path against . all fold away. Case in the user name or path, a lone /
    // against an empty path, another port and another scheme keep places apart.
    for (const Case& c : cases)
        EXPECT_EQ(c.a.key() == c.b.key(), c.same) << c.a.key().toStdString() << " / " << c.b.key().toStdString();

    // And the journal answers for either spelling.
    const Journal::LocalPhoto a = photo("a.jpg");
    Journal journal(path());
    // The record uses one spelling of the place and the query the other.
    journal.record(cases[1].a, "a.jpg", a, State::Sent);
    EXPECT_TRUE(journal.wasSent(cases[1].b, "a.jpg", a));
}

TEST_F(ExportJournalTest, ForgetRemovesOnlyThatDestination)
{
    const Journal::LocalPhoto a = photo("a.jpg"), b = photo("b.jpg");
    const Journal::Destination other{"ftp", "photos.example.org", 0, "anna", "/albums/2025"};
    Journal journal(path());
    journal.beginExport(kServer, "album");
    journal.record(kServer, "a.jpg", a, State::Sent);
    journal.record(kServer, "b.jpg", b, State::Failed, "reset");
    journal.record(other, "a.jpg", a, State::Sent);

    // Another spelling of kServer forgets both of its records, a and b, and the count returned is
    // 2; other's record stays.
    EXPECT_EQ(journal.forget({"FTP", "PHOTOS.example.org", 21, "anna", "/albums/2026/"}), 2);
    EXPECT_FALSE(journal.wasSent(kServer, "a.jpg", a));
    EXPECT_TRUE(journal.failedInLastExport(kServer).isEmpty());
    EXPECT_TRUE(journal.lastAlbum(kServer).isEmpty());
    EXPECT_TRUE(journal.wasSent(other, "a.jpg", a));
    // Nothing is left for kServer, so a second forget returns 0.
    EXPECT_EQ(journal.forget(kServer), 0);
}

TEST_F(ExportJournalTest, UnreadableJournalIsMovedAsideWithANoticeAndANewOneBegins)
{
    const Journal::LocalPhoto a = photo("a.jpg");
    const QString elsewhere = dir_.path() + "/someone-elses.txt";
    const QByteArray theirs = "not ours to touch\n";
    struct Case {
        const char* what;
        std::function<void()> damage;
        bool keepsBytes;  // the old file is there to look at afterwards
    } const cases[] = {
        {"garbage bytes", [&] { ASSERT_TRUE(writeFile(path(), QByteArray(8192, '\x5a'))); }, true},
        {"a truncated journal",
         [&] {
             {
                 // 300 long names fill several database pages; the journal is closed before the
                 // resize, so halving the file cuts into data that is already written.
                 Journal full(path());
                 ASSERT_TRUE(full.isOpen());
                 for (int i = 0; i < 300; ++i)
                     full.record(kServer, QString("photo %1 with a long enough name.jpg").arg(i), a, State::Sent);
             }
             QFile f(path());
             ASSERT_GT(f.size(), 16 * 1024) << "several pages, all in the file after the close";
             ASSERT_TRUE(f.resize(f.size() / 2));
         },
         true},
        {"another program's database",
         [&] {
             {
                 // A sound SQLite file with some other program's tables must also count as
                 // unreadable rather than being reused.
                 QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "foreign");
                 db.setDatabaseName(path());
                 ASSERT_TRUE(db.open());
                 QSqlQuery(db).exec("CREATE TABLE notes(body TEXT)");
             }
             // The connection is removed only after its QSqlDatabase has gone out of scope, since
             // Qt wants no handle left open when a connection is removed.
             QSqlDatabase::removeDatabase("foreign");
         },
         true},
        {"a symbolic link to another file",
         [&] {
             ASSERT_TRUE(writeFile(elsewhere, theirs));
             ASSERT_EQ(::chmod(QFile::encodeName(elsewhere).constData(), 0644), 0);
             // The journal path is a link to a file that others can read; the journal must remove
             // the link without writing through it or changing the target's mode.
             ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(path()).constData()),
                       0);
         },
         false},
        {"a folder in its place", [&] { ASSERT_TRUE(QDir().mkpath(path())); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty folder, so only its own damage is present and earlier
        // moved-aside files are gone.
        ASSERT_TRUE(QDir(folder()).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(folder()));
        c.damage();
        // Kept so the moved-aside copy can be compared with what the damaged file held.
        const QByteArray before = contentsOf(path());

        {
            Journal journal(path());
            ASSERT_TRUE(journal.isOpen());
            const QString notice = journal.takeNotice();
            // The notice is a single line that begins with a fixed phrase.
            EXPECT_TRUE(notice.startsWith("The export journal could not be read")) << notice.toStdString();
            EXPECT_FALSE(notice.contains('\n'));
            EXPECT_TRUE(journal.takeNotice().isEmpty()) << "the notice is given once";
            // Records in the damaged journal are not carried over, not even from the truncated
            // one.
            EXPECT_FALSE(journal.wasSent(kServer, "photo 1 with a long enough name.jpg", a));
            journal.beginExport(kServer);
            journal.record(kServer, "a.jpg", a, State::Sent);
            EXPECT_TRUE(journal.wasSent(kServer, "a.jpg", a));
        }
        EXPECT_TRUE(S_ISREG(modeOf(path()))) << "a journal of its own, no link";
        EXPECT_EQ(modeOf(path()) & 07777, 0600u);
        const QStringList aside = movedAside();
        if (c.keepsBytes) {
            ASSERT_EQ(aside.size(), 1) << aside.join(", ").toStdString();
            // Bytes are compared only when the moved-aside entry is a file; in the folder case a
            // folder was moved.
            if (QFileInfo(folder() + "/" + aside[0]).isFile()) {
                EXPECT_EQ(contentsOf(folder() + "/" + aside[0]), before);
            }
        } else {
            EXPECT_TRUE(aside.isEmpty()) << "the link itself is removed, nothing is moved";
            EXPECT_EQ(contentsOf(elsewhere), theirs) << "the link's target is untouched";
            EXPECT_EQ(modeOf(elsewhere) & 07777, 0644u);
        }

        // Reopening shows the new journal is sound, kept its record and has nothing to report.
        Journal again(path());
        EXPECT_TRUE(again.takeNotice().isEmpty()) << "the new journal reads fine";
        EXPECT_TRUE(again.wasSent(kServer, "a.jpg", a));
    }
}

TEST_F(ExportJournalTest, LinkedFolderIsReplacedByAPrivateOne)
{
    const QString target = dir_.path() + "/elsewhere";
    ASSERT_TRUE(QDir().mkpath(target));
    ASSERT_TRUE(QDir().mkpath(dir_.path() + "/state"));
    // The journal's folder is a link to another folder that already exists.
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(folder()).constData()), 0);

    Journal journal(path());
    ASSERT_TRUE(journal.isOpen());
    // The link is replaced by a real private folder, and the notice mentions the link.
    EXPECT_TRUE(journal.takeNotice().contains("symbolic link"));
    EXPECT_TRUE(S_ISDIR(modeOf(folder())));
    EXPECT_EQ(modeOf(folder()) & 07777, 0700u);
    EXPECT_TRUE(QDir(target).isEmpty()) << "nothing was written through the link";
}

TEST_F(ExportJournalTest, JournalThatCannotBeKeptAnswersNothingKnownAndSaysSo)
{
    const Journal::LocalPhoto a = photo("a.jpg");
    ASSERT_TRUE(writeFile(dir_.path() + "/plain-file", "x"));
    // Each path gives a folder that cannot be created or written, so the journal cannot open.
    QStringList paths = {
        dir_.path() + "/plain-file/Lumora/journal.sqlite",  // a file where a folder must be
        "/proc/lumora-no-such-folder/journal.sqlite",       // a place that refuses even root
        "/dev/null/journal.sqlite",                         // a device where the folder must be
    };
    // A folder without write permission stops only a user who is not root.
    const QString locked = dir_.path() + "/locked";
    if (::geteuid() != 0) {
        ASSERT_TRUE(QDir().mkpath(locked));
        ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0500), 0);
        paths << locked + "/journal.sqlite";
    }
    // A journal that cannot be kept still accepts every call: records are dropped and each query
    // answers as it would for an unknown photo.
    for (const QString& where : paths) {
        SCOPED_TRACE(where.toStdString());
        Journal journal(where);
        EXPECT_FALSE(journal.isOpen());
        const QString notice = journal.takeNotice();
        EXPECT_TRUE(notice.startsWith("The export journal cannot be kept")) << notice.toStdString();
        journal.beginExport(kServer);
        journal.record(kServer, "a.jpg", a, State::Sent);
        EXPECT_FALSE(journal.wasSent(kServer, "a.jpg", a));
        EXPECT_FALSE(journal.find(kServer, "a.jpg", nullptr));
        EXPECT_EQ(journal.partialBytes(kServer, "a.jpg", a), -1);
        EXPECT_TRUE(journal.failedInLastExport(kServer).isEmpty());
        EXPECT_TRUE(journal.lastAlbum(kServer).isEmpty());
        EXPECT_EQ(journal.forget(kServer), 0);
    }
    ::chmod(QFile::encodeName(locked).constData(), 0700);

    // An empty path means no journal was asked for, so it stays closed and has no notice.
    Journal none{QString()};
    EXPECT_FALSE(none.isOpen());
    EXPECT_TRUE(none.takeNotice().isEmpty()) << "no journal asked for, nothing to say";
}

TEST_F(ExportJournalTest, StandardPathFollowsTheStateFolderUnlessOverridden)
{
    // Both variables are saved here and restored at the end of the test.
    const QByteArray journal = qgetenv("LUMORA_JOURNAL"), state = qgetenv("XDG_STATE_HOME");
    qunsetenv("LUMORA_JOURNAL");
    qputenv("XDG_STATE_HOME", "/srv/state");
    EXPECT_EQ(Journal::standardPath(), "/srv/state/Lumora/journal.sqlite");
    // A relative state folder is ignored, and the default under the home folder is used instead.
    qputenv("XDG_STATE_HOME", "relative/state");
    EXPECT_EQ(Journal::standardPath(), QDir::homePath() + "/.local/state/Lumora/journal.sqlite");
    qunsetenv("XDG_STATE_HOME");
    EXPECT_EQ(Journal::standardPath(), QDir::homePath() + "/.local/state/Lumora/journal.sqlite");
    // An explicit journal path overrides the state folder entirely.
    qputenv("LUMORA_JOURNAL", "/tmp/test-journal.sqlite");
    EXPECT_EQ(Journal::standardPath(), "/tmp/test-journal.sqlite");
    for (const auto& [name, value] : {std::pair{"LUMORA_JOURNAL", journal}, std::pair{"XDG_STATE_HOME", state}})
        value.isNull() ? qunsetenv(name) : qputenv(name, value);
}

}  // namespace
