// libFuzzer entry point for the one-pass PNG reader: whatever the bytes, it reads within them and
// either refuses or gives a picture whose pixels fill exactly its width and height.
#include "pictures/plainpng.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

quint32 bigEndian(const quint8 *p)
{
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | quint32(p[3]);
}

// A small bound keeps each input quick; the bound's own check is part of what is tried.
void tryRead(const quint8 *file, size_t size)
{
    vrz::RgbaPicture picture;
    if (vrz::readPlainPng(file, size, quint64(16) << 20, picture)
        && (picture.width <= 0 || picture.height <= 0
            || picture.rgba.size() != size_t(picture.width) * size_t(picture.height) * 4))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Every chunk's CRC is made right first, as a mutated input would almost never have it, so the
    // fuzzer reaches the header, filter and pixel code behind the CRC check. The input as it came is
    // tried too, for the CRC check itself.
    std::vector<quint8> fixed(data, data + size);
    for (size_t at = 8; at + 12 <= fixed.size();) {
        const quint64 length = bigEndian(&fixed[at]);
        if (length > fixed.size() - at - 12)
            break;
        const uLong crc = crc32(0, &fixed[at + 4], uInt(length + 4));
        const size_t end = at + 8 + size_t(length);
        fixed[end] = quint8(crc >> 24);
        fixed[end + 1] = quint8(crc >> 16);
        fixed[end + 2] = quint8(crc >> 8);
        fixed[end + 3] = quint8(crc);
        at = end + 4;
    }
    tryRead(fixed.data(), fixed.size());
    tryRead(data, size);
    return 0;
}
