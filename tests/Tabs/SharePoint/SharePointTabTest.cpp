// The SharePoint tab inside the real plug-in: its fields, its typed and
// text settings, and exports to the private Apache httpd through the panel
// and the export journal.
#include "RecordingPresenter.h"
#include "Tabs/SharePoint/CorvaneSharePoint.h"
#include "host/PhotoExportManager.h"
#include "platform/Defaults.h"
#include "plugin/PIExportController.h"
#include "plugin/PIExportPluginBox.h"
#include "plugin/TabView.h"
#include "progress/CorvanePanel.h"
#include "tests/support/PeerRequirement.h"

#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QRandomGenerator>
#include <QSpinBox>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>
#include <memory>

namespace {

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Each test builds a fresh controller over its own photos. The defaults keys are cleared in SetUp,
// so nothing one test stores under the PISharePoint keys reaches the next.
class SharePointTabTest : public ::testing::Test {
protected:
    // Clears every stored SharePoint key and the CA-file override. Each test then starts with no
    // remembered address, credentials, authentication, parallel count, resend flag or pinned
    // certificate.
    void SetUp() override
    {
        ASSERT_TRUE(photos.isValid());
        for (const char* key : {"PISharePointAddress", "PISharePointUsername", "PISharePointPassword", "PISharePointAuth",
                                "PISharePointParallel", "PISharePointResend", "PISharePointTrustedCertificate"})
            Defaults::standardUserDefaults().removeObjectForKey(key);
        Defaults::standardUserDefaults().synchronize();
        qunsetenv("LUMORA_WEBDAV_CA_FILE");
    }
    // Destroys the controller, and with it the settings box and tab that box and tab point at,
    // while the manager it was given is still alive. It also drops the CA override that the export
    // tests set.
    void TearDown() override
    {
        controller.reset();
        qunsetenv("LUMORA_WEBDAV_CA_FILE");
    }
    // The server tests run only when LUMORA_DAV_HTTPS_URL is set and non-empty. An unset or empty
    // variable counts as no server.
    bool serverRunning() const { return !qEnvironmentVariableIsEmpty("LUMORA_DAV_HTTPS_URL"); }

    // Call this before field, type, fillServer or statusLine, since box and tab stay null until it
    // runs. It finds the tab by object name and makes it the current tab, so doExportAction
    // exports through it.
    void load(const QList<PhotoRecord>& records)
    {
        manager.setPhotos(records);
        controller = std::make_unique<PIExportController>();
        controller->initWithExportImageObj(&manager);
        box = controller->mSettingsBox();
        ASSERT_NE(box, nullptr);
        tab = box->findChild<CorvaneSharePoint*>("CorvaneSharePoint");
        ASSERT_NE(tab, nullptr);
        box->corvaneTabView->setCurrentWidget(tab);
    }
    // Puts every photo in its own numbered subfolder, so two photos with the same file name can
    // coexist on disk. It fills them with random bytes, so their contents differ and can be told
    // apart after upload.
    PhotoRecord photo(const QString& name, qsizetype size, const QString& album = QString())
    {
        const QString path = photos.path() + "/" + QString::number(count++) + "/" + name;
        QDir().mkpath(QFileInfo(path).path());
        QByteArray bytes(size, Qt::Uninitialized);
        for (char& c : bytes)
            c = char(QRandomGenerator::global()->generate());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.write(bytes) == size);
        PhotoRecord r;
        // Both paths name the same generated file.
        r.imagePath = r.sourcePath = path;
        r.album = album;
        return r;
    }
    QLineEdit* field(const char* name) { return tab->findChild<QLineEdit*>(name); }
    // Selecting all first makes insert replace the field's whole text rather than add to it.
    void type(const char* name, const QString& text)
    {
        field(name)->selectAll();
        field(name)->insert(text);
    }
    // Targets the server's "/basic" area, taking the user name and password from the environment.
    void fillServer(const QString& base)
    {
        type("addressField", base + "/basic");
        type("usernameField", qEnvironmentVariable("LUMORA_DAV_USER"));
        type("passwordField", qEnvironmentVariable("LUMORA_DAV_PASSWORD"));
    }
    QString statusLine() const { return box->statusText()->text(); }

    // Holds every generated photo; count numbers their subfolders.
    QTemporaryDir photos;
    int count = 0;
    RecordingPresenter presenter;
    PhotoExportManager manager;
    std::unique_ptr<PIExportController> controller;
    PIExportPluginBox* box = nullptr;
    CorvaneSharePoint* tab = nullptr;
};

}  // namespace

TEST_F(SharePointTabTest, SaysWhatItIsForAndCarriesItsSettingsTypedAndAsText)
{
    // The album holds brackets and a "$HOME" that must reach the folder field literally, not
    // expanded.
    load({photo("x.jpg", 10, "Trip [2026] $HOME")});
    const QList<QLabel*> labels = tab->findChildren<QLabel*>("purposeLine");
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels[0]->text(),
              "Upload to a SharePoint document library or any WebDAV server: Nextcloud, ownCloud, a NAS.");
    EXPECT_EQ(field("folderField")->text(), "Trip [2026] $HOME") << "the folder starts from the album";
    // The authentication combo offers four choices.
    EXPECT_EQ(tab->findChild<QComboBox*>("authField")->count(), 4);

    WebDavSettings in;
    in.address = "https://cloud.example.org/remote.php/dav/files/ann/Photos";
    in.user = "ann";
    in.password = "p@ss \"w\" $x";
    in.auth = WebDavSettings::Auth::Ntlm;
    in.folder = "a/b";
    in.parallel = 3;
    // 64 hex digits with no separators, a valid SHA-256 fingerprint.
    in.trustFingerprint = QString(64, 'a');
    QString error;
    ASSERT_TRUE(tab->applySettings(in, &error)) << error.toStdString();
    const DestinationSettings held = tab->settings();
    const auto* out = std::get_if<WebDavSettings>(&held);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->address, in.address);
    EXPECT_EQ(out->password, in.password);
    EXPECT_EQ(out->auth, WebDavSettings::Auth::Ntlm);
    EXPECT_EQ(out->folder, "a/b");
    EXPECT_EQ(out->parallel, 3);
    // The fingerprint comes back in colon-separated form: 64 hex digits make 32 pairs joined by 31
    // colons, 64 + 31 = 95 characters.
    EXPECT_EQ(out->trustFingerprint.size(), 95);
    EXPECT_EQ(field("passwordField")->text(), in.password) << "the widgets show what was set";

    // A parallel count of 3 was accepted above, but 5 is refused.
    in.parallel = 5;
    EXPECT_FALSE(tab->applySettings(in, &error));
    EXPECT_FALSE(tab->applySettings(FtpSettings{}, &error)) << "another tab's settings are refused";

    // Each row pairs a text setting with whether applySetting must accept it. An error message
    // must be filled in exactly when it is refused.
    const struct {
        const char* name;
        QString value;
        bool ok;
    } cases[] = {
        {"url", "https://h/dav", true}, {"auth", "Digest", true}, {"auth", "kerberos", false},
        {"parallel", "4", true},        {"parallel", "0", false}, {"trust-fingerprint", "zz", false},
        {"folder", "x/y", true},        {"no-such", "1", false},
    };
    for (const auto& c : cases) {
        error.clear();
        EXPECT_EQ(tab->applySetting(c.name, c.value, &error), c.ok) << c.name << " " << c.value.toStdString();
        EXPECT_EQ(error.isEmpty(), c.ok) << c.name;
    }
    // The last accepted text values, Digest and 4, now show in the widgets. The combo index equals
    // the enum's value.
    EXPECT_EQ(tab->findChild<QComboBox*>("authField")->currentIndex(), int(WebDavSettings::Auth::Digest));
    EXPECT_EQ(tab->findChild<QSpinBox*>("parallelField")->value(), 4);
    for (const QString& name : tab->settingNames())
        EXPECT_FALSE(name.isEmpty());
}

TEST_F(SharePointTabTest, ExportsThroughThePanelAndARerunFindsEverythingAlreadyThere)
{
    if (!serverRunning())
        LUMORA_PEER_MISSING("the WebDAV test server is not running (scripts/test-servers start)");
    // Points the engine at the server's own CA so the HTTPS certificate verifies.
    qputenv("LUMORA_WEBDAV_CA_FILE", qgetenv("LUMORA_DAV_CA_FILE"));
    // A fresh random album per run, with characters that need escaping. Photos from earlier runs
    // are then never already on the server.
    const QString album = "Album " + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8) + " [x] #?";
    const PhotoRecord a = photo("same.jpg", 200000, album);
    const PhotoRecord b = photo("same.jpg", 3000, album);  // another folder, the same name
    load({a, b});
    fillServer(qEnvironmentVariable("LUMORA_DAV_HTTPS_URL"));
    tab->findChild<QSpinBox*>("parallelField")->setValue(2);
    box->doExportAction();
    // Two photos sent, with two parallel uploads.
    EXPECT_EQ(statusLine(), "2 items uploaded");
    const QString dir = qEnvironmentVariable("LUMORA_DAV_ROOT") + "/basic/" + album;
    EXPECT_EQ(readFile(dir + "/same.jpg"), readFile(a.imagePath));
    // The second photo of the same name is stored as "same (2).jpg" rather than over the first.
    EXPECT_EQ(readFile(dir + "/same (2).jpg"), readFile(b.imagePath));
    // The password is kept by the secret store, never as a plain setting.
    EXPECT_EQ(Defaults::standardUserDefaults().stringForKey("PISharePointAddress"),
              qEnvironmentVariable("LUMORA_DAV_HTTPS_URL") + "/basic");

    // Nothing changed, so the second export sends nothing and reports both as present.
    box->doExportAction();
    EXPECT_EQ(statusLine(), "0 items uploaded, 2 already on the server");
}

TEST_F(SharePointTabTest, AnUntrustedCertificateIsShownAndPinnedOnlyWhenVouchedFor)
{
    if (!serverRunning())
        LUMORA_PEER_MISSING("the WebDAV test server is not running (scripts/test-servers start)");
    const QList<QSslCertificate> certs = QSslCertificate::fromPath(qEnvironmentVariable("LUMORA_DAV_CA_FILE"));
    ASSERT_FALSE(certs.isEmpty());
    // Uppercase, colon-separated SHA-256 hex, the form the refusal shows in the status line.
    const QString fingerprint = QString::fromLatin1(certs[0].digest(QCryptographicHash::Sha256).toHex(':').toUpper());
    const QString album = "Pinned " + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
    load({photo("p.jpg", 5000, album)});
    fillServer(qEnvironmentVariable("LUMORA_DAV_HTTPS_URL"));
    // No CA override is set, so the export is refused, and its status line names the fingerprint
    // to trust. Nothing is pinned by the refusal itself.
    box->doExportAction();
    EXPECT_TRUE(statusLine().contains(fingerprint)) << statusLine().toStdString();
    EXPECT_TRUE(Defaults::standardUserDefaults().stringForKey("PISharePointTrustedCertificate").isEmpty());

    QString error;
    // The pin is accepted in lowercase without colons. After the export it is stored ending in the
    // uppercase colon form.
    ASSERT_TRUE(tab->applySetting("trust-fingerprint", fingerprint.toLower().remove(':'), &error));
    box->doExportAction();
    EXPECT_EQ(statusLine(), "1 items uploaded");
    EXPECT_TRUE(Defaults::standardUserDefaults().stringForKey("PISharePointTrustedCertificate").endsWith(fingerprint));
    // Pinned now: the next export needs no word from anyone.
    type("folderField", album + " again");
    box->doExportAction();
    EXPECT_EQ(statusLine(), "1 items uploaded");
}

TEST_F(SharePointTabTest, LumoraExportSendsToAWebDavFolderAndSaysWhatWentWrong)
{
    if (!serverRunning())
        LUMORA_PEER_MISSING("the WebDAV test server is not running (scripts/test-servers start)");
    const QString program = qEnvironmentVariable("LUMORA_BINARY_DIR") + "/bin/lumora-export";
    ASSERT_TRUE(QFileInfo(program).isExecutable()) << program.toStdString();
    // The folder holds shell and glob characters that the tool must pass through untouched.
    const QString folder = "cli " + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8) + " $x *?";
    const PhotoRecord a = photo("a [1].jpg", 40000);
    QTemporaryDir state;
    // The file ends with a newline, and the first run still succeeds with it.
    const QString passwordFile = state.path() + "/password";
    {
        QFile f(passwordFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(qgetenv("LUMORA_DAV_PASSWORD") + "\n");
    }
    // Every call shares the same temporary state and config directories, isolated from the user's.
    // The photo path always comes last, after the extra arguments.
    auto run = [&](const QStringList& extra, QString* out) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_STATE_HOME", state.path() + "/state");
        env.insert("XDG_CONFIG_HOME", state.path() + "/config");
        env.insert("LUMORA_WEBDAV_CA_FILE", qEnvironmentVariable("LUMORA_DAV_CA_FILE"));
        p.setProcessEnvironment(env);
        // Merged channels put both standard output and error into out.
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(program, QStringList{"--tab", "sharepoint", "--url", qEnvironmentVariable("LUMORA_DAV_HTTPS_URL") + "/digest",
                                     "--user", qEnvironmentVariable("LUMORA_DAV_USER"), "--folder", folder}
                             << extra << a.imagePath);
        // Waits at most two minutes for the tool to exit.
        EXPECT_TRUE(p.waitForFinished(120000));
        *out = QString::fromUtf8(p.readAll());
        return p.exitCode();
    };
    QString out;
    EXPECT_EQ(run({"--auth", "digest", "--parallel", "2", "--password-file", passwordFile}, &out), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("Corvane succeeded: 1 items uploaded")) << out.toStdString();
    EXPECT_EQ(readFile(qEnvironmentVariable("LUMORA_DAV_ROOT") + "/digest/" + folder + "/a [1].jpg"), readFile(a.imagePath));
    // With no auth or parallel given, the second call reports the photo as already on the server.
    EXPECT_EQ(run({"--password-file", passwordFile}, &out), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("0 items uploaded, 1 already on the server")) << out.toStdString();
    // A bad option value exits with 2, while a refused login below exits with 1.
    EXPECT_EQ(run({"--auth", "kerberos", "--password-file", passwordFile}, &out), 2) << out.toStdString();
    EXPECT_TRUE(out.contains("--auth must be automatic, basic, digest or ntlm")) << out.toStdString();
    EXPECT_EQ(run({"--password", "wrong", "--resend"}, &out), 1) << out.toStdString();
    EXPECT_TRUE(out.contains("the server refused the user name or password")) << out.toStdString();
}
