/*
 * Lays out bundles, textures, DDS headers and models byte by byte, mostly by writing fields at
 * fixed offsets of a zero-filled array. The texture and model builders return a Resource with
 * unpacked parts; buildBundle packs these, or takes the stored bytes a Resource brings along,
 * places them in a header area and a body area, and then writes the entry table and the file
 * header from the places it recorded. The size and offset overrides in Resource alter the words
 * written, not where the parts lie, so a caller can describe a damaged bundle.
 */
#include "fixtures.h"

#include <zlib.h>

#include <cstring>

namespace fixtures {

namespace {

quint32 roundUp(quint32 v, quint32 m)
{
    // Integer division drops the remainder: 17 to a multiple of 16 gives 32 / 16 * 16 = 32, while
    // 16 gives 31 / 16 * 16 = 16. Zero stays zero.
    return (v + m - 1) / m * m;
}

} // namespace

QByteArray pack(const QByteArray &bytes, int level)
{
    // Room is first the worst case for this length; compress2 replaces it with the length really
    // written, to which the array is then cut.
    uLongf room = compressBound(uLong(bytes.size()));
    QByteArray out(int(room), '\0');
    compress2(reinterpret_cast<Bytef *>(out.data()), &room, reinterpret_cast<const Bytef *>(bytes.constData()),
              uLong(bytes.size()), level);
    out.resize(int(room));
    return out;
}

QByteArray storeUncompressed(const QByteArray &bytes)
{
    return pack(bytes, 0);
}

QByteArray buildBundle(const std::vector<Resource> &resources, const BundleOptions &options)
{
    const quint32 n = quint32(resources.size());
    const quint32 tableEnd = 48 + 80 * n;
    const quint32 headerArea = options.headerAreaOffset.value_or(tableEnd + quint32(options.gapAfterTable));

    std::vector<QByteArray> storedHeaders(n);
    std::vector<QByteArray> storedBodies(n);
    for (quint32 i = 0; i < n; ++i) {
        const Resource &r = resources[i];
        storedHeaders[i] =
            r.storedHeader ? *r.storedHeader : (r.uncompressed ? storeUncompressed(r.header) : pack(r.header));
        // Without a body the stored bytes stay empty, so the packed size in the entry comes out as
        // 0.
        if (r.hasBody)
            storedBodies[i] = r.storedBody ? *r.storedBody : (r.uncompressed ? storeUncompressed(r.body) : pack(r.body));
    }

    // Place the parts in their areas first, in the chosen order.
    QByteArray headerArea_;
    QByteArray bodyArea;
    std::vector<quint32> headerPlace(n);
    std::vector<quint32> bodyPlace(n);
    for (quint32 k = 0; k < n; ++k) {
        // Places are recorded by resource index, not by position, so an entry finds its own parts
        // in either order.
        const quint32 i = options.reversePartOrder ? n - 1 - k : k;
        headerPlace[i] = quint32(headerArea_.size());
        headerArea_ += storedHeaders[i];
        headerArea_.append(int(roundUp(quint32(headerArea_.size()), 16) - quint32(headerArea_.size())),
                           options.paddingByte);
        if (resources[i].hasBody) {
            bodyPlace[i] = quint32(bodyArea.size());
            bodyArea += storedBodies[i];
            bodyArea.append(int(roundUp(quint32(bodyArea.size()), 128) - quint32(bodyArea.size())),
                            options.paddingByte);
        }
    }

    QByteArray table(int(80 * n), '\0');
    for (quint32 i = 0; i < n; ++i) {
        const Resource &r = resources[i];
        const int e = int(80 * i);
        // The pattern goes in first; the fields below overwrite it, so what remains marks the
        // words this builder does not set.
        if (options.fillUnusedWords) {
            for (int k = 0; k < 80; ++k)
                table[e + k] = char(0xA0 + (k % 16));
        }
        put32(table, e + 16, r.headerSizeWord.value_or(quint32(r.header.size())));
        put32(table, e + 20, r.bodySizeWord.value_or(r.hasBody ? quint32(r.body.size()) : 0));
        put32(table, e + 32, quint32(storedHeaders[i].size()));
        put32(table, e + 36, quint32(storedBodies[i].size()));
        // Part offsets count from the start of their area, not of the file.
        put32(table, e + 48, r.headerPartOffset.value_or(headerPlace[i]));
        put32(table, e + 52, r.hasBody ? r.bodyPartOffset.value_or(bodyPlace[i]) : 0);
        put32(table, e + 68, r.type);
    }

    QByteArray out(48, '\0');
    if (options.fillUnusedWords) {
        for (int k = 0; k < 48; ++k)
            out[k] = char(0x50 + k);
    }
    out += table;
    if (quint32(out.size()) < headerArea)
        out.append(int(headerArea - quint32(out.size())), char(0x5A));
    // Cuts the table short when the chosen header area begins before its end; otherwise the length
    // already matches.
    out.resize(int(headerArea));
    out += headerArea_;
    out.append(int(roundUp(quint32(out.size()), 128) - quint32(out.size())), options.paddingByte);
    const quint32 bodyAreaOffset = quint32(out.size());
    out += bodyArea;

    // The total size is repeated in three words, so these are written after the last append.
    put32(out, 12, quint32(out.size()));
    put32(out, 16, n);
    put32(out, 24, headerArea);
    put32(out, 28, bodyAreaOffset);
    put32(out, 32, quint32(out.size()));
    put32(out, 36, quint32(out.size()));
    return out;
}

QByteArray textureHeader(quint32 format, quint16 width, quint16 height, quint8 mipCount)
{
    QByteArray h(32, '\0');
    put32(h, 8, 1);
    put32(h, 12, format);
    put16(h, 16, width);
    put16(h, 18, height);
    put32(h, 20, 1);
    h[24] = 1;
    h[25] = char(mipCount);
    put16(h, 26, 0x3000);
    return h;
}

Resource textureResource(quint32 format, quint16 width, quint16 height, const QByteArray &unit, quint8 mipCount)
{
    Resource r;
    r.type = 1;
    r.header = textureHeader(format, width, height, mipCount);
    quint32 w = width, h = height;
    // An 8 x 8 DXT1 texture of four levels gets 32 + 8 + 8 + 8 = 56 bytes, since a level smaller
    // than a block still takes a whole one. The walk stops after 1 x 1, even if the header names
    // more levels.
    for (int level = 0; level < mipCount; ++level) {
        quint64 bytes;
        if (format == kDXT1)
            bytes = quint64((w + 3) / 4) * ((h + 3) / 4) * 8;
        else if (format == kDXT5)
            bytes = quint64((w + 3) / 4) * ((h + 3) / 4) * 16;
        else
            bytes = quint64(w) * h * 4;
        QByteArray level_;
        level_.reserve(int(bytes));
        // unit must hold at least one byte, or this loop would not end; it need not divide the
        // level size, because the last copy is cut.
        while (quint64(level_.size()) < bytes)
            level_ += unit;
        level_.resize(int(bytes));
        r.body += level_;
        if (w == 1 && h == 1)
            break;
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
    }
    return r;
}

QByteArray dxt1Block(quint16 c0, quint16 c1, quint32 indices)
{
    QByteArray b(8, '\0');
    put16(b, 0, c0);
    put16(b, 2, c1);
    put32(b, 4, indices);
    return b;
}

QByteArray dxt5Block(quint8 a0, quint8 a1, quint64 alphaIndices, quint16 c0, quint16 c1, quint32 indices)
{
    QByteArray b(8, '\0');
    b[0] = char(a0);
    b[1] = char(a1);
    // Sixteen 3-bit indices fill 48 bits, written lowest byte first; the top 16 bits of the
    // argument are dropped.
    for (int k = 0; k < 6; ++k)
        b[2 + k] = char((alphaIndices >> (8 * k)) & 0xFF);
    return b + dxt1Block(c0, c1, indices);
}

QByteArray ddsHeader(quint32 width, quint32 height, quint32 mipCount, quint32 pfFlags, quint32 fourCC,
                     quint32 rgbBitCount)
{
    QByteArray h(128, '\0');
    std::memcpy(h.data(), "DDS ", 4);
    put32(h, 4, 124);
    put32(h, 8, 0x21007);
    put32(h, 12, height);
    put32(h, 16, width);
    put32(h, 28, mipCount);
    put32(h, 76, 32);
    put32(h, 80, pfFlags);
    put32(h, 84, fourCC);
    put32(h, 88, rgbBitCount);
    if (rgbBitCount == 32) {
        put32(h, 92, 0x00FF0000);
        put32(h, 96, 0x0000FF00);
        put32(h, 100, 0x000000FF);
        put32(h, 104, 0xFF000000);
    }
    put32(h, 108, 0x1000);
    return h;
}

Resource modelResource(const std::vector<ModelMeshIn> &meshes)
{
    Resource r;
    r.type = 5;
    const int meshCount = int(meshes.size());
    // Two meshes: offsets at 32 and 36, descriptors at 40 and 152, header length 264.
    const int tableEnd = 32 + 4 * meshCount;
    QByteArray header(tableEnd + 112 * meshCount, '\0');
    put16(header, 18, quint16(meshCount));
    QByteArray body;
    for (int m = 0; m < meshCount; ++m) {
        const ModelMeshIn &mesh = meshes[size_t(m)];
        const int d = tableEnd + 112 * m;
        put32(header, 32 + 4 * m, quint32(d));

        const quint32 indexOffset = quint32(body.size());
        for (quint16 s : mesh.strip) {
            body.append(char(s & 0xFF));
            body.append(char(s >> 8));
        }
        body.append(int(roundUp(quint32(body.size()), 32) - quint32(body.size())), '\0');
        const quint32 vertexOffset = quint32(body.size());
        for (const ModelVertexIn &v : mesh.vertices) {
            QByteArray rec(mesh.stride, '\0');
            put16(rec, 0, quint16(v.x));
            put16(rec, 2, quint16(v.y));
            put16(rec, 4, quint16(v.z));
            std::memcpy(rec.data() + 8, &v.nx, 4);
            std::memcpy(rec.data() + 12, &v.ny, 4);
            std::memcpy(rec.data() + 16, &v.nz, 4);
            // Other strides carry no coordinates here, so u and v are left out.
            if (mesh.stride == 48) {
                put16(rec, 40, v.u);
                put16(rec, 42, v.v);
            } else if (mesh.stride == 60) {
                put16(rec, 52, v.u);
                put16(rec, 54, v.v);
            }
            body += rec;
        }
        // An override changes the word alone; the padding below follows the real vertices. Three
        // vertices of 60 bytes, 180 in all, are padded to 192.
        const quint32 dataSize =
            mesh.vertexDataSize.value_or(roundUp(quint32(mesh.vertices.size()) * quint32(mesh.stride), 32));
        body.append(int(vertexOffset + roundUp(quint32(mesh.vertices.size()) * quint32(mesh.stride), 32)) - body.size(),
                    '\0');

        put32(header, d + 28, quint32(mesh.vertices.size()));
        put32(header, d + 80, quint32(mesh.strip.size()));
        put32(header, d + 84, indexOffset);
        put32(header, d + 96, vertexOffset);
        put32(header, d + 104, dataSize);
    }
    // Without meshes the body still gets 32 bytes, so the part is not empty.
    if (body.isEmpty())
        body.append(32, '\0');
    r.header = header;
    r.body = body;
    return r;
}

} // namespace fixtures
