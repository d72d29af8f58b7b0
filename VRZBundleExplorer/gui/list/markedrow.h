#ifndef VRZ_LIST_MARKEDROW_H
#define VRZ_LIST_MARKEDROW_H

#include "list/widestrow.h"

// Draws what a comparison says of a row beside its text, which stays as it is: a tint for added,
// changed, moved and removed rows and the word (the "moved from file_0012" of the row's tag) after
// the text. A removed resource's row is struck through.
class MarkedRowDelegate : public WidestRowDelegate
{
public:
    using WidestRowDelegate::WidestRowDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The space between a row's text and its tag, as wide as this text.
    static QString tagGap() { return QStringLiteral("    "); }
};

#endif
