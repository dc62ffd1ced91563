// Finds a folder's photos: which files count as images, in the order a file
// browser shows them, read on a worker thread so the window stays live.
#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QStringList>

class QFileInfo;

class FolderScanner : public QObject {
    Q_OBJECT
public:
    explicit FolderScanner(QObject* parent = nullptr);
    ~FolderScanner() override;

    // Starts reading a folder; scanned() follows, for the newest folder only.
    void scan(const QString& folder);
    // What is being read no longer matters: its result is dropped.
    void drop() { pending_ = false; }
    bool isScanning() const { return pending_; }

    // The files of a folder that are images, sorted naturally. A name that
    // is not valid UTF-8 cannot pass through Qt's strings: the path made of
    // it would lead to another file, or to none. Such files are left out
    // and counted in *leftOut.
    static QStringList imageFilesInFolder(const QString& folder, int* leftOut = nullptr);
    static bool isImageFile(const QFileInfo& info);
    // "jpg", "png", ...: for a file dialog's filter.
    static const QStringList& imageSuffixes();

signals:
    void scanned(const QStringList& paths, int leftOut);

private:
    struct Listing {
        QStringList paths;
        int leftOut = 0;
    };
    QFutureWatcher<Listing> listing_;
    bool pending_ = false;
};
