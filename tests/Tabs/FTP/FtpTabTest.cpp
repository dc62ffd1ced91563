// The FTP tab inside the real plug-in, uploading with the real curl, expect
// and sftp to the loopback servers that scripts/test-servers starts.
#include "FtpTestServers.h"
#include "UploadTestRun.h"
#include "FtpsTestPeer.h"
#include "KeyringSession.h"
#include "RecordingPresenter.h"
#include "TestPhotos.h"
#include "Tabs/FTP/CorvaneFTP.h"
#include "Tabs/FTP/FtpsCertificateProbe.h"
#include "host/PhotoExportManager.h"
#include "platform/Defaults.h"
#include "platform/ExportJournal.h"
#include "platform/FtpSettings.h"
#include "platform/ImageMetadata.h"
#include "platform/NotificationCenter.h"
#include "platform/ProgressIndicator.h"
#include "platform/SecretStore.h"
#include "plugin/NSCButton.h"
#include "plugin/PIExportController.h"
#include "plugin/PIExportPluginBox.h"
#include "progress/CorvanePanel.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QFileInfo>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QLineEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSpinBox>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>

namespace {

using UploadTestRun::randomBytes;
using UploadTestRun::readFile;
using UploadTestRun::writeFile;
using UploadTestRun::arrivingSize;

// Appends a blank and a random 32-bit number in hex, for example "odd 3fa9c01", so each test's
// remote folder is new on servers shared between runs.
QString uniqueName(const QString& stem)
{
    return stem + " " + QString::number(QRandomGenerator::global()->generate(), 16);
}

// Each test gets fresh photo and temporary folders, with TMPDIR pointed at the latter and the
// tab's stored choices cleared; load then builds the plug-in around the photos given.
class FtpTabTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(photos.isValid());
        // Temporary files of a run (keyword copies, the script) go here, so a
        // test sees whatever a run leaves behind.
        savedTmp = qgetenv("TMPDIR");
        ASSERT_TRUE(tmp.isValid());
        // leftovers lists this folder, so any temporary file an export forgets shows up there.
        qputenv("TMPDIR", tmp.path().toUtf8());
        // Stored choices of one test must not steer the next, nor the
        // lumora-export it starts (which reads the same settings file).
        for (const char* key : {"PIFTPServer", "PIFTPFolder", "PIFTPUsername", "PIFTPPassword", "PIFTPRequireTLS",
                                "PIFTPResend", "PIFTPTemporaryName", "PIFTPSize", "PIFTPQuality", "PIFTPStripLocation",
                                "PIFTPStripPersonal"})
            Defaults::standardUserDefaults().removeObjectForKey(key);
        // Written out at once, because a lumora-export that a test starts reads the same file from
        // another process.
        Defaults::standardUserDefaults().synchronize();
    }
    void TearDown() override
    {
        // The controller is ended before TMPDIR is put back.
        controller.reset();
        qputenv("TMPDIR", savedTmp);
    }

    // Loads the plug-in as the host does, for the given photos.
    void load(const QList<PhotoRecord>& records)
    {
        manager.setPhotos(records);
        // make_unique builds the new controller before the assignment destroys the old one. Tests
        // that need the old plug-in gone first call controller.reset() before load.
        controller = std::make_unique<PIExportController>();
        controller->initWithExportImageObj(&manager);
        // The box, the tab and the panel are found by their object names inside the plug-in.
        box = controller->mSettingsBox();
        ASSERT_NE(box, nullptr);
        tab = box->findChild<CorvaneFTP*>("CorvaneFTP");
        ASSERT_NE(tab, nullptr);
        panel = box->findChild<CorvanePanel*>("corvanePanel");
        ASSERT_NE(panel, nullptr);
    }
    QLineEdit* field(const char* name) { return tab->findChild<QLineEdit*>(name); }
    // For a lumora-export this test starts: the password, and temporary
    // files where the test sees them.
    QProcessEnvironment exportEnvironment(const QString& password) const
    {
        // The system environment plus the password and this test's TMPDIR, so the started process
        // needs no password on its command line and leaves its temporary files where leftovers
        // looks.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LUMORA_PASSWORD", password);
        env.insert("TMPDIR", tmp.path());
        return env;
    }
    NSCButton* button(const char* name) { return tab->findChild<NSCButton*>(name); }
    void type(const char* name, const QString& text)
    {
        QLineEdit* f = field(name);
        // Selecting everything first makes the insert replace the whole text; an empty text clears
        // the field.
        f->selectAll();
        f->insert(text);
    }
    void fillServer(const TestServer& s, bool sftp, const QString& folder)
    {
        // FTP gets the port in the server field as host:port, with the port field cleared; SFTP
        // gets host and port in their own fields. For a port 2121, that is "host:2121" and an
        // empty port field for FTP, but "host" and "2121" for SFTP.
        type("serverField", sftp ? s.host : s.host + ":" + s.port);
        type("portField", sftp ? s.port : QString());
        type("usernameField", s.user);
        type("passwordField", s.password);
        type("folderField", folder);
        button("useSFTP")->setChecked(sftp);
    }
    PhotoRecord photo(const QString& name, const QByteArray& bytes, const QString& album = QString())
    {
        // A name with a folder in it, such as "a/same.jpg", creates that subfolder, so two photos
        // can share one file name.
        const QString path = photos.path() + "/" + name;
        QDir().mkpath(QFileInfo(path).path());
        // EXPECT rather than ASSERT: a failed write is recorded, yet the record is still returned.
        EXPECT_TRUE(writeFile(path, bytes)) << name.toStdString();
        PhotoRecord r;
        // The image and the source are the same file.
        r.imagePath = r.sourcePath = path;
        r.album = album;
        return r;
    }
    PhotoRecord jpeg(const QString& name, const QStringList& keywords = {}, const QString& album = QString())
    {
        const QString path = photos.path() + "/" + name;
        // A real 320×240 JPEG, for cases where the tab must read or rewrite the image, such as
        // keyword copies or resized copies.
        EXPECT_TRUE(TestPhotos::writeJpeg(path, 320, 240));
        PhotoRecord r;
        r.imagePath = r.sourcePath = path;
        r.keywords = keywords;
        r.album = album;
        return r;
    }
    // Runs the export; the callback, if any, runs every 20 ms meanwhile.
    void exportNow(const std::function<void()>& whileRunning = {})
    {
        QTimer poll;
        // Without a callback the timer is never started.
        if (whileRunning) {
            poll.setInterval(20);
            QObject::connect(&poll, &QTimer::timeout, whileRunning);
            poll.start();
        }
        // The tests read alerts and files right after this call, so it returns only when the
        // export has ended. The timer ticks meanwhile only because events are processed during the
        // export.
        box->doExportAction();
    }
    // Hidden entries count too, since a temporary name may begin with a dot.
    QStringList leftovers() const { return QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden); }
    QString statusLine() const { return box->statusText()->text(); }

    QTemporaryDir photos;
    // A fixed /tmp prefix. Processes a test starts carry this folder in their command lines, and
    // the interruption test finds them by it in /proc.
    QTemporaryDir tmp{"/tmp/lumora-ftptest-XXXXXX"};
    QByteArray savedTmp;
    RecordingPresenter presenter;
    PhotoExportManager manager;
    std::unique_ptr<PIExportController> controller;
    PIExportPluginBox* box = nullptr;
    CorvaneFTP* tab = nullptr;
    CorvanePanel* panel = nullptr;
};

TEST_F(FtpTabTest, SettingsComeBackFromTheDefaultsAndTheFolderFollowsTheAlbum)
{
    // First use: nothing stored and no album leave every field empty.
    load({photo("x.png", "x")});
    for (const char* f : {"serverField", "folderField", "usernameField", "passwordField", "portField"})
        EXPECT_TRUE(field(f)->text().isEmpty()) << f;
    for (const char* b : {"useSFTP", "useOriginal", "toIPTC"})
        EXPECT_EQ(button(b)->textColor(), QColor(Qt::white)) << b;
    // The panel counts the photos as soon as the plug-in is loaded.
    EXPECT_EQ(panel->itemsText()->text(), "1 items will be exported");

    // SFTP disables the keyword option without changing it.
    button("toIPTC")->setChecked(true);
    button("useSFTP")->click();
    EXPECT_FALSE(button("toIPTC")->isEnabled());
    EXPECT_TRUE(button("toIPTC")->isChecked());
    button("useSFTP")->click();
    EXPECT_TRUE(button("toIPTC")->isEnabled());
    EXPECT_TRUE(button("toIPTC")->isChecked());

    // An export saves the fields as typed, even one that fails at once.
    type("serverField", "127.0.0.1:1");
    type("folderField", "typed folder");
    type("usernameField", "me@home");
    type("passwordField", "");
    type("portField", "2222");
    box->doExportAction();
    Defaults& d = Defaults::standardUserDefaults();
    EXPECT_EQ(d.stringForKey("PIFTPServer"), "127.0.0.1:1");
    EXPECT_EQ(d.stringForKey("PIFTPFolder"), "typed folder");
    EXPECT_EQ(d.stringForKey("PIFTPUsername"), "me@home");
    // An empty password is stored as an empty string; a key that was never written would read as
    // null.
    EXPECT_FALSE(d.stringForKey("PIFTPPassword").isNull());
    EXPECT_EQ(d.stringForKey("PIFTPPassword"), "");

    // Photos without an album: the typed folder stays when the view is shown again.
    type("serverField", "other");
    controller->viewWillBeActivated();
    EXPECT_EQ(field("serverField")->text(), "127.0.0.1:1");
    EXPECT_EQ(field("folderField")->text(), "typed folder");

    // A new load with photos of an album: the album, not the stored folder;
    // the port is never restored.
    controller.reset();
    load({jpeg("y.jpg", {}, "Summer 2026")});
    EXPECT_EQ(field("serverField")->text(), "127.0.0.1:1");
    // The album of the photos takes the place of the stored folder.
    EXPECT_EQ(field("folderField")->text(), "Summer 2026");
    EXPECT_EQ(field("usernameField")->text(), "me@home");
    EXPECT_EQ(field("passwordField")->text(), "");
    EXPECT_EQ(field("portField")->text(), "");
}

// The seam's settings are what the widgets show: applied, they come back
// whole and the fields show them; a value the tab cannot use is refused
// with nothing changed.
TEST_F(FtpTabTest, TypedSettingsRoundTripThroughTheWidgetsAndRefusalsChangeNothing)
{
    load({photo("typed.png", "x")});
    FtpSettings all;
    all.server = "ftp.example:2121";
    // The folder has brackets, a blank, an asterisk and a question mark; the password has a blank,
    // a dollar, a quote and a non-ASCII letter. All must pass through unchanged.
    all.folder = "a/[b] *?";
    all.user = "me@home";
    all.password = "p w$\"é";
    all.port = 2222;
    all.sftp = true;
    all.original = true;
    all.keywords = true;
    all.parallel = 3;
    all.requireTls = true;
    // 64 hex digits without separators. The tab keeps the fingerprint in its normalised spelling,
    // so the expected value passes it through normalizedFingerprint.
    all.trustFingerprint = QString(64, 'A');
    all.inPlace = true;
    all.resend = true;
    all.retryFailed = true;
    all.photo.longEdge = 1600;
    all.photo.stripLocation = true;
    QString error;
    ASSERT_TRUE(tab->applySettings(all, &error)) << error.toStdString();
    FtpSettings expected = all;
    expected.trustFingerprint = FtpsCertificateProbe::normalizedFingerprint(all.trustFingerprint);
    // settings() returns a variant; std::get throws if it holds another tab's kind of settings.
    EXPECT_TRUE(std::get<FtpSettings>(tab->settings()) == expected);
    EXPECT_EQ(field("serverField")->text(), all.server);
    EXPECT_EQ(field("portField")->text(), "2222");
    EXPECT_TRUE(button("useSFTP")->isChecked());
    EXPECT_FALSE(button("toIPTC")->isEnabled()) << "the boxes SFTP rules out follow it";
    // inPlace shows as viaTemporaryName left unchecked.
    EXPECT_FALSE(button("viaTemporaryName")->isChecked());

    FtpSettings none;  // every default: the protocol's own port, no fingerprint
    ASSERT_TRUE(tab->applySettings(none, &error)) << error.toStdString();
    EXPECT_TRUE(std::get<FtpSettings>(tab->settings()) == none);
    // The default port shows as an empty port field.
    EXPECT_TRUE(field("portField")->text().isEmpty());

    struct Refused {
        const char* name;
        std::function<void(FtpSettings&)> change;
        const char* says;
    };
    // Each change must be refused with a message containing the quoted words. For example, 0 and 5
    // parallel uploads lie outside 1 to 4, and 65536 lies past the largest port.
    const Refused refused[] = {
        {"line break in the password", [](FtpSettings& s) { s.password = "a\nb"; }, "cannot send"},
        {"no parallel upload", [](FtpSettings& s) { s.parallel = 0; }, "1 to 4"},
        {"five parallel uploads", [](FtpSettings& s) { s.parallel = 5; }, "1 to 4"},
        {"port beyond 65535", [](FtpSettings& s) { s.port = 65536; }, "65535"},
        {"negative port", [](FtpSettings& s) { s.port = -1; }, "65535"},
        {"fingerprint too short", [](FtpSettings& s) { s.trustFingerprint = "AB:CD"; }, "SHA-256"},
        {"long edge below 16", [](FtpSettings& s) { s.photo.longEdge = 9; }, "long edge"},
        {"quality below 50", [](FtpSettings& s) { s.photo.quality = 49; }, "50 to 100"},
        {"quality above 100", [](FtpSettings& s) { s.photo.quality = 101; }, "50 to 100"},
    };
    // all is applied again, so every refusal is compared against the same accepted state.
    ASSERT_TRUE(tab->applySettings(all, &error));
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.name);
        FtpSettings bad = all;
        // The server is changed as well, so a refusal that applied some fields before failing
        // would show up in the comparison.
        bad.server = "changed.example";
        r.change(bad);
        error.clear();
        EXPECT_FALSE(tab->applySettings(bad, &error));
        EXPECT_TRUE(error.contains(r.says)) << error.toStdString();
        EXPECT_TRUE(std::get<FtpSettings>(tab->settings()) == expected);
    }
    // Another tab's kind of settings is not this tab's.
    EXPECT_FALSE(tab->applySettings(FacebookSettings{}, &error));
    EXPECT_TRUE(std::get<FtpSettings>(tab->settings()) == expected);
}

// The export options are stored with the tab's other settings and come
// back in the next session.
TEST_F(FtpTabTest, PhotoOptionsAreStoredAndRestored)
{
    load({photo("x.png", "x")});
    // By default the photo options send the file as it is.
    EXPECT_EQ(std::get<FtpSettings>(tab->settings()).photo, PhotoCopyOptions()) << "the file as it is, by default";
    FtpSettings s = std::get<FtpSettings>(tab->settings());
    s.photo = PhotoCopyOptions{1600, 77, true, true};
    // Nobody listens on port 1, so the export below serves only to store the fields.
    s.server = "127.0.0.1:1";
    QString error;
    ASSERT_TRUE(tab->applySettings(s, &error)) << error.toStdString();
    box->doExportAction();  // stores the fields, whatever the export does
    controller.reset();
    load({photo("y.png", "y")});
    EXPECT_EQ(std::get<FtpSettings>(tab->settings()).photo, (PhotoCopyOptions{1600, 77, true, true}));
}

// Requiring TLS keeps the password off the wire in clear: only "0", as the
// tab writes it, turns it off; a stored value that is damaged or spelled
// otherwise keeps it on.
TEST_F(FtpTabTest, AStoredTlsChoiceTurnsTlsOffOnlyWhenItSaysSo)
{
    struct Row {
        QString stored;
        bool on;
    };
    // Only the exact text "0" turns TLS off. A stray newline or a leading blank, an empty value,
    // other words and a non-ASCII character all leave it on.
    const Row rows[] = {
        {"1", true}, {"0", false}, {"true", true}, {"yes", true}, {"", true}, {"1\n", true}, {" 0", true}, {"\u00ff", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stored.toStdString());
        // Stored before load, since the tab reads the choice while it is loaded.
        Defaults::standardUserDefaults().setString("PIFTPRequireTLS", row.stored);
        load({photo("tls.png", "x")});
        EXPECT_EQ(button("requireTLS")->isChecked(), row.on);
        // Reset so that the next row's load reads its own stored value afresh.
        controller.reset();
    }
}

TEST_F(FtpTabTest, FtpUploadsEveryPhotoByteIdentical)
{
    REQUIRE_SERVER(ftp, "LUMORA_FTP");
    // A blank, a hash and a non-ASCII letter in the album, which becomes the remote folder.
    const QString album = uniqueName("Album #1 é");
    QList<PhotoRecord> records = {
        photo("with blank.jpg", randomBytes(150000), album),
        photo("hash#1.JPG", randomBytes(90000), album),
        photo("percent %41 100%.png", randomBytes(70000), album),
        photo("Ünïcødé ß.jpg", randomBytes(50000), album),
        photo("plain.tif", randomBytes(1000), album),
        photo("a/same.jpg", randomBytes(1100), album),
        photo("b/same.jpg", randomBytes(1200), album),
    };
    load(records);
    // The folder field follows the photos' album.
    EXPECT_EQ(field("folderField")->text(), album);
    fillServer(ftp, false, album);
    exportNow();

    ASSERT_EQ(presenter.alerts.size(), 1);
    EXPECT_EQ(presenter.alerts[0].title, "Corvane succeeded");
    EXPECT_EQ(presenter.alerts[0].message, "7 items uploaded");
    // The second same.jpg arrives as "same (2).jpg", and the status line names the NAME (2).EXT
    // pattern.
    EXPECT_TRUE(statusLine().contains("NAME (2).EXT")) << statusLine().toStdString();
    EXPECT_EQ(readFile(ftp.root + "/" + album + "/same (2).jpg"), readFile(records[6].imagePath));
    EXPECT_EQ(presenter.alerts[0].button, "Continue");
    // The first six photos arrive under their own file names. The first same.jpg keeps its name,
    // while the seventh is checked above under its new one.
    for (const PhotoRecord& r : records.mid(0, 6))
        EXPECT_EQ(readFile(ftp.root + "/" + album + "/" + QFileInfo(r.imagePath).fileName()), readFile(r.imagePath))
            << r.imagePath.toStdString();
    // Both progress bars end full.
    EXPECT_EQ(panel->fileProgress()->doubleValue(), 100);
    EXPECT_EQ(panel->corvaneProgress()->doubleValue(), 100);
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(", ").toStdString();
}

// The journal between exports: what was sent is skipped while the server
// holds it, a photo changed here or deleted there goes again, and after a
// failure the panel's "Retry failed" sends only what did not arrive.
TEST_F(FtpTabTest, ExportsRememberWhatArrivedAndRetryOnlyWhatFailed)
{
    REQUIRE_SERVER(ftp, "LUMORA_FTP");
    const QString album = uniqueName("journal");
    const QString remote = ftp.root + "/" + album + "/";
    QList<PhotoRecord> records = {photo("one.jpg", randomBytes(1000), album), photo("two.jpg", randomBytes(2000), album),
                                  photo("three.jpg", randomBytes(3000), album)};
    load(records);
    fillServer(ftp, false, album);
    // A folder where three.jpg should go: that photo fails, the others arrive.
    ASSERT_TRUE(QDir().mkpath(remote + "three.jpg"));
    // A journal that cannot be read stops nothing: it is moved aside.
    const QString journal = ExportJournal::standardPath();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(journal).path()));
    // The journal is replaced with text that is no database. The export must move it aside under a
    // journal.sqlite.damaged name and go on.
    QFile::remove(journal);
    ASSERT_TRUE(writeFile(journal, "not a journal at all"));
    exportNow();
    EXPECT_FALSE(QDir(QFileInfo(journal).path()).entryList({"journal.sqlite.damaged*"}).isEmpty());
    ASSERT_EQ(presenter.alerts.size(), 1);
    EXPECT_EQ(presenter.alerts[0].title, "Corvane failed");
    EXPECT_TRUE(statusLine().contains("three.jpg")) << statusLine().toStdString();
    EXPECT_EQ(readFile(remote + "one.jpg"), readFile(records[0].imagePath));
    EXPECT_EQ(readFile(remote + "two.jpg"), readFile(records[1].imagePath));
    QPushButton* retry = panel->retryButton();
    ASSERT_TRUE(retry->isVisibleTo(panel));
    // The retry button counts the failures, here one.
    EXPECT_EQ(retry->text(), "Retry failed (1)");

    // Out of the way now: the retry sends three.jpg alone.
    ASSERT_TRUE(QDir(remote + "three.jpg").removeRecursively());
    presenter.alerts.clear();
    // The retry button hands the export back to the host; this handler plays the host's Export by
    // running the box's export at once.
    manager.setExportHandler([this] { box->doExportAction(); });  // the host's Export
    retry->click();
    ASSERT_EQ(presenter.alerts.size(), 1);
    EXPECT_EQ(presenter.alerts[0].title, "Corvane succeeded");
    EXPECT_EQ(presenter.alerts[0].message, "1 items uploaded");
    EXPECT_EQ(readFile(remote + "three.jpg"), readFile(records[2].imagePath));

    // All there: nothing goes. Then one changed here and one deleted there.
    presenter.alerts.clear();
    // All three arrived and the journal knows them, so none is sent again.
    exportNow();
    ASSERT_EQ(presenter.alerts.size(), 1);
    EXPECT_EQ(presenter.alerts[0].message, "0 items uploaded, 3 already on the server");
    // One photo is changed here with a new size, and one is deleted on the server. Both go again,
    // and the third is skipped.
    ASSERT_TRUE(writeFile(records[0].imagePath, randomBytes(1500)));
    ASSERT_TRUE(QFile::remove(remote + "two.jpg"));
    presenter.alerts.clear();
    exportNow();
    ASSERT_EQ(presenter.alerts.size(), 1);
    EXPECT_EQ(presenter.alerts[0].message, "2 items uploaded, 1 already on the server");
    EXPECT_EQ(readFile(remote + "one.jpg"), readFile(records[0].imagePath));
    EXPECT_EQ(readFile(remote + "two.jpg"), readFile(records[1].imagePath));

    // "Send again" sends all three.
    button("resendSent")->setChecked(true);
    presenter.alerts.clear();
    exportNow();
    ASSERT_EQ(presenter.alerts.size(), 1);
    EXPECT_EQ(presenter.alerts[0].message, "3 items uploaded");
}

TEST_F(FtpTabTest, FtpCredentialsAreEscapedInTheUrl)
{
    REQUIRE_SERVER(ftp, "LUMORA_FTP");
    const QString user = qEnvironmentVariable("LUMORA_FTP_ODD_USER");
    const QString password = qEnvironmentVariable("LUMORA_FTP_ODD_PASSWORD");
    // The odd account comes from the test servers' environment; without it the test is skipped.
    if (user.isEmpty() || password.isEmpty())
        GTEST_SKIP() << "build/test-servers.env has no LUMORA_FTP_ODD_USER";
    const QString folder = uniqueName("odd");
    PhotoRecord r = photo("odd.png", randomBytes(4000));
    load({r});
    fillServer(ftp, false, folder);
    // The odd user and password replace fillServer's, so any character they hold that needs
    // escaping in a URL is tested.
    type("usernameField", user);
    type("passwordField", password);
    exportNow();
    ASSERT_EQ(presenter.alerts.size(), 1);
    EXPECT_EQ(presenter.alerts[0].title, "Corvane succeeded") << statusLine().toStdString();
    EXPECT_EQ(readFile(ftp.root + "/" + folder + "/odd.png"), readFile(r.imagePath));
}

TEST_F(FtpTabTest, FtpKeywordCopiesCarryTheKeywords)
{
    REQUIRE_SERVER(ftp, "LUMORA_FTP");
    const QString folder = uniqueName("keywords");
    const QStringList keywords = {"Lumora", "Küste", "sea side"};
    // Four JPEGs with different spellings of the extension, and one PNG.
    QList<PhotoRecord> records = {jpeg("k1.jpg", keywords), jpeg("K2.JPG", keywords), jpeg("k3.Jpg", keywords),
                                  jpeg("k4.jpeg", keywords), photo("n.png", randomBytes(3000))};
    // The PNG carries the same keywords in its record.
    records[4].keywords = keywords;
    QList<QByteArray> originals;
    for (const PhotoRecord& r : records)
        originals << readFile(r.imagePath);
    load(records);
    fillServer(ftp, false, folder);
    button("toIPTC")->setChecked(true);
    exportNow();

    ASSERT_EQ(presenter.alerts.size(), 1);
    EXPECT_EQ(presenter.alerts[0].title, "Corvane succeeded");
    for (int i = 0; i < records.size(); ++i) {
        const QString name = QFileInfo(records[i].imagePath).fileName();
        const QString remote = ftp.root + "/" + folder + "/" + name;
        EXPECT_EQ(readFile(records[i].imagePath), originals[i]) << "the photo itself is never changed";
        // Only the .jpg names, in any case, get the keywords written in. k4.jpeg and the PNG
        // arrive byte for byte as they are.
        if (i < 3) {
            EXPECT_EQ(ImageMetadata::read(remote).keywords, keywords) << name.toStdString();
        } else {
            EXPECT_EQ(readFile(remote), originals[i]) << name.toStdString();
        }
    }
    // No keyword copy is left in the temporary folder.
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(", ").toStdString();
}

// With a size and a removal chosen, copies go up in the photos' place, over
// FTP and SFTP alike: a damaged photo fails with its name while the others
// arrive, nothing is left in the temporary folder, and the journal sends a
// photo again only when an option changed.
TEST_F(FtpTabTest, CopiesGoInsteadOfThePhotosAndADamagedOneFailsAlone)
{
    REQUIRE_SERVER(ftp, "LUMORA_FTP");
    REQUIRE_SERVER(sftp, "LUMORA_SFTP");
    const QString sourceDir = photos.path() + "/src";
    ASSERT_TRUE(QDir().mkpath(sourceDir));
    // A 1600×1200 source, so a long edge of 1024 must shrink it.
    ASSERT_TRUE(TestPhotos::writeJpeg(sourceDir + "/whole.jpg", 1600, 1200));
    const QByteArray whole = readFile(sourceDir + "/whole.jpg");
    for (const bool isSftp : {false, true}) {
        const TestServer& server = isSftp ? sftp : ftp;
        SCOPED_TRACE(isSftp ? "sftp" : "ftp");
        const QString folder = uniqueName("copies");
        // Four photos: a small JPEG, the large one cut in half so it cannot be decoded, the large
        // one whole, and a .png record that is refilled with PNG data below.
        QList<PhotoRecord> records = {jpeg("c1.jpg"), photo("broken.jpg", whole.left(whole.size() / 2)),
                                      photo("c2.jpg", whole), jpeg("c3.png")};
        // A PNG for the last one, made by Qt from the same pixels.
        ASSERT_TRUE(QImage(records[0].imagePath).save(records[3].imagePath, "PNG"));
        QList<QByteArray> originals;
        for (const PhotoRecord& r : records)
            originals << readFile(r.imagePath);
        load(records);
        fillServer(server, isSftp, folder);
        PhotoCopyOptions options;
        options.longEdge = 1024;
        options.stripLocation = true;
        QString error;
        // As a host sets them: the tab's settings with other photo options.
        auto setPhotoOptions = [&](const PhotoCopyOptions& o) {
            FtpSettings s = std::get<FtpSettings>(tab->settings());
            s.photo = o;
            // Returns whether the settings were accepted, with the reason in error when they were
            // not.
            return tab->applySettings(s, &error);
        };
        ASSERT_TRUE(setPhotoOptions(options)) << error.toStdString();
        exportNow();

        ASSERT_EQ(presenter.alerts.size(), 1);
        EXPECT_EQ(presenter.alerts[0].title, "Corvane failed");
        EXPECT_TRUE(statusLine().contains("broken.jpg")) << statusLine().toStdString();
        // Three of the four photos arrived; only broken.jpg failed.
        EXPECT_TRUE(statusLine().contains("3 of 4 photos arrived")) << statusLine().toStdString();
        const QString remote = server.root + "/" + folder + "/";
        EXPECT_FALSE(QFileInfo::exists(remote + "broken.jpg")) << "never sent as it is";
        // c3.png arrives as c3.jpg, so the copy of the PNG is sent under a .jpg name.
        for (const char* name : {"c1.jpg", "c2.jpg", "c3.jpg"}) {
            const QImage sent(remote + name);
            EXPECT_FALSE(sent.isNull()) << name;
            EXPECT_LE(std::max(sent.width(), sent.height()), 1024) << name;
        }
        // c2, the 1600-wide photo, comes out exactly 1024 wide: 1600×1200 scaled to 1024×768.
        EXPECT_EQ(QImage(remote + "c2.jpg").width(), 1024);
        for (int i = 0; i < records.size(); ++i)
            EXPECT_EQ(readFile(records[i].imagePath), originals[i]) << "the photos themselves are never changed";
        EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(", ").toStdString();

        // Without the damaged one: the same options send nothing again,
        // another quality sends every copy again.
        records.removeAt(1);
        load(records);
        fillServer(server, isSftp, folder);
        ASSERT_TRUE(setPhotoOptions(options));
        presenter.alerts.clear();
        exportNow();
        ASSERT_EQ(presenter.alerts.size(), 1);
        EXPECT_EQ(presenter.alerts[0].message, "0 items uploaded, 3 already on the server") << statusLine().toStdString();
        // A change of quality alone makes every copy stale for the journal.
        options.quality = 70;
        ASSERT_TRUE(setPhotoOptions(options));
        presenter.alerts.clear();
        exportNow();
        ASSERT_EQ(presenter.alerts.size(), 1);
        EXPECT_EQ(presenter.alerts[0].message, "3 items uploaded") << statusLine().toStdString();
        presenter.alerts.clear();
    }
}

TEST_F(FtpTabTest, FtpFailuresEndWithCorvaneFailed)
{
    REQUIRE_SERVER(ftp, "LUMORA_FTP");
    struct Case {
        const char* what;
        QString server;
        QString password;
        const char* status;
    };
    // The wrong password meets the login refusal; port 1 on the same host has no server and gives
    // could not connect.
    const Case cases[] = {
        {"wrong password", ftp.host + ":" + ftp.port, ftp.password + "x", "the server refused the user name or password"},
        {"no server", ftp.host + ":1", ftp.password, "could not connect"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        presenter.alerts.clear();
        const QString folder = uniqueName("fail");
        // first.jpg has a keyword and toIPTC is on, so a keyword copy is made before the
        // connection fails; leftovers checks that it is removed.
        load({jpeg("first.jpg", {"k"}), jpeg("second.jpg")});
        fillServer(ftp, false, folder);
        type("serverField", c.server);
        type("passwordField", c.password);
        button("toIPTC")->setChecked(true);
        exportNow();
        ASSERT_EQ(presenter.alerts.size(), 1);
        EXPECT_EQ(presenter.alerts[0].title, "Corvane failed");
        EXPECT_EQ(presenter.alerts[0].message, "Check console log for details");
        EXPECT_TRUE(statusLine().contains(c.status)) << statusLine().toStdString();
        EXPECT_FALSE(QFileInfo::exists(ftp.root + "/" + folder + "/second.jpg"));
        // Overall progress stays at 0 when nothing arrives.
        EXPECT_EQ(panel->corvaneProgress()->doubleValue(), 0);
        EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(", ").toStdString();
        // Reset in each case so the next case's load starts afresh.
        controller.reset();
    }
}

TEST_F(FtpTabTest, FtpAbortDuringATransferTerminatesCurl)
{
    REQUIRE_SERVER(ftp, "LUMORA_FTP", "SLOW_PORT");
    const QString folder = uniqueName("abort");
    // The throttled server takes seconds for this one; the keyword copy is
    // what is in transfer.
    PhotoRecord big = jpeg("big.jpg", {"k"});
    // 6 MiB of random bytes after the JPEG data make the transfer take seconds on the throttled
    // port.
    ASSERT_TRUE(writeFile(big.imagePath, readFile(big.imagePath) + randomBytes(6 * 1024 * 1024)));
    load({big, jpeg("after.jpg")});
    fillServer(ftp, false, folder);
    button("toIPTC")->setChecked(true);
    const QString remote = ftp.root + "/" + folder + "/big.jpg";
    bool clicked = false;
    // Stop is clicked once, from the first tick that sees bytes arriving for big.jpg, and the
    // keyword copy must still exist at that moment.
    exportNow([&] {
        if (!clicked && arrivingSize(remote) > 0) {
            clicked = true;
            EXPECT_FALSE(leftovers().isEmpty()) << "the keyword copy exists while it is sent";
            box->stopButton()->click();
        }
    });
    ASSERT_TRUE(clicked);
    ASSERT_EQ(presenter.alerts.size(), 1);
    EXPECT_EQ(presenter.alerts[0].title, "Corvane failed");
    EXPECT_TRUE(statusLine().contains("stopped during big.jpg")) << statusLine().toStdString();
    EXPECT_FALSE(QFileInfo::exists(remote)) << "a half photo under its own name";
    // Fewer bytes arrived than the photo has, so the transfer was cut and not finished.
    EXPECT_LT(arrivingSize(remote), QFileInfo(big.imagePath).size());
    // The photo after the stopped one is never started.
    EXPECT_FALSE(QFileInfo::exists(ftp.root + "/" + folder + "/after.jpg"));
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(", ").toStdString();
}

TEST_F(FtpTabTest, NoPhotosSucceedsAtOnce)
{
    load({});
    // Even with a server nobody answers, an export of no photos succeeds at once.
    type("serverField", "127.0.0.1:1");
    exportNow();
    ASSERT_EQ(presenter.alerts.size(), 1);
    EXPECT_EQ(presenter.alerts[0].title, "Corvane succeeded");
    EXPECT_EQ(presenter.alerts[0].message, "0 items uploaded");
}

TEST_F(FtpTabTest, APasswordFtpCannotSendIsRefusedBeforeConnectingAndNotStored)
{
    // Nobody answers here: an export that connects shows up as a connection.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    for (const bool sftp : {false, true}) {
        // Three passwords with a control character each: escape, tab and NUL. The NUL is added
        // with QChar(0), since inside a literal it would end the C string.
        for (const QString& password : {QString("sec\x1bret"), QString("sec\tret"), QString("sec") + QChar(0) + "ret"}) {
            SCOPED_TRACE(sftp ? "sftp" : "ftp");
            presenter.alerts.clear();
            load({photo("a.jpg", randomBytes(1000))});
            // Both forms point at the listening server: FTP through the server field, SFTP through
            // the port field.
            type("serverField", sftp ? "127.0.0.1" : QString("127.0.0.1:%1").arg(server.serverPort()));
            type("portField", sftp ? QString::number(server.serverPort()) : QString());
            type("usernameField", "me");
            type("passwordField", password);
            button("useSFTP")->setChecked(sftp);
            exportNow();
            ASSERT_EQ(presenter.alerts.size(), 1);
            EXPECT_EQ(presenter.alerts[0].title, "Corvane failed");
            EXPECT_TRUE(statusLine().contains("the password holds a character that FTP cannot send"))
                << statusLine().toStdString();
            // No connection may have been made: none is pending, and none arrives within zero
            // milliseconds.
            EXPECT_FALSE(server.hasPendingConnections() || server.waitForNewConnection(0));
            // Neither the password nor the server is stored. Unlike the failing export in the
            // first test, this refusal comes before the fields are saved.
            EXPECT_TRUE(Defaults::standardUserDefaults().stringForKey("PIFTPPassword").isNull());
            EXPECT_TRUE(Defaults::standardUserDefaults().stringForKey("PIFTPServer").isNull());
        }
    }
}

TEST_F(FtpTabTest, ThePasswordLivesInTheKeyring)
{
    // Returns early, passing, where no keyring session can be entered.
    if (!KeyringSession::enter(KeyringSession::Keyring))
        return;
    // A password left in the settings file is still shown, and the next export takes it out of the
    // file.
    Defaults::standardUserDefaults().setString("PIFTPPassword", "from the file");
    load({});
    EXPECT_EQ(field("passwordField")->text(), "from the file");
    type("serverField", "127.0.0.1:1");
    type("passwordField", "typed pa$$word");
    exportNow();
    const QByteArray file = readFile(Defaults::filePath());
    EXPECT_FALSE(file.contains("PIFTPPassword")) << file.toStdString();
    EXPECT_TRUE(file.contains("PIFTPServer"));
    controller.reset();
    load({});
    EXPECT_EQ(field("passwordField")->text(), "typed pa$$word");
    // The secret is removed so the next test starts without a stored password.
    SecretStore::standardStore().removeSecretForKey("PIFTPPassword");
}

TEST_F(FtpTabTest, WithoutAKeyringThePasswordStaysInTheFileAndTheStatusLineSaysSoOnce)
{
    if (!KeyringSession::enter(KeyringSession::NoBus))
        return;
    load({});
    QStringList said;
    // Every text the status line shows is recorded, so the notice can be counted.
    QObject::connect(box->statusText(), &QLineEdit::textChanged, [&](const QString& text) { said << text; });
    type("passwordField", "typed pa$$word");
    exportNow();
    // Two exports, but the notice must appear only once.
    exportNow();
    EXPECT_EQ(said.count("No keyring is running; the password is kept in your private settings file."), 1)
        << said.join(" | ").toStdString();
    EXPECT_EQ(Defaults::standardUserDefaults().stringForKey("PIFTPPassword"), "typed pa$$word");
}

TEST_F(FtpTabTest, SftpUploadsHostileNamesIntactAndRunsNothing)
{
    REQUIRE_SERVER(sftp, "LUMORA_SFTP");
    // Quotes, brackets, braces, $HOME, a backslash and non-ASCII letters in the folder and the
    // names. Any of them reparsed by a shell or by expect's Tcl would change the name; the
    // bracketed exec would create a file named pwned.
    const QString folder = uniqueName("it's [a] {b} $HOME \\ ö");
    QList<PhotoRecord> records = {
        photo("quote ' and \" both.jpg", randomBytes(40000)),
        photo("brackets [exec touch pwned] {x}.png", randomBytes(30000)),
        photo("dollar $HOME and \\back\\slash.JPG", randomBytes(20000)),
        photo("Ünïcødé ß ñ.jpg", randomBytes(10000)),
        // A large last photo: it must be complete before the session ends.
        photo("zz last.jpg", randomBytes(40 * 1024 * 1024)),
    };
    load(records);
    fillServer(sftp, true, folder);
    exportNow();

    ASSERT_EQ(presenter.alerts.size(), 1) << statusLine().toStdString();
    EXPECT_EQ(presenter.alerts[0].title, "Corvane succeeded") << statusLine().toStdString();
    EXPECT_EQ(presenter.alerts[0].message, "5 items uploaded");
    for (const PhotoRecord& r : records)
        EXPECT_EQ(readFile(sftp.root + "/" + folder + "/" + QFileInfo(r.imagePath).fileName()),
                  readFile(r.imagePath))
            << r.imagePath.toStdString();
    // No such file exists in the working folder or at the server root.
    EXPECT_FALSE(QFileInfo::exists("pwned"));
    EXPECT_FALSE(QFileInfo::exists(sftp.root + "/pwned"));
    EXPECT_TRUE(leftovers().isEmpty()) << "no script left: " << leftovers().join(", ").toStdString();
    // The host keys the user met are the user's business alone.
    struct stat st {};
    // known_hosts lives beside the settings file.
    const QString knownHosts = QFileInfo(Defaults::filePath()).absolutePath() + "/known_hosts";
    // lstat, so a symlink in its place would not count as a regular file.
    ASSERT_EQ(::lstat(QFile::encodeName(knownHosts).constData(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The permission bits are exactly 0600: read and write for the owner only.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// "Parallel uploads" applies to SFTP: several sessions of sftp's file
// service over a single login.
TEST_F(FtpTabTest, SftpParallelUploadsShareOneLogin)
{
    REQUIRE_SERVER(sftp, "LUMORA_SFTP");
    const QString log = qEnvironmentVariable("LUMORA_SFTP_LOG");
    if (!QFileInfo(log).isReadable())
        GTEST_FAIL() << "no sshd log (LUMORA_SFTP_LOG from scripts/test-servers)";
    // Reads the whole log afresh on each call and counts the occurrences.
    auto count = [&](const QByteArray& what) { return int(readFile(log).count(what)); };
    // sshd's log lines for a password login and for an sftp subsystem session. The trailing blank
    // stops a user whose name merely begins with this one from counting.
    const QByteArray login = "Accepted password for " + sftp.user.toUtf8() + " ";
    const QByteArray session = "Starting session: subsystem 'sftp' for " + sftp.user.toUtf8() + " ";
    QList<PhotoRecord> records;
    for (int i = 0; i < 8; ++i)
        records << photo(QString("p%1.jpg").arg(i), randomBytes(50000 + i));
    load(records);
    const QString folder = uniqueName("parallel");
    fillServer(sftp, true, folder);
    // Four parallel uploads for eight photos.
    tab->findChild<QSpinBox*>("parallelField")->setValue(4);
    // Baselines taken before the export, since the log holds earlier tests' logins too.
    const int logins = count(login), sessions = count(session);
    exportNow();

    ASSERT_EQ(presenter.alerts.size(), 1) << statusLine().toStdString();
    EXPECT_EQ(presenter.alerts[0].title, "Corvane succeeded") << statusLine().toStdString();
    for (const PhotoRecord& r : records)
        EXPECT_EQ(readFile(sftp.root + "/" + folder + "/" + QFileInfo(r.imagePath).fileName()), readFile(r.imagePath))
            << r.imagePath.toStdString();
    // One login for the whole export.
    EXPECT_EQ(count(login) - logins, 1);
    // The first session, and four more that send.
    EXPECT_GE(count(session) - sessions, 5);
}

TEST_F(FtpTabTest, SftpWrongPasswordFailsQuickly)
{
    REQUIRE_SERVER(sftp, "LUMORA_SFTP");
    load({photo("one.jpg", randomBytes(1000))});
    fillServer(sftp, true, uniqueName("refused"));
    type("passwordField", "not the password");
    QElapsedTimer clock;
    clock.start();
    exportNow();
    // Under 30 s: a refused password must not be retried for long.
    EXPECT_LT(clock.elapsed(), 30000);
    ASSERT_EQ(presenter.alerts.size(), 1);
    EXPECT_EQ(presenter.alerts[0].title, "Corvane failed");
    EXPECT_TRUE(statusLine().contains("refused")) << statusLine().toStdString();
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(", ").toStdString();
}

TEST_F(FtpTabTest, SftpMissingPhotoIsAFailure)
{
    REQUIRE_SERVER(sftp, "LUMORA_SFTP");
    PhotoRecord gone = photo("gone.jpg", "x");
    // The record stays, but its file is gone.
    QFile::remove(gone.imagePath);
    const QString folder = uniqueName("missing");
    load({photo("here.jpg", randomBytes(5000)), gone});
    fillServer(sftp, true, folder);
    exportNow();
    ASSERT_EQ(presenter.alerts.size(), 1);
    EXPECT_EQ(presenter.alerts[0].title, "Corvane failed");
    EXPECT_TRUE(statusLine().contains("gone.jpg")) << statusLine().toStdString();
    // Not even the remote folder was made.
    EXPECT_FALSE(QFileInfo::exists(sftp.root + "/" + folder)) << "found before anything was sent";
}

TEST_F(FtpTabTest, SftpAbortEndsWithCorvaneFailed)
{
    REQUIRE_SERVER(sftp, "LUMORA_SFTP");
    const QString folder = uniqueName("sftp abort");
    PhotoRecord big = photo("big.jpg", QByteArray());
    QFile f(big.imagePath);
    // 1.5 GiB that takes no disk space, so the transfer lasts long enough to be stopped.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.resize(1500LL * 1024 * 1024));  // sparse
    f.close();
    load({big});
    fillServer(sftp, true, folder);
    const QString remote = sftp.root + "/" + folder + "/big.jpg";
    bool clicked = false;
    // Stop is clicked once, from the first tick that sees bytes arriving.
    exportNow([&] {
        if (!clicked && UploadTestRun::arrivingSize(remote) > 0) {
            clicked = true;
            box->stopButton()->click();
        }
    });
    ASSERT_TRUE(clicked);
    ASSERT_EQ(presenter.alerts.size(), 1);
    EXPECT_EQ(presenter.alerts[0].title, "Corvane failed");
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(", ").toStdString();
}

// The headless host end to end: flags fill the fields, the exit status
// follows the closing alert.
// The connection lost mid-photo (sshd's session killed): the export goes
// on in a new session, from what the server holds, and ends as it should.
TEST_F(FtpTabTest, SftpGoesOnInANewSessionWhenTheConnectionIsLost)
{
    REQUIRE_SERVER(sftp, "LUMORA_SFTP");
    const QByteArray savedDelay = qgetenv("LUMORA_RETRY_DELAY_MS");
    // A 100 ms retry delay keeps the test short. The scope guard puts the old value back on any
    // exit, a failed ASSERT included.
    qputenv("LUMORA_RETRY_DELAY_MS", "100");
    const auto restore = qScopeGuard([&] { qputenv("LUMORA_RETRY_DELAY_MS", savedDelay); });
    const QString folder = uniqueName("sftp lost");
    PhotoRecord big = photo("lost.jpg", QByteArray());
    // 300 MiB that takes no disk space, enough for the connection to be cut part-way.
    const qint64 size = 300LL * 1024 * 1024;
    {
        QFile f(big.imagePath);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite) && f.resize(size));  // sparse
    }
    load({big});
    fillServer(sftp, true, folder);
    const QString remote = sftp.root + "/" + folder + "/lost.jpg";
    // The folder above the server root holds sshd's pid file and log.
    const QString stateDir = QFileInfo(sftp.root).path();
    // The listening sshd's pid, read once before the export.
    const QString listener = QString::fromLatin1(readFile(stateDir + "/sshd.pid").trimmed());
    auto logins = [&] { return readFile(stateDir + "/sshd.log").count("Accepted password"); };
    const qsizetype loginsBefore = logins();
    int cut = 0;
    bool pending = false;  // the panel's word while sftp logs in
    exportNow([&] {
        // Pending is latched whenever it is seen, so a short login still counts.
        pending = pending || panel->corvanePath()->text() == "Pending";
        // Nothing is done until bytes arrive, and nothing more once a kill has succeeded.
        if (cut > 0 || arrivingSize(remote) <= 0)
            return;
        // Each connection's sshd processes descend from the listener.
        QList<QByteArray> parents = {listener.toLatin1()};
        // Passes over /proc repeat until one adds no pid, which collects the listener's
        // descendants at any depth.
        for (bool grew = true; grew;) {
            grew = false;
            for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
                const QByteArray stat = readFile("/proc/" + pid + "/stat");
                // The parent pid is the second field after the command name's closing parenthesis.
                // lastIndexOf(')') copes with a name that itself holds ')' or blanks, and +2 steps
                // over ") ".
                const QList<QByteArray> f = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
                if (f.size() > 1 && parents.contains(f[1]) && !parents.contains(pid.toLatin1())) {
                    parents << pid.toLatin1();
                    grew = true;
                }
            }
        }
        // Every descendant is killed but not the listener itself, so sshd can accept the new
        // session.
        for (const QByteArray& pid : parents.mid(1))
            cut += ::kill(pid.toInt(), SIGKILL) == 0;
    });
    ASSERT_GT(cut, 0);
    ASSERT_EQ(presenter.alerts.size(), 1);
    EXPECT_EQ(presenter.alerts[0].title, "Corvane succeeded") << statusLine().toStdString();
    EXPECT_EQ(logins() - loginsBefore, 2) << "one session lost, one more to finish";
    EXPECT_TRUE(pending);
    // The whole file arrived in the end.
    EXPECT_EQ(QFileInfo(remote).size(), size);
    // No temporary part is left on the server.
    EXPECT_FALSE(QFileInfo::exists(sftp.root + "/" + folder + "/.lost.jpg.lumora-part"));
}

TEST_F(FtpTabTest, LumoraExportCommandLine)
{
    REQUIRE_SERVER(ftp, "LUMORA_FTP");
    const QString program = qEnvironmentVariable("LUMORA_BINARY_DIR") + "/bin/lumora-export";
    if (!QFileInfo(program).isExecutable())
        GTEST_SKIP() << "lumora-export is not built";
    const QString folder = uniqueName("cli");
    PhotoRecord a = jpeg("cli a.jpg", {"one"});
    // The file is rewritten with the keywords one and two and a caption. Only the path reaches
    // lumora-export, so the remote keywords must be the file's own.
    ASSERT_TRUE(TestPhotos::writeJpegWithMetadata(a.imagePath, {"one", "two"}, "caption"));
    PhotoRecord b = photo("cli b.png", randomBytes(2000));

    auto run = [&](const QStringList& args, QString* out,
                   const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.setProcessEnvironment(env);
        p.start(program, args);
        // Allows two minutes per run; the merged output and the exit status go back to the caller.
        EXPECT_TRUE(p.waitForFinished(120000));
        *out = QString::fromUtf8(p.readAll());
        return p.exitCode();
    };
    QString out;
    int rc = run({"--tab", "ftp", "--server", ftp.host + ":" + ftp.port, "--folder", folder, "--user", ftp.user,
                  "--password", ftp.password, "--keywords", a.imagePath, b.imagePath},
                 &out);
    EXPECT_EQ(rc, 0) << out.toStdString();
    EXPECT_TRUE(out.contains("Corvane succeeded: 2 items uploaded")) << out.toStdString();
    EXPECT_EQ(ImageMetadata::read(ftp.root + "/" + folder + "/cli a.jpg").keywords, QStringList({"one", "two"}));
    EXPECT_EQ(readFile(ftp.root + "/" + folder + "/cli b.png"), readFile(b.imagePath));

    // A wrong password gives exit status 1.
    rc = run({"--tab", "ftp", "--server", ftp.host + ":" + ftp.port, "--user", ftp.user, "--password", "wrong",
              b.imagePath},
             &out);
    EXPECT_EQ(rc, 1) << out.toStdString();
    EXPECT_TRUE(out.contains("Corvane failed")) << out.toStdString();

    // Copies: the JPEG goes made smaller with its keywords; the "PNG" that
    // is no photo fails with its name and is not sent. Settings of its own:
    // the options it stores must not reach the next test's exports.
    const QString copies = uniqueName("cli copies");
    QProcessEnvironment own = QProcessEnvironment::systemEnvironment();
    own.insert("XDG_CONFIG_HOME", tmp.path() + "/own-config");
    // --size 32 on the 320×240 JPEG must give 32×24.
    rc = run({"--tab", "ftp", "--server", ftp.host + ":" + ftp.port, "--folder", copies, "--user", ftp.user, "--password",
              ftp.password, "--keywords", "--size", "32", "--quality", "60", "--strip-location", "--strip-personal",
              a.imagePath, b.imagePath},
             &out, own);
    EXPECT_EQ(rc, 1) << out.toStdString();
    // b is random bytes under a .png name, which cannot be read as an image.
    EXPECT_TRUE(out.contains("Upload of cli b.png failed")) << out.toStdString();
    EXPECT_EQ(QImage(ftp.root + "/" + copies + "/cli a.jpg").size(), QSize(32, 24));
    EXPECT_EQ(ImageMetadata::read(ftp.root + "/" + copies + "/cli a.jpg").keywords, QStringList({"one", "two"}));
    // Nor does b arrive under the .jpg name its copy would get.
    EXPECT_FALSE(QFileInfo::exists(ftp.root + "/" + copies + "/cli b.jpg"));
}

// Where lumora-export takes the password from, with none on its command
// line; and a file whose name is not UTF-8.
TEST_F(FtpTabTest, LumoraExportPasswordSourcesAndRawNames)
{
    REQUIRE_SERVER(ftp, "LUMORA_FTP");
    const QString program = qEnvironmentVariable("LUMORA_BINARY_DIR") + "/bin/lumora-export";
    ASSERT_TRUE(QFileInfo(program).isExecutable());
    const QString passwordFile = photos.path() + "/password";
    // The file's trailing newline must not become part of the password.
    ASSERT_TRUE(writeFile(passwordFile, ftp.password.toUtf8() + "\n"));
    const QString emptyFile = photos.path() + "/empty";
    // An empty file gives an empty password, which the server refuses with status 1.
    ASSERT_TRUE(writeFile(emptyFile, QByteArray()));
    // A Latin-1 name: the bytes of "né.jpg" that are not UTF-8.
    const QByteArray rawName = photos.path().toUtf8() + "/n\xe9 raw.jpg";
    const QByteArray bytes = randomBytes(3000);
    {
        // POSIX calls write the file, since a QString cannot carry the name's raw byte.
        const int fd = ::open(rawName.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
        ::close(fd);
    }
    struct Row {
        const char* what;
        QString passwordArgs;  // shell words
        // Non-empty means the password goes into LUMORA_PASSWORD.
        QByteArray environment;
        QByteArray input;
        int status;
    };
    const Row rows[] = {
        {"file", "--password-file \"$PWFILE\"", "", "", 0},
        {"standard input", "--password-file -", "", ftp.password.toUtf8() + "\n", 0},
        {"environment", "", "LUMORA_PASSWORD", "", 0},
        {"wrong in the file", "--password-file \"$EMPTYFILE\"", "", "", 1},
        // Only a plain file or standard input is read.
        {"a device", "--password-file /dev/null", "", "", 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const QString folder = uniqueName("pw");
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Removed so the password comes only from the row's own source.
        env.remove("LUMORA_PASSWORD");
        if (!row.environment.isEmpty())
            env.insert("LUMORA_PASSWORD", ftp.password);
        env.insert("PWFILE", passwordFile);
        env.insert("EMPTYFILE", emptyFile);
        // The raw name travels as hex through the environment, so no conversion to a QString and
        // back can change its bytes.
        env.insert("RAWHEX", QString::fromLatin1(rawName.toHex()));
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        // Python hands the raw bytes of the name over as they are.
        const QString script = QString("import os, shlex, sys\n"
                                       "args = [sys.argv[1], '--tab', 'ftp', '--server', sys.argv[2], '--user', "
                                       "sys.argv[3], '--folder', sys.argv[4]] + shlex.split(os.path.expandvars(sys.argv[5]))\n"
                                       "os.execv(args[0], args + [bytes.fromhex(os.environ['RAWHEX'])])\n");
        p.start("/usr/bin/python3", {"-c", script, program, ftp.host + ":" + ftp.port, ftp.user, folder, row.passwordArgs});
        ASSERT_TRUE(p.waitForStarted());
        p.write(row.input);
        // Closing standard input ends the input that --password-file - reads.
        p.closeWriteChannel();
        ASSERT_TRUE(p.waitForFinished(60000));
        const QString out = QString::fromUtf8(p.readAll());
        EXPECT_EQ(p.exitCode(), row.status) << out.toStdString();
        if (row.status == 0) {
            // The raw byte is read as Latin-1, so the photo arrives as "né raw.jpg".
            EXPECT_EQ(readFile(ftp.root + "/" + folder + "/n\u00e9 raw.jpg"), bytes) << out.toStdString();
        }
    }
    ::unlink(rawName.constData());  // Qt cannot remove what it cannot name
}

// Options may come before, between or after the photos; only the photos
// go up, never an option's value that happens to name a file (the password
// file above all).
TEST_F(FtpTabTest, LumoraExportSendsOnlyTheFilesGivenWhereverTheOptionsGo)
{
    REQUIRE_SERVER(ftp, "LUMORA_FTP");
    const QString program = qEnvironmentVariable("LUMORA_BINARY_DIR") + "/bin/lumora-export";
    ASSERT_TRUE(QFileInfo(program).isExecutable());
    const QDir dir(photos.path());
    // A password file in the working folder. The login arguments name it by its bare name, so it
    // looks like a photo argument that must never be uploaded.
    ASSERT_TRUE(writeFile(dir.filePath("password"), ftp.password.toUtf8() + "\n"));
    QMap<QString, QByteArray> contents;  // remote name -> bytes
    // Writes 2000 random bytes under a raw local name and records what must arrive under the
    // remote name.
    auto make = [&](const QByteArray& localName, const QString& remoteName) {
        const QByteArray bytes = randomBytes(2000);
        const QByteArray path = QFile::encodeName(photos.path()) + "/" + localName;
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
        ::close(fd);
        contents.insert(remoteName, bytes);
    };
    make("a.jpg", "a.jpg");
    make("b [1].jpg", "b [1].jpg");
    make("-dash.jpg", "-dash.jpg");
    make("n\xe9 raw.jpg", "n\u00e9 raw.jpg");
    make("x", "x");  // named like the album below
    // Two files of one name in folders whose names are not UTF-8.
    for (const QByteArray& folder : {QByteArray("\xe9" "a"), QByteArray("\xe9" "b")})
        ASSERT_EQ(::mkdir((QFile::encodeName(photos.path()) + "/" + folder).constData(), 0700), 0);
    make("\xe9" "a/same.jpg", "same.jpg");
    // The second same.jpg must arrive as "same (2).jpg".
    make("\xe9" "b/same.jpg", "same (2).jpg");

    const QByteArray server = (ftp.host + ":" + ftp.port).toUtf8();
    const QByteArray user = ftp.user.toUtf8();
    struct Row {
        const char* what;
        QList<QByteArray> args;  // FOLDER stands for the row's folder
        QStringList arrives;
        int status = 0;
    };
    const QList<QByteArray> login = {"--server", server, "--user", user, "--password-file", "password"};
    // A photo given as a folder, or as a path through one, must be refused with status 2 and
    // nothing sent.
    const Row rows[] = {
        {"options after the photo", QList<QByteArray>{"a.jpg", "--tab", "ftp", "--folder", "FOLDER"} + login, {"a.jpg"}},
        {"options between the photos, a value that names a file",
         QList<QByteArray>{"a.jpg", "--tab", "ftp", "--album", "x"} + login +
             QList<QByteArray>{"b [1].jpg", "--folder", "FOLDER"},
         {"a.jpg", "b [1].jpg"}},
        {"a name that is not UTF-8 among the options, a dash name after --",
         QList<QByteArray>{"--tab", "ftp", "n\xe9 raw.jpg"} + login +
             QList<QByteArray>{"--folder=FOLDER", "--", "-dash.jpg"},
         {"n\u00e9 raw.jpg", "-dash.jpg"}},
        {"a value spelled like a photo",
         QList<QByteArray>{"--album", "a.jpg", "--tab", "ftp", "--folder", "FOLDER"} + login +
             QList<QByteArray>{"b [1].jpg"},
         {"b [1].jpg"}},
        {"same names in folders that are not UTF-8",
         QList<QByteArray>{"--tab", "ftp", "--folder", "FOLDER", "\xe9" "a/same.jpg", "\xe9" "b/same.jpg"} + login,
         {"same.jpg", "same (2).jpg"}},
        // Such a folder once sent the exporter making folders without end.
        {"a folder that is not UTF-8", QList<QByteArray>{"--tab", "ftp", "--folder", "FOLDER", "\xe9" "a/"} + login, {}, 2},
        {"its parent, through it", QList<QByteArray>{"--tab", "ftp", "--folder", "FOLDER", "\xe9" "a/.."} + login, {}, 2},
    };
    QTemporaryDir scratch;  // the exporter's temporary folders
    ASSERT_TRUE(scratch.isValid());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const QString folder = uniqueName("given");
        QStringList hex;
        // Copies each argument, puts in the row's folder and hex-encodes it for the Python
        // launcher.
        for (QByteArray a : row.args)
            hex << QString::fromLatin1(a.replace("FOLDER", folder.toUtf8()).toHex());
        QProcess p;
        // The working folder is the photo folder, so the relative names resolve.
        p.setWorkingDirectory(photos.path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TMPDIR", scratch.path());
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        // Python hands the raw bytes over as they are.
        const QString script = "import os, sys\n"
                               "os.execv(sys.argv[1], [sys.argv[1]] + [bytes.fromhex(h) for h in sys.argv[2:]])\n";
        p.start("/usr/bin/python3", QStringList{"-c", script, program} + hex);
        ASSERT_TRUE(p.waitForStarted());
        // 60 s for rows that upload and 10 s for rows that must be refused. A run that goes on
        // past its limit is killed and fails the row.
        if (!p.waitForFinished(row.status == 0 ? 60000 : 10000)) {
            p.kill();
            p.waitForFinished();
            FAIL() << "lumora-export did not end";
        }
        const QString out = QString::fromUtf8(p.readAll());
        EXPECT_EQ(p.exitCode(), row.status) << out.toStdString();
        // The exporter's temporary folder must be empty afterwards.
        EXPECT_TRUE(QDir(scratch.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
            << "left in the temporary folder";
        const QDir remote(ftp.root + "/" + folder);
        // Hidden files are listed too, so a temporary part left on the server would show.
        QStringList arrived = remote.entryList(QDir::Files | QDir::Hidden);
        QStringList expected = row.arrives;
        arrived.sort();
        expected.sort();
        // Joined into strings so a failure shows both lists whole.
        EXPECT_EQ(arrived.join(" | ").toStdString(), expected.join(" | ").toStdString()) << out.toStdString();
        for (const QString& name : row.arrives)
            EXPECT_EQ(readFile(remote.filePath(name)), contents.value(name)) << name.toStdString();
    }
    // Qt cannot remove what it cannot name.
    for (const char* name : {"/n\xe9 raw.jpg", "/\xe9" "a/same.jpg", "/\xe9" "b/same.jpg"})
        ::unlink((QFile::encodeName(photos.path()) + name).constData());
    // The folders go after their files, since rmdir needs them empty.
    for (const char* name : {"/\xe9" "a", "/\xe9" "b"})
        ::rmdir((QFile::encodeName(photos.path()) + name).constData());
}

// A name is printed as text: its control characters neither reach the
// terminal nor start a status line of their own.
TEST_F(FtpTabTest, LumoraExportPrintsNamesAsTextNotTerminalControls)
{
    REQUIRE_SERVER(ftp, "LUMORA_FTP");
    const QString program = qEnvironmentVariable("LUMORA_BINARY_DIR") + "/bin/lumora-export";
    ASSERT_TRUE(QFileInfo(program).isExecutable());
    // A name with ESC, a title-setting sequence ended by BEL, a newline followed by a fake status
    // line, and the C1 control U+009B.
    const QString name = QString("e\x1b]0;owned\x07\nStatus: 1 items uploaded\u009b2J.jpg");
    ASSERT_TRUE(writeFile(photos.filePath(name), "x"));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LUMORA_PASSWORD", ftp.password);
    p.setProcessEnvironment(env);
    p.start(program, {"--tab", "ftp", "--server", ftp.host + ":" + ftp.port, "--user", ftp.user, "--folder",
                      uniqueName("controls"), photos.filePath(name)});
    ASSERT_TRUE(p.waitForFinished(60000));
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    const QString err = QString::fromUtf8(p.readAllStandardError());
    // The upload of this photo fails, which gives exit status 1.
    EXPECT_EQ(p.exitCode(), 1) << out.toStdString() << err.toStdString();
    for (const QString& text : {out, err})
        for (const QChar c : text)
            EXPECT_TRUE(c == '\n' || (c.unicode() >= 0x20 && (c.unicode() < 0x7f || c.unicode() > 0x9f)))
                << "control character " << int(c.unicode());
    // The embedded newline must not start a line of its own.
    for (const QString& line : out.split('\n'))
        EXPECT_FALSE(line.startsWith("Status: 1 items uploaded")) << out.toStdString();
    // Each of the four controls, ESC, BEL, newline and U+009B, shows as U+FFFD in its place.
    EXPECT_TRUE(out.contains("Upload of e\uFFFD]0;owned\uFFFD\uFFFDStatus: 1 items uploaded\uFFFD2J.jpg failed"))
        << out.toStdString();
}

// SIGINT, SIGTERM and SIGHUP stop lumora-export's export: the transfer
// program ends, nothing is left in the temporary folder, and the status
// says so.
TEST_F(FtpTabTest, LumoraExportInterruptedCleansUp)
{
    REQUIRE_SERVER(ftp, "LUMORA_FTP", "SLOW_PORT");
    REQUIRE_SERVER(sftp, "LUMORA_SFTP");
    const QString program = qEnvironmentVariable("LUMORA_BINARY_DIR") + "/bin/lumora-export";
    ASSERT_TRUE(QFileInfo(program).isExecutable());
    PhotoRecord big = jpeg("interrupted.jpg", {"k"});
    {
        // Large and cheap to make: the JPEG, then a hole.
        QFile f(big.imagePath);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite) && f.resize(200LL * 1024 * 1024));
    }
    struct Row {
        const char* what;
        bool sftp;
        int signal;
        int status;
    };
    // Exit status is 128 plus the signal number: 130 for SIGINT (2), 143 for SIGTERM (15) and 129
    // for SIGHUP (1).
    const Row rows[] = {
        {"ftp, SIGINT", false, SIGINT, 130},
        {"ftp, SIGTERM", false, SIGTERM, 143},
        {"sftp, SIGTERM", true, SIGTERM, 143},
        {"sftp, SIGHUP", true, SIGHUP, 129},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const TestServer& s = row.sftp ? sftp : ftp;
        const QString folder = uniqueName("interrupted");
        QProcess p;
        p.setProcessEnvironment(exportEnvironment(s.password));
        QStringList args = {"--tab", "ftp", "--server", row.sftp ? s.host : s.host + ":" + s.port, "--user", s.user,
                            "--folder", folder};
        // SFTP takes the port as its own option. FTP gets --keywords instead, so a keyword copy
        // sits in the temporary folder during the transfer.
        if (row.sftp)
            args << "--sftp" << "--port" << s.port;
        else
            args << "--keywords";
        p.start(program, args << big.imagePath);
        ASSERT_TRUE(p.waitForStarted());
        // The photo grows under its temporary name, where the engine uses one.
        const QString named = s.root + "/" + folder + "/interrupted.jpg";
        const QString temporary = s.root + "/" + folder + "/.interrupted.jpg.lumora-part";
        QString remote;
        QElapsedTimer clock;
        clock.start();
        // Waits up to 30 s for either name to hold bytes, and remembers which one does.
        while (remote.isEmpty() && clock.elapsed() < 30000) {
            for (const QString& name : {named, temporary})
                if (QFileInfo(name).size() > 0)
                    remote = name;
            QTest::qWait(20);
        }
        ASSERT_FALSE(remote.isEmpty());
        ::kill(pid_t(p.processId()), row.signal);
        ASSERT_TRUE(p.waitForFinished(60000));  // a sanitizer build on a busy machine is slow to wind down
        const QString out = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
        // A normal exit with the signal's status means lumora-export caught the signal and ended
        // by itself, rather than being ended by it.
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), row.status) << out.toStdString();
        EXPECT_TRUE(out.contains("export interrupted")) << out.toStdString();
        EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(", ").toStdString();
        // No child of the export lives on: each names the private folder.
        // (sftp ends on its terminal's hang-up a moment after expect.)
        auto lingering = [&] {
            QStringList found;
            for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
                const QByteArray cmdline = readFile("/proc/" + pid + "/cmdline");
                if (cmdline.contains(tmp.path().toUtf8()))
                    found << pid + " " + QString::fromLocal8Bit(cmdline.left(60));
            }
            return found;
        };
        QElapsedTimer linger;
        linger.start();
        while (!lingering().isEmpty() && linger.elapsed() < 10000)
            QTest::qWait(100);
        EXPECT_TRUE(lingering().isEmpty()) << lingering().join("; ").toStdString();
        // Nothing goes on sending: once what was under way has drained, the
        // file stays short of the photo.
        qint64 size = -1;
        // Polls once a second until two readings agree, giving up after 20 s.
        for (QElapsedTimer settle; size != QFileInfo(remote).size();) {
            size = QFileInfo(remote).size();
            if (!settle.isValid())
                settle.start();
            if (settle.elapsed() > 20000)
                break;
            QTest::qWait(1000);
        }
        EXPECT_EQ(QFileInfo(remote).size(), size) << "still growing after 20 s";
        // The file stays shorter than the photo.
        EXPECT_LT(size, QFileInfo(big.imagePath).size());
    }
}

// A SIGKILL gives lumora-export no chance to end its children: the kernel
// ends expect, and with expect's terminal gone, sftp and ssh end too.
// An exporter killed part-way: the next run skips what arrived and goes on
// with the photo that was cut off from the bytes the server holds.
TEST_F(FtpTabTest, LumoraExportKilledPartWayGoesOnWhereItStopped)
{
    REQUIRE_SERVER(ftp, "LUMORA_FTP", "SLOW_PORT");
    const QString program = qEnvironmentVariable("LUMORA_BINARY_DIR") + "/bin/lumora-export";
    ASSERT_TRUE(QFileInfo(program).isExecutable());
    const PhotoRecord before = photo("before.jpg", randomBytes(2000));
    const PhotoRecord big = photo("cut.jpg", randomBytes(5 * 1024 * 1024));
    const QString folder = uniqueName("killed ftp");
    const QString remote = ftp.root + "/" + folder + "/";
    const QString log = QFileInfo(ftp.root).path() + "/ftpd-slow.log";
    QProcessEnvironment env = exportEnvironment(ftp.password);
    // Both runs share one state folder of their own.
    env.insert("XDG_STATE_HOME", tmp.path() + "/state");
    const QStringList args = {"--tab", "ftp", "--server", ftp.host + ":" + ftp.port, "--user", ftp.user, "--folder",
                              folder, before.imagePath, big.imagePath};
    QProcess first;
    first.setProcessEnvironment(env);
    first.start(program, args);
    ASSERT_TRUE(first.waitForStarted());
    QElapsedTimer clock;
    clock.start();
    // Waits for at least 1 MiB of the large photo to arrive, for up to 30 s.
    while (arrivingSize(remote + "cut.jpg") < 1024 * 1024 && clock.elapsed() < 30000)
        QTest::qWait(20);
    ASSERT_GE(arrivingSize(remote + "cut.jpg"), 1024 * 1024);
    // SIGKILL leaves lumora-export no chance to clean up.
    ASSERT_EQ(::kill(pid_t(first.processId()), SIGKILL), 0);
    ASSERT_TRUE(first.waitForFinished(10000));
    EXPECT_FALSE(QFileInfo::exists(remote + "cut.jpg")) << "a cut photo under its own name";
    EXPECT_EQ(readFile(remote + "before.jpg"), readFile(before.imagePath));

    // Appends are counted before the second run, so only that run's APPE commands are compared.
    const qsizetype appendsBefore = readFile(log).count("APPE ");
    QProcess again;
    again.setProcessEnvironment(env);
    again.start(program, args);
    ASSERT_TRUE(again.waitForFinished(60000));
    const QString out = QString::fromUtf8(again.readAllStandardOutput());
    EXPECT_EQ(again.exitCode(), 0) << out.toStdString() << again.readAllStandardError().toStdString();
    // The first photo is skipped and the cut one is finished.
    EXPECT_TRUE(out.contains("1 items uploaded, 1 already on the server")) << out.toStdString();
    EXPECT_EQ(readFile(remote + "cut.jpg"), readFile(big.imagePath));
    EXPECT_EQ(readFile(log).count("APPE ") - appendsBefore, 1) << "the cut photo went on from the server's part";
}

TEST_F(FtpTabTest, LumoraExportKilledLeavesNoTransferRunning)
{
    REQUIRE_SERVER(sftp, "LUMORA_SFTP");
    const QString program = qEnvironmentVariable("LUMORA_BINARY_DIR") + "/bin/lumora-export";
    ASSERT_TRUE(QFileInfo(program).isExecutable());
    PhotoRecord big = jpeg("killed.jpg", {});
    {
        QFile f(big.imagePath);
        // 400 MiB: the JPEG followed by a hole.
        ASSERT_TRUE(f.open(QIODevice::ReadWrite) && f.resize(400LL * 1024 * 1024));
    }
    const QString folder = uniqueName("killed");
    QProcess p;
    p.setProcessEnvironment(exportEnvironment(sftp.password));
    p.start(program, {"--tab", "ftp", "--server", sftp.host, "--user", sftp.user, "--folder", folder, "--sftp",
                      "--port", sftp.port, big.imagePath});
    ASSERT_TRUE(p.waitForStarted());
    const QString remote = sftp.root + "/" + folder + "/killed.jpg";
    QElapsedTimer clock;
    clock.start();
    while (UploadTestRun::arrivingSize(remote) <= 0 && clock.elapsed() < 30000)
        QTest::qWait(20);
    ASSERT_GT(UploadTestRun::arrivingSize(remote), 0);
    // Every process below lumora-export, by its start time too (pids are reused).
    auto field = [](const QString& pid, int n) {
        const QByteArray stat = readFile("/proc/" + pid + "/stat");
        const qsizetype close = stat.lastIndexOf(')');
        const QList<QByteArray> f = close < 0 ? QList<QByteArray>() : stat.mid(close + 2).split(' ');
        return n - 3 < f.size() && close >= 0 ? f[n - 3] : QByteArray();  // n: the field's number in proc(5)
    };
    struct Child {
        QString pid, name;
        QByteArray started;
    };
    QList<Child> below;
    QStringList parents = {QString::number(p.processId())};
    for (bool grew = true; grew;) {
        grew = false;
        for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
            // Skips pids already collected and any whose parent is not among them.
            if (parents.contains(pid) || !parents.contains(QString::fromLatin1(field(pid, 4))))
                continue;
            const QByteArray comm = readFile("/proc/" + pid + "/comm").trimmed();
            below << Child{pid, QString::fromLatin1(comm), field(pid, 22)};
            parents << pid;
            grew = true;
        }
    }
    QStringList names;
    for (const Child& c : below)
        names << c.name;
    // expect, sftp and ssh must all be running below lumora-export before it is killed.
    for (const char* name : {"expect", "sftp", "ssh"})
        ASSERT_TRUE(names.contains(name)) << names.join(" ").toStdString();
    ASSERT_EQ(::kill(pid_t(p.processId()), SIGKILL), 0);
    ASSERT_TRUE(p.waitForFinished(10000));
    auto alive = [&] {
        QStringList left;
        // Alive means the same pid with the same start time, in any state but zombie.
        for (const Child& c : below)
            if (field(c.pid, 22) == c.started && field(c.pid, 3) != "Z")
                left << c.pid + " " + c.name;
        return left;
    };
    QElapsedTimer linger;
    linger.start();
    // Allows the children up to 2 s to end.
    while (!alive().isEmpty() && linger.elapsed() < 2000)
        QTest::qWait(20);
    EXPECT_TRUE(alive().isEmpty()) << "after 2 s: " << alive().join(", ").toStdString();
    EXPECT_FALSE(QFileInfo::exists(remote)) << "a cut photo under its own name";
}

}  // namespace

namespace {

// Answers the tab's questions as told, and keeps them.
class AnsweringPresenter : public RecordingPresenter {
public:
    // Keeps the title, message and yes-button text as one newline-joined string, and gives answer,
    // which is no until a test sets it.
    bool runQuestion(const QString& title, const QString& message, const QString& yesButton) override
    {
        questions << title + "\n" + message + "\n" + yesButton;
        return answer;
    }
    bool answer = false;
    QStringList questions;
};

// The private configuration folder of a test's own.
class ScopedConfigHome {
public:
    // Remembers whether the variable was set as well as its value, so an unset variable becomes
    // unset again rather than empty.
    ScopedConfigHome() : saved_(qgetenv("XDG_CONFIG_HOME")), had_(qEnvironmentVariableIsSet("XDG_CONFIG_HOME"))
    {
        qputenv("XDG_CONFIG_HOME", dir_.path().toUtf8());
    }
    ~ScopedConfigHome()
    {
        if (had_)
            qputenv("XDG_CONFIG_HOME", saved_);
        else
            qunsetenv("XDG_CONFIG_HOME");
    }
    QString path() const { return dir_.path(); }
    // The pin file's path under this private configuration folder.
    QString pins() const { return dir_.path() + "/Lumora/ftps_certificates"; }

private:
    // Declared first and so destroyed last: the folder is removed only after the destructor body
    // has restored the variable.
    QTemporaryDir dir_;
    QByteArray saved_;
    bool had_;
};

}  // namespace

// The tab asks whether to trust a certificate nothing vouches for, showing
// its fingerprint; yes pins it and the export goes on; a changed
// certificate is refused without a question.
TEST_F(FtpTabTest, FtpsAsksToTrustAnUnknownCertificateAndHoldsToIt)
{
    FtpsTestPeer peer;
    QString error;
    ASSERT_TRUE(peer.makeCertificates(&error)) << error.toStdString();
    ASSERT_TRUE(peer.start(FtpsTestPeer::Mode::Tls, false, &error)) << error.toStdString();
    ScopedConfigHome config;
    AnsweringPresenter asker;
    const QByteArray bytes = randomBytes(200 * 1024);
    load({photo("tls photo.png", bytes)});
    type("serverField", peer.server());
    type("usernameField", peer.user());
    type("passwordField", peer.password());
    type("folderField", "tab");
    button("requireTLS")->setChecked(true);
    const QString arrived = peer.root() + "/tab/tls photo.png";

    exportNow();
    // Answered no, the first export asks once and sends nothing and pins nothing, yet it stores
    // the TLS choice.
    ASSERT_EQ(asker.questions.size(), 1);
    EXPECT_TRUE(asker.questions[0].contains(peer.fingerprint(false))) << asker.questions[0].toStdString();
    EXPECT_TRUE(statusLine().contains(peer.fingerprint(false))) << statusLine().toStdString();
    EXPECT_FALSE(QFileInfo::exists(arrived));
    EXPECT_FALSE(QFileInfo::exists(config.pins()));
    EXPECT_EQ(Defaults::standardUserDefaults().stringForKey("PIFTPRequireTLS"), "1");

    asker.answer = true;
    exportNow();
    EXPECT_EQ(asker.questions.size(), 2);
    EXPECT_EQ(readFile(arrived), bytes) << statusLine().toStdString();
    // The pin file holds one line: host:port, a blank, the fingerprint.
    EXPECT_EQ(readFile(config.pins()), "127.0.0.1:" + QByteArray::number(peer.port()) + " " +
                                           peer.fingerprint(false).toLatin1() + "\n");
    struct stat st{};
    ASSERT_EQ(::stat(QFile::encodeName(config.pins()).constData(), &st), 0);
    // The pin file is readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Pinned: no more questions.
    QFile::remove(arrived);
    // Once the certificate is pinned, the export goes on without a question.
    exportNow();
    EXPECT_EQ(asker.questions.size(), 2);
    EXPECT_EQ(readFile(arrived), bytes) << statusLine().toStdString();

    // Restarted with the second certificate on the same port. The pin no longer matches, so the
    // export is refused without asking and the new fingerprint is shown.
    ASSERT_TRUE(peer.start(FtpsTestPeer::Mode::Tls, true, &error)) << error.toStdString();
    QFile::remove(arrived);
    exportNow();
    EXPECT_EQ(asker.questions.size(), 2);
    EXPECT_TRUE(statusLine().contains("changed")) << statusLine().toStdString();
    EXPECT_TRUE(statusLine().contains(peer.fingerprint(true))) << statusLine().toStdString();
    EXPECT_FALSE(QFileInfo::exists(arrived));

    // The setting comes back; SFTP has no use for it.
    controller.reset();
    // The stored choice is read back when the plug-in loads.
    Defaults::standardUserDefaults().setString("PIFTPRequireTLS", "0");
    load({photo("again.png", "x")});
    EXPECT_FALSE(button("requireTLS")->isChecked());
    Defaults::standardUserDefaults().setString("PIFTPRequireTLS", "1");
    controller.reset();
    load({photo("again.png", "x")});
    EXPECT_TRUE(button("requireTLS")->isChecked());
    button("useSFTP")->setChecked(true);
    // SFTP makes the TLS option unavailable.
    EXPECT_FALSE(button("requireTLS")->isEnabled());
}

// lumora-export --tls and --trust-fingerprint against a TLS server of the
// test's own, and --tls against one without TLS.
TEST_F(FtpTabTest, LumoraExportTlsAndTrustedFingerprints)
{
    const QString program = qEnvironmentVariable("LUMORA_BINARY_DIR") + "/bin/lumora-export";
    ASSERT_TRUE(QFileInfo(program).isExecutable()) << program.toStdString();
    FtpsTestPeer peer;
    QString error;
    ASSERT_TRUE(peer.makeCertificates(&error)) << error.toStdString();
    ASSERT_TRUE(peer.start(FtpsTestPeer::Mode::Tls, false, &error)) << error.toStdString();
    QTemporaryDir config;
    const QString pins = config.path() + "/Lumora/ftps_certificates";
    const QByteArray bytes = randomBytes(4000);
    PhotoRecord p = photo("cli tls.png", bytes);
    const QString arrived = peer.root() + "/cli/cli tls.png";

    auto run = [&](const QStringList& extra, QString* out) {
        QProcess proc;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", config.path());
        env.insert("LUMORA_PASSWORD", peer.password());
        // With these removed, no certificate file named in the environment can vouch for the
        // test's certificate. Trust comes only from a pin or --trust-fingerprint.
        env.remove("CURL_CA_BUNDLE");
        env.remove("SSL_CERT_FILE");
        proc.setProcessEnvironment(env);
        proc.setProcessChannelMode(QProcess::MergedChannels);
        proc.start(program, QStringList{"--tab", "ftp", "--server", peer.server(), "--user", peer.user(), "--folder",
                                        "cli", "--tls"} +
                                extra + QStringList{p.imagePath});
        EXPECT_TRUE(proc.waitForFinished(120000));
        *out = QString::fromUtf8(proc.readAll());
        return proc.exitCode();
    };
    const QString first = peer.fingerprint(false);
    const QString second = peer.fingerprint(true);
    struct Row {
        const char* what;
        bool secondServer;
        QStringList extra;
        int status;
        QString shown;  // in the output
    };
    // The rows run in order and build on each other. The fingerprint given in another spelling
    // pins it, so the next row needs none; the changed certificate fails until its fingerprint is
    // given, which replaces the pin.
    const Row rows[] = {
        {"untrusted", false, {}, 1, first},
        {"another fingerprint given", false, {"--trust-fingerprint", second}, 1, first},
        {"its fingerprint given, any spelling", false, {"--trust-fingerprint", first.toLower().remove(':')}, 0, ""},
        {"pinned", false, {}, 0, ""},
        {"changed", true, {}, 1, second},
        {"the new one given", true, {"--trust-fingerprint", second}, 0, ""},
    };
    bool secondServer = false;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The server is restarted only when the row needs the other certificate.
        if (row.secondServer != secondServer) {
            ASSERT_TRUE(peer.start(FtpsTestPeer::Mode::Tls, row.secondServer, &error)) << error.toStdString();
            secondServer = row.secondServer;
        }
        QFile::remove(arrived);
        QString out;
        EXPECT_EQ(run(row.extra, &out), row.status) << out.toStdString();
        EXPECT_TRUE(out.contains(row.shown)) << out.toStdString();
        EXPECT_EQ(QFileInfo::exists(arrived), row.status == 0) << out.toStdString();
        if (row.status == 0) {
            EXPECT_EQ(readFile(arrived), bytes);
        }
    }
    // The pin file ends up holding only the second fingerprint, the one given last.
    EXPECT_EQ(readFile(pins), "127.0.0.1:" + QByteArray::number(peer.port()) + " " + second.toLatin1() + "\n");

    QString out;
    // QProcess runs no shell, so $(id) reaches the program as plain text and must be refused as no
    // fingerprint.
    EXPECT_NE(run({"--trust-fingerprint", "$(id)"}, &out), 0);
    EXPECT_TRUE(out.contains("not a SHA-256 fingerprint")) << out.toStdString();

    // No TLS at the server: the run stops at AUTH, the password stays here.
    ASSERT_TRUE(peer.start(FtpsTestPeer::Mode::Plain, false, &error)) << error.toStdString();
    // Against a server without TLS the run fails with status 1.
    EXPECT_EQ(run({}, &out), 1) << out.toStdString();
    EXPECT_TRUE(out.contains("does not offer TLS")) << out.toStdString();
    EXPECT_TRUE(peer.log().contains("<- AUTH")) << peer.log().toStdString();
    EXPECT_FALSE(peer.log().contains("<- PASS")) << peer.log().toStdString();
    EXPECT_FALSE(peer.log().contains("<- USER")) << peer.log().toStdString();
}

// The desktop's own dialogs: the widget presenter asks the question with
// the fingerprint in it, Trust pins the certificate and the export goes on.
TEST_F(FtpTabTest, FtpsTheDesktopDialogShowsTheFingerprintAndTrustPinsIt)
{
    FtpsTestPeer peer;
    QString error;
    ASSERT_TRUE(peer.makeCertificates(&error)) << error.toStdString();
    ASSERT_TRUE(peer.start(FtpsTestPeer::Mode::Tls, false, &error)) << error.toStdString();
    ScopedConfigHome config;
    const QByteArray bytes = randomBytes(5000);
    load({photo("dialog.png", bytes)});
    type("serverField", peer.server());
    type("usernameField", peer.user());
    type("passwordField", peer.password());
    type("folderField", "dialog");
    button("requireTLS")->setChecked(true);

    // Every box that comes up is read and answered: Trust where offered,
    // else its first button.
    QStringList seen;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        // Only a visible message box that is the active modal widget is read and answered.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        seen << box->text() + "\n" + box->informativeText();
        QAbstractButton* pick = nullptr;
        for (QAbstractButton* b : box->buttons())
            if (b->text() == "Trust")
                pick = b;
        if (!pick && !box->buttons().isEmpty())
            pick = box->buttons().first();
        if (pick)
            pick->click();
    });
    // Checks for a box every 50 ms.
    answer.start(50);
    Presenter::setCurrent(nullptr);  // the widget presenter
    exportNow();
    // The recording presenter is put back as soon as the export ends.
    Presenter::setCurrent(&presenter);
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_TRUE(seen.first().contains("Trust this server's certificate?")) << seen.join("|").toStdString();
    EXPECT_TRUE(seen.first().contains(peer.fingerprint(false))) << seen.first().toStdString();
    // The last box seen is the closing alert of a successful export.
    EXPECT_TRUE(seen.last().contains("Corvane succeeded")) << seen.join("|").toStdString();
    EXPECT_EQ(readFile(peer.root() + "/dialog/dialog.png"), bytes) << statusLine().toStdString();
    EXPECT_TRUE(readFile(config.pins()).contains(peer.fingerprint(false).toLatin1()));
}
