// The bundle container: opening, the resource table, the stored-part bounds, inflate/deflate,
// the RAW dump and the replacement-file check.
#include "container/bundlefile.h"
#include "container/rawdump.h"
#include "container/replacementfile.h"
#include "container/zlib_adapter.h"
#include "fixtures.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>

#include <sys/stat.h>

using namespace vrz;
using namespace fixtures;

namespace {
// Only the entry count, copied in host byte order to offset 16, differs from zero. The area
// offsets stay 0, so a file made from this tests the size of the table and nothing else.
QByteArray header48(quint32 entryCount)
{
    QByteArray h(48, '\0');
    std::memcpy(h.data() + 16, &entryCount, 4);
    return h;
}
} // namespace

// Qt Test runs all the slots on one object, so m_Dir and the files in it are shared by the whole
// run. Each data row overwrites the file its test wrote for the row before, and the "missing"
// names must never be written by any test.
class TestBundle : public QObject
{
    Q_OBJECT
    QTemporaryDir m_Dir;
    // Only joins the name to the directory; nothing is created, so it also serves for files that
    // must not exist.
    QString path(const QString &name) const { return m_Dir.filePath(name); }

private slots:
    // Qt Test pairs a slot with the one of the same name ending in _data: the data slot fills the
    // table first, then the test runs once for each row.
    void open_data();
    void open();
    void resourceTable();
    void reopenWithFewerEntries();
    void fourGibibytesRefused();
    void typeNamesAndFileNames();
    void storedPartBounds();

    void inflate_data();
    void inflate();
    void deflateExact_data();
    void deflateExact();
    void deflateRoundTrip();

    void rawDump();
    void rawDumpPadsShortParts_data();
    void rawDumpPadsShortParts();
    void rawDumpFailureKeepsExistingFile();
    void replacementFile_data();
    void replacementFile();
};

// The size a file needs is 48 bytes of header and 80 for each entry. Three entries take 48 + 240 =
// 288 bytes, so 239 bytes of table must be refused.
void TestBundle::open_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<int>("count");
    QTest::newRow("empty file") << QByteArray() << false << 0;
    QTest::newRow("47 bytes") << QByteArray(47, '\0') << false << 0;
    QTest::newRow("48 bytes, 0 entries") << header48(0) << true << 0;
    QTest::newRow("48 bytes, 1 entry") << header48(1) << false << 0;
    // The table alone is enough to open a file: what the entries point at is checked later, when a
    // part is asked for.
    QTest::newRow("3 entries, no data areas") << header48(3) + QByteArray(240, '\0') << true << 3;
    QTest::newRow("3 entries, table one byte short") << header48(3) + QByteArray(239, '\0') << false << 0;
    // In 32 bits 0xFFFFFFFF * 80 wraps to 0xFFFFFFB0, which is -80 when read as signed; with the
    // header that makes -32, and a signed comparison would find the 128-byte file large enough.
    QTest::newRow("entry count that overflows 32 bits") << header48(0xFFFFFFFFu) + QByteArray(80, '\0') << false << 0;
    // Bytes 20 and 21 come right after the entry count at 16 to 19. The count must still read as
    // 1, and the odd value must not make the file fail to open.
    QByteArray word20 = header48(1) + QByteArray(80, '\0');
    word20[20] = char(0x99);
    word20[21] = char(0x99);
    QTest::newRow("header word 20 ignored") << word20 << true << 1;
}

void TestBundle::open()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, opens);
    QFETCH(int, count);
    const QString p = path(QStringLiteral("open.bndl"));
    QVERIFY(writeFile(p, file));
    BundleFile b;
    QCOMPARE(b.open(p), opens);
    QCOMPARE(b.resourceCount(), count);
    // A refused file must leave nothing mapped behind, not just return false.
    if (!opens)
        QCOMPARE(b.mappedSize(), 0u);
    // Opens a second time on the same object: where the first file was accepted, the failure must
    // also drop its entries, so the count falls back to 0.
    QVERIFY(!b.open(path(QStringLiteral("missing.bndl"))));
    QCOMPARE(b.resourceCount(), 0);
}

void TestBundle::resourceTable()
{
    Resource r = textureResource(kDXT1, 8, 8, dxt1Block(0xF800, 0, 0));
    // The size words carry other bits in their top byte. 0xFF000010 must give a header size of 16,
    // while entry() further down still returns the word as stored.
    r.headerSizeWord = 0xFF000000u | 16;
    r.bodySizeWord = 0x11000000u | quint32(r.body.size());
    Resource noBody;
    noBody.type = 2;
    noBody.header = QByteArray(300, 'm');
    noBody.hasBody = false;
    const QByteArray file = buildBundle({r, noBody});
    QVERIFY(writeFile(path(QStringLiteral("t.bndl")), file));

    BundleFile b;
    QVERIFY(b.open(path(QStringLiteral("t.bndl"))));
    QCOMPARE(b.resourceCount(), 2);
    QCOMPARE(b.mappedSize(), quint32(file.size()));
    const ResourceInfo &t = b.resource(0);
    QCOMPARE(t.headerSize, 16u);
    QCOMPARE(t.bodySize, quint32(r.body.size()));
    QCOMPARE(t.type, 1u);
    // A part's place in the file is the offset of its area from the file header plus the part's
    // own offset from the entry.
    QCOMPARE(t.headerOffset, b.header().headerAreaOffset + b.entry(0).headerPartOffset);
    QCOMPARE(t.bodyOffset, b.header().bodyAreaOffset + b.entry(0).bodyPartOffset);
    QCOMPARE(b.entry(0).headerSizeWord, 0xFF000010u);
    // A resource without a body is recognised by a packed body size of 0.
    QCOMPARE(b.resource(1).bodyPackedSize, 0u);
    QCOMPARE(b.resource(1).type, 2u);
    // The header is handed out exactly as it stands in the file, all 48 bytes, including words
    // that have no accessor tested here.
    QCOMPARE(std::memcmp(&b.header(), file.constData(), 48), 0);

    // Offsets are summed in 32 bits.
    QByteArray wrap = header48(1) + QByteArray(80, '\0');
    // 0x1000 + 0x10 gives 0x1010. 0xFFFFFFF0 + 0x20 is 0x100000010, of which 32 bits keep 0x10.
    const quint32 area = 0x1000, part = 0x10, bigArea = 0xFFFFFFF0u, bigPart = 0x20;
    std::memcpy(wrap.data() + 24, &area, 4);
    std::memcpy(wrap.data() + 28, &bigArea, 4);
    // The first entry starts at 48, right after the header; its header part offset is at byte 48
    // of the entry and its body part offset at byte 52.
    std::memcpy(wrap.data() + 48 + 48, &part, 4);
    std::memcpy(wrap.data() + 48 + 52, &bigPart, 4);
    QVERIFY(writeFile(path(QStringLiteral("w.bndl")), wrap));
    // The file is only 128 bytes long and 0x1010 lies far outside it, yet it opens: offsets are
    // not checked at this stage.
    QVERIFY(b.open(path(QStringLiteral("w.bndl"))));
    QCOMPARE(b.resource(0).headerOffset, 0x1010u);
    QCOMPARE(b.resource(0).bodyOffset, 0x10u);
}

// Opens a shorter table over a longer one on the same object. Entries that were added to or left
// over from the first file would show as a count other than 1.
void TestBundle::reopenWithFewerEntries()
{
    std::vector<Resource> three(3, textureResource(kDXT1, 4, 4, dxt1Block(1, 2, 3)));
    QVERIFY(writeFile(path(QStringLiteral("three.bndl")), buildBundle(three)));
    QVERIFY(writeFile(path(QStringLiteral("one.bndl")), buildBundle({three[0]})));
    BundleFile b;
    QVERIFY(b.open(path(QStringLiteral("three.bndl"))));
    QCOMPARE(b.resourceCount(), 3);
    QVERIFY(b.open(path(QStringLiteral("one.bndl"))));
    QCOMPARE(b.resourceCount(), 1);
    // The first file is no longer held: it can be replaced while the second stays open.
    QVERIFY(QFile::remove(path(QStringLiteral("three.bndl"))));
}

// Every offset in a bundle is 32-bit: a file of 4 GiB or more cannot be one. Sparse, so it costs no disk.
void TestBundle::fourGibibytesRefused()
{
    const QString p = path(QStringLiteral("huge.bndl"));
    QFile f(p);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // With no entries the table is empty and the header complete, so the size of the file is the
    // one thing left to refuse it for.
    QCOMPARE(f.write(header48(0)), qint64(48));
    // Growing a file this way sets its length without writing the bytes, which is why the file
    // system has to support holes.
    if (!f.resize(qint64(1) << 32))
        QSKIP("this file system cannot hold a sparse 4 GiB file");
    f.close();
    BundleFile b;
    QVERIFY(!b.open(p));
    QCOMPARE(b.resourceCount(), 0);
    // One byte less is the largest size 32 bits can hold, 0xFFFFFFFF, and the same contents must
    // now open. This shows the refusal above came from the size. QFile resizes by name here, since
    // f is closed.
    QVERIFY(f.resize((qint64(1) << 32) - 1));
    QVERIFY(b.open(p));
    QCOMPARE(b.mappedSize(), 0xFFFFFFFFu);
    QVERIFY(QFile::remove(p));
}

void TestBundle::typeNamesAndFileNames()
{
    QCOMPARE(resourceTypeName(1), QStringLiteral("texture"));
    QCOMPARE(resourceTypeName(2), QStringLiteral("material"));
    QCOMPARE(resourceTypeName(5), QStringLiteral("model"));
    // Numbers between and beyond the known types get a name too, so callers need no check of their
    // own.
    for (quint32 t : {0u, 3u, 4u, 6u, 0xFFFFFFFFu})
        QCOMPARE(resourceTypeName(t), QStringLiteral("unknown"));
    QCOMPARE(resourceFileName(0, QStringLiteral(".vrz")), QStringLiteral("file_0000.vrz"));
    QCOMPARE(resourceFileName(7, QStringLiteral(".vrz")), QStringLiteral("file_0007.vrz"));
    QCOMPARE(resourceFileName(9999, QStringLiteral(".dds")), QStringLiteral("file_9999.dds"));
    // Four digits are a minimum width, not a limit: index 10000 takes five and is not cut, so
    // names stay distinct.
    QCOMPARE(resourceFileName(10000, QStringLiteral(".vrz")), QStringLiteral("file_10000.vrz"));
}

// Three entries differ in one point each: a sound one, one whose header lies past the end of the
// file, and one with no body but a wild body offset. Asking for a part must check both the index
// and the range.
void TestBundle::storedPartBounds()
{
    Resource good;
    good.type = 2;
    good.header = "header";
    good.body = "body";
    Resource pastEnd = good;
    pastEnd.headerPartOffset = 0x7FFFFFF0u;
    Resource absentBody = good;
    absentBody.hasBody = false;
    absentBody.bodyPartOffset = 0x7FFFFFFF;
    QVERIFY(writeFile(path(QStringLiteral("b.bndl")), buildBundle({good, pastEnd, absentBody})));
    BundleFile b;
    StoredPart part;
    QVERIFY(!b.storedPart(0, ResourcePart::Header, &part)); // nothing open
    QVERIFY(b.open(path(QStringLiteral("b.bndl"))));
    QVERIFY(b.storedPart(0, ResourcePart::Header, &part));
    QCOMPARE(part.size, b.resource(0).headerPackedSize);
    QCOMPARE(part.offset, b.resource(0).headerOffset);
    QVERIFY(!b.storedPart(1, ResourcePart::Header, &part));
    // An absent part counts as an empty one and succeeds with size 0, whatever its offset says;
    // 0x7FFFFFFF is never held against the file size.
    QVERIFY(b.storedPart(2, ResourcePart::Body, &part));
    QCOMPARE(part.size, 0u);
    QVERIFY(!b.storedPart(3, ResourcePart::Header, &part));
    QVERIFY(!b.storedPart(-1, ResourcePart::Header, &part));
    // An empty range may start exactly at the end of the file, but one byte from there is already
    // outside.
    QVERIFY(b.rangeInside(b.mappedSize(), 0));
    QVERIFY(!b.rangeInside(b.mappedSize(), 1));
    // 0xFFFFFFFF + 2 wraps to 1 in 32 bits, which would look like a range ending near the start of
    // the file, so the end has to be worked out without wrapping.
    QVERIFY(!b.rangeInside(0xFFFFFFFFu, 2));

    ByteVector out;
    QVERIFY(b.inflatePart(0, ResourcePart::Body, out));
    QCOMPARE(toBytes(out), QByteArray("body"));
    QVERIFY(!b.inflatePart(1, ResourcePart::Header, out));
    QVERIFY(!b.inflatePart(2, ResourcePart::Body, out)); // no body: nothing to inflate
}

// The result is the full size of the buffer on success and 0 on failure. The expected bytes are
// compared only when the result is not 0, so failing rows leave them empty.
void TestBundle::inflate_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<int>("outSize");
    QTest::addColumn<int>("result");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray text = QByteArray("The quick brown fox jumps over the lazy dog. ").repeated(50);
    const QByteArray packed = pack(text);
    QTest::newRow("exact") << packed << int(text.size()) << int(text.size()) << text;
    // The stream yields 3 bytes for a buffer of 6. That is a success with result 6, not 3, and the
    // rest of the buffer must be zeros.
    QTest::newRow("shorter stream, zero tail") << pack("abc") << 6 << 6 << bytes({'a', 'b', 'c', 0, 0, 0});
    QTest::newRow("longer stream, first bytes") << packed << 10 << 10 << text.left(10);
    QTest::newRow("longer stream, garbage after the buffer fills")
        << packed.left(packed.size() / 2) + QByteArray(40, 'x') << 4 << 4 << text.left(4);
    QTest::newRow("truncated") << packed.left(packed.size() / 2) << int(text.size()) << 0 << QByteArray();
    // zlib stops once the buffer is full and never looks at what is missing after that.
    QTest::newRow("buffer full before the cut") << packed.left(packed.size() - 4) << int(text.size())
                                                << int(text.size()) << text;
    // The text is 45 * 50 = 2250 bytes and the buffer 2251, so it never fills. The inflater has to
    // go on to the end of the stream, where the four checksum bytes are gone, and fails.
    QTest::newRow("missing checksum") << packed.left(packed.size() - 4) << int(text.size()) + 1 << 0 << QByteArray();
    QTest::newRow("garbage") << QByteArray("this is not a zlib stream") << 16 << 0 << QByteArray();
    // Flips one bit in the checksum that ends the stream. Here the buffer is exactly full and it
    // still fails: a checksum that is present must match, though one that is cut off goes
    // unnoticed.
    QTest::newRow("bad checksum") << packed.left(packed.size() - 1) + char(packed.back() ^ 1) << int(text.size()) << 0
                                  << QByteArray();
    // A buffer of no bytes gives 0, the same value as a failure, so callers cannot tell the two
    // apart by the result.
    QTest::newRow("empty output") << pack(QByteArray()) << 0 << 0 << QByteArray();
    QTest::newRow("empty input") << QByteArray() << 8 << 0 << QByteArray();
    QTest::newRow("trailing bytes after the stream") << pack("xyz") + "tail" << 3 << 3 << QByteArray("xyz");
    QTest::newRow("stored blocks") << storeUncompressed(text) << int(text.size()) << int(text.size()) << text;
}

void TestBundle::inflate()
{
    QFETCH(QByteArray, stream);
    QFETCH(int, outSize);
    QFETCH(int, result);
    QFETCH(QByteArray, expected);
    // A reused buffer with old bytes in it must come back exactly as a fresh zeroed one would.
    ByteVector out(size_t(outSize), quint8(0x77));
    // Makes this buffer the fresh, zeroed one of the pair; the other keeps its 0x77 bytes.
    std::fill(out.begin(), out.end(), quint8(0));
    ByteVector dirty(size_t(outSize), quint8(0x77));
    QCOMPARE(inflateToVector(reinterpret_cast<const quint8 *>(stream.constData()), int(stream.size()), out), result);
    if (result) {
        QCOMPARE(toBytes(out), expected);
        QCOMPARE(inflateToVector(reinterpret_cast<const quint8 *>(stream.constData()), int(stream.size()), dirty),
                 result);
        // For the stream of 3 bytes in a buffer of 6, this fails if the last three are still 0x77,
        // so the inflate itself must clear what the stream does not reach.
        QCOMPARE(toBytes(dirty), expected);
    }
    // Growing with what the stream yields gives the same bytes without the zero tail, and fails
    // exactly where the sized inflate fails; a buffer far larger than needed is never made.
    ByteVector grown(3, quint8(0x55));
    // The buffer starts with three old bytes, which must be replaced, not appended to. The
    // declared size is passed only as an upper limit.
    const qint64 yielded = inflateGrowing(reinterpret_cast<const quint8 *>(stream.constData()), int(stream.size()),
                                          quint32(outSize), grown);
    // Failure is a negative number here, so that a stream of no bytes can succeed with 0. The
    // "empty output" row has result 0 and therefore expects a negative return as well.
    QCOMPARE(yielded >= 0, result != 0);
    if (result) {
        const StreamCheck counted = checkStream(reinterpret_cast<const quint8 *>(stream.constData()),
                                                quint32(stream.size()), quint32(outSize));
        // Takes the smaller of what the stream really holds and the limit. For "abc" with a limit
        // of 6 that is 3 bytes, without the zeros; for the long text with a limit of 10 it is 10.
        const QByteArray real = expected.left(qsizetype(std::min<quint64>(counted.length, quint64(outSize))));
        QCOMPARE(toBytes(grown), real);
        QCOMPARE(yielded, qint64(real.size()));
    }
    ByteVector small;
    // Both temporaries live until the call has returned, so the pointer into the first stays valid
    // while it is read.
    QCOMPARE(inflateGrowing(reinterpret_cast<const quint8 *>(pack("abc").constData()), int(pack("abc").size()),
                            0xFFFFFF, small),
             qint64(3));
    // The limit was 0xFFFFFF, almost 16 MiB, for 3 bytes of data. The capacity is checked because
    // the size would be 3 even if the whole limit had been reserved.
    QVERIFY(small.capacity() < (size_t(1) << 20));
}

// Compares whole streams byte for byte, so a change of compression settings can show here even
// though a round trip would still succeed.
void TestBundle::deflateExact_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("nothing") << QByteArray() << bytes({0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    QTest::newRow("abc") << QByteArray("abc")
                         << bytes({0x78, 0x9C, 0x4B, 0x4C, 0x4A, 0x06, 0x00, 0x02, 0x4D, 0x01, 0x27});
}

void TestBundle::deflateExact()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    ByteVector out(100, 0xEE); // more bytes than the result: only the stream may remain
    QCOMPARE(deflateToVector(reinterpret_cast<const quint8 *>(input.constData()), int(input.size()), out),
             int(expected.size()));
    QCOMPARE(toBytes(out), expected);
}

void TestBundle::deflateRoundTrip()
{
    QByteArray input;
    // The largest product, 99,999 * 7919 = 791,892,081, fits an int, and the cast keeps the low 8
    // bits of the shifted value.
    for (int i = 0; i < 100000; ++i)
        input.append(char((i * 7919) >> 3));
    ByteVector packed;
    const int n = deflateToVector(reinterpret_cast<const quint8 *>(input.constData()), int(input.size()), packed);
    QVERIFY(n > 0);
    QCOMPARE(packed[0], quint8(0x78));
    QCOMPARE(packed[1], quint8(0x9C));
    // The inflate fills the buffer it is given and does not grow it, so the size must be set
    // beforehand.
    ByteVector out(size_t(input.size()));
    QCOMPARE(inflateToVector(packed.data(), n, out), int(input.size()));
    QCOMPARE(toBytes(out), input);
    QVERIFY(deflateToVector(nullptr, -1, packed) == 0);
    QCOMPARE(int(packed.size()), n); // untouched on failure
}

void TestBundle::rawDump()
{
    Resource tex = textureResource(kDXT5, 8, 8, dxt5Block(255, 0, 0, 0xF800, 0xF800, 0));
    Resource noBody;
    noBody.type = 2;
    noBody.header = QByteArray(77, 'h');
    noBody.hasBody = false;
    noBody.bodySizeWord = 50; // ignored without a body part
    Resource emptyHeader;
    emptyHeader.type = 9;
    emptyHeader.header = QByteArray();
    emptyHeader.body = "x";
    QVERIFY(writeFile(path(QStringLiteral("raw.bndl")), buildBundle({tex, noBody, emptyHeader})));
    BundleFile b;
    QVERIFY(b.open(path(QStringLiteral("raw.bndl"))));

    QVERIFY(saveRawResource(b, 0, path(QStringLiteral("tex.vrz"))));
    // The dump is the inflated header followed directly by the inflated body, with nothing before,
    // between or after them.
    QCOMPARE(readAll(path(QStringLiteral("tex.vrz"))), tex.header + tex.body);
    QVERIFY(saveRawResource(b, 1, path(QStringLiteral("mat.vrz"))));
    QCOMPARE(readAll(path(QStringLiteral("mat.vrz"))), noBody.header);
    // A resource with an empty header is refused although its body holds a byte, and the refusal
    // must not leave an empty file behind.
    QVERIFY(!saveRawResource(b, 2, path(QStringLiteral("empty.vrz"))));
    QVERIFY(!QFile::exists(path(QStringLiteral("empty.vrz"))));
    // Index 3 is one past the last of three resources.
    QVERIFY(!saveRawResource(b, 3, path(QStringLiteral("none.vrz"))));
    // Missing folders are not created on the way to the target.
    QVERIFY(!saveRawResource(b, 0, path(QStringLiteral("no/such/dir/x.vrz"))));
}

void TestBundle::rawDumpPadsShortParts_data()
{
    QTest::addColumn<int>("headerBytes"); // what the stream yields; the entry declares 32
    QTest::addColumn<int>("bodyBytes");   // the entry declares 56; -1: no body part
    QTest::addColumn<QString>("shortfall");
    QTest::newRow("body short") << 32 << 40 << "body part inflates to 40 bytes, 56 declared: the rest written as zeros";
    // The 12 missing header bytes are filled in, so the body still starts at offset 32 and not at
    // 20, where the header stream ended.
    QTest::newRow("header short, the body after its declared end")
        << 20 << 56 << "header part inflates to 20 bytes, 32 declared: the rest written as zeros";
    // A body of 0 bytes is a part that is present and inflates to nothing, so all 56 declared
    // bytes become zeros. With -1 there is no part and nothing is written for it.
    QTest::newRow("both short") << 1 << 0
                                << "header part inflates to 1 bytes, 32 declared: the rest written as zeros; body "
                                   "part inflates to 0 bytes, 56 declared: the rest written as zeros";
    QTest::newRow("header short, no body part")
        << 31 << -1 << "header part inflates to 31 bytes, 32 declared: the rest written as zeros";
    QTest::newRow("whole") << 32 << 56 << "";
}

// A part whose stream ends early is dumped at its declared size, the rest zeros, and the dump says so.
void TestBundle::rawDumpPadsShortParts()
{
    QFETCH(int, headerBytes);
    QFETCH(int, bodyBytes);
    QFETCH(QString, shortfall);
    Resource r;
    r.type = 2;
    r.header = QByteArray(headerBytes, 'h');
    // Declares 32 bytes whatever the real length of the header; the gap between the two is what is
    // being tested.
    r.headerSizeWord = 32;
    r.hasBody = bodyBytes >= 0;
    // The -1 that stands for no body must not become a length, so it is raised to 0.
    r.body = QByteArray(std::max(bodyBytes, 0), 'b');
    r.bodySizeWord = 56;
    QVERIFY(writeFile(path(QStringLiteral("short.bndl")), buildBundle({r})));
    BundleFile b;
    QVERIFY(b.open(path(QStringLiteral("short.bndl"))));
    const QString target = path(QStringLiteral("short.vrz"));
    QString error;
    // Starts with text the dump never writes, so the "whole" row, which expects an empty string,
    // proves the dump clears it even when nothing was short.
    QString said = QStringLiteral("not told");
    QVERIFY2(saveRawResource(b, 0, target, &error, &said), qPrintable(error));
    QCOMPARE(said, shortfall);
    QByteArray expected = r.header + QByteArray(32 - headerBytes, '\0');
    // Without a body part the declared 56 bytes count for nothing, and the file ends after the
    // header.
    if (r.hasBody)
        expected += r.body + QByteArray(56 - bodyBytes, '\0');
    QCOMPARE(readAll(target), expected);
}

// One resource has a broken header stream, the other a sound header and a broken body. In the
// second case the failure comes only after half the data is good, and the old file must survive
// that too.
void TestBundle::rawDumpFailureKeepsExistingFile()
{
    Resource corrupt;
    corrupt.type = 1;
    corrupt.header = QByteArray(32, 'h');
    corrupt.storedHeader = QByteArray("\x78\x9c garbage");
    corrupt.body = "b";
    Resource corruptBody = corrupt;
    // Drops the broken stream copied from the first resource, so this one's header is packed
    // normally and only its body fails.
    corruptBody.storedHeader.reset();
    corruptBody.storedBody = QByteArray("\x78\x9c nope");
    QVERIFY(writeFile(path(QStringLiteral("c.bndl")), buildBundle({corrupt, corruptBody})));
    BundleFile b;
    QVERIFY(b.open(path(QStringLiteral("c.bndl"))));
    const QString target = path(QStringLiteral("keep.vrz"));
    QVERIFY(writeFile(target, "old contents"));
    QVERIFY(!saveRawResource(b, 0, target));
    QVERIFY(!saveRawResource(b, 1, target));
    QCOMPARE(readAll(target), QByteArray("old contents"));
}

void TestBundle::replacementFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("reason"); // how the refusal begins; empty when accepted
    const QByteArray one = bytes({1, 0, 0, 0});
    const QString notConverted = QStringLiteral("not a converted texture");
    // 4 bytes of magic, 4 of version and 32 zeros make the 40; the row below shows that the first
    // 8 alone are enough for this check.
    QTest::newRow("40 bytes, empty body") << QByteArray("VRZO") + one + QByteArray(32, '\0') << QString();
    QTest::newRow("prefix only") << QByteArray("VRZO") + one << QString();
    QTest::newRow("version 2") << QByteArray("VRZO") + bytes({2, 0, 0, 0}) + QByteArray(32, '\0')
                               << QStringLiteral("a converted texture of version 2");
    QTest::newRow("wrong magic") << QByteArray("VRZX") + one + QByteArray(32, '\0') << notConverted;
    // One byte short of the 8 needed: the magic is right, but the length decides the reason given.
    QTest::newRow("7 bytes") << QByteArray("VRZO") + bytes({1, 0, 0}) << QStringLiteral("too short");
    QTest::newRow("empty") << QByteArray() << QStringLiteral("too short");
    // A dump begins with the texture's own header and not with the magic, so it cannot be passed
    // off as a converted texture.
    QTest::newRow("a RAW dump") << textureHeader(kDXT1, 4, 4, 1) + QByteArray(8, '\0') << notConverted;
}

void TestBundle::replacementFile()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);
    const QString p = path(QStringLiteral("r.vrz"));
    QVERIFY(writeFile(p, content));
    QString why;
    QCOMPARE(isReplacementFile(p, &why), reason.isEmpty());
    // Every string starts with the empty one, so for accepted files this line checks nothing; for
    // the others it compares only the beginning of the reason.
    QVERIFY2(why.startsWith(reason), qPrintable(why));

    // Only regular files are read: a directory or a pipe is refused without blocking.
    QVERIFY(!isReplacementFile(path(QStringLiteral("missing.vrz")), &why));
    QCOMPARE(why, QStringLiteral("No such file or directory"));
    // The absolute path of a file's info is the folder that holds it, here the temporary
    // directory.
    QVERIFY(!isReplacementFile(QFileInfo(p).absolutePath(), &why));
    QCOMPARE(why, QStringLiteral("it is a folder"));
    const QString fifo = path(QStringLiteral("fifo.vrz"));
    // The test runs once for each row in the same directory, and mkfifo fails if the name already
    // exists.
    QFile::remove(fifo);
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Nobody writes to this pipe, so an ordinary open for reading would wait for ever and hang the
    // test; the type has to be found out without that.
    QVERIFY(!isReplacementFile(fifo, &why));
    QCOMPARE(why, QStringLiteral("not a regular file (a FIFO)"));
}

// Runs the slots under a QCoreApplication, so no display is needed. The moc output is included
// after it because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestBundle)
#include "test_bundle.moc"
