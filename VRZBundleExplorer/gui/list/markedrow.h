#ifndef VRZ_LIST_MARKEDROW_H
#define VRZ_LIST_MARKEDROW_H

#include "list/widestrow.h"

#include <QColor>
#include <QGuiApplication>
#include <QPalette>

// What a comparison status (a vrz::DiffStatus) is drawn with: a light tint behind the row, which
// keeps its text readable, and a darker shade of it for the row's word. Invalid for none.
struct CompareShades
{
    QColor tint;
    QColor word;
};
// In the colours of palette: a light one's, or their dark counterparts.
CompareShades compareShades(int status, const QPalette &palette = QGuiApplication::palette());

// Draws what a comparison says of a row beside its text, which stays as it is: the word (the
// "moved from file_0012" of the row's tag) after the text. The tint and the removed rows' struck
// through text come from the model, so every view of the rows shows them.
class MarkedRowDelegate : public WidestRowDelegate
{
public:
    using WidestRowDelegate::WidestRowDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The space between a row's text and its tag, as wide as this text.
    static QString tagGap() { return QStringLiteral("    "); }
};

#endif
