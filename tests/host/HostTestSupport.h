// Helpers for the desktop host's tests: waiting on conditions, photos with
// each kind of metadata, and a loopback FTP server of the test's own.
#pragma once

#include <QDir>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <ostream>

// Readable failures for Qt strings.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QStringList& l, std::ostream* os)
{
    *os << '[' << l.join(", ").toStdString() << ']';
}
QT_END_NAMESPACE

// Processes events until the condition holds or the time runs out.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = 30000);

class MainWindow;
// Opens the folder in the window and waits until its photos are listed.
bool openFolderAndWait(MainWindow& window, const QString& folder);

// JPEG files with XMP dc:subject and dc:description, or an EXIF ImageDescription.
bool writeJpegWithXmp(const QString& path, const QStringList& subjects, const QString& description);
bool writeJpegWithExifDescription(const QString& path, const QString& description);

// pyftpdlib on 127.0.0.1 with a generated user and password, serving a
// private temporary root; stopped when destroyed.
class LoopbackFtpServer {
public:
    LoopbackFtpServer();
    ~LoopbackFtpServer();
    bool start(QString* error);
    QString address() const { return QString("127.0.0.1:%1").arg(port_); }
    QString user() const { return user_; }
    QString password() const { return password_; }
    QString root() const { return root_.path(); }
    // Relative path and size of every file that arrived, sorted.
    QStringList arrivals() const;

private:
    QTemporaryDir root_;
    QProcess process_;
    quint16 port_ = 0;
    QString user_;
    QString password_;
};
