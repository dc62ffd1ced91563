// lumora-export loads the bundle at run time like a host and exits with the
// statuses scripts rely on.
#include "TestPhotos.h"
#include "platform/ChildProcess.h"
#include "platform/EventLoop.h"
#include "platform/Pipe.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// ExportRun holds one run's result. The status stays -1 when the child could not be launched, so a
// failed launch never matches any exit status the tests expect.
struct ExportRun {
    int status = -1;
    QString out;
    QString err;
};

// signal: sent once the run has had that many milliseconds to settle.
ExportRun runExport(const QStringList& args, const QStringList& environment = {}, Pipe* input = nullptr,
                    int signal = 0, int settleMs = 0)
{
    // Both pipes are drained inside the polling loop, not only after exit. Otherwise a child that
    // writes more than a pipe holds would block on the full pipe while the loop waits for it to
    // end.
    Pipe out, err;
    ChildProcess child;
    child.setLaunchPath(LUMORA_EXPORT_BINARY);
    child.setArguments(args);
    child.setStandardOutput(&out);
    child.setStandardError(&err);
    child.setEnvironmentOverrides(environment);
    if (input)
        child.setStandardInput(input);
    ExportRun run;
    if (!child.launch())
        return run;
    QByteArray o, e;
    QElapsedTimer clock;
    clock.start();
    // With signal 0 the run counts as already signalled, so the kill branch never fires and the
    // child runs until it exits or reaches the 30-second limit.
    bool signalled = signal == 0;
    while (child.isRunning()) {
        // The signal is sent once, on the first poll at or after settleMs. With settleMs 1500 and
        // 5 ms sleeps, it lands roughly 1500 to 1510 ms after launch.
        if (!signalled && clock.elapsed() >= settleMs) {
            ::kill(child.processIdentifier(), signal);
            signalled = true;
        }
        // Thirty seconds bounds every run, so a child that never ends cannot stall the suite.
        // After the break, the usual wait and final drain still follow.
        if (clock.elapsed() > 30000) {
            child.kill();  // hung: shows as 137
            break;
        }
        // Each poll's bytes are appended to the running totals. Whatever is still in the pipes
        // after exit is picked up by the final reads below.
        o += out.readAvailableData();
        e += err.readAvailableData();
        QThread::msleep(5);
    }
    // The wait also follows the kill branch, so terminationStatus always reads a process that has
    // finished.
    child.waitUntilExit();
    run.status = child.terminationStatus();
    // The whole byte stream is decoded once, so a multi-byte UTF-8 character split across two
    // reads still decodes correctly.
    run.out = QString::fromUtf8(o + out.readAvailableData());
    run.err = QString::fromUtf8(e + err.readAvailableData());
    return run;
}

}  // namespace

// Each case is one run of the real program. A good export and --help must exit 0; an unknown tab,
// a bundle path that does not exist or a missing photo must exit 2.
TEST(LumoraExportTest, ExportsOnATabAndReportsUsageErrors)
{
    QTemporaryDir dir;
    const QString photo = dir.filePath("photo.jpg");
    ASSERT_TRUE(TestPhotos::writeJpeg(photo));

    ExportRun ok = runExport({"--tab", "about", photo});
    EXPECT_EQ(ok.status, 0) << ok.out.toStdString() << ok.err.toStdString();

    ExportRun unknown = runExport({"--tab", "dropbox", photo});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_TRUE(unknown.err.contains("unknown tab 'dropbox'")) << unknown.err.toStdString();

    // Nothing named nowhere is ever created, so --bundle points at an absent path inside the
    // temporary folder.
    ExportRun noBundle = runExport({"--bundle", dir.filePath("nowhere"), "--tab", "about", photo});
    EXPECT_EQ(noBundle.status, 2);
    EXPECT_TRUE(noBundle.err.contains("No Lumora plug-in bundle")) << noBundle.err.toStdString();

    ExportRun missingFile = runExport({"--tab", "about", dir.filePath("gone.jpg")});
    EXPECT_EQ(missingFile.status, 2);

    ExportRun help = runExport({"--help"});
    EXPECT_EQ(help.status, 0);
    // The help text must name each of these three flags on standard output.
    for (const char* flag : {"--tab", "--album", "--bundle"})
        EXPECT_TRUE(help.out.contains(flag)) << flag;
}

// Passwords that FTP cannot send, and password files that cannot be read
// as one, are refused before any connection, with the reason, and nothing
// is stored.
TEST(LumoraExportTest, RefusesPasswordsThatCannotBeSentAndFilesThatAreNotPlain)
{
    QTemporaryDir dir;
    const QString photo = dir.filePath("photo.jpg");
    ASSERT_TRUE(TestPhotos::writeJpeg(photo));
    // Writes the bytes into a file in the temporary folder and returns its path. A failed open is
    // reported, but the path is still returned.
    auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return dir.filePath(name);
    };
    const QString fifo = dir.filePath("fifo");
    // The FIFO never gets a writer. The case passes only if the run refuses it as not a regular
    // file and exits 2 within the time limit.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Each case has a label, extra arguments, an optional extra environment entry and the text
    // that standard error must contain.
    struct Case {
        const char* what;
        QStringList args;
        QString environment;
        QString said;
    };
    const QString cannotSend = "the password holds a character that FTP cannot send";
    // The file of 65536 NUL bytes with no line end is over the 4096-byte first-line limit. The
    // first three cases each hold a byte that the expected message says FTP cannot send.
    const Case cases[] = {
        {"CR LF in the environment", {}, "LUMORA_PASSWORD=secret\r\nQUIT", cannotSend},
        {"a NUL in the file", {"--password-file", write("nul", QByteArray("sec\0ret\n", 8))}, {}, cannotSend},
        {"a control byte on the command line", {"--password", "sec\x1bret"}, {}, cannotSend},
        {"a file of NULs with no line end", {"--password-file", write("zeros", QByteArray(65536, '\0'))}, {},
         "its first line is longer than 4096 bytes"},
        {"a device", {"--password-file", "/dev/zero"}, {}, "not a regular file"},
        {"a FIFO with no writer", {"--password-file", fifo}, {}, "not a regular file"},
        {"a folder", {"--password-file", dir.path()}, {}, "not a regular file"},
    };
    // Nobody answers here: a run that connects shows up as a connection.
    QTcpServer server;
    // Listens on loopback on a free port and never accepts. Any connection a run makes stays
    // pending and is caught by the check after that run.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    const QString config = dir.filePath("config");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each run gets the test's own config folder, an empty D-Bus address and
        // LUMORA_STALL_SECONDS=2. A case's environment line is appended after these.
        QStringList environment = {"XDG_CONFIG_HOME=" + config, "DBUS_SESSION_BUS_ADDRESS=", "LUMORA_STALL_SECONDS=2"};
        if (!c.environment.isEmpty())
            environment << c.environment;
        const ExportRun run = runExport(QStringList{"--tab", "ftp", "--server", QString("127.0.0.1:%1").arg(server.serverPort()),
                                                    "--user", "me"} + c.args + QStringList{photo},
                                        environment);
        EXPECT_EQ(run.status, 2) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(c.said)) << run.err.toStdString();
        // Checks both for a connection already queued and for one arriving now. The zero timeout
        // means the check never waits.
        EXPECT_FALSE(server.hasPendingConnections() || server.waitForNewConnection(0));
        QFile settings(config + "/Lumora/Lumora.conf");
        // If no settings file was written, the check passes. If one exists, it must not contain
        // the PIFTPPassword key.
        if (settings.open(QIODevice::ReadOnly)) {
            EXPECT_FALSE(settings.readAll().contains("PIFTPPassword"));
        }
    }
}

// A password read from standard input that never comes: the run still ends
// as a signal asks.
TEST(LumoraExportTest, WaitingForAPasswordEndsOnASignal)
{
    QTemporaryDir dir;
    const QString photo = dir.filePath("photo.jpg");
    ASSERT_TRUE(TestPhotos::writeJpeg(photo));
    // SIGTERM must end the run with 143 and SIGINT with 130, which is 128 plus the signal number
    // (15 and 2).
    for (const auto& [signal, status] : {std::pair{SIGTERM, 143}, std::pair{SIGINT, 130}}) {
        SCOPED_TRACE(signal);
        Pipe input;  // our end stays open, and silent
        // With --password-file set to "-", the password is read from the silent pipe. The run is
        // therefore still waiting when the signal arrives after 1500 ms.
        const ExportRun run = runExport({"--tab", "ftp", "--server", "127.0.0.1:9", "--user", "me", "--password-file",
                                         "-", photo},
                                        {"XDG_CONFIG_HOME=" + dir.filePath("config"), "DBUS_SESSION_BUS_ADDRESS="},
                                        &input, signal, 1500);
        EXPECT_EQ(run.status, status) << run.err.toStdString();
        // Both signals must leave "interrupted" on standard error.
        EXPECT_TRUE(run.err.contains("interrupted")) << run.err.toStdString();
    }
}
