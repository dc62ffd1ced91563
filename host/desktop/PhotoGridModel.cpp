#include "PhotoGridModel.h"

#include "ThumbnailLoader.h"

#include <QFileInfo>
#include <QPainter>

namespace {
QPixmap tile(QColor fill, bool cross)
{
    QPixmap p(ThumbnailLoader::kEdge, ThumbnailLoader::kEdge * 3 / 4);
    p.fill(Qt::transparent);
    QPainter painter(&p);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(p.rect().adjusted(1, 1, -1, -1), 6, 6);
    if (cross) {
        painter.setPen(QPen(QColor(200, 70, 60), 4));
        const QRect r = p.rect().adjusted(60, 40, -60, -40);
        painter.drawLine(r.topLeft(), r.bottomRight());
        painter.drawLine(r.topRight(), r.bottomLeft());
    }
    return p;
}
}  // namespace

PhotoGridModel::PhotoGridModel(QObject* parent)
    : QAbstractListModel(parent), placeholder_(tile(QColor(128, 128, 128, 60), false)),
      broken_(tile(QColor(128, 128, 128, 60), true))
{
}

void PhotoGridModel::setPaths(const QStringList& paths)
{
    beginResetModel();
    paths_ = paths;
    names_.clear();
    names_.reserve(paths.size());
    for (const QString& p : paths)
        names_ << QFileInfo(p).fileName();
    thumbnails_ = QVector<QPixmap>(paths.size());
    done_ = QVector<char>(paths.size(), 0);
    thumbnailCount_ = 0;
    endResetModel();
}

void PhotoGridModel::setThumbnail(int row, const QImage& image)
{
    if (row < 0 || row >= paths_.size())
        return;
    if (!done_[row])
        ++thumbnailCount_;
    done_[row] = 1;
    thumbnails_[row] = image.isNull() ? broken_ : QPixmap::fromImage(image);
    const QModelIndex i = index(row);
    emit dataChanged(i, i, {Qt::DecorationRole});
}

bool PhotoGridModel::hasThumbnail(int row) const
{
    return row >= 0 && row < done_.size() && done_[row];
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
    case Qt::DisplayRole:
        return names_[row];
    case Qt::DecorationRole:
        return done_[row] ? thumbnails_[row] : placeholder_;
    case Qt::ToolTipRole:
    case PathRole:
        return paths_[row];
    default:
        return QVariant();
    }
}
