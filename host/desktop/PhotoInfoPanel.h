// The side panel: caption, keywords and album of the selected photo, read
// from the file's own metadata on a worker thread, so that a slow disk or a
// large file never holds the window.
#pragma once

#include "host/PhotoRecord.h"

#include <QFutureWatcher>
#include <QWidget>

class QLabel;

class PhotoInfoPanel : public QWidget {
    Q_OBJECT
public:
    explicit PhotoInfoPanel(QWidget* parent = nullptr);

    // Shows the photo at path; selectedCount is how many photos are selected.
    void showPhoto(const QString& path, int selectedCount);
    void showNothing();

    QString caption() const;
    QString keywords() const;
    QString album() const;
    // The photo shown, and whether its metadata is still being read.
    QString path() const { return path_; }
    bool isReading() const { return watcher_.isRunning(); }

signals:
    // The photo's metadata is in the panel.
    void photoShown(const QString& path);

private:
    void fill(const PhotoRecord& record);

    QString path_;
    QFutureWatcher<PhotoRecord> watcher_;
    QLabel* title_;
    QLabel* caption_;
    QLabel* keywords_;
    QLabel* album_;
    QLabel* source_;
};
