// The dialogs laid out for the font they are shown in: every text whole, nothing overlapping, and
// the form's geometry kept wherever it already fits.
#include "dlgbundleassembler.h"
#include "dlgfileinfo.h"
#include "fakeprompts.h"
#include "textfit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include <memory>

namespace {

QList<QWidget *> placedChildren(QWidget *parent)
{
    QList<QWidget *> children;
    for (QObject *o : parent->children()) {
        auto *w = qobject_cast<QWidget *>(o);
        if (w && !w->isWindow())
            children << w;
    }
    return children;
}

// Every widget with a text at least its size hint, and no two widgets of one parent overlapping,
// at every level under root.
void checkFits(QWidget *root)
{
    const QList<QWidget *> children = placedChildren(root);
    for (QWidget *w : children) {
        const QSize need = textFitSize(w);
        if (need.isValid()) {
            QVERIFY2(w->width() >= need.width() && w->height() >= need.height(),
                     qPrintable(QStringLiteral("%1 is %2x%3, needs %4x%5")
                                    .arg(w->objectName())
                                    .arg(w->width())
                                    .arg(w->height())
                                    .arg(need.width())
                                    .arg(need.height())));
            // A text widget pushed out of its parent would be cut off there.
            QVERIFY2(root->rect().contains(w->geometry()), qPrintable(w->objectName() + QStringLiteral(" sticks out")));
        }
        for (QWidget *other : children) {
            if (other != w && w->geometry().intersects(other->geometry())) {
                QFAIL(qPrintable(QStringLiteral("%1 overlaps %2").arg(w->objectName(), other->objectName())));
            }
        }
        // The inner parts of lists and scroll areas are theirs to place.
        if (qobject_cast<QGroupBox *>(w) || w->metaObject() == &QFrame::staticMetaObject)
            checkFits(w);
        if (QTest::currentTestFailed())
            return;
    }
}

struct AppFont
{
    QFont saved = QApplication::font();
    explicit AppFont(int points)
    {
        QFont f = saved;
        f.setPointSize(points);
        QApplication::setFont(f);
    }
    ~AppFont() { QApplication::setFont(saved); }
};

QLabel *label(QWidget *parent, const char *name, const QString &text, const QRect &geometry)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(QLatin1String(name));
    l->setGeometry(geometry);
    return l;
}

} // namespace

class TestTextFit : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void dialogs_data();
    void dialogs();
    void keepsWhatFits();
    void makesRoom();
};

void TestTextFit::cleanup()
{
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

void TestTextFit::dialogs_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<int>("points");
    for (const QString &dialog : {QStringLiteral("information"), QStringLiteral("assembler")}) {
        for (int points : {9, 10, 12})
            QTest::newRow(QStringLiteral("%1, %2 pt").arg(dialog).arg(points).toLatin1().constData())
                << dialog << points;
    }
}

void TestTextFit::dialogs()
{
    QFETCH(QString, dialog);
    QFETCH(int, points);
    AppFont font(points);
    FakePrompts prompts;
    std::unique_ptr<QDialog> dlg;
    if (dialog == QLatin1String("information"))
        dlg = std::make_unique<DlgFileInfo>();
    else
        dlg = std::make_unique<DlgBundleAssembler>(&prompts);
    dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
    checkFits(dlg.get());
    // Still of fixed size, at least the form's.
    QCOMPARE(dlg->minimumSize(), dlg->maximumSize());
    QCOMPARE(dlg->size(), dlg->minimumSize());
    const QSize form = dialog == QLatin1String("information") ? QSize(685, 259) : QSize(711, 547);
    QVERIFY(dlg->width() >= form.width() && dlg->height() >= form.height());
    QVERIFY(!dlg->grab().isNull());
}

// A form whose texts fit is left exactly as drawn.
void TestTextFit::keepsWhatFits()
{
    QDialog dlg;
    dlg.setFixedSize(400, 200);
    QLabel *name = label(&dlg, "name", QStringLiteral("Name:"), QRect(10, 10, 300, 40));
    auto *group = new QGroupBox(QStringLiteral("Box"), &dlg);
    group->setGeometry(10, 60, 380, 120);
    QLabel *inside = label(group, "inside", QStringLiteral("Inside"), QRect(10, 60, 300, 40));
    fitTextsToFont(&dlg);
    QCOMPARE(dlg.size(), QSize(400, 200));
    QCOMPARE(dlg.minimumSize(), QSize(400, 200));
    QCOMPARE(name->geometry(), QRect(10, 10, 300, 40));
    QCOMPARE(group->geometry(), QRect(10, 60, 380, 120));
    QCOMPARE(inside->geometry(), QRect(10, 60, 300, 40));
}

// A label too narrow for its text pushes the column to its right as one, the group box holding them
// keeps its margin, the fixed dialog grows by what that needs, and a strip across the dialog's whole
// width stretches along with its right-hand button.
void TestTextFit::makesRoom()
{
    QDialog dlg;
    dlg.setFixedSize(300, 160);
    auto *group = new QGroupBox(QStringLiteral("Sizes"), &dlg);
    group->setGeometry(10, 10, 280, 100);
    const QString longText = QStringLiteral("A label far longer than its form allows:");
    QLabel *tight = label(group, "tight", longText, QRect(10, 40, 20, 20));
    QLabel *roomy = label(group, "roomy", QStringLiteral("Short:"), QRect(10, 70, 100, 20));
    QLabel *valueA = label(group, "valueA", QStringLiteral("1"), QRect(120, 40, 150, 20));
    QLabel *valueB = label(group, "valueB", QStringLiteral("2"), QRect(120, 70, 150, 20));
    auto *strip = new QFrame(&dlg);
    strip->setGeometry(0, 120, 300, 40);
    auto *left = new QPushButton(QStringLiteral("Cancel"), strip);
    left->setGeometry(10, 5, 100, 30);
    auto *right = new QPushButton(QStringLiteral("OK"), strip);
    right->setGeometry(190, 5, 100, 30);

    fitTextsToFont(&dlg);

    const int need = tight->sizeHint().width();
    QVERIFY(need > 100);
    QCOMPARE(tight->width(), need);
    QCOMPARE(roomy->geometry(), QRect(10, 70, 100, 20));
    // The form's 90 pixels between label and value shrink to the largest gap kept.
    QCOMPARE(valueA->x(), 10 + need + 6);
    QCOMPARE(valueB->x(), valueA->x());
    QCOMPARE(valueA->y(), 40);
    QCOMPARE(valueB->width(), 150);
    const int groupWidth = valueA->x() + 150 + 10;
    QCOMPARE(group->width(), groupWidth);
    QCOMPARE(dlg.size(), QSize(10 + groupWidth + 10, 160));
    QCOMPARE(dlg.minimumSize(), dlg.maximumSize());
    QCOMPARE(strip->geometry(), QRect(0, 120, dlg.width(), 40));
    QCOMPARE(left->geometry(), QRect(10, 5, 100, 30));
    QCOMPARE(right->geometry(), QRect(dlg.width() - 110, 5, 100, 30));
    checkFits(&dlg);

    // Once everything fits, fitting again changes nothing.
    const QSize fitted = dlg.size();
    const QRect value = valueA->geometry();
    fitTextsToFont(&dlg);
    QCOMPARE(dlg.size(), fitted);
    QCOMPARE(valueA->geometry(), value);
}

QTEST_MAIN(TestTextFit)
#include "test_textfit.moc"
