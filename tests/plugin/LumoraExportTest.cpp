// lumora-export loads the bundle at run time like a host and exits with the
// statuses scripts rely on.
#include "TestPhotos.h"
#include "platform/ChildProcess.h"
#include "platform/EventLoop.h"
#include "platform/Pipe.h"

#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace {

struct ExportRun {
    int status = -1;
    QString out;
    QString err;
};

ExportRun runExport(const QStringList& args)
{
    Pipe out, err;
    ChildProcess child;
    child.setLaunchPath(LUMORA_EXPORT_BINARY);
    child.setArguments(args);
    child.setStandardOutput(&out);
    child.setStandardError(&err);
    ExportRun run;
    if (!child.launch())
        return run;
    QByteArray o, e;
    while (child.isRunning()) {
        o += out.readAvailableData();
        e += err.readAvailableData();
        QThread::msleep(5);
    }
    child.waitUntilExit();
    run.status = child.terminationStatus();
    run.out = QString::fromUtf8(o + out.readAvailableData());
    run.err = QString::fromUtf8(e + err.readAvailableData());
    return run;
}

}  // namespace

TEST(LumoraExportTest, ExportsOnATabAndReportsUsageErrors)
{
    QTemporaryDir dir;
    const QString photo = dir.filePath("photo.jpg");
    ASSERT_TRUE(TestPhotos::writeJpeg(photo));

    ExportRun ok = runExport({"--tab", "sharepoint", photo});
    EXPECT_EQ(ok.status, 0) << ok.out.toStdString() << ok.err.toStdString();

    ExportRun unknown = runExport({"--tab", "dropbox", photo});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_TRUE(unknown.err.contains("unknown tab 'dropbox'")) << unknown.err.toStdString();

    ExportRun noBundle = runExport({"--bundle", dir.filePath("nowhere"), "--tab", "sharepoint", photo});
    EXPECT_EQ(noBundle.status, 2);
    EXPECT_TRUE(noBundle.err.contains("No Lumora plug-in bundle")) << noBundle.err.toStdString();

    ExportRun missingFile = runExport({"--tab", "sharepoint", dir.filePath("gone.jpg")});
    EXPECT_EQ(missingFile.status, 2);

    ExportRun help = runExport({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* flag : {"--tab", "--album", "--bundle"})
        EXPECT_TRUE(help.out.contains(flag)) << flag;
}
