#ifndef VRZ_LIST_WIDESTROW_H
#define VRZ_LIST_WIDESTROW_H

#include <QFontMetricsF>
#include <QStyledItemDelegate>

// A list with uniform item sizes lays out a hundred thousand rows in no time, but it takes every
// row's size from one row (Qt asks the last), so a longer row elsewhere is cut short and no
// scrolling reveals the rest. This delegate gives that one size the room of the widest row.
class WidestRowDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The text that needs the most room, in bold when some row is drawn bold; an empty text leaves
    // every row its own size.
    void setWidestText(const QString &text, bool bold = false)
    {
        m_WidestText = text;
        m_Bold = bold;
    }
    const QString &widestText() const { return m_WidestText; }
    bool isBold() const { return m_Bold; }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    QString m_WidestText;
    bool m_Bold = false;
};

// Finds the widest of many texts in one font without laying each out: measuring every row exactly
// would cost more than building the rows. It adds up the advances of the characters, which comes
// within a pixel of the laid-out width for these texts; the delegate adds a space's width of
// room on top.
class TextWidthEstimate
{
public:
    explicit TextWidthEstimate(const QFont &font);
    qreal width(const QString &text) const;

private:
    QFontMetricsF m_Metrics;
    qreal m_Latin1[256];
};

#endif
