// Draws a grid cell as a photo browser does: the thumbnail on top, the name
// centred below it. The grid is a wrapping list (which lays out 100,000
// photos at once), whose own cells put the name beside the picture.
#pragma once

#include <QStyledItemDelegate>

class ThumbnailDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};
