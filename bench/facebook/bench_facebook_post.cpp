// Posts one large photo (200 MB by default, LUMORA_BENCH_MB to change) to a
// Facebook of our own on 127.0.0.1 through the Graph API client, and the
// same file with `curl -F source=@file` to the same server, then prints the
// client's peak memory growth and its throughput against curl's.
#include "FakeFacebook.h"

#include "Tabs/Facebook/FacebookGlobals.h"
#include "Tabs/Facebook/VoFacebook.h"
#include "Tabs/Facebook/VoFacebookProgressDelegate.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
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

class CountingDelegate : public VoFacebookDelegate, public VoFacebookProgressDelegate {
public:
    long reports = 0;
    void tokenResult(const QVariantMap&) override {}
    void requestResult(const QVariantMap&) override {}
    void updateProgress(const QVariantList&) override { ++reports; }
};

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

    CountingDelegate delegate;
    VoFacebook client;
    client.initWithApplicationID("104857360421", &delegate);
    client.setAccessToken(FakeFacebook::kUserToken, 0, "pages_show_list,pages_read_engagement,pages_manage_posts");
    fbAlbumID = "777001";

    // Best of three for each side, alternating, so both see the same machine.
    double bestClient = 1e9, bestCurl = 1e9;
    long peakGrowthKB = 0;
    for (int round = 0; round < 3; ++round) {
        const long before = statusKB("VmRSS");
        resetPeak();
        QElapsedTimer t;
        t.start();
        QThread* poster = QThread::create([&] {
            QVariantMap photo{{"request", "777001/photos"}, {"source", path}, {"message", "Large"}};
            client.sendFacebookPhoto(photo);
        });
        QObject::connect(poster, &QThread::finished, &app, &QCoreApplication::quit);
        poster->start();
        app.exec();  // progress reports arrive here as they would in the plug-in
        poster->wait();
        delete poster;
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
    std::printf("progress reports      %ld\n", delegate.reports);
    return complete ? 0 : 1;
}
