// The photos of the open folder, in grid order. Thumbnails are kept in a
// cache of bounded size (least recently shown go first); a row whose
// thumbnail is not in memory shows a placeholder until the loader brings it.
#pragma once

#include <QAbstractListModel>
#include <QCache>
#include <QImage>
#include <QPixmap>
#include <QStringList>
#include <QVector>

class PhotoGridModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { PathRole = Qt::UserRole + 1 };
    // Room for about 1,500 thumbnails of 128 px.
    static constexpr qint64 kDefaultMemoryLimit = 64ll << 20;

    explicit PhotoGridModel(QObject* parent = nullptr);

    void setPaths(const QStringList& paths);
    const QStringList& paths() const { return paths_; }
    QString pathAt(int row) const { return row >= 0 && row < paths_.size() ? paths_[row] : QString(); }
    // A null image marks a file that could not be read.
    void setThumbnail(int row, const QImage& image);
    // In memory now, or known to be unreadable: nothing to make.
    bool hasThumbnail(int row) const;
    // Rows whose thumbnail has arrived at least once, and arrivals in all
    // (a row evicted and brought back counts again).
    int thumbnailCount() const { return thumbnailCount_; }
    int arrivalCount() const { return arrivals_; }

    // Bytes of thumbnails kept in memory at most, and now.
    void setMemoryLimit(qint64 bytes);
    qint64 memoryLimit() const { return cache_.maxCost(); }
    qint64 memoryUsed() const { return cache_.totalCost(); }
    // How big a thumbnail is shown (the grid's icon size) and at what pixel ratio.
    void setThumbnailEdge(int edge, qreal devicePixelRatio);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    enum State : char { Unseen, Arrived, Unreadable };
    QStringList paths_;
    QVector<char> state_;
    // Looking a row up marks it as recently used, so data() may touch it.
    mutable QCache<int, QPixmap> cache_;
    int thumbnailCount_ = 0;
    int arrivals_ = 0;
    qreal pixelRatio_ = 1;
    QPixmap placeholder_;
    QPixmap broken_;
};
