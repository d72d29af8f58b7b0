#include "ddsconvert.h"

#include "rawresource.h"
#include "texture.h"

#include <QFile>
#include <QSaveFile>

#include <cstring>
#include <vector>

QString rawTextureNameFor(const QString &ddsPath)
{
    const QLatin1String dds(".dds");
    if (!ddsPath.endsWith(dds, Qt::CaseInsensitive))
        return QString();
    return ddsPath.left(ddsPath.size() - dds.size()) + QLatin1String(".vrz");
}

quint64 texturePixelDataSize(quint32 format, quint16 width, quint16 height, quint8 mipCount)
{
    quint64 w = width;
    quint64 h = height;
    quint64 total = 0;
    for (int level = 0; level < mipCount; ++level) {
        if (format == kFourCCDXT1 || format == kFourCCDXT5)
            total += dxtDataSize(format, w, h);
        else
            total += w * h * 4;
        if (w == 1 && h == 1)
            break;
        if (w > 1)
            w /= 2;
        if (h > 1)
            h /= 2;
    }
    return total;
}

namespace {

// The texture header the game expects for the DDS pixel format, or false for a format that no
// texture resource uses.
bool textureHeaderFor(const DDSHeader &dds, TextureHeader &out)
{
    std::memset(&out, 0, sizeof(out));
    const DDSPixelFormat &pf = dds.ddspf;
    if (pf.dwFlags & kDDPFFourCC) {
        if (pf.dwFourCC != kFourCCDXT1 && pf.dwFourCC != kFourCCDXT5)
            return false;
        out.format = pf.dwFourCC;
    } else if (pf.dwFlags & (kDDPFRGB | kDDPFAlphaPixels)) {
        if (pf.dwRGBBitCount != 32)
            return false;
        out.format = kFormatA8R8G8B8;
    } else {
        // Luminance, YUV and the like: a header with format 0 would load as a picture of nothing.
        return false;
    }
    out.unused8 = 1;
    out.width = quint16(dds.dwWidth);
    out.height = quint16(dds.dwHeight);
    out.unused20 = 1;
    out.unused24 = 1;
    // The mip count is trusted even without DDSD_MIPMAPCOUNT: writers set the word and forget the flag.
    const qint32 mips = qint32(dds.dwMipMapCount);
    out.mipCount = quint8(mips <= 0 ? 1 : mips);
    out.unused26 = 0x3000;
    return true;
}

} // namespace

bool convertDDSToRaw(const QString &path)
{
    const QString outPath = rawTextureNameFor(path);
    if (outPath.isEmpty())
        return false;

    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    char head[kDDSFileHeaderSize];
    if (in.read(head, kDDSFileHeaderSize) != kDDSFileHeaderSize)
        return false;
    DDSHeader dds;
    std::memcpy(&dds, head + 4, sizeof(dds));
    TextureHeader header;
    if (!textureHeaderFor(dds, header))
        return false;

    // Every byte written must come from the input: a short file is refused before anything is made.
    const quint64 dataSize = texturePixelDataSize(header.format, header.width, header.height, header.mipCount);
    if (quint64(in.size()) < quint64(kDDSFileHeaderSize) + dataSize)
        return false;

    QSaveFile out(outPath);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    const quint32 version = kRawTextureVersion;
    bool ok = out.write(kRawTextureMagic, 4) == 4
              && out.write(reinterpret_cast<const char *>(&version), 4) == 4
              && out.write(reinterpret_cast<const char *>(&header), sizeof(header)) == qint64(sizeof(header));
    // Copied in pieces: the data can be far larger than anything worth holding in memory at once.
    std::vector<char> chunk(size_t(qMin<quint64>(dataSize, 1u << 20)));
    for (quint64 left = dataSize; ok && left > 0;) {
        const qint64 n = qint64(qMin<quint64>(left, chunk.size()));
        ok = in.read(chunk.data(), n) == n && out.write(chunk.data(), n) == n;
        left -= quint64(n);
    }
    if (!ok) {
        out.cancelWriting();
        return false;
    }
    return out.commit();
}
