// Posts one large photo (200 MB by default, LUMORA_BENCH_MB to change) to a
// Facebook of our own on 127.0.0.1 through the export engine, and the
// same file with `curl -F source=@file` to the same server, then prints the
// engine's peak memory growth and its throughput against curl's.
#include "FakeFacebook.h"

#include "Tabs/Facebook/FacebookExportRun.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

// Kilobytes from /proc/self/status ("VmRSS", "VmHWM").
long statusKB(const char* field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(key.size()));
    return -1;
}

// Starts the peak (VmHWM) afresh from the current size.
void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const qint64 megabytes = qEnvironmentVariableIsSet("LUMORA_BENCH_MB")
                                 ? qEnvironmentVariableIntValue("LUMORA_BENCH_MB")
                                 : 200;
    QTemporaryDir dir;
    const QString path = dir.filePath("large.jpg");
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        QByteArray block(1024 * 1024, '\0');
        for (qint64 i = 0; i < megabytes; ++i) {
            for (int j = 0; j < block.size(); j += 64)
                block[j] = char((i * 131 + j) & 0xff);
            f.write(block);
        }
    }
    const double bytes = double(megabytes) * 1024 * 1024;

    FakeFacebook fake;
    fake.setKeptContentLimit(0);  // count the bytes only: the server shares our process
    qputenv("LUMORA_GRAPH_URL", QByteArray::fromStdString(fake.graphBase()));

    FacebookExportJob job;
    job.pageId = "201";
    job.pageToken = "PAGE201token";
    job.userToken = FakeFacebook::kUserToken;
    job.albumId = "777001";  // into an album that exists: the post alone is timed
    job.shortenLink = false;
    job.photos.append({path, QStringLiteral("Large")});
    long reports = 0;

    // Best of three for each side, alternating, so both see the same machine.
    double bestClient = 1e9, bestCurl = 1e9;
    long peakGrowthKB = 0;
    for (int round = 0; round < 3; ++round) {
        const long before = statusKB("VmRSS");
        resetPeak();
        QElapsedTimer t;
        t.start();
        FacebookExportRun run(job);
        QObject::connect(&run, &FacebookExportRun::progress, &app, [&] { ++reports; });
        QObject::connect(&run, &FacebookExportRun::finished, &app, &QCoreApplication::quit);
        run.start();
        app.exec();  // progress reports arrive here as they would in the plug-in
        bestClient = std::min(bestClient, t.nsecsElapsed() / 1e9);
        QCoreApplication::processEvents();
        peakGrowthKB = std::max(peakGrowthKB, statusKB("VmHWM") - before);

        QProcess curlProgram;
        t.restart();
        curlProgram.start("curl", {"-s", "-o", "/dev/null", "-F", "source=@" + path,
                                   QString::fromStdString(fake.graphBase() + "777001/photos")});
        curlProgram.waitForFinished(-1);
        bestCurl = std::min(bestCurl, t.nsecsElapsed() / 1e9);
    }
    const auto photos = fake.photos();
    const bool complete = !photos.empty() && photos.front().part("source") &&
                          photos.front().part("source")->size == size_t(bytes);

    const double clientRate = bytes / bestClient / 1e6, curlRate = bytes / bestCurl / 1e6;
    std::printf("photo size            %lld MB\n", static_cast<long long>(megabytes));
    std::printf("all bytes arrived     %s\n", complete ? "yes" : "NO");
    std::printf("peak RSS growth       %.1f MB (goal: at most 16 MB)\n", peakGrowthKB / 1024.0);
    std::printf("client post           %.2f s, %.0f MB/s\n", bestClient, clientRate);
    std::printf("curl -F source=@file  %.2f s, %.0f MB/s\n", bestCurl, curlRate);
    std::printf("throughput vs curl    %.2fx (goal: at least 0.9x)\n", clientRate / curlRate);
    std::printf("progress reports      %ld\n", reports);
    return complete ? 0 : 1;
}
