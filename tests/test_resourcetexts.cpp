// Sizes, type texts and CRC-32s of stored parts, as the information dialog and the command line show them.
#include "commands/resourcetexts.h"
#include "container/bundlefile.h"
#include "fixtures.h"

#include <QTemporaryDir>
#include <QtTest>

#include <zlib.h>

using namespace vrz;
using namespace fixtures;

namespace {
quint32 crcOf(const QByteArray &b)
{
    // Starting from 0 and passing all bytes in one call gives zlib's ordinary CRC-32; an empty
    // array gives 0, which the case without a body below relies on.
    return quint32(crc32(0, reinterpret_cast<const Bytef *>(b.constData()), uInt(b.size())));
}
} // namespace

class TestResourceTexts : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test pairs each slot with the one of the same name plus _data and runs it once per row,
    // so a renamed pair must stay matched.
    void sizes_data();
    void sizes();
    void humanSizes_data();
    void humanSizes();
    void types_data();
    void types();
    void crcs();
};

void TestResourceTexts::sizes_data()
{
    QTest::addColumn<quint32>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0u << "0 MB 0 KB 0 B";
    QTest::newRow("1024") << 1024u << "0 MB 1 KB 0 B";
    QTest::newRow("1048575") << 1048575u << "0 MB 1023 KB 1023 B";
    QTest::newRow("1048576") << 1048576u << "1 MB 0 KB 0 B";
    // 1234567 - 1048576 leaves 185991, which is 181 * 1024 + 647: each unit shows only the
    // remainder of the larger one.
    QTest::newRow("1234567") << 1234567u << "1 MB 181 KB 647 B";
    QTest::newRow("largest") << 0xFFFFFFFFu << "4095 MB 1023 KB 1023 B";
}

void TestResourceTexts::sizes()
{
    QFETCH(quint32, bytes);
    QFETCH(QString, text);
    QCOMPARE(formatSize(bytes), text);
}

void TestResourceTexts::humanSizes_data()
{
    // 64 bits wide, unlike the column for formatSize, because the 5.5 GB row does not fit in a
    // quint32.
    QTest::addColumn<qulonglong>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0ull << "0 B";
    QTest::newRow("300") << 300ull << "300 B";
    QTest::newRow("1023") << 1023ull << "1023 B";
    QTest::newRow("1024") << 1024ull << "1.0 KB";
    // 2359777 / 1048576 is about 2.2505, so one decimal rounds up to 2.3.
    QTest::newRow("2304.47 KB") << 2359777ull << "2.3 MB";
    // 10199 / 1024 is about 9.96. One decimal would give 10.0, so whether to drop the decimal has
    // to depend on the rounded value.
    QTest::newRow("9.96 KB rounds up to ten, no decimal") << 10199ull << "10 KB";
    QTest::newRow("171 KB") << 175104ull << "171 KB";
    // 1048524 / 1024 is about 1023.95, which rounds to 1024 whole KB; the text must move up to the
    // next unit instead of showing 1024 KB.
    QTest::newRow("just under 1 MB") << 1048524ull << "1.0 MB";
    QTest::newRow("largest part") << 16777215ull << "16 MB";
    QTest::newRow("5.5 GB") << 5905580032ull << "5.5 GB";
}

void TestResourceTexts::humanSizes()
{
    QFETCH(qulonglong, bytes);
    QFETCH(QString, text);
    QCOMPARE(humanSize(bytes), text);
}

void TestResourceTexts::types_data()
{
    QTest::addColumn<quint32>("type");
    QTest::addColumn<QString>("text");
    QTest::newRow("texture") << 1u << "texture (1)";
    QTest::newRow("material") << 2u << "unknown (2)";
    QTest::newRow("model") << 5u << "model (5)";
    QTest::newRow("300") << 300u << "unknown (300)";
    // The number must be printed unsigned; as a signed 32-bit value it would come out negative.
    QTest::newRow("high bit") << 0x80000000u << "unknown (2147483648)";
}

void TestResourceTexts::types()
{
    QFETCH(quint32, type);
    QFETCH(QString, text);
    QCOMPARE(typeText(type), text);
}

void TestResourceTexts::crcs()
{
    Resource tex = textureResource(kDXT1, 8, 8, dxt1Block(0xF800, 0x001F, 0x1B1B1B1B));
    Resource noBody;
    noBody.type = 2;
    noBody.header = QByteArray(300, 'm');
    noBody.hasBody = false;
    Resource bodyOutside = tex;
    // The offset lies far beyond the end of this small bundle, while the body itself stays the
    // same as in tex.
    bodyOutside.bodyPartOffset = 0x7FFFFFF0u;
    Resource headerOutside = tex;
    headerOutside.headerPartOffset = 0x7FFFFFF0u;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("c.bndl"));
    QVERIFY(writeFile(path, buildBundle({tex, noBody, bodyOutside, headerOutside})));
    BundleFile b;
    QVERIFY(b.open(path));

    // The CRCs cover the packed bytes as stored, so the expected values are taken after pack().
    const QByteArray h = pack(tex.header), body = pack(tex.body);
    ResourceCrcs c = resourceCrcs(b, b.resource(0));
    QVERIFY(c.headerValid && c.bodyValid && c.fullValid);
    QCOMPARE(c.header, crcOf(h));
    QCOMPARE(c.body, crcOf(body));
    // The full CRC runs over the header bytes followed by the body bytes; the order matters.
    QCOMPARE(c.full, crcOf(h + body));

    const ResourceDescription d = describeResource(b, b.resource(1));
    QCOMPARE(d.type, QStringLiteral("unknown (2)"));
    QCOMPARE(d.headerUnpacked, QStringLiteral("0 MB 0 KB 300 B"));
    QCOMPARE(d.dataPacked, QStringLiteral("0 MB 0 KB 0 B"));
    QCOMPARE(d.headerCrc, QString::number(crcOf(pack(noBody.header)), 16));
    // No body counts as zero bytes with a valid CRC of 0, not as n/a, and adds nothing to the full
    // CRC.
    QCOMPARE(d.dataCrc, QStringLiteral("0"));
    QCOMPARE(d.fullCrc, d.headerCrc);

    // A range outside the file has no CRC, and neither has the whole; the sizes stay as stored.
    const ResourceDescription out = describeResource(b, b.resource(2));
    QCOMPARE(out.headerCrc, QString::number(crcOf(h), 16));
    QCOMPARE(out.dataCrc, QStringLiteral("n/a"));
    QCOMPARE(out.fullCrc, QStringLiteral("n/a"));
    QCOMPARE(out.dataPacked, formatSize(quint32(body.size())));
    const ResourceDescription outHeader = describeResource(b, b.resource(3));
    QCOMPARE(outHeader.headerCrc, QStringLiteral("n/a"));
    QCOMPARE(outHeader.dataCrc, QString::number(crcOf(body), 16));
    QCOMPARE(outHeader.fullCrc, QStringLiteral("n/a"));
    // Lowercase hex without prefix or padding to eight digits.
    QCOMPARE(crcText(true, 0x1a2b3c), QStringLiteral("1a2b3c"));
}

QTEST_GUILESS_MAIN(TestResourceTexts)
#include "test_resourcetexts.moc"
