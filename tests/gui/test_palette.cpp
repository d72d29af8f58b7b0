// The window in the desktop's colours: a dark palette where the desktop asks for one, and the
// comparison's row colours readable on either.
#include "commands/bundlediff.h"
#include "desktoppalette.h"
#include "fakeprompts.h"
#include "mainwindow.h"
#include "list/markedrow.h"

#include <QApplication>
#include <QtTest>

class TestPalette : public QObject
{
    Q_OBJECT

private slots:
    void followsTheDesktop_data();
    void followsTheDesktop();
    void comparisonRowsReadable_data();
    void comparisonRowsReadable();
    void damageBarReadable();
};

namespace {

QPalette lightPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(0xef, 0xef, 0xef));
    p.setColor(QPalette::WindowText, Qt::black);
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::Text, Qt::black);
    return p;
}

// Light text on its ground: what makes a row readable.
int contrast(const QColor &a, const QColor &b)
{
    return std::abs(a.lightness() - b.lightness());
}

} // namespace

void TestPalette::followsTheDesktop_data()
{
    QTest::addColumn<bool>("platformDark");
    QTest::addColumn<QString>("gtkTheme");
    QTest::addColumn<bool>("dark");
    QTest::newRow("light desktop") << false << "Adwaita" << false;
    QTest::newRow("no word from the desktop") << false << "" << false;
    QTest::newRow("dark desktop, light platform palette") << false << "Adwaita:dark" << true;
    QTest::newRow("dark desktop, dark platform palette kept") << true << "Adwaita:dark" << true;
}

void TestPalette::followsTheDesktop()
{
    QFETCH(bool, platformDark);
    QFETCH(QString, gtkTheme);
    QFETCH(bool, dark);
    QPalette platform = lightPalette();
    if (platformDark) {
        platform.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
        platform.setColor(QPalette::WindowText, Qt::white);
    }
    const QPalette chosen = desktopPalette(platform, gtkTheme);
    QCOMPARE(isDarkPalette(chosen), dark);
    if (platformDark || !dark) {
        QCOMPARE(chosen, platform);
        return;
    }
    // The dark palette made here: text readable on every ground, enabled or not.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Disabled}) {
        QVERIFY(contrast(chosen.color(group, QPalette::Text), chosen.color(group, QPalette::Base)) >= 60);
        QVERIFY(contrast(chosen.color(group, QPalette::ButtonText), chosen.color(group, QPalette::Button)) >= 60);
    }
}

void TestPalette::comparisonRowsReadable_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

void TestPalette::comparisonRowsReadable()
{
    QFETCH(bool, dark);
    const QPalette palette = dark ? desktopPalette(lightPalette(), QStringLiteral("Adwaita:dark")) : lightPalette();
    for (const vrz::DiffStatus status :
         {vrz::DiffStatus::Added, vrz::DiffStatus::Changed, vrz::DiffStatus::Moved, vrz::DiffStatus::Removed}) {
        const CompareShades shades = compareShades(int(status), palette);
        QVERIFY(shades.tint.isValid() && shades.word.isValid());
        // The row's own text on the tint, and the word beside it.
        QVERIFY2(contrast(palette.color(QPalette::Text), shades.tint) >= 100, qPrintable(shades.tint.name()));
        QVERIFY2(contrast(shades.word, shades.tint) >= 60, qPrintable(shades.word.name() + shades.tint.name()));
        // The tint is a tint: near the list's ground, not a second text colour.
        QVERIFY(contrast(shades.tint, palette.color(QPalette::Base)) < 70);
    }
}

// The damage bar on either desktop: its words readable on its amber.
void TestPalette::damageBarReadable()
{
    for (const bool dark : {false, true}) {
        QApplication::setPalette(dark ? desktopPalette(lightPalette(), QStringLiteral("Adwaita:dark")) : lightPalette());
        FakePrompts prompts;
        MainWindow w(&prompts);
        const QWidget *bar = w.findChild<QWidget *>(QStringLiteral("damageBar"));
        QVERIFY(bar);
        const QPalette p = bar->palette();
        QCOMPARE(isDarkPalette(p), dark);
        QVERIFY(contrast(p.color(QPalette::WindowText), p.color(QPalette::Window)) >= 100);
    }
    QApplication::setPalette(QPalette());
}

QTEST_MAIN(TestPalette)
#include "test_palette.moc"
