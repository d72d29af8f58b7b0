// The window without the mouse: menu letters that nothing else takes, the inspector's controls in
// the Tab order with keys of their own, the filter field's way down to its rows, the Save / Discard /
// Cancel box's letters.
#include "demobundle.h"
#include "fakeprompts.h"
#include "fixtures.h"
#include "mainwindow.h"
#include "preview/previewpane.h"
#include "preview/textureinspector.h"
#include "preview/textureview.h"
#include "prompts.h"
#include "windowlist.h"

#include "content/texturelevels.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

using namespace vrz;
using fixtures::writeFile;

class TestKeyboard : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void menuLettersAreNotTaken_data();
    void menuLettersAreNotTaken();
    void inspectorTabOrderAndKeys();
    void downInFilterSelectsFirstMatch();
    void saveDiscardCancelLetters();

private:
    QTemporaryDir m_Dir;
    QString m_Demo;
};

void TestKeyboard::initTestCase()
{
    m_Demo = m_Dir.filePath(QStringLiteral("demo.bndl"));
    QVERIFY(writeFile(m_Demo, demo::bundle()));
}

void TestKeyboard::menuLettersAreNotTaken_data()
{
    QTest::addColumn<int>("row");
    QTest::newRow("texture shown") << int(demo::Sunset);
    QTest::newRow("model shown") << int(demo::Cube);
    QTest::newRow("material shown") << int(demo::Material);
}

void TestKeyboard::menuLettersAreNotTaken()
{
    QFETCH(int, row);
    FakePrompts prompts;
    MainWindow w(&prompts);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(w.openBundlePath(m_Demo));
    windowlist::selectRow(w, row);

    QSet<QKeySequence> menus;
    for (QAction *a : w.menuBar()->actions())
        menus.insert(QKeySequence::mnemonic(a->text()));
    QVERIFY(menus.contains(QKeySequence(Qt::ALT | Qt::Key_R)));
    // Alt and a letter goes to the menu only while no shown control has the same letter.
    QStringList taken;
    for (QWidget *widget : w.findChildren<QWidget *>()) {
        if (!widget->isVisible())
            continue;
        QString text;
        if (auto *button = qobject_cast<QAbstractButton *>(widget))
            text = button->text();
        else if (auto *label = qobject_cast<QLabel *>(widget); label && label->buddy())
            text = label->text();
        const QKeySequence letter = QKeySequence::mnemonic(text);
        if (!letter.isEmpty() && menus.contains(letter))
            taken << text;
    }
    QVERIFY2(taken.isEmpty(), qPrintable(taken.join(QStringLiteral(", "))));
}

void TestKeyboard::inspectorTabOrderAndKeys()
{
    FakePrompts prompts;
    MainWindow w(&prompts);
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QVERIFY(w.openBundlePath(m_Demo));
    windowlist::selectRow(w, demo::Checker);
    TextureInspector *inspector = w.findChild<PreviewPane *>()->inspector();
    QVERIFY(inspector->isVisible());

    // Every button of the inspector's bars is reached by Tab, in the order shown, before the picture.
    QList<QWidget *> buttons;
    for (const char *bar : {"inspectorTools", "inspectorZoom"})
        for (QToolButton *button : inspector->findChild<QToolBar *>(bar)->findChildren<QToolButton *>())
            if (button->defaultAction() && button->isVisible())
                buttons << button;
    QCOMPARE(buttons.size(), 5 + 1 + 4);
    QList<QWidget *> expected = buttons;
    expected.insert(6, inspector->findChild<QWidget *>(QStringLiteral("cmbMipLevel")));
    expected << inspector->view();
    QList<QWidget *> reached;
    for (QWidget *next = buttons.first(); reached.size() < expected.size(); next = next->nextInFocusChain()) {
        if ((next->focusPolicy() & Qt::TabFocus) && inspector->isAncestorOf(next))
            reached << next;
    }
    QCOMPARE(reached, expected);
    // Fit and 100 % are raised buttons, not text beside the readout.
    for (QWidget *button : buttons)
        if (static_cast<QToolButton *>(button)->defaultAction() == inspector->fitAction()
            || static_cast<QToolButton *>(button)->defaultAction() == inspector->actualSizeAction())
            QVERIFY(!static_cast<QToolButton *>(button)->autoRaise());

    // The channel keys, and T for the checkerboard, from the list where the user is.
    QListView *list = windowlist::view(w);
    list->setFocus();
    const struct
    {
        Qt::Key key;
        PixelChannel channel;
    } keys[] = {{Qt::Key_2, PixelChannel::Red},
                {Qt::Key_3, PixelChannel::Green},
                {Qt::Key_4, PixelChannel::Blue},
                {Qt::Key_5, PixelChannel::Alpha},
                {Qt::Key_1, PixelChannel::RGB}};
    for (const auto &k : keys) {
        QTest::keyClick(list, k.key);
        QCOMPARE(int(inspector->channel()), int(k.channel));
    }
    QVERIFY(inspector->alphaShown());
    QTest::keyClick(list, Qt::Key_T);
    QVERIFY(!inspector->alphaShown());
    // Typed into the filter field, the same keys are text.
    auto *filter = w.findChild<QLineEdit *>(QStringLiteral("filterEdit"));
    filter->setFocus();
    QTest::keyClick(filter, Qt::Key_2);
    QCOMPARE(filter->text(), QStringLiteral("2"));
    QCOMPARE(int(inspector->channel()), int(PixelChannel::RGB));
}

void TestKeyboard::downInFilterSelectsFirstMatch()
{
    FakePrompts prompts;
    MainWindow w(&prompts);
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QVERIFY(w.openBundlePath(m_Demo));
    auto *filter = w.findChild<QLineEdit *>(QStringLiteral("filterEdit"));
    filter->setFocus();
    QTest::keyClicks(filter, QStringLiteral("texture"));
    QCOMPARE(w.selectedResourceIndex(), -1);
    windowlist::selectRow(w, 2);
    filter->setFocus();
    // Down always takes the first row found, whatever was selected before, and the keyboard with it.
    QTest::keyClick(filter, Qt::Key_Down);
    QCOMPARE(w.selectedResourceIndices(), std::vector<int>({int(demo::Sunset)}));
    QVERIFY(windowlist::view(w)->hasFocus());
    QTest::keyClick(windowlist::view(w), Qt::Key_Down);
    QCOMPARE(w.selectedResourceIndices(), std::vector<int>({int(demo::Checker)}));

    // With no row found, Down stays in the field and selects nothing.
    filter->setFocus();
    filter->setText(QStringLiteral("no such row"));
    QTest::keyClick(filter, Qt::Key_Down);
    QVERIFY(filter->hasFocus());
    QCOMPARE(w.selectedResourceIndex(), -1);
}

void TestKeyboard::saveDiscardCancelLetters()
{
    const std::unique_ptr<QMessageBox> box =
        makeSaveDiscardCancelBox(nullptr, QStringLiteral("Question"), QStringLiteral("Save them?"));
    QSet<QKeySequence> letters;
    for (const QMessageBox::StandardButton which : {QMessageBox::Save, QMessageBox::Discard, QMessageBox::Cancel}) {
        const QKeySequence letter = QKeySequence::mnemonic(box->button(which)->text());
        QVERIFY2(!letter.isEmpty(), qPrintable(box->button(which)->text()));
        letters.insert(letter);
    }
    QCOMPARE(letters.size(), 3);
    QCOMPARE(box->text(), QStringLiteral("Save them?"));
    QCOMPARE(box->defaultButton(), box->button(QMessageBox::Save));
    QCOMPARE(box->escapeButton(), box->button(QMessageBox::Cancel));
}

QTEST_MAIN(TestKeyboard)
#include "test_keyboard.moc"
