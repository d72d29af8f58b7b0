// The window's document: which file it opened and whether the name still leads there, what it says
// to its observers when bundles come and go and edits are made and undone, edits made all or
// nothing, and the marks of damage and comparison that go with the bundle they were made for.
#include "container/bundlefile.h"
#include "document/bundledocument.h"
#include "edit/pendingchanges.h"
#include "fixtures.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUndoStack>
#include <QtTest>

#include <unistd.h>

using namespace vrz;
using namespace fixtures;

// How long a wait for the workers may take before the test counts as stuck: a bound for a hang,
// far beyond any machine's speed, never a measure of it.
constexpr int kStuck = 10 * 60 * 1000;

class TestDocument : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void pathStillNamesOpenFile_data();
    void pathStillNamesOpenFile();
    void signalsAndEdits();
    void marksGoWithTheirBundle();
    void manyDamagedKeepFewTexts();

private:
    QString bundleAt(const QString &name, int resources);
    QTemporaryDir m_Dir;
};

QString TestDocument::bundleAt(const QString &name, int resources)
{
    std::vector<Resource> rows;
    for (int i = 0; i < resources; ++i) {
        Resource r;
        r.type = 2;
        r.header = QByteArray(40 + i, char('a' + i));
        r.body = QByteArray(100, 'b');
        rows.push_back(r);
    }
    const QString path = m_Dir.filePath(name);
    writeFile(path, buildBundle(rows));
    return path;
}

void TestDocument::initTestCase()
{
    QVERIFY(m_Dir.isValid());
}

void TestDocument::pathStillNamesOpenFile_data()
{
    QTest::addColumn<int>("what");
    QTest::addColumn<QString>("why");
    QTest::newRow("left alone") << 0 << QString();
    QTest::newRow("another bundle renamed over it") << 1 << QStringLiteral("another file is in its place");
    QTest::newRow("written to in place") << 2 << QStringLiteral("it was changed: ");
    QTest::newRow("removed") << 3 << QStringLiteral("it is no longer there");
}

// What a save checks before it writes back under the bundle's name: the file opened, not whatever
// the name leads to now. The open file keeps reading as it was in every case.
void TestDocument::pathStillNamesOpenFile()
{
    QFETCH(int, what);
    QFETCH(QString, why);
    const QString path = bundleAt(QStringLiteral("still.bndl"), 3);
    BundleDocument document(m_Dir.path());
    QVERIFY(document.open(path));
    QVERIFY(document.identity().valid);
    QCOMPARE(document.identity(), fileIdentityOfPath(path));
    if (what == 1) {
        const QString other = bundleAt(QStringLiteral("other.bndl"), 3);
        QVERIFY(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()) == 0);
    } else if (what == 2) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        QVERIFY(file.write("more") == 4);
    } else if (what == 3) {
        QVERIFY(QFile::remove(path));
    }
    QString reason;
    QCOMPARE(document.pathStillNamesOpenFile(&reason), why.isEmpty());
    QVERIFY2(reason.startsWith(why), qPrintable(reason));
    QCOMPARE(document.bundle()->resourceCount(), 3);
    ByteVector header;
    QVERIFY(document.bundle()->inflatePart(2, ResourcePart::Header, header));
    QCOMPARE(int(header.size()), 42);
}

// Observers hear of each bundle before it goes and after the next came; the modified flag flips
// once each way however many edits; a set of edits with one that cannot be made makes none.
void TestDocument::signalsAndEdits()
{
    const QString path = bundleAt(QStringLiteral("edits.bndl"), 3);
    BundleDocument document(m_Dir.path());
    QSignalSpy before(&document, &BundleDocument::bundleAboutToChange);
    QSignalSpy after(&document, &BundleDocument::bundleChanged);
    QSignalSpy modified(&document, &BundleDocument::modificationChanged);
    QSignalSpy pending(&document, &BundleDocument::pendingChanged);

    QVERIFY(!document.open(m_Dir.filePath(QStringLiteral("missing.bndl"))));
    QVERIFY(document.bundle());
    QVERIFY(!document.openBundle());
    QCOMPARE(document.resourceCount(), 0);
    QVERIFY(document.open(path));
    QCOMPARE(before.count(), 2);
    QCOMPARE(after.count(), 2);
    QCOMPARE(document.resourceCount(), 3);

    QString error;
    QVERIFY(!document.addPendingEdits({{0, "h", "b", "first"}, {7, "h", "b", "nowhere"}}, "two", &error));
    QCOMPARE(error, QStringLiteral("file_0007 is not a resource of the open bundle"));
    QVERIFY(!document.isModified());
    QCOMPARE(document.undoStack()->count(), 0);

    QVERIFY(document.addPendingEdits({{0, QByteArray(10, 'h'), QByteArray(5, 'b'), "/tmp/a.png"},
                                      {2, QByteArray(1, 'h'), QByteArray(1, 'b'), "mod Blue 1.0"}},
                                     "Apply mod", &error));
    QCOMPARE(modified.count(), 1);
    QCOMPARE(modified.last().first().toBool(), true);
    QCOMPARE(pending.count(), 2);
    QVERIFY(document.isPending(0) && !document.isPending(1) && document.isPending(2));
    QCOMPARE(document.pendingOrigin(0), QStringLiteral("/tmp/a.png"));
    QCOMPARE(document.pendingOrigin(1), QString());
    QCOMPARE(document.pendingSize(0), quint64(15));
    QCOMPARE(document.pendingSize(1), quint64(141));
    QVERIFY(document.changes()->replace(1, "x", "y", "third"));
    QCOMPARE(modified.count(), 1);

    document.undoStack()->undo();
    document.undoStack()->undo();
    QCOMPARE(modified.count(), 2);
    QCOMPARE(modified.last().first().toBool(), false);
    document.undoStack()->redo();
    QCOMPARE(modified.count(), 3);

    // Another bundle: the edits of this one go, and observers hear of it while its rows still stand.
    QSignalSpy order(&document, &BundleDocument::pendingChanged);
    connect(&document, &BundleDocument::pendingChanged, this,
            [&](int) { QCOMPARE(before.count(), 2); });
    QVERIFY(document.open(path));
    QCOMPARE(order.count(), 2);
    QVERIFY(!document.isModified());
    QCOMPARE(modified.last().first().toBool(), false);
    QCOMPARE(document.undoStack()->count(), 0);
    document.close();
    QVERIFY(!document.bundle());
    QCOMPARE(after.count(), 4);
}

void TestDocument::marksGoWithTheirBundle()
{
    const QString path = bundleAt(QStringLiteral("marks.bndl"), 3);
    BundleDocument document(m_Dir.path());
    QVERIFY(document.open(path));
    QSignalSpy damage(&document, &BundleDocument::damageChanged);
    QSignalSpy compared(&document, &BundleDocument::comparisonChanged);
    QVERIFY(!document.isDamageKnown());
    document.setDamage({{1, {QStringLiteral("body part lies outside the file"), true}}});
    QCOMPARE(damage.count(), 1);
    QVERIFY(document.isDamageKnown());
    QCOMPARE(document.damagedCount(), 1);
    QVERIFY(!document.damage(0));
    QCOMPARE(document.damage(1)->reason, QStringLiteral("body part lies outside the file"));
    QCOMPARE(document.damagedIndices(), std::vector<int>({1}));

    QVERIFY(!document.compareMark(0));
    // Fewer marks than resources: the rest are the same as in the other bundle.
    document.setComparison(QStringLiteral("old.bndl"), {{DiffStatus::Moved, 4, QString()}},
                           {{5, 1, QStringLiteral("texture")}});
    QCOMPARE(compared.count(), 1);
    QCOMPARE(document.comparedWith(), QStringLiteral("old.bndl"));
    QCOMPARE(document.compareMark(0)->otherIndex, 4);
    QCOMPARE(int(document.compareMark(2)->status), int(DiffStatus::Same));
    QVERIFY(!document.compareMark(3));
    QCOMPARE(int(document.removedResources().size()), 1);

    QVERIFY(document.open(path));
    QVERIFY(!document.isDamageKnown());
    QCOMPARE(document.damagedCount(), 0);
    QVERIFY(!document.hasComparison());
    QVERIFY(!document.compareMark(0));
    QVERIFY(document.removedResources().empty());
}

// Every body of a large table outside the file: all are found damaged, the texts of only the first
// few thousand are kept, and the others' are worked out when asked, in the same words.
void TestDocument::manyDamagedKeepFewTexts()
{
    const int count = BundleDocument::kKeptReasons + 10;
    std::vector<Resource> rows(static_cast<size_t>(count));
    for (Resource &r : rows) {
        r.type = 2;
        r.header = QByteArray(8, 'h');
        r.body = QByteArray(16, 'b');
        r.uncompressed = true;
    }
    const QString path = m_Dir.filePath(QStringLiteral("many.bndl"));
    QVERIFY(writeFile(path, buildBundle(rows)));
    StoredPart firstBody;
    {
        BundleFile bundle;
        QVERIFY(bundle.open(path));
        QVERIFY(bundle.storedPart(0, ResourcePart::Body, &firstBody));
    }
    QVERIFY(QFile::resize(path, firstBody.offset));
    BundleDocument document(m_Dir.path());
    QSignalSpy checked(&document, &BundleDocument::damageChanged);
    QVERIFY(document.open(path));
    QVERIFY(checked.wait(kStuck));
    QCOMPARE(document.damagedCount(), count);
    const int late = count - 1;
    QVERIFY(document.damage(late)->reason.isEmpty());
    QVERIFY(document.damage(late)->unreadable);
    const QString early = document.damage(0)->reason;
    QVERIFY2(early.startsWith(QStringLiteral("body part lies outside the file")), qPrintable(early));
    QCOMPARE(document.damageReason(0), early);
    QVERIFY2(document.damageReason(late).startsWith(QStringLiteral("body part lies outside the file")),
             qPrintable(document.damageReason(late)));
    QCOMPARE(document.damageReason(late).count(QLatin1Char('\n')), early.count(QLatin1Char('\n')));
}

QTEST_MAIN(TestDocument)
#include "test_document.moc"
