// Mods: packages any unzip reads, refused whole when hostile; each change placed by content and
// neighbours in a game that moved on; applied all or nothing, stacked, in conflict, removed to the
// exact bytes, and applied again after a game update.
#include "container/bundlefile.h"
#include "container/bundlelock.h"
#include "mods/modinstall.h"
#include "mods/modpackage.h"
#include "fixtures.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

using namespace vrz;
using namespace fixtures;

namespace {

// Resource s<seed>: a 4 x 4 DXT1 texture of its own colours; S<seed>: what a patch re-made in its
// place (the same size, other colours).
Resource resourceNamed(const QString &name)
{
    const int seed = name.mid(1).toInt();
    const int salt = name.at(0) == QLatin1Char('S') ? 0x7777 : 0;
    return textureResource(kDXT1, 4, 4, dxt1Block(quint16(0x0101 * seed + 1 + salt), quint16(seed * 7 + salt), 0x1B2C3D4Eu));
}

QByteArray bundleOf(const QStringList &names, bool storedAnew = false)
{
    std::vector<Resource> list;
    for (const QString &n : names) {
        Resource r = resourceNamed(n);
        r.uncompressed = storedAnew;
        list.push_back(r);
    }
    return buildBundle(list);
}

QStringList game(const QString &names)
{
    return names.split(QLatin1Char(' '));
}

// A new texture body for resource s<seed>.
QByteArray newBody(int seed)
{
    return textureResource(kDXT1, 4, 4, dxt1Block(quint16(0xF800 + seed), 0x001F, 0)).body;
}

// ---- ZIP archives written from the format, for packages no honest writer makes --------------

struct ZipEntry
{
    QByteArray name;
    QByteArray data;
    quint32 mode = 0100644;
    bool deflate = true;
    std::optional<quint32> declaredSize; // instead of data.size()

    ZipEntry(QByteArray n, QByteArray d, quint32 m = 0100644, bool deflated = true, std::optional<quint32> declared = {})
        : name(std::move(n))
        , data(std::move(d))
        , mode(m)
        , deflate(deflated)
        , declaredSize(declared)
    {
    }
};

QByteArray rawDeflate(const QByteArray &data)
{
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(int(deflateBound(&z, uLong(data.size()))), '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.truncate(int(z.total_out));
    deflateEnd(&z);
    return out;
}

void put16(QByteArray &b, quint16 v)
{
    b.append(char(v & 0xFF)).append(char(v >> 8));
}
void put32(QByteArray &b, quint32 v)
{
    put16(b, quint16(v & 0xFFFF));
    put16(b, quint16(v >> 16));
}

QByteArray zipOf(const std::vector<ZipEntry> &entries)
{
    QByteArray file;
    QByteArray directory;
    for (const ZipEntry &e : entries) {
        const QByteArray stored = e.deflate ? rawDeflate(e.data) : e.data;
        const quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef *>(e.data.constData()), uInt(e.data.size())));
        const quint32 size = e.declaredSize.value_or(quint32(e.data.size()));
        const quint32 offset = quint32(file.size());
        QByteArray common;
        put16(common, 20);
        put16(common, 0);
        put16(common, e.deflate ? 8 : 0);
        put32(common, 0x00210000); // 1980-01-01
        put32(common, crc);
        put32(common, quint32(stored.size()));
        put32(common, size);
        put16(common, quint16(e.name.size()));
        put16(common, 0);
        put32(file, 0x04034b50);
        file += common + e.name + stored;
        put32(directory, 0x02014b50);
        put16(directory, 0x0314); // made on Unix, so the mode counts
        directory += common;
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put32(directory, e.mode << 16);
        put32(directory, offset);
        directory += e.name;
    }
    const quint32 at = quint32(file.size());
    file += directory;
    put32(file, 0x06054b50);
    put16(file, 0);
    put16(file, 0);
    put16(file, quint16(entries.size()));
    put16(file, quint16(entries.size()));
    put32(file, quint32(directory.size()));
    put32(file, at);
    put16(file, 0);
    return file;
}

QByteArray sha(const QByteArray &b)
{
    return QCryptographicHash::hash(b, QCryptographicHash::Sha256);
}

// Every file under dir with its bytes' hash: what "nothing written" compares.
QMap<QString, QByteArray> snapshot(const QString &dir)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(dir, QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(path, QFileInfo(path).isDir() ? QByteArray("folder") : sha(readAll(path)));
    }
    return files;
}

quint64 inodeOf(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? quint64(st.st_ino) : 0;
}

} // namespace

class TestMods : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void packageRoundTrip();
    void hostilePackages_data();
    void hostilePackages();
    void placement_data();
    void placement();
    void wholeOrPartial();
    void stackConflictRemove();
    void bundleThroughLink();
    void gameUpdate();
    void nothingFits();
    void createFromFolders();
    void killedRuns_data();
    void killedRuns();

private:
    QString path(const QString &name) const { return m_Dir->filePath(name); }
    // A mod made from the bundle of names, changing the resources of changed to new bodies.
    QString makeMod(const QString &name, const QString &bundle, const QStringList &names, const QList<int> &changed,
                    int seedOffset = 0);
    ModApplyReport apply(const QStringList &mods, const QString &target, const ModApplyOptions &options,
                         bool expectOk = true);

    std::unique_ptr<QTemporaryDir> m_Dir;
};

void TestMods::init()
{
    m_Dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_Dir->isValid());
}

QString TestMods::makeMod(const QString &name, const QString &bundle, const QStringList &names,
                          const QList<int> &changed, int seedOffset)
{
    const QString original = path(QStringLiteral("src-") + name + QStringLiteral(".bndl"));
    writeFile(original, bundleOf(names));
    BundleFile source;
    if (!source.open(original))
        return QString();
    const QString out = path(name + QStringLiteral(".vrzmod"));
    ModWriter writer(out);
    ModInfo info;
    info.name = name;
    info.version = QStringLiteral("1.0");
    QString error;
    if (!writer.open(&error))
        return QString();
    for (const int i : changed) {
        ModChange change;
        ByteVector header;
        source.inflatePart(i, ResourcePart::Header, header);
        if (!modChangeFor(source, bundle, i, toBytes(header), newBody(i + seedOffset), false, writer, &change, &error)) {
            qWarning() << error;
            return QString();
        }
        info.changes.push_back(change);
    }
    return writer.finish(info, &error) ? out : QString();
}

ModApplyReport TestMods::apply(const QStringList &mods, const QString &target, const ModApplyOptions &options,
                               bool expectOk)
{
    ModApplyReport report;
    QString error;
    const bool ok = applyMods(mods, target, options, &report, &error);
    if (ok != expectOk)
        qWarning() << "apply:" << error;
    return report;
}

void TestMods::packageRoundTrip()
{
    const QString mod = makeMod(QStringLiteral("Red"), QStringLiteral("data/world.bndl"), game("s0 s1 s2 s3"), {1, 2});
    QVERIFY(!mod.isEmpty());
    ModPackage package;
    QString error;
    QVERIFY2(readModPackage(mod, &package, &error), qPrintable(error));
    QCOMPARE(package.info.name, QStringLiteral("Red"));
    QCOMPARE(int(package.info.changes.size()), 2);
    const ModChange &c = package.info.changes[0];
    QCOMPARE(c.bundle, QStringLiteral("data/world.bndl"));
    QCOMPARE(c.index, 1);
    QCOMPARE(c.type, quint32(ResourceTexture));
    QCOMPARE(c.replacement.body.sha256, sha(newBody(1)));
    // Neighbours as patch keeps context: up to two on each side, the nearest last before and first after.
    QCOMPARE(int(c.before.size()), 1);
    QCOMPARE(int(c.after.size()), 2);
    // Both changes keep the same 32-byte header: one part for it in the package, not two.
    if (QStandardPaths::findExecutable(QStringLiteral("unzip")).isEmpty())
        QSKIP("unzip is not installed");
    const QStringList entries = [&] {
        QProcess unzip;
        unzip.start(QStringLiteral("unzip"), {QStringLiteral("-Z1"), mod});
        unzip.waitForFinished();
        return QString::fromUtf8(unzip.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }();
    QCOMPARE(entries.size(), 4); // one header, two bodies, mod.json
    QCOMPARE(QProcess::execute(QStringLiteral("unzip"), {QStringLiteral("-tqq"), mod}), 0);
}

void TestMods::hostilePackages_data()
{
    QTest::addColumn<QByteArray>("zip");
    QTest::addColumn<QString>("reason");

    // A well-formed mod of one change whose parts are given here, for the rows to spoil.
    const QByteArray header = textureHeader(kDXT1, 4, 4, 1);
    const QByteArray body = newBody(1);
    ModChange c;
    c.bundle = QStringLiteral("world.bndl");
    c.index = 1;
    c.type = ResourceTexture;
    c.base.type = ResourceTexture;
    c.base.header = {sha(header), quint32(header.size())};
    c.base.body = {sha(QByteArray("x")), 8};
    c.replacement.type = ResourceTexture;
    c.replacement.header = {sha(header), quint32(header.size())};
    c.replacement.body = {sha(body), quint32(body.size())};
    ModInfo info;
    info.name = QStringLiteral("Bad");
    info.changes = {c};
    const QByteArray json = modJson(info);
    const QByteArray headerName = modPartEntryName(sha(header)).toLatin1();
    const QByteArray bodyName = modPartEntryName(sha(body)).toLatin1();
    const std::vector<ZipEntry> good{{"mod.json", json}, {headerName, header}, {bodyName, body}};
    const auto with = [&](const ZipEntry &extra) {
        std::vector<ZipEntry> e = good;
        e.push_back(extra);
        return zipOf(e);
    };
    const auto replacing = [&](int at, const ZipEntry &entry) {
        std::vector<ZipEntry> e = good;
        e[size_t(at)] = entry;
        return zipOf(e);
    };
    QByteArray otherBundle = json;
    otherBundle.replace("\"world.bndl\"", "\"../world.bndl\"");
    QByteArray noIndex = json;
    noIndex.replace("\"index\"", "\"place\"");
    QByteArray format2 = json;
    format2.replace("\"format\": 1", "\"format\": 2");
    ModInfo huge = info;
    huge.changes[0].replacement.body.size = kModPartLimit;

    QTest::newRow("well formed") << zipOf(good) << QString();
    QTest::newRow("parent folder") << with({"../x", "x"}) << QStringLiteral("leads out of the package");
    QTest::newRow("absolute path") << with({"/tmp/x", "x"}) << QStringLiteral("absolute path");
    QTest::newRow("symbolic link") << with({"parts/link", "/etc/passwd", 0120777, false})
                                   << QStringLiteral("is a link");
    QTest::newRow("duplicate names") << with({"mod.json", json}) << QStringLiteral("is in it twice");
    QTest::newRow("bytes do not match the name")
        << replacing(2, {bodyName, newBody(2)}) << QStringLiteral("do not match its name");
    QTest::newRow("part missing") << zipOf({good[0], good[1]}) << QStringLiteral("is not in it");
    QTest::newRow("declared size differs")
        << replacing(2, {bodyName, body + "more", 0100644, true, quint32(body.size())})
        << QStringLiteral("declare");
    QTest::newRow("part larger than a bundle part holds")
        << replacing(2, {bodyName, body, 0100644, true, kModPartLimit + 1}) << QStringLiteral("a bundle part can hold");
    QTest::newRow("ratio bomb") << zipOf({{"mod.json", modJson(huge)}, good[1], {bodyName, body, 0100644, true, kModPartLimit}})
                                << QStringLiteral("ratio bomb");
    QTest::newRow("not JSON") << replacing(0, {"mod.json", "{\"format\": 1,"}) << QStringLiteral("not valid JSON");
    QTest::newRow("field missing") << replacing(0, {"mod.json", noIndex}) << QStringLiteral("index is missing");
    QTest::newRow("bundle outside the game") << replacing(0, {"mod.json", otherBundle})
                                             << QStringLiteral("leads outside the folder");
    QTest::newRow("newer format") << replacing(0, {"mod.json", format2}) << QStringLiteral("format 2");
    QTest::newRow("no mod.json") << zipOf({good[1], good[2]}) << QStringLiteral("not a mod");
    QTest::newRow("not a ZIP") << QByteArray("PK\x03\x04 nothing else") << QStringLiteral("refused");
}

void TestMods::hostilePackages()
{
    QFETCH(QByteArray, zip);
    QFETCH(QString, reason);
    const QString mod = path(QStringLiteral("bad.vrzmod"));
    QVERIFY(writeFile(mod, zip));
    const QString gameDir = path(QStringLiteral("game"));
    QVERIFY(QDir().mkpath(gameDir));
    QVERIFY(writeFile(gameDir + QStringLiteral("/world.bndl"), bundleOf(game("s0 s1 s2"))));

    ModPackage package;
    QString error;
    const bool read = readModPackage(mod, &package, &error);
    if (reason.isEmpty()) {
        QVERIFY2(read, qPrintable(error));
        return;
    }
    QVERIFY(!read);
    QVERIFY2(error.contains(reason), qPrintable(error));

    // Refused the same way by apply, and nothing anywhere in the folders around is written.
    const QMap<QString, QByteArray> before = snapshot(m_Dir->path());
    ModApplyReport report;
    QVERIFY(!applyMods({mod}, gameDir, {}, &report, &error));
    QVERIFY2(error.contains(reason), qPrintable(error));
    QCOMPARE(snapshot(m_Dir->path()), before);
}

void TestMods::placement_data()
{
    QTest::addColumn<QStringList>("game");
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("target");

    // The mod is made on s0 ... s5 and changes resource 2.
    QTest::newRow("as made") << game("s0 s1 s2 s3 s4 s5") << QStringLiteral("ok") << 2;
    QTest::newRow("stored anew") << QStringList{QStringLiteral("anew")} << QStringLiteral("ok") << 2;
    QTest::newRow("two resources inserted before") << game("s8 s9 s0 s1 s2 s3 s4 s5") << QStringLiteral("moved") << 4;
    QTest::newRow("the resource re-made") << game("s0 s1 S2 s3 s4 s5") << QStringLiteral("base changed") << 2;
    QTest::newRow("re-made and moved") << game("s7 s0 s1 S2 s3 s4 s5") << QStringLiteral("base changed") << 3;
    QTest::newRow("neighbours gone too") << game("s7 S1 S2 S3 s8") << QStringLiteral("missing") << -1;
    QTest::newRow("the game holds the new content") << QStringList{QStringLiteral("applied")}
                                                    << QStringLiteral("already applied") << 2;
}

void TestMods::placement()
{
    QFETCH(QStringList, game);
    QFETCH(QString, status);
    QFETCH(int, target);
    const QStringList made = ::game(QStringLiteral("s0 s1 s2 s3 s4 s5"));
    const QString mod = makeMod(QStringLiteral("One"), QStringLiteral("world.bndl"), made, {2});
    QVERIFY(!mod.isEmpty());
    const QString bundle = path(QStringLiteral("world.bndl"));
    if (game == QStringList{QStringLiteral("anew")}) {
        QVERIFY(writeFile(bundle, bundleOf(made, true)));
    } else if (game == QStringList{QStringLiteral("applied")}) {
        std::vector<Resource> list;
        for (const QString &n : made)
            list.push_back(resourceNamed(n));
        list[2].body = newBody(2);
        QVERIFY(writeFile(bundle, buildBundle(list)));
    } else {
        QVERIFY(writeFile(bundle, bundleOf(game)));
    }
    ModApplyOptions dry;
    dry.dryRun = true;
    const ModApplyReport report = apply({mod}, bundle, dry);
    QCOMPARE(int(report.changes.size()), 1);
    QCOMPARE(changeStatusName(report.changes[0].status), status);
    QCOMPARE(report.changes[0].target, target);
    QVERIFY(!QFileInfo::exists(path(kModRecordsFolder)));
}

void TestMods::wholeOrPartial()
{
    // The game re-made resource 4 since the mod was made: the mod's other changes fit.
    const QString mod = makeMod(QStringLiteral("Three"), QStringLiteral("world.bndl"), game("s0 s1 s2 s3 s4 s5"),
                                {1, 2, 4});
    const QString dir = path(QStringLiteral("game"));
    QVERIFY(QDir().mkpath(dir));
    const QString bundle = dir + QStringLiteral("/world.bndl");
    QVERIFY(writeFile(bundle, bundleOf(game("s9 s0 s1 s2 s3 S4 s5"))));
    const QByteArray pristine = readAll(bundle);

    // Refused, it leaves the game folder as it was: no records folder, no lock file.
    const QMap<QString, QByteArray> untouched = snapshot(dir);
    ModApplyReport whole = apply({mod}, dir, {});
    QVERIFY(whole.refused);
    QCOMPARE(whole.applied, 0);
    QCOMPARE(readAll(bundle), pristine);
    QCOMPARE(snapshot(dir), untouched);
    {
        // The lock is still there for as long as a run works: one that finds it held waits or,
        // told not to, gives up having written nothing.
        BundleLock other;
        QVERIFY(other.lock(dir + QStringLiteral("/.vrzmods"), BundleLock::Mode::Exclusive, {}));
        ModApplyOptions impatient;
        impatient.partial = true;
        impatient.waiting.wait = [](const QString &) { return false; };
        ModApplyReport report;
        QString error;
        QVERIFY(!applyMods({mod}, dir, impatient, &report, &error));
        QVERIFY2(error.contains(QStringLiteral("another run is working on .vrzmods")), qPrintable(error));
        QCOMPARE(readAll(bundle), pristine);
    }
    QCOMPARE(snapshot(dir), untouched);

    ModApplyOptions partial;
    partial.partial = true;
    const ModApplyReport some = apply({mod}, dir, partial);
    QVERIFY(!some.refused);
    QCOMPARE(some.applied, 2);
    QCOMPARE(changeStatusName(some.changes[0].status), QStringLiteral("moved"));
    QCOMPARE(changeStatusName(some.changes[2].status), QStringLiteral("base changed"));
    BundleFile b;
    QVERIFY(b.open(bundle));
    ByteVector bytes;
    QVERIFY(b.inflatePart(2, ResourcePart::Body, bytes));
    QCOMPARE(toBytes(bytes), newBody(1));
    QVERIFY(b.inflatePart(5, ResourcePart::Body, bytes));
    QCOMPARE(toBytes(bytes), resourceNamed(QStringLiteral("S4")).body);
    InstalledMods mods;
    QVERIFY(listMods(dir, &mods));
    QCOMPARE(int(mods.mods.size()), 1);
    QCOMPARE(mods.mods[0].changes, 2);
    QCOMPARE(mods.mods[0].notApplied, 1);
}

void TestMods::stackConflictRemove()
{
    const QStringList names = game("s0 s1 s2 s3 s4 s5");
    const QString a = makeMod(QStringLiteral("A"), QStringLiteral("world.bndl"), names, {1, 3});
    const QString b = makeMod(QStringLiteral("B"), QStringLiteral("world.bndl"), names, {3, 5}, 10);
    const QString dir = path(QStringLiteral("game"));
    QVERIFY(QDir().mkpath(dir));
    const QString bundle = dir + QStringLiteral("/world.bndl");
    QVERIFY(writeFile(bundle, bundleOf(names)));
    const QByteArray pristine = readAll(bundle);
    const quint64 pristineInode = inodeOf(bundle);

    QCOMPARE(apply({a}, dir, {}).applied, 2);
    const QByteArray withA = readAll(bundle);
    // The original is kept by a second name, not a copy: the very file the game had.
    QCOMPARE(inodeOf(dir + QStringLiteral("/.vrzmods/originals/world.bndl")), pristineInode);

    // B changes resource 3 too: refused, naming A, unless the later mod may win. Given the bundle
    // alone, the game folder that keeps its records is found above it.
    const ModApplyReport refused = apply({b}, bundle, {});
    QVERIFY(refused.refused);
    QCOMPARE(changeStatusName(refused.changes[0].status), QStringLiteral("conflict"));
    QCOMPARE(refused.changes[0].conflictWith, QStringLiteral("A"));
    QCOMPARE(readAll(bundle), withA);
    ModApplyOptions override;
    override.override = true;
    QCOMPARE(apply({b}, dir, override).applied, 2);
    const auto bodyAt = [&bundle](int i) {
        BundleFile f;
        ByteVector v;
        return f.open(bundle) && f.inflatePart(i, ResourcePart::Body, v) ? toBytes(v) : QByteArray();
    };
    QCOMPARE(bodyAt(1), newBody(1));
    QCOMPARE(bodyAt(3), newBody(13));
    QCOMPARE(bodyAt(5), newBody(15));

    // Removing A keeps B's changes, the one it won included; removing B then gives the game's bytes.
    ModRemoveReport removed;
    QString error;
    QVERIFY2(removeMod(QStringLiteral("A"), dir, &removed, &error), qPrintable(error));
    QCOMPARE(removed.rebuilt, QStringList{QStringLiteral("world.bndl")});
    QCOMPARE(bodyAt(1), resourceNamed(QStringLiteral("s1")).body);
    QCOMPARE(bodyAt(3), newBody(13));
    QVERIFY2(removeMod(QStringLiteral("B"), dir, &removed, &error), qPrintable(error));
    QCOMPARE(readAll(bundle), pristine);
    QVERIFY(!removeMod(QStringLiteral("B"), dir, &removed, &error));
    QVERIFY(error.contains(QStringLiteral("no mod named")));
    // A game that never had mods gets no records folder from a remove or a reapply.
    const QString clean = path(QStringLiteral("clean"));
    QVERIFY(QDir().mkpath(clean));
    ModApplyReport none;
    QVERIFY(!removeMod(QStringLiteral("A"), clean, &removed, &error));
    QVERIFY(!reapplyMods(clean, {}, &none, &error));
    QVERIFY2(error.contains(QStringLiteral("no mods are installed")), qPrintable(error));
    QVERIFY(QDir(clean).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());

    // The other order: A then B winning, B removed: exactly the bytes A alone gave.
    QCOMPARE(apply({a}, dir, {}).applied, 2);
    QCOMPARE(readAll(bundle), withA);
    QCOMPARE(apply({b}, dir, override).applied, 2);
    QVERIFY2(removeMod(QStringLiteral("B"), dir, &removed, &error), qPrintable(error));
    QCOMPARE(readAll(bundle), withA);
}

void TestMods::bundleThroughLink()
{
    // The game's world.bndl is a link to its file elsewhere in the folder: the kept original is that
    // file, which the replace leaves alone, and removal gives its bytes back with the link kept.
    const QStringList names = game("s0 s1 s2 s3");
    const QString a = makeMod(QStringLiteral("A"), QStringLiteral("world.bndl"), names, {2});
    const QString dir = path(QStringLiteral("game"));
    QVERIFY(QDir().mkpath(dir + QStringLiteral("/real")));
    const QString file = dir + QStringLiteral("/real/world.bndl");
    QVERIFY(writeFile(file, bundleOf(names)));
    const QByteArray pristine = readAll(file);
    QVERIFY(QFile::link(QStringLiteral("real/world.bndl"), dir + QStringLiteral("/world.bndl")));
    QCOMPARE(apply({a}, dir, {}).applied, 1);
    QVERIFY(QFileInfo(dir + QStringLiteral("/world.bndl")).isSymLink());
    QVERIFY(readAll(file) != pristine);
    QCOMPARE(readAll(dir + QStringLiteral("/.vrzmods/originals/world.bndl")), pristine);
    ModRemoveReport removed;
    QString error;
    QVERIFY2(removeMod(QStringLiteral("A"), dir, &removed, &error), qPrintable(error));
    QVERIFY(QFileInfo(dir + QStringLiteral("/world.bndl")).isSymLink());
    QCOMPARE(readAll(file), pristine);
}

void TestMods::gameUpdate()
{
    const QStringList names = game("s0 s1 s2 s3 s4 s5");
    const QString a = makeMod(QStringLiteral("A"), QStringLiteral("world.bndl"), names, {1, 4});
    const QString dir = path(QStringLiteral("game"));
    QVERIFY(QDir().mkpath(dir));
    const QString bundle = dir + QStringLiteral("/world.bndl");
    QVERIFY(writeFile(bundle, bundleOf(names)));
    QCOMPARE(apply({a}, dir, {}).applied, 2);

    // The patch writes a new world.bndl with a resource put in front and s4 re-made.
    const QByteArray patched = bundleOf(game("s9 s0 s1 s2 s3 S4 s5"));
    QVERIFY(writeFile(bundle + QStringLiteral(".new"), patched));
    QVERIFY(QFile::remove(bundle) && QFile::rename(bundle + QStringLiteral(".new"), bundle));
    InstalledMods mods;
    QVERIFY(listMods(dir, &mods));
    QCOMPARE(mods.updated, QStringList{QStringLiteral("world.bndl")});
    QCOMPARE(mods.mods[0].updated, QStringList{QStringLiteral("world.bndl")});
    ModRemoveReport removed;
    QString error;
    QVERIFY(!removeMod(QStringLiteral("A"), dir, &removed, &error));
    QVERIFY2(error.contains(QStringLiteral("reapply")), qPrintable(error));

    ModApplyReport report;
    QVERIFY2(reapplyMods(dir, {}, &report, &error), qPrintable(error));
    QVERIFY(report.refused); // the re-made s4 does not take the mod's change without --partial
    QCOMPARE(readAll(bundle), patched);
    ModApplyOptions partial;
    partial.partial = true;
    QVERIFY2(reapplyMods(dir, partial, &report, &error), qPrintable(error));
    QCOMPARE(report.applied, 1);
    QCOMPARE(changeStatusName(report.changes[0].status), QStringLiteral("moved"));
    QCOMPARE(report.changes[0].target, 2);
    QCOMPARE(changeStatusName(report.changes[1].status), QStringLiteral("base changed"));
    QVERIFY(listMods(dir, &mods));
    QVERIFY(mods.updated.isEmpty());
    // Removed now, the bundle is the patched game's own again.
    QVERIFY2(removeMod(QStringLiteral("A"), dir, &removed, &error), qPrintable(error));
    QCOMPARE(readAll(bundle), patched);
}

void TestMods::nothingFits()
{
    const QStringList names = game("s0 s1 s2 s3 s4 s5");
    const QString a = makeMod(QStringLiteral("A"), QStringLiteral("world.bndl"), names, {4});
    const QString dir = path(QStringLiteral("game"));
    QVERIFY(QDir().mkpath(dir + QStringLiteral("/data")));
    // The game keeps the bundle in a subfolder: the mod's change names the bundle it lacks.
    const QString elsewhere = dir + QStringLiteral("/data/world.bndl");
    QVERIFY(writeFile(elsewhere, bundleOf(names)));
    ModApplyReport report = apply({a}, dir, {});
    QVERIFY(report.refused);
    QVERIFY2(plannedChangeText(report.changes[0]).startsWith(QStringLiteral("missing: the game has no bundle world.bndl")),
             qPrintable(plannedChangeText(report.changes[0])));
    QVERIFY(QFile::rename(elsewhere, dir + QStringLiteral("/world.bndl")));

    // A patch re-made the only resource the mod changes: applied again with --partial, nothing is
    // written, but the patched bundle becomes the new original, so the records no longer call it
    // changed and the mod can be removed.
    const QString bundle = dir + QStringLiteral("/world.bndl");
    QCOMPARE(apply({a}, dir, {}).applied, 1);
    const QByteArray patched = bundleOf(game("s9 s0 s1 s2 s3 S4 s5"));
    QVERIFY(writeFile(bundle + QStringLiteral(".new"), patched));
    QVERIFY(QFile::remove(bundle) && QFile::rename(bundle + QStringLiteral(".new"), bundle));
    ModApplyOptions partial;
    partial.partial = true;
    QString error;
    QVERIFY2(reapplyMods(dir, partial, &report, &error), qPrintable(error));
    QCOMPARE(report.applied, 0);
    QCOMPARE(readAll(bundle), patched);
    InstalledMods mods;
    QVERIFY(listMods(dir, &mods));
    QVERIFY(mods.updated.isEmpty());
    QCOMPARE(mods.mods[0].changes, 0);
    ModRemoveReport removed;
    QVERIFY2(removeMod(QStringLiteral("A"), dir, &removed, &error), qPrintable(error));
    QCOMPARE(readAll(bundle), patched);
}

void TestMods::createFromFolders()
{
    // Two game folders: the modder changed one resource in a bundle of a subfolder.
    const QStringList names = game("s0 s1 s2 s3");
    for (const QString &side : {QStringLiteral("orig"), QStringLiteral("edit")}) {
        QVERIFY(QDir().mkpath(path(side + QStringLiteral("/data"))));
        QVERIFY(writeFile(path(side + QStringLiteral("/data/a.bndl")), bundleOf(names)));
        QVERIFY(writeFile(path(side + QStringLiteral("/b.bndl")), bundleOf(names, side == QLatin1String("edit"))));
    }
    std::vector<Resource> edited;
    for (const QString &n : names)
        edited.push_back(resourceNamed(n));
    edited[2].body = newBody(2);
    QVERIFY(writeFile(path(QStringLiteral("edit/data/a.bndl")), buildBundle(edited)));

    const QString out = path(QStringLiteral("made.vrzmod"));
    ModWriter writer(out);
    std::vector<ModChange> changes;
    QString error;
    QVERIFY(writer.open(&error));
    QVERIFY2(modChangesBetween(path(QStringLiteral("orig")), path(QStringLiteral("edit")), writer, &changes, &error),
             qPrintable(error));
    // b.bndl was only laid out anew: the same content, no change.
    QCOMPARE(int(changes.size()), 1);
    QCOMPARE(changes[0].bundle, QStringLiteral("data/a.bndl"));
    QCOMPARE(changes[0].index, 2);
    ModInfo info;
    info.name = QStringLiteral("Made");
    info.changes = changes;
    QVERIFY2(writer.finish(info, &error), qPrintable(error));
    // About the size of the one changed part, whatever the size of the game.
    QVERIFY(QFileInfo(out).size() < 2048);
    const ModApplyReport report = apply({out}, path(QStringLiteral("orig")), {});
    QCOMPARE(report.applied, 1);
    BundleFile a;
    QVERIFY(a.open(path(QStringLiteral("orig/data/a.bndl"))));
    ByteVector body;
    QVERIFY(a.inflatePart(2, ResourcePart::Body, body));
    QCOMPARE(toBytes(body), newBody(2));
}

// What each resource of a bundle unpacks to: two bundles laid out differently can hold the same.
QList<QByteArray> contentOf(const QString &bundle)
{
    QList<QByteArray> out;
    BundleFile f;
    if (!f.open(bundle))
        return {QByteArray("not a bundle")};
    for (int i = 0; i < f.resourceCount(); ++i) {
        ByteVector header;
        ByteVector body;
        f.inflatePart(i, ResourcePart::Header, header);
        f.inflatePart(i, ResourcePart::Body, body);
        out << sha(toBytes(header) + toBytes(body));
    }
    return out;
}

void TestMods::killedRuns_data()
{
    QTest::addColumn<QStringList>("installed"); // before the run: A changes a.bndl, B b.bndl, C a.bndl
    QTest::addColumn<QString>("run");           // "apply X Y", "remove X"
    QTest::addColumn<QString>("step");          // where the run is killed

    const QStringList none;
    const QStringList ab{QStringLiteral("A"), QStringLiteral("B")};
    const QStringList abc{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")};
    QTest::newRow("first mods, before any rename") << none << "apply A B" << "rename a.bndl";
    QTest::newRow("first mods, between the renames") << none << "apply A B" << "rename b.bndl";
    QTest::newRow("first mods, before the records") << none << "apply A B" << "records";
    QTest::newRow("onto a modded bundle, before its rename") << ab << "apply C" << "rename a.bndl";
    QTest::newRow("onto a modded bundle, before the records") << ab << "apply C" << "records";
    QTest::newRow("remove, rebuilt with the other mod") << abc << "remove A" << "rename a.bndl";
    QTest::newRow("remove, the original given back") << ab << "remove B" << "rename b.bndl";
    QTest::newRow("remove, before the records") << ab << "remove B" << "records";
}

// A run killed at any step once it changes the game: the next mod command finishes it, so the game
// ends as an uninterrupted run leaves it, and removing every mod gives the game's own bytes.
void TestMods::killedRuns()
{
    QFETCH(QStringList, installed);
    QFETCH(QString, run);
    QFETCH(QString, step);
    const QStringList names = game("s0 s1 s2 s3 s4 s5");
    const QMap<QString, QString> mods{
        {QStringLiteral("A"), makeMod(QStringLiteral("A"), QStringLiteral("a.bndl"), names, {1})},
        {QStringLiteral("B"), makeMod(QStringLiteral("B"), QStringLiteral("b.bndl"), names, {2})},
        {QStringLiteral("C"), makeMod(QStringLiteral("C"), QStringLiteral("a.bndl"), names, {3}, 10)}};
    const QString killed = path(QStringLiteral("killed"));
    const QString whole = path(QStringLiteral("whole"));
    const QByteArray pristine = bundleOf(names);
    const QStringList words = run.split(QLatin1Char(' '));
    const auto runIt = [&](const QString &dir, QString *error) {
        if (words[0] == QLatin1String("remove")) {
            ModRemoveReport removed;
            return removeMod(words[1], dir, &removed, error);
        }
        QStringList packages;
        for (const QString &w : words.mid(1))
            packages << mods[w];
        ModApplyReport report;
        return applyMods(packages, dir, {}, &report, error);
    };
    for (const QString &dir : {killed, whole}) {
        QVERIFY(QDir().mkpath(dir));
        QVERIFY(writeFile(dir + QStringLiteral("/a.bndl"), pristine));
        QVERIFY(writeFile(dir + QStringLiteral("/b.bndl"), pristine));
        ModApplyOptions override;
        override.override = true;
        for (const QString &m : installed)
            QCOMPARE(apply({mods[m]}, dir, override).applied, 1);
    }
    QString error;
    QVERIFY2(runIt(whole, &error), qPrintable(error));

    const pid_t pid = ::fork();
    if (pid == 0) {
        setModStepHook([&step](const QString &now) {
            if (now == step)
                ::raise(SIGKILL);
        });
        QString ignored;
        runIt(killed, &ignored);
        ::_exit(0);
    }
    int status = 0;
    QCOMPARE(::waitpid(pid, &status, 0), pid);
    QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL, "the run ended before the step");

    // A dry run writes nothing, so it cannot finish the run: it says so instead of planning on
    // records that describe neither game.
    ModApplyOptions dry;
    dry.dryRun = true;
    ModApplyReport report;
    QVERIFY(!applyMods({mods[QStringLiteral("C")]}, killed, dry, &report, &error));
    QVERIFY2(error.contains(QStringLiteral("interrupted")), qPrintable(error));

    InstalledMods listed;
    QVERIFY2(listMods(killed, &listed, &error), qPrintable(error));
    QVERIFY(!listed.finished.isEmpty());
    QVERIFY(listed.updated.isEmpty());
    InstalledMods expected;
    QVERIFY(listMods(whole, &expected));
    QCOMPARE(listed.mods.size(), expected.mods.size());
    for (size_t i = 0; i < expected.mods.size(); ++i) {
        QCOMPARE(listed.mods[i].name, expected.mods[i].name);
        QCOMPARE(listed.mods[i].bundles, expected.mods[i].bundles);
    }
    for (const QString &b : {QStringLiteral("/a.bndl"), QStringLiteral("/b.bndl")})
        QCOMPARE(contentOf(killed + b), contentOf(whole + b));
    QVERIFY(!QFileInfo::exists(killed + QStringLiteral("/.vrzmods/pending.json")));

    // The kept originals are still the game's own: every mod removed, the bytes are exact.
    for (const InstalledMod &m : listed.mods) {
        ModRemoveReport removed;
        QVERIFY2(removeMod(m.name, killed, &removed, &error), qPrintable(error));
    }
    QCOMPARE(readAll(killed + QStringLiteral("/a.bndl")), pristine);
    QCOMPARE(readAll(killed + QStringLiteral("/b.bndl")), pristine);
    QVERIFY(QDir(killed + QStringLiteral("/.vrzmods/originals")).entryList(QDir::Files).isEmpty());
}

QTEST_GUILESS_MAIN(TestMods)
#include "test_mods.moc"
