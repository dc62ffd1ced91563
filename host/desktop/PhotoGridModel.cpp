/*
 * Serves the grid's rows from a path list: the file name as text, the escaped full path as tool
 * tip, and as icon a cached thumbnail, a crossed tile for an unreadable file, or a plain tile
 * until setThumbnail delivers one. A per-row state vector records arrivals and failures, while the
 * cost-bounded cache holds only pixmaps; setPaths resets both together.
 */
#include "PhotoGridModel.h"

#include <QPainter>
#include <QTextDocument>

namespace {
QPixmap tile(int edge, bool cross)
{
    QPixmap p(edge, edge * 3 / 4);
    p.fill(Qt::transparent);
    QPainter painter(&p);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(128, 128, 128, 60));
    painter.drawRoundedRect(p.rect().adjusted(1, 1, -1, -1), 6, 6);
    if (cross) {
        painter.setPen(QPen(QColor(200, 70, 60), 4));
        // The cross stays in the middle: for edge 128 the 128×96 tile is inset 48 px at the sides
        // and 32 px at top and bottom, leaving a 32×32 square.
        const QRect r = p.rect().adjusted(edge * 3 / 8, edge / 4, -edge * 3 / 8, -edge / 4);
        painter.drawLine(r.topLeft(), r.bottomRight());
        painter.drawLine(r.topRight(), r.bottomLeft());
    }
    return p;
}
}  // namespace

PhotoGridModel::PhotoGridModel(QObject* parent) : QAbstractListModel(parent), cache_(kDefaultMemoryLimit)
{
    setThumbnailEdge(128, 1);
}

void PhotoGridModel::setThumbnailEdge(int edge, qreal devicePixelRatio)
{
    // Only the tiles follow a new edge at once; the pixel ratio applies to thumbnails that arrive
    // later, not to those already cached.
    placeholder_ = tile(edge, false);
    broken_ = tile(edge, true);
    pixelRatio_ = devicePixelRatio;
}

void PhotoGridModel::setMemoryLimit(qint64 bytes)
{
    cache_.setMaxCost(bytes);
}

void PhotoGridModel::setPaths(const QStringList& paths)
{
    beginResetModel();
    paths_ = paths;
    state_ = QVector<char>(paths.size(), Unseen);
    // Cache keys are row numbers, so pixmaps kept from the old list would show beside the wrong
    // photos.
    cache_.clear();
    thumbnailCount_ = 0;
    arrivals_ = 0;
    endResetModel();
}

void PhotoGridModel::setThumbnail(int row, const QImage& image)
{
    if (row < 0 || row >= paths_.size())
        return;
    // Only a row's first arrival counts here; arrivals_ counts every one, so an evicted row
    // brought back raises only arrivals_.
    if (state_[row] == Unseen)
        ++thumbnailCount_;
    ++arrivals_;
    if (image.isNull()) {
        state_[row] = Unreadable;
        cache_.remove(row);
    } else {
        state_[row] = Arrived;
        auto* pixmap = new QPixmap(QPixmap::fromImage(image));
        pixmap->setDevicePixelRatio(pixelRatio_);
        // Cost is the image's bytes, at least 1: a 128×96 32-bit image costs 49,152. The cache
        // owns the pixmap and drops it at once if it alone exceeds the limit.
        cache_.insert(row, pixmap, std::max<qint64>(1, image.sizeInBytes()));
    }
    const QModelIndex i = index(row);
    emit dataChanged(i, i, {Qt::DecorationRole});
}

bool PhotoGridModel::hasThumbnail(int row) const
{
    // An Arrived row whose pixmap was evicted answers false, so it is made again.
    return row >= 0 && row < state_.size() && (state_[row] == Unreadable || cache_.contains(row));
}

int PhotoGridModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(paths_.size());
}

QVariant PhotoGridModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= paths_.size())
        return QVariant();
    const int row = index.row();
    switch (role) {
    case Qt::DisplayRole: {
        const QString& path = paths_[row];
        return path.mid(path.lastIndexOf('/') + 1);
    }
    case Qt::DecorationRole:
        if (state_[row] == Unreadable)
            return broken_;
        if (const QPixmap* p = cache_.object(row))
            return *p;
        return placeholder_;
    case Qt::ToolTipRole:
        // Tool tips take text that looks like markup for markup, and a
        // file name may: <img src=&#47;dev&#47;zero> would be read whole.
        return Qt::convertFromPlainText(paths_[row]);
    case PathRole:
        return paths_[row];
    default:
        return QVariant();
    }
}
