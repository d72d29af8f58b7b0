#ifndef VRZ_DESKTOPPALETTE_H
#define VRZ_DESKTOPPALETTE_H

#include <QPalette>
#include <QString>

// Whether a palette is a dark one: light text on dark ground.
bool isDarkPalette(const QPalette &palette);

// The colours the window should use on a desktop whose GTK theme is gtkTheme (the GTK_THEME
// variable, "Adwaita:dark" for one): the platform's own palette where it already matches the
// desktop, a dark one built from it where the desktop asks for dark and the platform gave light.
QPalette desktopPalette(const QPalette &platform, const QString &gtkTheme);

// A colour between a and b: 0 gives a, 1 gives b.
QColor blendColours(const QColor &a, const QColor &b, double t);

#endif
