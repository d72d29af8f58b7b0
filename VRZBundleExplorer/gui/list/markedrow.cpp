/*
 * Draws the rows a comparison has marked: compareShades turns a status and a palette into a pair
 * of colours, and the delegate's paint adds the tag word in the second one after the row's normal
 * drawing. Status, tag and text all come from the model through its roles, so nothing is kept
 * between calls.
 */
#include "list/markedrow.h"

#include "commands/bundlediff.h"
#include "desktoppalette.h"
#include "list/resourcelistmodel.h"

#include <QApplication>
#include <QPainter>

using vrz::DiffStatus;

CompareShades compareShades(int status, const QPalette &palette)
{
    CompareShades light;
    switch (status) {
    case int(DiffStatus::Added):
        light = {QColor(0xd8, 0xf3, 0xd0), QColor(0x2e, 0x7d, 0x32)};
        break;
    case int(DiffStatus::Changed):
        light = {QColor(0xfb, 0xe9, 0xc4), QColor(0x9a, 0x58, 0x00)};
        break;
    case int(DiffStatus::Moved):
        light = {QColor(0xd8, 0xe6, 0xf8), QColor(0x1f, 0x5f, 0xa8)};
        break;
    case int(DiffStatus::Removed):
        light = {QColor(0xf6, 0xd5, 0xd5), QColor(0xb3, 0x26, 0x1e)};
        break;
    default:
        // Returns before the dark conversion below, so an unknown status yields invalid colours
        // under either kind of palette.
        return {};
    }
    if (!isDarkPalette(palette))
        return light;
    // On dark ground the same hues: a deep tint that the light row text stands on, a light word.
    return {blendColours(palette.color(QPalette::Base), light.word, 0.35), light.word.lighter(190)};
}

void MarkedRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // Only a negative number means unmarked: a missing value would convert to 0 and count as a
    // status.
    const int status = index.data(ResourceListModel::CompareStatusRole).toInt();
    if (status < 0) {
        WidestRowDelegate::paint(painter, option, index);
        return;
    }
    const CompareShades shades = compareShades(status);
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const bool selected = opt.state & QStyle::State_Selected;
    const QWidget *widget = option.widget;
    const QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

    const QString tag = index.data(ResourceListModel::CompareTagRole).toString();
    if (tag.isEmpty())
        return;
    const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget);
    QFont font = option.font;
    font.setItalic(true);
    // The tag stays readable on a removed row, whose own text is struck through.
    font.setStrikeOut(false);
    // Text starting at 10 and 80 wide, with a gap of 12, puts the tag at 102.
    const int left = textRect.left() + QFontMetrics(opt.font).horizontalAdvance(opt.text)
                     + QFontMetrics(font).horizontalAdvance(tagGap());
    painter->save();
    painter->setFont(font);
    painter->setPen(selected ? opt.palette.color(QPalette::HighlightedText) : shades.word);
    painter->drawText(QRect(left, textRect.top(), std::max(0, textRect.right() - left), textRect.height()),
                      Qt::AlignLeft | Qt::AlignVCenter, tag);
    painter->restore();
}
