/*
 * Looks pixel formats up in kTextureFormats by texture header code or by DDS FourCC, and works out
 * level sizes from the entry found. describeDDSHeader copies a header's fields without rejecting
 * any; storedFormat then matches that description against the table and returns null for a layout
 * a texture does not store.
 */
#include "content/ddsformat.h"

namespace vrz {

QString fourCCText(quint32 code)
{
    QString text;
    for (int i = 0; i < 4; ++i) {
        // Lowest byte first, so 0x31545844 reads "DXT1".
        const char c = char((code >> (8 * i)) & 0xFF);
        text += (c >= 0x20 && c < 0x7F) ? QLatin1Char(c) : QLatin1Char('?');
    }
    return text;
}

const TextureFormat *findTextureFormat(quint32 code)
{
    for (const TextureFormat &format : kTextureFormats)
        if (format.code == code)
            return &format;
    return nullptr;
}

const TextureFormat *findTextureFormatByFourCC(quint32 fourCC)
{
    // The uncompressed entry has FourCC 0, so without the zero test a zero code would match it.
    for (const TextureFormat &format : kTextureFormats)
        if (format.fourCC != 0 && format.fourCC == fourCC)
            return &format;
    return nullptr;
}

quint64 textureLevelBytes(quint32 format, quint64 width, quint64 height)
{
    const TextureFormat *known = findTextureFormat(format);
    // Partial blocks count as whole ones: a 5 x 5 DXT1 level takes 2 * 2 * 8 = 32 bytes.
    if (known && known->blockBytes)
        return ((width + 3) / 4) * ((height + 3) / 4) * quint64(known->blockBytes);
    return width * height * 4;
}

DDSDescription describeDDSHeader(const DDSHeader &header)
{
    constexpr quint32 kCubeMap = 0x200;
    constexpr quint32 kVolume = 0x200000;
    DDSDescription d;
    const DDSPixelFormat &pf = header.ddspf;
    if (pf.dwFlags & kDDPFFourCC) {
        d.pixels = DDSDescription::FourCC;
        d.fourCC = pf.dwFourCC;
    } else if (pf.dwFlags & (kDDPFRGB | kDDPFAlphaPixels)) {
        d.pixels = (pf.dwFlags & kDDPFRGB) ? DDSDescription::Rgb : DDSDescription::AlphaOnly;
        d.bitCount = pf.dwRGBBitCount;
        d.masks[0] = pf.dwRBitMask;
        d.masks[1] = pf.dwGBitMask;
        d.masks[2] = pf.dwBBitMask;
        // Without the alpha flag the mask becomes 0, so storedFormat turns down such 32-bit
        // pixels.
        d.masks[3] = (pf.dwFlags & kDDPFAlphaPixels) ? pf.dwABitMask : 0;
    }
    d.width = header.dwWidth;
    d.height = header.dwHeight;
    // A word above 0x7FFFFFFF turns negative here, and mips() then gives 1.
    d.mipWord = qint32(header.dwMipMapCount);
    d.cubeOrVolume = (header.dwCaps2 & (kCubeMap | kVolume)) != 0;
    return d;
}

const TextureFormat *DDSDescription::storedFormat() const
{
    if (pixels == FourCC)
        return findTextureFormatByFourCC(fourCC);
    if (pixels == Rgb && bitCount == kDDSA8R8G8B8BitCount && masks[0] == kDDSA8R8G8B8RedMask
        && masks[1] == kDDSA8R8G8B8GreenMask && masks[2] == kDDSA8R8G8B8BlueMask && masks[3] == kDDSA8R8G8B8AlphaMask)
        return findTextureFormat(kFormatA8R8G8B8);
    return nullptr;
}

} // namespace vrz
