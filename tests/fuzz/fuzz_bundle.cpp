// libFuzzer entry point; the work is shared with the regression test in fuzzbodies.cpp.
//
// Every part of a bundle is a zlib stream with a checksum, so a byte flipped inside a part almost
// never reaches the texture or model parser: it only makes the part fail to inflate. Half of the
// mutations therefore unpack one part, mutate the unpacked bytes, pack them again and point the
// part's entry at the new stream; the other half mutate the file as it is.
#include "bytes.h"
#include "fuzzbodies.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

extern "C" size_t LLVMFuzzerMutate(uint8_t *data, size_t size, size_t maxSize);

using fixtures::get32;
using fixtures::put32;

namespace {

// Unpacked parts larger than this are not mutated: the walk would not read them anyway.
constexpr quint32 kLargestMutatedPart = quint32(fuzzbodies::kUnpackedBudget);

// The first bytes of the stream, up to declared of them; zeros for whatever it does not give.
std::vector<uint8_t> unpackLeniently(const uint8_t *src, quint32 srcLen, quint32 declared)
{
    std::vector<uint8_t> out(declared, 0);
    z_stream zs;
    std::memset(&zs, 0, sizeof(zs));
    if (inflateInit(&zs) != Z_OK)
        return out;
    zs.next_in = const_cast<Bytef *>(src);
    zs.avail_in = srcLen;
    zs.next_out = out.data();
    zs.avail_out = declared;
    inflate(&zs, Z_FINISH);
    inflateEnd(&zs);
    return out;
}

size_t mutatePart(uint8_t *data, size_t size, size_t maxSize, std::minstd_rand &rng)
{
    if (size < 48)
        return 0;
    const quint64 count = get32(data + 16);
    if (count == 0 || 48 + 80 * count > size)
        return 0;
    const size_t entry = 48 + 80 * size_t(rng() % count);
    const bool header = rng() % 2 == 0;
    const size_t sizeField = entry + (header ? 16 : 20);
    const size_t packedField = entry + (header ? 32 : 36);
    const size_t offsetField = entry + (header ? 48 : 52);
    const quint32 area = get32(data + (header ? 24 : 28));

    // The same arithmetic as the reader: the area offset plus the part offset, in 32 bits.
    const quint32 offset = area + get32(data + offsetField);
    const quint32 packed = get32(data + packedField);
    const quint32 sizeWord = get32(data + sizeField);
    const quint32 declared = sizeWord & 0xFFFFFF;
    if (declared == 0 || declared > kLargestMutatedPart || quint64(offset) + packed > size)
        return 0;

    std::vector<uint8_t> unpacked = unpackLeniently(data + offset, packed, declared);
    const size_t room = std::min<size_t>(kLargestMutatedPart, size_t(declared) * 2 + 64);
    unpacked.resize(room);
    const size_t length = LLVMFuzzerMutate(unpacked.data(), declared, room);
    if (length == 0)
        return 0;

    uLongf packedLength = compressBound(uLong(length));
    std::vector<uint8_t> stream(packedLength);
    if (compress2(stream.data(), &packedLength, unpacked.data(), uLong(length), int(rng() % 10)) != Z_OK)
        return 0;

    // In place when the new stream fits the old one's room, otherwise appended to the file.
    quint32 place = offset;
    size_t newSize = size;
    if (packedLength > packed) {
        place = quint32(size);
        newSize = size + packedLength;
        if (newSize > maxSize || newSize > 0xFFFFFFFFu)
            return 0;
    }
    std::memcpy(data + place, stream.data(), packedLength);
    put32(data + sizeField, (sizeWord & ~0xFFFFFFu) | quint32(length));
    put32(data + packedField, quint32(packedLength));
    put32(data + offsetField, place - area);
    return newSize;
}

} // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *data, size_t size, size_t maxSize, unsigned int seed)
{
    std::minstd_rand rng(seed);
    if (rng() % 2 == 0) {
        if (const size_t n = mutatePart(data, size, maxSize, rng))
            return n;
    }
    return LLVMFuzzerMutate(data, size, maxSize);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzbodies::runBundle(data, size);
    return 0;
}
