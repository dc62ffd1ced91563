// The photos of the open folder, in grid order, with their thumbnails once
// they have arrived (a placeholder until then).
#pragma once

#include <QAbstractListModel>
#include <QImage>
#include <QPixmap>
#include <QStringList>
#include <QVector>

class PhotoGridModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { PathRole = Qt::UserRole + 1 };

    explicit PhotoGridModel(QObject* parent = nullptr);

    void setPaths(const QStringList& paths);
    const QStringList& paths() const { return paths_; }
    QString pathAt(int row) const { return row >= 0 && row < paths_.size() ? paths_[row] : QString(); }
    // A null image marks a file that could not be read.
    void setThumbnail(int row, const QImage& image);
    bool hasThumbnail(int row) const;
    int thumbnailCount() const { return thumbnailCount_; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QStringList paths_;
    QStringList names_;
    QVector<QPixmap> thumbnails_;
    QVector<char> done_;
    int thumbnailCount_ = 0;
    QPixmap placeholder_;
    QPixmap broken_;
};
