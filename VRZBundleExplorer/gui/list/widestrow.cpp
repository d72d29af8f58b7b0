/*
 * Gives a uniform-size list room for its widest row: TextWidthEstimate sums character advances to
 * compare texts cheaply, and the delegate measures the chosen text with the real style.
 */
#include "list/widestrow.h"

#include <QApplication>
#include <QStyle>

QSize WidestRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QSize own = QStyledItemDelegate::sizeHint(option, index);
    if (m_WidestText.isEmpty())
        return own;
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    opt.text = m_WidestText;
    if (m_Bold)
        opt.font.setBold(true);
    const QWidget *widget = option.widget;
    const QStyle *style = widget ? widget->style() : QApplication::style();
    QSize widest = style->sizeFromContents(QStyle::CT_ItemViewItem, &opt, QSize(), widget);
    // Room for the rounding between estimated and laid-out widths: a row a pixel too wide for its
    // rect would be elided.
    widest.rwidth() += QFontMetrics(opt.font).horizontalAdvance(QLatin1Char(' '));
    // Each dimension takes the larger value: 80x20 and 120x18 give 120x20, so a row never gets
    // less than its own size.
    return own.expandedTo(widest);
}

TextWidthEstimate::TextWidthEstimate(const QFont &font)
    : m_Metrics(font)
{
    // Measured once here, so that width() only looks these characters up.
    for (int c = 0; c < 256; ++c)
        m_Latin1[c] = m_Metrics.horizontalAdvance(QChar(c));
}

qreal TextWidthEstimate::width(const QString &text) const
{
    qreal sum = 0;
    for (const QChar c : text)
        sum += c.unicode() < 256 ? m_Latin1[c.unicode()] : m_Metrics.horizontalAdvance(c);
    return sum;
}
