/*
 * Puts each cell's decoration above its text, both centred horizontally, and turns off wrapping so
 * a name is not broken over lines.
 */
#include "ThumbnailDelegate.h"

void ThumbnailDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    option->decorationPosition = QStyleOptionViewItem::Top;
    option->decorationAlignment = Qt::AlignCenter;
    option->displayAlignment = Qt::AlignHCenter | Qt::AlignTop;
    option->features &= ~QStyleOptionViewItem::WrapText;
}
