#ifndef VRZ_TEXTFIT_H
#define VRZ_TEXTFIT_H

#include <QSize>

class QWidget;

// The dialogs place their widgets at fixed positions drawn for one font; with a larger font, or
// only other font metrics, a label or button of that size cuts its text short.
//
// Grows every label, button, check box and group box title under root whose text needs more room
// than its form gave it to its size hint, moves whatever stands to its right or below it so that
// nothing overlaps (keeping up to a few pixels of the spacing the form had), and grows each
// container, root included, to hold what it holds with its former margins. A widget spanning its
// container's whole width stretches with it, its right-hand children moving along. A root of fixed
// size gets its new size as fixed size. Nothing ever shrinks, so running it again after texts
// change only makes room for the new texts. Containers managed by a layout are left to it.
void fitTextsToFont(QWidget *root);

// The size a widget needs to show its whole text, or an invalid size for a widget without text.
QSize textFitSize(const QWidget *widget);

#endif
