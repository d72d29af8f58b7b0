/*
 * Picks the window's colours: desktopPalette returns the platform's palette unchanged, or a dark
 * one derived from it when the theme name ends in ":dark" and that palette is light. isDarkPalette
 * decides what counts as light, and blendColours mixes the shades in between.
 */
#include "desktoppalette.h"

bool isDarkPalette(const QPalette &palette)
{
    // Equal lightness counts as light.
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

QColor blendColours(const QColor &a, const QColor &b, double t)
{
    // The added 0.5 makes the cut to int round to nearest: 38 and 53 at t = 0.5 give 45.5 + 0.5 =
    // 46. t has to stay within 0..1 to keep channels in range; alpha is not carried over.
    const auto mix = [t](int x, int y) { return int(x + (y - x) * t + 0.5); };
    return QColor(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()));
}

QPalette desktopPalette(const QPalette &platform, const QString &gtkTheme)
{
    // Qt's platform themes pass a dark desktop palette on where they know it; the GTK variable is
    // the one word of the desktop's that reaches every program, themes or not.
    const bool wantsDark = gtkTheme.endsWith(QLatin1String(":dark"), Qt::CaseInsensitive);
    if (!wantsDark || isDarkPalette(platform))
        return platform;
    // Starting from a copy keeps the platform's value for each role not set below.
    QPalette dark = platform;
    const QColor window(0x35, 0x37, 0x3c), base(0x26, 0x28, 0x2c), text(0xe8, 0xea, 0xed);
    const QColor highlight = platform.color(QPalette::Highlight);
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        // Disabled text moves 55% of the way to the window colour: red goes from 232 towards 53
        // and ends at 134.
        const QColor shown = disabled ? blendColours(text, window, 0.55) : text;
        dark.setColor(group, QPalette::Window, window);
        dark.setColor(group, QPalette::WindowText, shown);
        dark.setColor(group, QPalette::Base, base);
        dark.setColor(group, QPalette::AlternateBase, blendColours(base, window, 0.5));
        dark.setColor(group, QPalette::Text, shown);
        dark.setColor(group, QPalette::PlaceholderText, blendColours(text, base, 0.5));
        dark.setColor(group, QPalette::Button, window);
        dark.setColor(group, QPalette::ButtonText, shown);
        dark.setColor(group, QPalette::BrightText, Qt::white);
        dark.setColor(group, QPalette::ToolTipBase, base);
        dark.setColor(group, QPalette::ToolTipText, text);
        dark.setColor(group, QPalette::Light, window.lighter(150));
        dark.setColor(group, QPalette::Midlight, window.lighter(125));
        dark.setColor(group, QPalette::Mid, window.darker(120));
        dark.setColor(group, QPalette::Dark, window.darker(160));
        dark.setColor(group, QPalette::Shadow, Qt::black);
        dark.setColor(group, QPalette::Highlight, disabled ? window.lighter(130) : highlight);
        dark.setColor(group, QPalette::HighlightedText, Qt::white);
        dark.setColor(group, QPalette::Link, QColor(0x8a, 0xb4, 0xf8));
    }
    return dark;
}
