#include "content/ddsconvert.h"

#include "container/atomicfile.h"
#include "container/bundleformat.h"
#include "container/failure.h"
#include "container/inputfile.h"
#include "container/replacementfile.h"
#include "content/ddsformat.h"
#include "content/gametexture.h"

#include <QFile>

#include <cstring>
#include <vector>

namespace vrz {

QString rawTextureNameFor(const QString &ddsPath)
{
    const QLatin1String dds(".dds");
    if (!ddsPath.endsWith(dds, Qt::CaseInsensitive))
        return QString();
    return ddsPath.left(ddsPath.size() - dds.size()) + QLatin1String(".vrz");
}

namespace {

// The texture header the game expects for the DDS header, or false with the reason for a pixel
// format that no texture resource uses or a size that the header or a bundle entry cannot hold.
bool textureHeaderFor(const DDSDescription &dds, TextureHeader &out, QString *error)
{
    std::memset(&out, 0, sizeof(out));
    if (dds.pixels == DDSDescription::FourCC) {
        const TextureFormat *format = findTextureFormatByFourCC(dds.fourCC);
        if (!format)
            return fail(error, QStringLiteral("its pixel format is %1, not DXT1 or DXT5").arg(fourCCText(dds.fourCC)));
        out.format = format->code;
    } else if (dds.pixels == DDSDescription::Rgb || dds.pixels == DDSDescription::AlphaOnly) {
        // The channel masks are not looked at: any 32-bit pixels go in as the texture's own.
        if (dds.bitCount != kDDSA8R8G8B8BitCount)
            return fail(error, QStringLiteral("its pixels are %1-bit RGB, not 32-bit").arg(dds.bitCount));
        out.format = kFormatA8R8G8B8;
    } else {
        // Luminance, YUV and the like: a header with format 0 would load as a picture of nothing.
        return fail(error, QStringLiteral("its pixel format is neither DXT1, DXT5 nor 32-bit RGB"));
    }
    // Cut to the header's 16 and 8 bits, these would describe another texture than the file's.
    if (dds.width == 0 || dds.height == 0 || dds.width > 0xFFFF || dds.height > 0xFFFF)
        return fail(error, QStringLiteral("it is %1 x %2 pixels; a texture is 1 to 65535 pixels wide and high")
                               .arg(dds.width)
                               .arg(dds.height));
    const qint64 mips = dds.mips();
    if (mips > 0xFF)
        return fail(error, QStringLiteral("it has %1 mip levels; a texture holds at most 255").arg(mips));
    out.unused8 = 1;
    out.width = quint16(dds.width);
    out.height = quint16(dds.height);
    out.unused20 = 1;
    out.unused24 = 1;
    out.mipCount = quint8(mips);
    out.unused26 = 0x3000;
    return true;
}

} // namespace

bool convertDDSToRaw(const QString &path, QString *error)
{
    const QString outPath = rawTextureNameFor(path);
    if (outPath.isEmpty())
        return fail(error, QStringLiteral("the name does not end in .dds"));

    QFile in(path);
    if (!openRegularFile(in, error))
        return false;
    // A link at the output name must not let the output replace the DDS it is made from.
    ProtectedInputs inputs;
    inputs.add(in.handle());
    char head[kDDSFileHeaderSize];
    if (in.read(head, kDDSFileHeaderSize) != kDDSFileHeaderSize)
        return fail(error, QStringLiteral("the file has %1 bytes, fewer than the %2 of a DDS header")
                               .arg(in.size())
                               .arg(kDDSFileHeaderSize));
    DDSHeader dds;
    std::memcpy(&dds, head + 4, sizeof(dds));
    TextureHeader header;
    if (!textureHeaderFor(describeDDSHeader(dds), header, error))
        return false;

    // Every byte written must come from the input: a short file is refused before anything is made.
    const quint64 dataSize = texturePixelDataSize(header.format, header.width, header.height, header.mipCount);
    if (dataSize > kSizeWordMask)
        return fail(error, QStringLiteral("its pixel data of %1 bytes is more than the %2 bytes a bundle entry can "
                                          "hold")
                               .arg(dataSize)
                               .arg(kSizeWordMask));
    if (quint64(in.size()) < quint64(kDDSFileHeaderSize) + dataSize)
        return fail(error, QStringLiteral("the file has %1 bytes, but its header and pixel data need %2")
                               .arg(in.size())
                               .arg(quint64(kDDSFileHeaderSize) + dataSize));

    const QByteArray data = in.read(qint64(dataSize));
    if (data.size() != qint64(dataSize))
        return fail(error, QStringLiteral("the file could not be read to its end: %1").arg(in.errorString()));
    const quint32 version = kRawTextureVersion;
    return writeFileAtomically(outPath,
                               {{kRawTextureMagic, 4},
                                {&version, 4},
                                {&header, qint64(sizeof(header))},
                                {data.constData(), qint64(data.size())}},
                               error);
}

} // namespace vrz
