#include "HostTestSupport.h"

#include "MainWindow.h"
#include "TestPhotos.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <exiv2/exiv2.hpp>

bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return condition();
        QTest::qWait(10);
    }
    return true;
}

bool openFolderAndWait(MainWindow& window, const QString& folder)
{
    return window.openFolder(folder) && waitFor([&] { return !window.isListing(); });
}

bool writeJpegWithXmp(const QString& path, const QStringList& subjects, const QString& description)
{
    if (!TestPhotos::writeJpeg(path))
        return false;
    try {
        Exiv2::XmpParser::initialize();
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
        image->readMetadata();
        Exiv2::XmpArrayValue bag(Exiv2::xmpBag);
        for (const QString& s : subjects)
            bag.read(s.toStdString());
        image->xmpData().add(Exiv2::XmpKey("Xmp.dc.subject"), &bag);
        image->xmpData()["Xmp.dc.description"] = "lang=\"x-default\" " + description.toStdString();
        image->writeMetadata();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool writeJpegWithExifDescription(const QString& path, const QString& description)
{
    if (!TestPhotos::writeJpeg(path))
        return false;
    try {
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
        image->readMetadata();
        image->exifData()["Exif.Image.ImageDescription"] = description.toStdString();
        image->writeMetadata();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

LoopbackFtpServer::LoopbackFtpServer()
{
    user_ = QString("u%1").arg(QRandomGenerator::global()->generate() % 100000);
    password_ = QString("p%1").arg(QRandomGenerator::global()->generate64(), 0, 36);
}

LoopbackFtpServer::~LoopbackFtpServer()
{
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
}

bool LoopbackFtpServer::start(QString* error)
{
    if (!QFile::exists("/usr/bin/python3")) {
        *error = "no /usr/bin/python3";
        return false;
    }
    // A port that was free a moment ago; try again should another take it.
    for (int attempt = 0; attempt < 5; ++attempt) {
        {
            QTcpServer probe;
            if (!probe.listen(QHostAddress::LocalHost, 0))
                continue;
            port_ = probe.serverPort();
        }
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start("/usr/bin/python3", {"-m", "pyftpdlib", "-i", "127.0.0.1", "-p", QString::number(port_), "-w",
                                            "-d", root_.path(), "-u", user_, "-P", password_});
        if (!process_.waitForStarted(10000))
            continue;
        const bool up = waitFor(
            [&] {
                if (process_.state() == QProcess::NotRunning)
                    return true;
                QTcpSocket s;
                s.connectToHost(QHostAddress::LocalHost, port_);
                return s.waitForConnected(200);
            },
            20000);
        if (up && process_.state() == QProcess::Running)
            return true;
        *error = QString::fromLocal8Bit(process_.readAll());
        process_.kill();
        process_.waitForFinished(5000);
    }
    if (error->isEmpty())
        *error = "pyftpdlib did not start";
    return false;
}

QStringList LoopbackFtpServer::arrivals() const
{
    QStringList out;
    QDirIterator it(root_.path(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        out << QString("%1 %2").arg(QDir(root_.path()).relativeFilePath(it.filePath())).arg(it.fileInfo().size());
    }
    out.sort();
    return out;
}
