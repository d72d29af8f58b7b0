// The bundle rebuild: the exact bytes it writes, what it keeps from the source, the names that
// select a replacement, and the failures that must leave no new bundle behind.
#include "commands/bundlesave.h"
#include "commands/rebuild.h"
#include "container/bundlefile.h"
#include "content/ddsconvert.h"
#include "content/ddstexture.h"
#include "fixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace vrz;
using namespace fixtures;

namespace {

QByteArray le32(quint32 v)
{
    // put32 overwrites bytes in place, so the array needs its full length beforehand.
    QByteArray b(4, '\0');
    put32(b, 0, v);
    return b;
}
// Rounds up to a multiple of m for v of zero or more: with m = 16, 33 gives 48, while 32 and 0
// stay as they are.
qsizetype roundUp(qsizetype v, qsizetype m)
{
    return (v + m - 1) / m * m;
}
QByteArray zeros(qsizetype n)
{
    return QByteArray(n, '\0');
}
// Since 7 is odd, the values run through all 256 bytes before repeating. Another seed shifts the
// sequence, so parts swapped or moved by a few bytes don't compare equal.
QByteArray pattern(int size, int seed)
{
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i)
        b[i] = char((i * 7 + seed) & 0xFF);
    return b;
}
// A raw texture file as the converter writes it.
QByteArray rawTexture(const QByteArray &header, const QByteArray &body, quint32 version = 1)
{
    // Four bytes of mark and four of version come before the header. With the 32-byte texture
    // header, the body starts at byte 40, which the size limits in the tests below depend on.
    return QByteArrayLiteral("VRZO") + le32(version) + header + body;
}
QByteArray storedPart(const BundleFile &bundle, int index, ResourcePart part)
{
    // Returns the bytes as they lie in the file, still packed. A part that can't be located or
    // read gives a marker text, which then shows up in the failed comparison.
    StoredPart p;
    ByteVector bytes;
    if (!bundle.storedPart(index, part, &p) || !bundle.readStored(p.offset, p.size, bytes))
        return QByteArrayLiteral("<out of range>");
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
}

// Resources of every kind the rebuild meets: with and without a body, parts that need padding and
// parts that need none, size words with their high byte set.
std::vector<Resource> mixedResources(int count)
{
    std::vector<Resource> list;
    for (int i = 0; i < count; ++i) {
        Resource r;
        // Sizes grow with the index so that offsets differ: resource 0 has a 20-byte header and a
        // 100-byte body before packing, resource 2 has 46 and 222.
        r.type = quint32(i % 3 == 0 ? 1 : i % 3 == 1 ? 2 : 5);
        r.header = pattern(20 + 13 * i, i);
        r.body = pattern(100 + 61 * i, 3 * i);
        // Resources 1, 5, 9 and so on have no body. Several tests replace resource 1 for exactly
        // that reason.
        r.hasBody = i % 4 != 1;
        // The size takes the low 24 bits and the high byte holds something else: 33 bytes give
        // 0x5A000021. A rebuild that wrote the plain size would lose the 0x5A.
        r.headerSizeWord = 0x5A000000u | quint32(r.header.size());
        if (r.hasBody)
            r.bodySizeWord = 0xC3000000u | quint32(r.body.size());
        list.push_back(r);
    }
    return list;
}

// What every bundle the rebuild writes holds, whatever its source: the parts in index order, each
// on its boundary right after the previous one's padding, zeros in every byte between them, and the
// file length in the three words that hold it.
void checkLayout(const QByteArray &out)
{
    // The macros return from this function only. After a failure here the calling test goes on,
    // although it is already marked as failed.
    QVERIFY(out.size() >= 48);
    const quint32 count = get32(out, 16);
    const quint32 headerArea = get32(out, 24);
    const quint32 bodyArea = get32(out, 28);
    QCOMPARE(get32(out, 12), quint32(out.size()));
    QCOMPARE(get32(out, 32), quint32(out.size()));
    QCOMPARE(get32(out, 36), quint32(out.size()));

    // A map with one byte per output byte, set to 1 where a part lies. What stays 0 from the
    // header area on must be padding.
    QByteArray covered(out.size(), '\0');
    quint32 headerCursor = 0;
    quint32 bodyCursor = 0;
    for (quint32 i = 0; i < count; ++i) {
        // Entries are 80 bytes long and follow the 48-byte file header. Words 32 and 36 of an
        // entry hold the packed sizes, words 48 and 52 the part offsets, counted from the start of
        // their areas.
        const qsizetype e = 48 + 80 * qsizetype(i);
        const quint32 headerPacked = get32(out, e + 32);
        const quint32 bodyPacked = get32(out, e + 36);
        QCOMPARE(get32(out, e + 48), headerCursor);
        // A resource without a body must hold offset 0, not the place where its body would have
        // gone.
        QCOMPARE(get32(out, e + 52), bodyPacked ? bodyCursor : 0u);
        // As many bytes go in as come out, so the map keeps the length of the file.
        covered.replace(headerArea + headerCursor, headerPacked, QByteArray(headerPacked, '\1'));
        covered.replace(bodyArea + bodyCursor, bodyPacked, QByteArray(bodyPacked, '\1'));
        // The next part starts at the next boundary, 16 for header parts and 128 for bodies: a
        // packed header of 33 bytes moves the cursor by 48, a body of 129 by 256. An absent body
        // moves it by nothing.
        headerCursor += quint32(roundUp(headerPacked, 16));
        bodyCursor += quint32(roundUp(bodyPacked, 128));
    }
    // The body area itself begins at a multiple of 128 in the file, after the padding of the last
    // header part.
    QCOMPARE(bodyArea, quint32(roundUp(headerArea + headerCursor, 128)));
    // The last body's padding belongs to the file, which therefore doesn't end at the last body
    // byte.
    QCOMPARE(quint32(out.size()), bodyArea + bodyCursor);
    // The scan starts at the header area, not at the end of the table: bytes in a gap before it
    // come from the source and need not be zero.
    for (qsizetype k = headerArea; k < out.size(); ++k) {
        if (!covered[k] && out[k] != '\0')
            QFAIL(qPrintable(QStringLiteral("byte %1 between the parts is not zero").arg(k)));
    }
}

} // namespace

// handLaidOut compares a whole file byte by byte. The other tests that rebuild successfully lean
// on checkLayout, or on words worked out from the sizes, and on reading the result back.
class TestRebuild : public QObject
{
    Q_OBJECT

private slots:
    void handLaidOut();
    void noReplacement_data();
    void noReplacement();
    void replacementBodySizes_data();
    void replacementBodySizes();
    void emptySource_data();
    void emptySource();
    void replacementNames_data();
    void replacementNames();
    void headerAreaGap_data();
    void headerAreaGap();
    void failures_data();
    void failures();
    void modderCycle();
    void partSources_data();
    void partSources();
    void savedOrNothing_data();
    void savedOrNothing();
};

// Three resources worked out by hand: a texture replaced, one without a body, and one whose
// 33-byte header part and 129-byte body part need 15 and 127 bytes of padding.
void TestRebuild::handLaidOut()
{
    // The directory and everything in it is deleted when this goes out of scope, so each run
    // starts empty.
    QTemporaryDir dir;
    const QString bundlePath = dir.filePath(QStringLiteral("cars.bndl"));
    const QString replacementPath = dir.filePath(QStringLiteral("file_0000.vrz"));

    // An 8 by 8 DXT1 picture has four blocks of 8 bytes, hence the body size of 32 below. The
    // header part happens to be 32 bytes long as well.
    Resource texture = textureResource(kDXT1, 8, 8, dxt1Block(0xF800, 0x001F, 0x1B1B1B1B));
    texture.headerSizeWord = 0x11000000u | 32;
    texture.bodySizeWord = 0x22000000u | 32;
    Resource noBody;
    noBody.type = 2;
    noBody.header = pattern(21, 1);
    // Stored without compression, a part grows by 11 bytes whatever its content: 21 becomes 32, 22
    // becomes 33 and 118 becomes 129. That makes the padding predictable.
    noBody.storedHeader = storeUncompressed(noBody.header);
    noBody.hasBody = false;
    // The size is zero but the high byte is set, so the rebuild has to carry this word over even
    // though there is no body.
    noBody.bodySizeWord = 0x33000000u;
    Resource padded;
    padded.type = 5;
    padded.header = pattern(22, 2);
    padded.body = pattern(118, 3);
    padded.storedHeader = storeUncompressed(padded.header);
    padded.storedBody = storeUncompressed(padded.body);
    // The offsets further down are worked out from these three lengths, so they are confirmed
    // before anything else.
    QCOMPARE(noBody.storedHeader->size(), 32);
    QCOMPARE(padded.storedHeader->size(), 33);
    QCOMPARE(padded.storedBody->size(), 129);

    const QByteArray source = buildBundle({texture, noBody, padded});
    QVERIFY(writeFile(bundlePath, source));
    // The new picture is a single DXT5 block of 16 bytes, so format, dimensions and sizes all
    // differ from the texture it replaces.
    const QByteArray newHeader = textureHeader(kDXT5, 4, 4, 1);
    const QByteArray newBody = dxt5Block(0xFF, 0x00, 0x0000FFFFFFull, 0x07E0, 0x0000, 0x55555555);
    QVERIFY(writeFile(replacementPath, rawTexture(newHeader, newBody)));
    // A previous rebuild's output and side files are replaced.
    QVERIFY(writeFile(rebuiltBundlePath(bundlePath), QByteArrayLiteral("previous")));
    QVERIFY(writeFile(replacementHeaderSideFile(replacementPath), QByteArrayLiteral("stale")));

    QString error;
    QVERIFY2(rebuildBundle(bundlePath, {QStringLiteral("file_0000.vrz")},
                           {{QStringLiteral("file_0000.vrz"), replacementPath}}, &error),
             qPrintable(error));

    // The length of compressed data isn't fixed by hand. The expected layout takes it from packing
    // the same bytes, and the side files must hold that same packed form.
    const QByteArray ch = pack(newHeader);
    const QByteArray cb = pack(newBody);
    QCOMPARE(readAll(replacementPath + QStringLiteral("c_hdr")), ch);
    QCOMPARE(readAll(replacementPath + QStringLiteral("c_body")), cb);

    // Three entries end the table at byte 288, where the header area starts.
    const qsizetype tableEnd = 48 + 3 * 80;
    const qsizetype hdr0 = roundUp(ch.size(), 16);
    // The 32 is the second header part, which needs no padding, and the 48 is the third with its
    // 15 bytes.
    const qsizetype headerAreaEnd = tableEnd + hdr0 + 32 + 48;
    const qsizetype bodyArea = roundUp(headerAreaEnd, 128);
    const qsizetype body0 = roundUp(cb.size(), 128);
    // The 256 is the third resource's body of 129 bytes with its padding; the second resource adds
    // nothing.
    const qsizetype tail = bodyArea + body0 + 256;

    // Of the file header, only the three length words and the body area offset differ from the
    // source. The header area offset stays because the table keeps its size.
    QByteArray header = source.left(48);
    put32(header, 12, quint32(tail));
    put32(header, 28, quint32(bodyArea));
    put32(header, 32, quint32(tail));
    put32(header, 36, quint32(tail));
    QByteArray e0 = source.mid(48, 80);
    // New sizes go under the old high bytes: the 16-byte body makes the second word 0x22000010.
    put32(e0, 16, 0x11000000u | 32);
    put32(e0, 20, 0x22000000u | quint32(newBody.size()));
    put32(e0, 32, quint32(ch.size()));
    put32(e0, 36, quint32(cb.size()));
    put32(e0, 48, 0);
    put32(e0, 52, 0);
    QByteArray e1 = source.mid(128, 80);
    // Only the header offset of this entry moves. The two checks after it confirm that the words
    // expected to stay really have these values in the source.
    put32(e1, 48, quint32(hdr0));
    QCOMPARE(get32(e1, 20), 0x33000000u);
    QCOMPARE(get32(e1, 52), 0u);
    QByteArray e2 = source.mid(208, 80);
    put32(e2, 48, quint32(hdr0 + 32));
    // The body follows the first one directly, since the resource between them takes no room in
    // the body area.
    put32(e2, 52, quint32(body0));

    // The parts in file order: table, header parts each with padding, the fill up to the body
    // area, then the bodies with theirs.
    const QByteArray expected = header + e0 + e1 + e2                          //
        + ch + zeros(hdr0 - ch.size()) + *noBody.storedHeader                  //
        + *padded.storedHeader + zeros(15) + zeros(bodyArea - headerAreaEnd)   //
        + cb + zeros(body0 - cb.size()) + *padded.storedBody + zeros(127);
    QCOMPARE(expected.size(), tail);
    const QByteArray out = readAll(rebuiltBundlePath(bundlePath));
    QCOMPARE(out, expected);
    checkLayout(out);
    // The source bundle itself must not have been touched.
    QCOMPARE(readAll(bundlePath), source);

    // The new bundle reads back with the replaced texture's own bytes.
    BundleFile rebuilt;
    QVERIFY(rebuilt.open(rebuiltBundlePath(bundlePath)));
    ByteVector bytes;
    QVERIFY(rebuilt.inflatePart(0, ResourcePart::Header, bytes));
    QCOMPARE(toBytes(bytes), newHeader);
    QVERIFY(rebuilt.inflatePart(0, ResourcePart::Body, bytes));
    QCOMPARE(toBytes(bytes), newBody);
    QVERIFY(rebuilt.inflatePart(1, ResourcePart::Header, bytes));
    QCOMPARE(toBytes(bytes), noBody.header);
    QVERIFY(rebuilt.inflatePart(2, ResourcePart::Body, bytes));
    QCOMPARE(toBytes(bytes), padded.body);
}

// Without a replacement only the part offsets and the four header words may change, and no
// near-miss name selects resource 7.
void TestRebuild::noReplacement_data()
{
    // The column types must match those in QFETCH exactly, which is why the byte column is a char
    // and its values are written as chars.
    QTest::addColumn<bool>("reversed");
    QTest::addColumn<char>("paddingByte");
    QTest::newRow("laid out as the rebuild lays out") << false << '\0';
    QTest::newRow("parts in reverse order, padding not zero") << true << char(0x77);
}

void TestRebuild::noReplacement()
{
    QFETCH(bool, reversed);
    QFETCH(char, paddingByte);
    QTemporaryDir dir;
    const QString bundlePath = dir.filePath(QStringLiteral("cars.bndl"));
    BundleOptions options;
    options.reversePartOrder = reversed;
    options.paddingByte = paddingByte;
    const QByteArray source = buildBundle(mixedResources(9), options);
    QVERIFY(writeFile(bundlePath, source));

    // The last name is well formed but one past the end: nine resources have the indices 0 to 8.
    const QStringList names = {QStringLiteral("FILE_0007.vrz"), QStringLiteral("file_7.vrz"),
                               QStringLiteral("file_00007.vrz"), QStringLiteral("file_0007.VRZ"),
                               QStringLiteral("file_0009.vrz")};
    QMap<QString, QString> paths;
    for (const QString &name : names) {
        paths.insert(name, dir.filePath(name));
        // Each file is a valid texture, so a name taken by mistake would change the new bundle
        // instead of just failing to load.
        QVERIFY(writeFile(dir.filePath(name), rawTexture(textureHeader(kDXT1, 4, 4, 1), pattern(8, 9))));
    }
    QString error;
    QVERIFY2(rebuildBundle(bundlePath, names, paths, &error), qPrintable(error));
    const QByteArray out = readAll(rebuiltBundlePath(bundlePath));
    checkLayout(out);
    // Side files are written when a replacement is packed, so their absence shows that none was.
    QVERIFY(QDir(dir.path()).entryList({QStringLiteral("*c_hdr"), QStringLiteral("*c_body")}).isEmpty());

    // The same packed parts with the same alignment take up the same room in any order.
    QCOMPARE(out.size(), source.size());
    // Leaves out bytes 12 to 15 and 28 to 39, the four words that depend on the layout.
    for (int k = 0; k < 48; ++k) {
        if ((k < 12 || k >= 16) && (k < 28 || k >= 40))
            QCOMPARE(out[k], source[k]);
    }
    BundleFile before, after;
    QVERIFY(before.open(bundlePath));
    QVERIFY(after.open(rebuiltBundlePath(bundlePath)));
    QCOMPARE(after.resourceCount(), 9);
    for (int i = 0; i < 9; ++i) {
        const qsizetype e = 48 + 80 * i;
        // Everything in the entry except bytes 48 to 55, the two part offsets, must be equal.
        QCOMPARE(out.mid(e, 48), source.mid(e, 48));
        QCOMPARE(out.mid(e + 56, 24), source.mid(e + 56, 24));
        // Compared while still packed: a rebuild that unpacked and repacked could give the same
        // content in other bytes.
        QCOMPARE(storedPart(after, i, ResourcePart::Header), storedPart(before, i, ResourcePart::Header));
        QCOMPARE(storedPart(after, i, ResourcePart::Body), storedPart(before, i, ResourcePart::Body));
    }
    // A source already in index order with zero padding must come out identical to the last byte.
    if (!reversed)
        QCOMPARE(out, source);
}

void TestRebuild::replacementBodySizes_data()
{
    QTest::addColumn<int>("bodySize");
    // The file consists of mark, version and a 32-byte header, which makes 40 bytes: the shortest
    // one accepted.
    QTest::newRow("40-byte file, resource had no body") << 0;
    // 0xFFFFFF is the most that fits in the low 24 bits of a size word. The failures test tries
    // one byte more.
    QTest::newRow("largest body a size word holds") << int(0xFFFFFF);
}

void TestRebuild::replacementBodySizes()
{
    QFETCH(int, bodySize);
    QTemporaryDir dir;
    const QString bundlePath = dir.filePath(QStringLiteral("b.bin"));
    const QString replacementPath = dir.filePath(QStringLiteral("file_0001.vrz"));
    const std::vector<Resource> resources = mixedResources(3);
    // The test depends on resource 1 having no body in the source, so that the replacement has to
    // add one.
    QVERIFY(!resources[1].hasBody);
    QVERIFY(writeFile(bundlePath, buildBundle(resources)));
    const QByteArray header = textureHeader(kARGB, 1, 1, 1);
    const QByteArray body = pattern(bodySize, 5);
    QVERIFY(writeFile(replacementPath, rawTexture(header, body)));

    QString error;
    QVERIFY2(rebuildBundle(bundlePath, {QStringLiteral("file_0001.vrz")},
                           {{QStringLiteral("file_0001.vrz"), replacementPath}}, &error),
             qPrintable(error));
    const QByteArray out = readAll(rebuiltBundlePath(bundlePath));
    checkLayout(out);
    BundleFile rebuilt;
    QVERIFY(rebuilt.open(rebuiltBundlePath(bundlePath)));
    const ResourceInfo &r = rebuilt.resource(1);
    QCOMPARE(r.headerSize, 32u);
    QCOMPARE(r.bodySize, quint32(bodySize));
    // The size word of entry 1 lies 16 bytes into it. Its high byte must still be the source's.
    QCOMPARE(get32(out, 48 + 80 + 16) >> 24, 0x5Au);
    QCOMPARE(storedPart(rebuilt, 1, ResourcePart::Header), pack(header));
    QCOMPARE(storedPart(rebuilt, 1, ResourcePart::Body), pack(body));
    ByteVector bytes;
    // Resource 2 lies after the replaced one, so reading it shows that the offsets behind a very
    // large or empty body are right.
    QVERIFY(rebuilt.inflatePart(2, ResourcePart::Body, bytes));
    QCOMPARE(toBytes(bytes), resources[2].body);
}

void TestRebuild::emptySource_data()
{
    QTest::addColumn<quint32>("headerAreaOffset");
    QTest::addColumn<int>("expectedSize");
    // With no parts, the body area and the end of the file both fall on the next multiple of 128
    // from the header area: 48 gives 128, 128 stays, 200 gives 256.
    QTest::newRow("header area right after the header") << 48u << 128;
    QTest::newRow("header area on a multiple of 128") << 128u << 128;
    QTest::newRow("header area after a gap") << 200u << 256;
}

void TestRebuild::emptySource()
{
    QFETCH(quint32, headerAreaOffset);
    QFETCH(int, expectedSize);
    QTemporaryDir dir;
    const QString bundlePath = dir.filePath(QStringLiteral("empty.bndl"));
    BundleOptions options;
    options.headerAreaOffset = headerAreaOffset;
    QByteArray source = buildBundle({}, options);
    // Fills the room up to the header area with a byte other than zero, so that carried-over bytes
    // differ from padding.
    source.resize(headerAreaOffset, char(0x5A));
    QVERIFY(writeFile(bundlePath, source));

    QString error;
    QVERIFY2(rebuildBundle(bundlePath, {}, {}, &error), qPrintable(error));
    const QByteArray out = readAll(rebuiltBundlePath(bundlePath));
    QCOMPARE(out.size(), expectedSize);
    // The body area offset equals the file length here because there are no bodies.
    for (int word : {12, 28, 32, 36})
        QCOMPARE(get32(out, word), quint32(expectedSize));
    QCOMPARE(get32(out, 24), headerAreaOffset);
    // The gap is copied from the source, and what follows it up to the boundary is zero.
    QCOMPARE(out.mid(48, headerAreaOffset - 48), source.mid(48));
    QCOMPARE(out.mid(headerAreaOffset), zeros(expectedSize - headerAreaOffset));
}

void TestRebuild::replacementNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("index");
    QTest::newRow("0") << QStringLiteral("file_0000.vrz") << 0;
    QTest::newRow("7") << QStringLiteral("file_0007.vrz") << 7;
    QTest::newRow("9999") << QStringLiteral("file_9999.vrz") << 9999;
    // Four digits are the least, not the limit: larger indices simply get longer.
    QTest::newRow("10000") << QStringLiteral("file_10000.vrz") << 10000;
    QTest::newRow("upper case") << QStringLiteral("FILE_0007.vrz") << -1;
    QTest::newRow("upper-case extension") << QStringLiteral("file_0007.VRZ") << -1;
    QTest::newRow("not padded") << QStringLiteral("file_7.vrz") << -1;
    QTest::newRow("padded too far") << QStringLiteral("file_00007.vrz") << -1;
    // Many number parsers accept a leading plus sign, so the digits have to be checked themselves.
    QTest::newRow("signed") << QStringLiteral("file_+007.vrz") << -1;
    QTest::newRow("trailing text") << QStringLiteral("file_0007.vrz.bak") << -1;
    QTest::newRow("path") << QStringLiteral("mods/file_0007.vrz") << -1;
    QTest::newRow("empty") << QString() << -1;
}

void TestRebuild::replacementNames()
{
    QFETCH(QString, name);
    QFETCH(int, index);
    // The name alone decides, without a bundle, so 9999 is a valid answer here. Whether such a
    // resource exists is another question, which noReplacement covers with file_0009.vrz.
    QCOMPARE(resourceIndexOfReplacementName(name), index);
}

// A source whose header area does not follow its entry table directly: the bytes between are
// carried over, so every part is still found where the new table says.
void TestRebuild::headerAreaGap_data()
{
    QTest::addColumn<int>("gap");
    // The table ends at byte 448, so the header area starts at 455, on no multiple of 16. Header
    // parts are aligned from the start of their area, not from the start of the file.
    QTest::newRow("7 bytes") << 7;
    QTest::newRow("300 bytes") << 300;
}

void TestRebuild::headerAreaGap()
{
    QFETCH(int, gap);
    QTemporaryDir dir;
    const QString bundlePath = dir.filePath(QStringLiteral("gap.bundle"));
    const QString replacementPath = dir.filePath(QStringLiteral("file_0002.vrz"));
    std::vector<Resource> resources = mixedResources(5);
    BundleOptions options;
    options.gapAfterTable = gap;
    const QByteArray source = buildBundle(resources, options);
    QVERIFY(writeFile(bundlePath, source));
    // The source is already written at this point. Changing the list now turns it into the
    // contents expected after the rebuild.
    resources[2].header = textureHeader(kDXT1, 4, 4, 1);
    resources[2].body = pattern(8, 11);
    QVERIFY(writeFile(replacementPath, rawTexture(resources[2].header, resources[2].body)));

    QString error;
    QVERIFY2(rebuildBundle(bundlePath, {QStringLiteral("file_0002.vrz")},
                           {{QStringLiteral("file_0002.vrz"), replacementPath}}, &error),
             qPrintable(error));
    const QByteArray out = readAll(rebuiltBundlePath(bundlePath));
    checkLayout(out);
    const int tableEnd = 48 + 5 * 80;
    QCOMPARE(get32(out, 24), quint32(tableEnd + gap));
    QCOMPARE(out.mid(tableEnd, gap), source.mid(tableEnd, gap));

    BundleFile rebuilt;
    QVERIFY(rebuilt.open(rebuiltBundlePath(bundlePath)));
    for (int i = 0; i < 5; ++i) {
        ByteVector bytes;
        QVERIFY(rebuilt.inflatePart(i, ResourcePart::Header, bytes));
        QCOMPARE(toBytes(bytes), resources[size_t(i)].header);
        // Resource 1 has no body to read back.
        if (resources[size_t(i)].hasBody) {
            QVERIFY(rebuilt.inflatePart(i, ResourcePart::Body, bytes));
            QCOMPARE(toBytes(bytes), resources[size_t(i)].body);
        }
    }
}

// Every failure leaves no new bundle, not even a temporary one, and an earlier output keeps its
// contents. Stopping the rebuild between resources is one more such failure.
void TestRebuild::failures_data()
{
    QTest::addColumn<QString>("kind");
    for (const char *kind : {"source missing", "replacement missing", "replacement of 6 bytes",
                             "replacement of 39 bytes", "version word now 2", "body of 2^24 bytes",
                             "header part past the end", "body part past the end",
                             "header area inside the entry table", "header area past the end",
                             "header side file not writable", "body side file not writable",
                             "cancelled before packing", "cancelled copying header parts",
                             "cancelled copying body parts"})
        QTest::newRow(kind) << QString::fromLatin1(kind);
}

void TestRebuild::failures()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QString bundlePath = dir.filePath(QStringLiteral("cars.bndl"));
    const QString name = QStringLiteral("file_0001.vrz");
    const QString replacementPath = dir.filePath(name);

    std::vector<Resource> resources = mixedResources(3);
    BundleOptions options;
    if (kind == QLatin1String("header part past the end"))
        resources[2].headerPartOffset = 0x10000;
    if (kind == QLatin1String("body part past the end"))
        resources[2].bodyPartOffset = 0x100000;
    // Three entries end at byte 288, and this puts the header area at 272, in the last 16 bytes of
    // the table.
    if (kind == QLatin1String("header area inside the entry table"))
        options.headerAreaOffset = 48 + 3 * 80 - 16;
    QByteArray source = buildBundle(resources, options);
    // A bundle without resources has no part that could be out of range first, so the area offset
    // is what is wrong.
    if (kind == QLatin1String("header area past the end")) {
        source = buildBundle({});
        put32(source, 24, 4096);
    }
    if (kind != QLatin1String("source missing"))
        QVERIFY(writeFile(bundlePath, source));

    // A complete file of 48 bytes: 8 of mark and version, 32 of header, 8 of body. The cases below
    // cut it inside the version word, cut it one byte short of a full header, or alter the version
    // at byte 4.
    QByteArray replacement = rawTexture(textureHeader(kDXT1, 4, 4, 1), pattern(8, 1));
    if (kind == QLatin1String("replacement of 6 bytes"))
        replacement = replacement.left(6);
    if (kind == QLatin1String("replacement of 39 bytes"))
        replacement = replacement.left(39);
    if (kind == QLatin1String("version word now 2"))
        put32(replacement, 4, 2);
    if (kind != QLatin1String("replacement missing"))
        QVERIFY(writeFile(replacementPath, replacement));
    // Comes after the file is written because it enlarges that file. The body becomes 16777216
    // bytes, one more than a size word can hold.
    if (kind == QLatin1String("body of 2^24 bytes")) {
        QFile f(replacementPath);
        QVERIFY(f.resize(40 + (1 << 24)));
    }
    // A directory of that name prevents a file from being created there.
    if (kind == QLatin1String("header side file not writable"))
        QVERIFY(QDir(dir.path()).mkdir(name + QStringLiteral("c_hdr")));
    if (kind == QLatin1String("body side file not writable"))
        QVERIFY(QDir(dir.path()).mkdir(name + QStringLiteral("c_body")));

    const QString outputPath = rebuiltBundlePath(bundlePath);
    QVERIFY(writeFile(outputPath, QByteArrayLiteral("earlier output")));
    // Lists files only, so the directories made above don't count, and sorts by name so that the
    // two lists can be compared directly.
    const QStringList filesBefore = QDir(dir.path()).entryList(QDir::Files, QDir::Name);

    // Stopped before resource 1, the replacement, of one pass.
    RebuildProceed proceed;
    const QList<std::pair<const char *, RebuildPass>> stops = {
        {"cancelled before packing", RebuildPass::Entries},
        {"cancelled copying header parts", RebuildPass::HeaderParts},
        {"cancelled copying body parts", RebuildPass::BodyParts}};
    for (const auto &[stopKind, stopPass] : stops) {
        // The pass is copied into a capture of its own because C++17 lambdas can't capture a
        // structured binding by name. The function says no just once, for resource 1 in that pass;
        // in the other cases it stays empty.
        if (kind == QLatin1String(stopKind))
            proceed = [stopPass = stopPass](RebuildPass pass, int index) { return pass != stopPass || index != 1; };
    }

    QString error;
    QVERIFY(!rebuildBundle(bundlePath, {name}, {{name, replacementPath}}, &error, proceed));
    QVERIFY(!error.isEmpty());
    QCOMPARE(readAll(outputPath), QByteArrayLiteral("earlier output"));
    QStringList filesAfter = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
    // The header side file comes before the one that fails, so it may be left behind. It is taken
    // off the list without requiring it to be there.
    if (kind == QLatin1String("body side file not writable"))
        filesAfter.removeOne(name + QStringLiteral("c_hdr"));
    // The replacement was packed before the stop.
    if (kind == QLatin1String("cancelled copying header parts")
        || kind == QLatin1String("cancelled copying body parts")) {
        // Here both side files must exist. The case cancelled before packing isn't included, so it
        // must leave none.
        QVERIFY(filesAfter.removeOne(name + QStringLiteral("c_hdr")));
        QVERIFY(filesAfter.removeOne(name + QStringLiteral("c_body")));
    }
    QCOMPARE(filesAfter, filesBefore);
    if (kind != QLatin1String("source missing"))
        QCOMPARE(readAll(bundlePath), source);
}

// The whole cycle a modder runs: a new DDS picture is converted to file_0001.vrz, the bundle is
// rebuilt with it, and the rebuilt bundle shows the new picture for resource 1 and the old ones
// everywhere else.
void TestRebuild::modderCycle()
{
    QTemporaryDir dir;
    const QString bundlePath = dir.filePath(QStringLiteral("cars.bndl"));
    // Both colours are pure blue and every index is 0, so each pixel has the same value and one
    // pixel is enough to check.
    const Resource blue = textureResource(kDXT1, 8, 8, dxt1Block(0x001F, 0x001F, 0));
    QVERIFY(writeFile(bundlePath, buildBundle({blue, blue, blue})));

    // An opaque red DXT5 picture of 8 x 4 pixels, two mip levels.
    const QByteArray redBlock = dxt5Block(255, 255, 0, 0xF800, 0xF800, 0);
    const QString ddsPath = dir.filePath(QStringLiteral("file_0001.dds"));
    // The 8 by 4 level takes two blocks and the 4 by 2 level one, hence three blocks of 16 bytes.
    QVERIFY(writeFile(ddsPath, ddsHeader(8, 4, 2, 4, kDXT5, 0) + redBlock + redBlock + redBlock));
    // The result is written beside the picture, with the extension changed to vrz.
    QVERIFY(convertDDSToRaw(ddsPath));
    const QString rawPath = dir.filePath(QStringLiteral("file_0001.vrz"));
    QVERIFY(QFile::exists(rawPath));

    QString error;
    QVERIFY2(rebuildBundle(bundlePath, {QStringLiteral("file_0001.vrz")},
                           {{QStringLiteral("file_0001.vrz"), rawPath}}, &error),
             qPrintable(error));
    BundleFile rebuilt;
    // The name is spelled out instead of asking rebuiltBundlePath, which also pins down the name
    // itself.
    QVERIFY(rebuilt.open(bundlePath + QStringLiteral(".temp")));
    QCOMPARE(rebuilt.resourceCount(), 3);
    for (int i = 0; i < 3; ++i) {
        std::unique_ptr<CDDSTexture> texture(loadTexture(rebuilt, i));
        QVERIFY(texture);
        PreviewPixels pixels;
        QVERIFY(makePreviewPixels(*texture, pixels));
        if (i == 1) {
            QCOMPARE(QSize(pixels.width, pixels.height), QSize(8, 4));
            QCOMPARE(pixels.format, PreviewFormat::ARGB32);
            // Bytes blue, green, red, alpha: opaque red (5:6:5 red widens to 248).
            QCOMPARE(int(pixels.bytes.data()[0]), 0);
            QCOMPARE(int(pixels.bytes.data()[2]), 248);
            QCOMPARE(int(pixels.bytes.data()[3]), 255);
            // Both mip levels must have arrived: 32 bytes for the first and 16 for the second.
            QCOMPARE(texture->pixelData.size(), size_t(48));
        } else {
            QCOMPARE(QSize(pixels.width, pixels.height), QSize(8, 8));
            QCOMPARE(pixels.format, PreviewFormat::RGB888);
            QCOMPARE(int(pixels.bytes.data()[0]), 0);
            // In this format the third byte is blue, not red as in the other branch. The five bits
            // are all set, and 31 * 8 = 248.
            QCOMPARE(int(pixels.bytes.data()[2]), 248);
        }
    }
}

// Replacement parts come from memory or files, packed or not, and a body may be left out: every
// form gives the same rebuilt resource, checked before it takes its name.
void TestRebuild::partSources_data()
{
    QTest::addColumn<QString>("form");
    for (const char *form : {"in memory", "file stretches", "packed files", "packed in memory", "body left out"})
        QTest::newRow(form) << QString::fromLatin1(form);
}

void TestRebuild::partSources()
{
    QFETCH(QString, form);
    QTemporaryDir dir;
    const QString bundlePath = dir.filePath(QStringLiteral("cars.bndl"));
    const std::vector<Resource> resources = mixedResources(4);
    QVERIFY(writeFile(bundlePath, buildBundle(resources)));
    const QByteArray header = pattern(45, 9);
    const QByteArray body = form == QLatin1String("body left out") ? QByteArray() : pattern(3000, 4);
    const QString parts = dir.filePath(QStringLiteral("parts"));
    // Two foreign bytes stand on either side, so the header starts at 2 and the body at 47. A
    // wrong offset or length would pull in a strange byte.
    QVERIFY(writeFile(parts, QByteArrayLiteral("xx") + header + body + QByteArrayLiteral("yy")));
    QVERIFY(writeFile(parts + QStringLiteral(".hdr"), pack(header)));
    QVERIFY(writeFile(parts + QStringLiteral(".body"), pack(body)));

    ResourceReplacement r;
    if (form == QLatin1String("in memory") || form == QLatin1String("body left out")) {
        r.header = ReplacementPart::unpacked(header);
        r.body = body.isEmpty() ? ReplacementPart::none() : ReplacementPart::unpacked(body);
    } else if (form == QLatin1String("file stretches")) {
        r.header = ReplacementPart::unpackedFile(parts, 2, header.size());
        r.body = ReplacementPart::unpackedFile(parts, 2 + header.size(), body.size());
    } else if (form == QLatin1String("packed files")) {
        // The unpacked size has to be given because the bundle's size word needs it and the file
        // holds only the packed stream.
        r.header = ReplacementPart::packedFile(parts + QStringLiteral(".hdr"), quint32(header.size()));
        r.body = ReplacementPart::packedFile(parts + QStringLiteral(".body"), quint32(body.size()));
    } else {
        // The bytes are already packed, so the flag and the real size are set by hand; the length
        // of this array is that of the packed stream.
        r.header = ReplacementPart::unpacked(pack(header));
        r.header.packed = true;
        r.header.unpackedSize = quint32(header.size());
        r.body = ReplacementPart::unpacked(pack(body));
        r.body.packed = true;
        r.body.unpackedSize = quint32(body.size());
    }
    const QString output = dir.filePath(QStringLiteral("out.bndl"));
    QString error;
    QVERIFY2(saveRebuiltBundle(bundlePath, output, {{1, r}}, &error), qPrintable(error));

    BundleFile rebuilt;
    QVERIFY(rebuilt.open(output));
    checkLayout(readAll(output));
    ByteVector bytes;
    QVERIFY(rebuilt.inflatePart(1, ResourcePart::Header, bytes));
    QCOMPARE(toBytes(bytes), header);
    // Resource 1 had no body in the source, so the forms with a body add one and the last form
    // must leave it without.
    QCOMPARE(rebuilt.resource(1).bodyPackedSize == 0, body.isEmpty());
    if (!body.isEmpty()) {
        QVERIFY(rebuilt.inflatePart(1, ResourcePart::Body, bytes));
        QCOMPARE(toBytes(bytes), body);
    }
    QCOMPARE(rebuilt.resource(1).type, resources[1].type);
    // The neighbours on both sides must be intact, whichever form the replacement had.
    for (int i : {0, 2, 3}) {
        QVERIFY(rebuilt.inflatePart(i, ResourcePart::Header, bytes));
        QCOMPARE(toBytes(bytes), resources[size_t(i)].header);
    }
    // The five are the source, the three files written above and the output, so no temporary or
    // side file may remain.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 5);
}

// A save that fails anywhere, the check and a cancel included, leaves the target as it was and
// nothing beside it.
void TestRebuild::savedOrNothing_data()
{
    QTest::addColumn<QString>("kind");
    for (const char *kind : {"packed stream of another size", "header left out", "no such resource",
                             "cancelled while checking", "packed file gone"})
        QTest::newRow(kind) << QString::fromLatin1(kind);
}

void TestRebuild::savedOrNothing()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QString bundlePath = dir.filePath(QStringLiteral("cars.bndl"));
    const QByteArray source = buildBundle(mixedResources(3));
    QVERIFY(writeFile(bundlePath, source));
    ResourceReplacement r;
    // A valid replacement to start from; each case then spoils one thing about it.
    r.header = ReplacementPart::unpacked(pattern(40, 1));
    r.body = ReplacementPart::unpacked(pattern(400, 2));
    int index = 1;
    RebuildProceed proceed;
    if (kind == QLatin1String("packed stream of another size")) {
        // The stream itself is sound but unpacks to 400 bytes where 500 are announced, so the
        // mismatch shows only when it is inflated.
        r.body = ReplacementPart::unpacked(pack(pattern(400, 2)));
        r.body.packed = true;
        r.body.unpackedSize = 500;
    } else if (kind == QLatin1String("header left out")) {
        r.header = ReplacementPart::none();
    } else if (kind == QLatin1String("no such resource")) {
        // Three resources have the indices 0 to 2, so this is the first that doesn't exist.
        index = 3;
    } else if (kind == QLatin1String("cancelled while checking")) {
        // Says no at the last resource of the checking pass, a late point at which to stop.
        proceed = [](RebuildPass pass, int i) { return pass != RebuildPass::Check || i != 2; };
    } else {
        r.body = ReplacementPart::packedFile(dir.filePath(QStringLiteral("gone")), 400);
    }
    // Over the bundle itself: the hardest case, with the original kept aside.
    QString error;
    // Source and target are the same path, so a failure that left the target half written would
    // destroy the only copy.
    QVERIFY(!saveRebuiltBundle(bundlePath, bundlePath, {{index, r}}, &error, proceed));
    QVERIFY(!error.isEmpty());
    QCOMPARE(readAll(bundlePath), source);
    // Hidden entries are listed too, so a temporary file or a copy of the original left under such
    // a name would be noticed.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("cars.bndl")});
}

// Defines main() for this test, which is therefore built as a program of its own.
QTEST_GUILESS_MAIN(TestRebuild)
#include "test_rebuild.moc"
