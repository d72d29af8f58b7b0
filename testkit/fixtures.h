#ifndef VRZ_TESTKIT_FIXTURES_H
#define VRZ_TESTKIT_FIXTURES_H

// Builds bundles, texture and model parts and DDS files in memory for tests, benchmarks, fuzz seeds
// and the demo bundle. Written from the file layouts, not from the core, so a test compares the
// core with an independent account of the bytes; the program never writes a bundle this way.

#include "bytes.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <optional>
#include <vector>

namespace fixtures {

QByteArray pack(const QByteArray &bytes, int level = -1); // one zlib stream
QByteArray storeUncompressed(const QByteArray &bytes);    // a zlib stream of stored blocks

struct Resource
{
    quint32 type = 1;
    QByteArray header;                 // unpacked header part
    QByteArray body;                   // unpacked body part
    bool hasBody = true;               // false: bodyPackedSize 0
    std::optional<QByteArray> storedHeader; // stored bytes used instead of pack(header)
    std::optional<QByteArray> storedBody;
    std::optional<quint32> headerSizeWord;  // instead of header.size()
    std::optional<quint32> bodySizeWord;
    std::optional<quint32> headerPartOffset; // instead of where the part was placed
    std::optional<quint32> bodyPartOffset;
    bool uncompressed = false;         // stored blocks instead of deflate (fast for big parts)
};

struct BundleOptions
{
    bool fillUnusedWords = true;       // put recognisable values into every uninterpreted word
    std::optional<quint32> headerAreaOffset; // default: right after the entry table
    int gapAfterTable = 0;             // bytes between the entry table and the header area
    char paddingByte = '\0';           // what fills the space after each part and the area padding
    bool reversePartOrder = false;     // place the parts in both areas from the last index to the first
};

QByteArray buildBundle(const std::vector<Resource> &resources, const BundleOptions &options = {});

// A 32-byte texture header as the converter writes it.
QByteArray textureHeader(quint32 format, quint16 width, quint16 height, quint8 mipCount);
constexpr quint32 fourCC(char a, char b, char c, char d)
{
    return quint32(quint8(a)) | (quint32(quint8(b)) << 8) | (quint32(quint8(c)) << 16) | (quint32(quint8(d)) << 24);
}
constexpr quint32 kDXT1 = fourCC('D', 'X', 'T', '1');
constexpr quint32 kDXT5 = fourCC('D', 'X', 'T', '5');
constexpr quint32 kARGB = 21;

// A texture resource whose top level is filled with blocks (DXT) or pixels (ARGB) that repeat
// the given bytes.
Resource textureResource(quint32 format, quint16 width, quint16 height, const QByteArray &unit, quint8 mipCount = 1);
// A DXT1 block of one solid 5:6:5 colour, a DXT5 block of one colour and one alpha.
QByteArray dxt1Block(quint16 c0, quint16 c1, quint32 indices);
QByteArray dxt5Block(quint8 a0, quint8 a1, quint64 alphaIndices, quint16 c0, quint16 c1, quint32 indices);

// A 128-byte DDS file header ("DDS " plus the 124-byte header) with the given pixel format.
QByteArray ddsHeader(quint32 width, quint32 height, quint32 mipCount, quint32 pfFlags, quint32 fourCC,
                     quint32 rgbBitCount);

struct ModelVertexIn
{
    qint16 x = 0, y = 0, z = 0;
    float nx = 0, ny = 0, nz = 1;
    quint16 u = 0, v = 0; // halves
};
struct ModelMeshIn
{
    std::vector<ModelVertexIn> vertices;
    std::vector<quint16> strip;
    int stride = 48;                    // 36, 48, 52, 56, 60 or 64
    std::optional<quint32> vertexDataSize; // default: count x stride rounded up to 32
};
// The two unpacked parts of a model resource.
Resource modelResource(const std::vector<ModelMeshIn> &meshes);

} // namespace fixtures

#endif
