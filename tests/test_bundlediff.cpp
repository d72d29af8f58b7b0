// Comparing two bundles by content: which resources are the same, moved, re-made in place, removed
// or added, what changed in a re-made texture or model, and damaged resources that must not stop it.
#include "commands/bundlediff.h"
#include "container/bundlefile.h"
#include "fixtures.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace vrz;
using namespace fixtures;

namespace {

// One resource by a short name: t<seed> a 4 x 4 DXT1 texture, T<seed> the same picture at 8 x 8,
// x<seed> a DXT5 texture, a<seed> a material, m<seed> a model of <seed> meshes, d<seed> a material
// whose body does not inflate, o<seed> a material whose body lies outside the file.
Resource resourceNamed(const QString &name)
{
    const QChar kind = name.at(0);
    const int seed = name.mid(1).toInt();
    // The seed goes into both colours and the index bits, so textures of different seeds differ in
    // content: t1 gets colours 0x1001 and 1 with indices 0x55555555, t2 gets 0x2001 and 2 with
    // 0xAAAAAAAA. The seeds used here stay below 16, where 0x1000 * seed would wrap in 16 bits.
    const QByteArray unit = dxt1Block(quint16(0x1000 * seed + 1), quint16(seed), quint32(0x55555555u * seed));
    if (kind == QLatin1Char('t'))
        return textureResource(kDXT1, 4, 4, unit);
    // The one 4 x 4 block is repeated to fill the larger picture, so T1 and t1 differ in size but
    // not in what a block shows.
    if (kind == QLatin1Char('T'))
        return textureResource(kDXT1, 8, 8, unit);
    // A DXT5 block is 16 bytes, twice a DXT1 block: the first copy of the unit lands in the alpha
    // half and the second in the colour half.
    if (kind == QLatin1Char('x'))
        return textureResource(kDXT5, 4, 4, unit + unit);
    // A strip of four indices makes two triangles, so each mesh adds 4 vertices and 2 triangles:
    // m1 counts 1, 4 and 2, m3 counts 3, 12 and 6. The points of a mesh lie on one line, which
    // does not matter because triangles are counted by index, not by area.
    if (kind == QLatin1Char('m')) {
        std::vector<ModelMeshIn> meshes;
        for (int m = 0; m < seed; ++m) {
            ModelMeshIn mesh;
            for (int v = 0; v < 4; ++v)
                mesh.vertices.push_back({qint16(v * 100), qint16(m * 10), 0});
            mesh.strip = {0, 1, 2, 3};
            meshes.push_back(mesh);
        }
        return modelResource(meshes);
    }
    // The kinds a, d and o share this header and body, so a1 and d1 differ only in the bytes
    // stored for the body. The body length carries the seed too: 24 + 101 = 125 bytes for a1, 24 +
    // 102 = 126 for a2.
    Resource r;
    r.type = ResourceMaterial;
    r.header = QByteArray(24, char(seed));
    r.body = QByteArray(100 + seed, char(seed * 3));
    // These bytes take the place of the packed body while the declared size stays that of r.body.
    // A zlib stream must start with two bytes that form a multiple of 31; for d1 they are 0x0101 =
    // 257, which leaves 9, so inflating stops before the first output byte.
    if (kind == QLatin1Char('d'))
        r.storedBody = QByteArray(40, char(seed));
    // Nearly 2 GiB, far beyond the end of these small files, so the part cannot be read at all.
    if (kind == QLatin1Char('o'))
        r.bodyPartOffset = 0x7FFF0000u;
    return r;
}

// The position of a name in the list becomes the resource index the tests expect. The flag changes
// only how the parts are stored, never their unpacked content, so a bundle built both ways must
// compare as the same.
QByteArray bundleOf(const QStringList &names, bool anew)
{
    std::vector<Resource> list;
    for (const QString &n : names) {
        Resource r = resourceNamed(n);
        // Laid out anew: stored without compression and in the other order.
        r.uncompressed = anew;
        list.push_back(r);
    }
    BundleOptions options;
    options.reversePartOrder = anew;
    return buildBundle(list, options);
}

// Keeps the two bundles together with the folder holding their files. Members are destroyed in
// reverse order, so the bundles go first and the folder is removed after them.
struct Opened
{
    QTemporaryDir dir;
    BundleFile oldBundle, newBundle;
    bool open(const QByteArray &a, const QByteArray &b)
    {
        // Both entries must deduce to the same tuple type for the braced list to compile; the
        // pointers let one loop body fill either bundle.
        for (const auto &[name, bytes, bundle] :
             {std::tuple{"old.bndl", &a, &oldBundle}, std::tuple{"new.bndl", &b, &newBundle}}) {
            QFile f(dir.filePath(QString::fromLatin1(name)));
            if (!f.open(QIODevice::WriteOnly) || f.write(*bytes) != bytes->size())
                return false;
            // Closing flushes the buffered bytes, so the bundle opened by name on the next line
            // finds the whole file.
            f.close();
            if (!bundle->open(f.fileName()))
                return false;
        }
        return true;
    }
};

// "moved 1 2", "removed 3 -", "added - 0" in the diff's order; same rows are left out.
QStringList rows(const BundleDiff &diff)
{
    QStringList out;
    for (const ResourceDiff &d : diff.resources) {
        // Only a resource that is the same at the same index is dropped. One reported as the same
        // at two different indices would still be printed, and so fail a row that expects "moved".
        if (d.status == DiffStatus::Same && d.oldIndex == d.newIndex)
            continue;
        out << QStringLiteral("%1 %2 %3")
                   .arg(diffStatusName(d.status),
                        d.oldIndex < 0 ? QStringLiteral("-") : QString::number(d.oldIndex),
                        d.newIndex < 0 ? QStringLiteral("-") : QString::number(d.newIndex));
    }
    return out;
}

// Gives the 32 raw bytes of the digest, not hexadecimal text, which is the form the ContentId
// fields are compared in.
QByteArray sha(const QByteArray &b)
{
    return QCryptographicHash::hash(b, QCryptographicHash::Sha256);
}

} // namespace

// Qt Test runs the private slots in the order declared and calls matching() and changeWords() once
// for each row of the slot with the same name and _data. Each test builds its own bundles, so none
// depends on another having run.
class TestBundleDiff : public QObject
{
    Q_OBJECT
private slots:
    void matching_data();
    void matching();
    void everyIndexOnce();
    void changeWords_data();
    void changeWords();
    void identity();
    void damaged();
    void cancel();
    void folders();
};

void TestBundleDiff::matching_data()
{
    QTest::addColumn<QStringList>("oldNames");
    QTest::addColumn<QStringList>("newNames");
    QTest::addColumn<bool>("anew");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("summary");

    // Indices 0 to 4 hold texture, texture, material, model, texture; the index pairs in the rows
    // below refer to these places.
    const QStringList base{QStringLiteral("t1"), QStringLiteral("t2"), QStringLiteral("a3"), QStringLiteral("m1"),
                           QStringLiteral("t5")};
    QTest::newRow("identical") << base << base << false << QStringList() << "0 added, 0 changed, 0 removed, 0 moved, 5 same";
    QTest::newRow("laid out anew") << base << base << true << QStringList()
                                   << "0 added, 0 changed, 0 removed, 0 moved, 5 same";
    // One new resource in front shifts the rest: moved, never changed.
    QTest::newRow("inserted in front")
        << base << (QStringList{QStringLiteral("a9")} + base) << false
        << QStringList{"added - 0", "moved 0 1", "moved 1 2", "moved 2 3", "moved 3 4", "moved 4 5"}
        << "1 added, 0 changed, 0 removed, 5 moved, 0 same";
    // Indices 1 and 3 get new content of the same type between neighbours that did not change, so
    // each pairs with its own place.
    QTest::newRow("re-made in place")
        << base << QStringList{"t1", "t7", "a3", "m2", "t5"} << false << QStringList{"changed 1 1", "changed 3 3"}
        << "0 added, 2 changed, 0 removed, 0 moved, 3 same";
    // A re-made texture after an insertion pairs with its own place, not with the new resource.
    QTest::newRow("insert and re-make")
        << base << QStringList{"t1", "t2", "t8", "a3", "m1", "t6"} << true
        << QStringList{"added - 2", "moved 2 3", "moved 3 4", "changed 4 5"}
        << "1 added, 1 changed, 0 removed, 2 moved, 2 same";
    // The lost t2 is listed where it stood, before the material that takes over index 1. The new
    // a8 sits at index 4, where the old bundle had t5, but t5 is already matched at index 3 and is
    // of another type.
    QTest::newRow("removed and added")
        << base << QStringList{"t1", "a3", "m1", "t5", "a8"} << false
        << QStringList{"removed 1 -", "moved 2 1", "moved 3 2", "moved 4 3", "added - 4"}
        << "1 added, 0 changed, 1 removed, 3 moved, 1 same";
    // Both partners count as moved. Rows follow the new index, so the material now at 1 comes
    // before the texture now at 2.
    QTest::newRow("swapped") << base << QStringList{"t1", "a3", "t2", "m1", "t5"} << false
                             << QStringList{"moved 2 1", "moved 1 2"}
                             << "0 added, 0 changed, 0 removed, 2 moved, 3 same";
    // Another type in the same place is not a re-made resource.
    QTest::newRow("type differs") << QStringList{"t1", "a2"} << QStringList{"t1", "m1"} << false
                                  << QStringList{"removed 1 -", "added - 1"}
                                  << "1 added, 0 changed, 1 removed, 0 moved, 1 same";
    // Duplicates: the one at its own index stays, the other copy is the new one.
    QTest::newRow("duplicate content") << QStringList{"t1", "a2"} << QStringList{"t1", "a2", "t1"} << false
                                       << QStringList{"added - 2"} << "1 added, 0 changed, 0 removed, 0 moved, 2 same";
    // A bundle without resources must still build and open, since matching() checks both before it
    // compares anything.
    QTest::newRow("empty to some") << QStringList() << QStringList{"t1"} << false << QStringList{"added - 0"}
                                   << "1 added, 0 changed, 0 removed, 0 moved, 0 same";
    QTest::newRow("some to empty") << QStringList{"t1", "a1"} << QStringList() << false
                                   << QStringList{"removed 0 -", "removed 1 -"}
                                   << "0 added, 0 changed, 2 removed, 0 moved, 0 same";
}

void TestBundleDiff::matching()
{
    QFETCH(QStringList, oldNames);
    QFETCH(QStringList, newNames);
    QFETCH(bool, anew);
    QFETCH(QStringList, expected);
    QFETCH(QString, summary);
    Opened o;
    // Only the new side is ever laid out anew, so those rows compare packed parts with
    // uncompressed ones.
    QVERIFY(o.open(bundleOf(oldNames, false), bundleOf(newNames, anew)));
    BundleDiff diff;
    QString error;
    QVERIFY2(diffBundles(o.oldBundle, o.newBundle, &diff, {}, &error), qPrintable(error));
    QCOMPARE(rows(diff), expected);
    QCOMPARE(diff.counts.text(), summary);
}

void TestBundleDiff::everyIndexOnce()
{
    // A shuffle with changes, removals and additions: each index of each side is named once.
    const QStringList a{"t1", "t2", "a1", "a2", "m1", "t3", "x1", "a3", "t4", "m2"};
    // Six contents occur on both sides: t2, a1, a2, t3, a3 and m2. That leaves t1, m1, x1 and t4
    // against a9, T1, m3, t8, x2 and t9. How these pair up is not fixed here, only that no index
    // is lost or used twice.
    const QStringList b{"a9", "t2", "a2", "a1", "T1", "m3", "t3", "t8", "a3", "x2", "m2", "t9"};
    Opened o;
    QVERIFY(o.open(bundleOf(a, false), bundleOf(b, true)));
    BundleDiff diff;
    QVERIFY(diffBundles(o.oldBundle, o.newBundle, &diff));
    // One counter per index, starting at zero: after the loop a 0 would mean a resource was lost
    // and a 2 that it was reported twice.
    std::vector<int> oldSeen(size_t(a.size())), newSeen(size_t(b.size()));
    for (const ResourceDiff &d : diff.resources) {
        if (d.oldIndex >= 0)
            ++oldSeen[size_t(d.oldIndex)];
        if (d.newIndex >= 0)
            ++newSeen[size_t(d.newIndex)];
        // A changed entry carries both indices, so both lookups are valid, and a pair of unlike
        // types would be a wrong match.
        if (d.status == DiffStatus::Changed)
            QCOMPARE(o.oldBundle.resource(d.oldIndex).type, o.newBundle.resource(d.newIndex).type);
    }
    QCOMPARE(oldSeen, std::vector<int>(size_t(a.size()), 1));
    QCOMPARE(newSeen, std::vector<int>(size_t(b.size()), 1));
    // Listed in the new bundle's order.
    int last = -1;
    for (const ResourceDiff &d : diff.resources) {
        // Removed resources have no new index and are skipped; the rest must rise strictly.
        if (d.newIndex >= 0) {
            QVERIFY(d.newIndex > last);
            last = d.newIndex;
        }
    }
}

void TestBundleDiff::changeWords_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("changed");
    QTest::newRow("pixels") << "t1" << "t2" << "changed  file_0001 (texture): pixels only" << QStringList{"pixels"};
    // The block content is the same on both sides, and the line names the size alone, without a
    // word on pixels.
    QTest::newRow("size") << "t1" << "T1" << "changed  file_0001 (texture): size 4 x 4 -> 8 x 8"
                          << QStringList{"size"};
    QTest::newRow("format") << "t1" << "x1" << "changed  file_0001 (texture): format DXT1 -> DXT5"
                            << QStringList{"format"};
    QTest::newRow("model") << "m1" << "m3"
                           << "changed  file_0001 (model): meshes 1 -> 3, vertices 4 -> 12, triangles 2 -> 6"
                           << QStringList{"meshes", "vertices", "triangles"};
    QTest::newRow("material") << "a1" << "a2" << "changed  file_0001 (material): header and body parts, 125 -> 126 bytes"
                              << QStringList{"header", "body"};
    // The 101 in the message is the declared body size of d1, 100 + 1.
    QTest::newRow("damaged") << "a1" << "d1"
                             << "changed  file_0001 (material, damaged in new): new: body part does not inflate: "
                                "incorrect header check (after 0 of 101 bytes)"
                             << QStringList{"damaged"};
}

void TestBundleDiff::changeWords()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(QString, line);
    QFETCH(QStringList, changed);
    Opened o;
    // The unchanged a7 takes index 0, so the pair under test is file_0001 in both bundles.
    QVERIFY(o.open(bundleOf({"a7", before}, false), bundleOf({"a7", after}, false)));
    BundleDiff diff;
    QVERIFY(diffBundles(o.oldBundle, o.newBundle, &diff));
    // Unchanged resources are part of the result too; their line is empty, as the last check of
    // this test shows.
    QCOMPARE(diff.resources.size(), size_t(2));
    QCOMPARE(resourceDiffLine(diff.resources[1]), line);
    QCOMPARE(diff.resources[1].changed, changed);
    QCOMPARE(resourceDiffLine(diff.resources[0]), QString());
}

void TestBundleDiff::identity()
{
    // The hash of the unpacked parts, whatever the compression.
    Opened o;
    // The same texture is at index 0 packed and at index 1 uncompressed, so equal identities show
    // that neither place nor storage counts.
    QVERIFY(o.open(bundleOf({"t1", "a2"}, false), bundleOf({"a2", "t1"}, true)));
    const Resource t = resourceNamed(QStringLiteral("t1"));
    ContentId a, b;
    QVERIFY(contentIdentity(o.oldBundle, 0, &a));
    QVERIFY(contentIdentity(o.newBundle, 1, &b));
    QCOMPARE(a, b);
    QCOMPARE(a.type, quint32(ResourceTexture));
    QCOMPARE(a.header, sha(t.header));
    QCOMPARE(a.body, sha(t.body));
    QVERIFY(!a.damaged);
    QCOMPARE(a.text(), QString::fromLatin1(sha(t.header).toHex() + ':' + sha(t.body).toHex()));
    ContentId c;
    QVERIFY(contentIdentity(o.newBundle, 0, &c));
    QVERIFY(c != a);
    QString error;
    // Index 2 is one past the end. This is a failure with an error text, unlike a damaged part,
    // for which the call succeeds and gives its reason through the fourth argument.
    QVERIFY(!contentIdentity(o.newBundle, 2, &c, nullptr, &error));
    QVERIFY(error.contains(QStringLiteral("no such resource")));
}

void TestBundleDiff::damaged()
{
    // Stored alike, a damaged stream is the same and is not even unpacked; damaged on one side it is
    // changed and marked; outside the file it is marked without reading; none stops the diff.
    Opened o;
    // The five results are d1 the same at 0, a2 changed to d2 at 1, o3 the same at 2, o4 added at
    // 3, and t4 moved from 3 to 4.
    QVERIFY(o.open(bundleOf({"d1", "a2", "o3", "t4"}, false), bundleOf({"d1", "d2", "o3", "o4", "t4"}, false)));
    BundleDiff diff;
    QString error;
    QVERIFY2(diffBundles(o.oldBundle, o.newBundle, &diff, {}, &error), qPrintable(error));
    QCOMPARE(rows(diff), (QStringList{"changed 1 1", "added - 3", "moved 3 4"}));
    QVERIFY(!diff.resources[0].oldDamaged && !diff.resources[0].newDamaged);
    QVERIFY(!diff.resources[1].oldDamaged && diff.resources[1].newDamaged);
    // Marked on both sides although o3 gives no row above: being damaged does not by itself make a
    // resource changed.
    QVERIFY(diff.resources[2].oldDamaged && diff.resources[2].newDamaged);
    QVERIFY(diff.resources[3].newDamaged);
    QVERIFY2(diff.resources[3].damage.contains(QStringLiteral("outside the file")), qPrintable(diff.resources[3].damage));
    ContentId id;
    QString why;
    QVERIFY(contentIdentity(o.newBundle, 1, &id, &why));
    QVERIFY(id.damaged);
    // A body that does not inflate is identified by its stored bytes, here 40 times the value 2,
    // so two damaged resources can still be compared.
    QCOMPARE(id.body, sha(QByteArray(40, char(2))));
    QVERIFY(why.contains(QStringLiteral("does not inflate")));
}

void TestBundleDiff::cancel()
{
    Opened o;
    QVERIFY(o.open(bundleOf({"t1", "t2", "t3"}, false), bundleOf({"t1", "t2", "t3"}, true)));
    int calls = 0;
    DiffOptions options;
    options.progress = [&](quint64 done, quint64 total) {
        // On failure QVERIFY runs a plain return, which does not compile in a function returning
        // bool, so it sits in a lambda of its own that returns nothing.
        [&] { QVERIFY(done <= total); }();
        // The first call returns true and the second false, which asks to stop; the count of 2
        // checked below shows that no further call follows.
        return ++calls < 2;
    };
    BundleDiff diff;
    QString error;
    QVERIFY(!diffBundles(o.oldBundle, o.newBundle, &diff, options, &error));
    QCOMPARE(error, QStringLiteral("cancelled"));
    QCOMPARE(calls, 2);
}

void TestBundleDiff::folders()
{
    QTemporaryDir dir;
    // Creates the parent folders first, so a path may name a new subfolder. The file is closed,
    // and with that flushed, when f goes out of scope.
    const auto put = [&](const QString &path, const QByteArray &bytes) {
        QDir().mkpath(QFileInfo(dir.filePath(path)).path());
        QFile f(dir.filePath(path));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    put(QStringLiteral("old/world.bndl"), bundleOf({"t1", "t2"}, false));
    put(QStringLiteral("new/world.bndl"), bundleOf({"t1", "t3"}, false));
    // The upper-case suffix checks that file names are matched without regard to case; the new
    // copy is laid out anew and must still be the same.
    put(QStringLiteral("old/maps/same.BIN"), bundleOf({"a1"}, false));
    put(QStringLiteral("new/maps/same.BIN"), bundleOf({"a1"}, true));
    put(QStringLiteral("old/gone.bundle"), bundleOf({"a1", "a2"}, false));
    put(QStringLiteral("new/dlc.bndl"), bundleOf({"m1"}, false));
    put(QStringLiteral("new/broken.bndl"), QByteArray("not a bundle"));
    // A name without a bundle suffix is passed over: it is neither opened nor reported, so five
    // paths remain.
    put(QStringLiteral("new/readme.txt"), QByteArray("ignored"));
    QStringList seen;
    QString error;
    QVERIFY(diffFolders(dir.filePath(QStringLiteral("old")), dir.filePath(QStringLiteral("new")),
                        [&](const FolderBundleDiff &f) {
                            // A bundle that cannot be read puts its error where the status would
                            // be and shows zero counts, and the comparison goes on to the next
                            // path.
                            seen << QStringLiteral("%1 %2 %3").arg(f.path, f.ok ? diffStatusName(f.status) : f.error,
                                                                   f.diff.counts.text());
                            return true;
                        },
                        {}, &error));
    // Paths from both folders arrive as one sorted list, so broken.bndl, found only on the new
    // side, comes first.
    QCOMPARE(seen.size(), 5);
    QVERIFY2(seen[0].startsWith(QStringLiteral("broken.bndl ")
                                + dir.filePath(QStringLiteral("new/broken.bndl: the file has 12 bytes"))),
             qPrintable(seen[0]));
    QCOMPARE(seen.mid(1), (QStringList{"dlc.bndl added 1 added, 0 changed, 0 removed, 0 moved, 0 same",
                                       "gone.bundle removed 0 added, 0 changed, 2 removed, 0 moved, 0 same",
                                       "maps/same.BIN same 0 added, 0 changed, 0 removed, 0 moved, 1 same",
                                       "world.bndl changed 0 added, 1 changed, 0 removed, 0 moved, 1 same"}));
    // A folder that does not exist is an error, not an empty side on which everything was added.
    QVERIFY(!diffFolders(dir.filePath(QStringLiteral("nowhere")), dir.filePath(QStringLiteral("new")),
                         [](const FolderBundleDiff &) { return true; }, {}, &error));
}

// Runs the tests with a core application and no window system. The .moc file below is needed
// because the class with Q_OBJECT is defined in a source file, not a header.
QTEST_GUILESS_MAIN(TestBundleDiff)
#include "test_bundlediff.moc"
