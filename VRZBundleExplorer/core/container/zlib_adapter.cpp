#include "container/zlib_adapter.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace vrz {

namespace {

struct DecompressorDeleter
{
    void operator()(libdeflate_decompressor *d) const { libdeflate_free_decompressor(d); }
};

libdeflate_decompressor *threadDecompressor()
{
    thread_local std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> d(libdeflate_alloc_decompressor());
    return d.get();
}

// The reference behaviour, straight on zlib, used whenever the fast path cannot answer alone: at
// most limit bytes into out, which starts at start bytes and grows as the stream needs; out ends at
// the bytes produced. -1 for a stream zlib refuses before that.
qint64 zlibInflateGrowing(const quint8 *src, int srcLen, quint32 limit, size_t start, ByteVector &out)
{
    z_stream zs;
    std::memset(&zs, 0, sizeof(zs));
    if (inflateInit(&zs) != Z_OK)
        return -1;
    out.resize(std::min<size_t>(start, limit));
    zs.next_in = const_cast<Bytef *>(src);
    zs.avail_in = uInt(srcLen);
    zs.next_out = out.data();
    zs.avail_out = uInt(out.size());
    for (;;) {
        const int rc = inflate(&zs, Z_SYNC_FLUSH);
        if (rc == Z_STREAM_END)
            break;
        if (rc != Z_OK) {
            inflateEnd(&zs);
            return -1;
        }
        if (zs.avail_out == 0) {
            if (out.size() >= limit)
                break;
            const size_t used = out.size();
            out.resize(std::min<size_t>(used * 4, limit));
            zs.next_out = out.data() + used;
            zs.avail_out = uInt(out.size() - used);
        }
    }
    const size_t produced = size_t(zs.total_out);
    inflateEnd(&zs);
    out.resize(produced);
    return qint64(produced);
}

// The same into the whole of out, whose bytes past the end of the stream are zeros.
int zlibInflate(const quint8 *src, int srcLen, ByteVector &out)
{
    const size_t size = out.size();
    if (zlibInflateGrowing(src, srcLen, quint32(size), size, out) < 0)
        return 0;
    out.resize(size);
    return int(size);
}

} // namespace

int inflateToVector(const quint8 *src, int srcLen, ByteVector &out)
{
    // zlib refuses an output of no room and an input of nothing; a parts' size is a 24-bit value,
    // so out.size() always fits the int result.
    if (out.empty() || srcLen <= 0 || !src || out.size() > size_t(INT32_MAX))
        return 0;

    libdeflate_decompressor *d = threadDecompressor();
    if (d) {
        size_t consumed = 0;
        size_t produced = 0;
        const libdeflate_result rc =
            libdeflate_zlib_decompress_ex(d, src, size_t(srcLen), out.data(), out.size(), &consumed, &produced);
        if (rc == LIBDEFLATE_SUCCESS) {
            // A complete stream that fits: zlib would give the same bytes and a zero tail.
            if (produced < out.size())
                std::fill(out.begin() + std::ptrdiff_t(produced), out.end(), quint8(0));
            return int(out.size());
        }
        // A stream longer than the buffer succeeds with its first bytes, and zlib may accept a
        // stream whose trailer is missing once the output is full; both are settled by zlib.
    }
    return zlibInflate(src, srcLen, out);
}

qint64 inflateGrowing(const quint8 *src, int srcLen, quint32 limit, ByteVector &out)
{
    if (limit == 0 || srcLen <= 0 || !src || limit > quint32(INT32_MAX))
        return -1;
    // Most parts unpack to a few times their stored size; a buffer four times larger each round
    // keeps the work of the retries under a third of the last one.
    size_t room = std::min<size_t>(limit, std::max<size_t>(size_t(srcLen) * 4, size_t(64) << 10));
    libdeflate_decompressor *d = threadDecompressor();
    while (d) {
        out.resize(room);
        size_t consumed = 0;
        size_t produced = 0;
        const libdeflate_result rc =
            libdeflate_zlib_decompress_ex(d, src, size_t(srcLen), out.data(), out.size(), &consumed, &produced);
        if (rc == LIBDEFLATE_SUCCESS) {
            out.resize(produced);
            return qint64(produced);
        }
        if (rc != LIBDEFLATE_INSUFFICIENT_SPACE || room >= limit)
            break;
        room = std::min<size_t>(size_t(limit), room * 4);
    }
    return zlibInflateGrowing(src, srcLen, limit, room, out);
}

int deflateToVector(const quint8 *src, int srcLen, ByteVector &out)
{
    if (srcLen < 0 || (srcLen > 0 && !src))
        return 0;
    z_stream zs;
    std::memset(&zs, 0, sizeof(zs));
    if (deflateInit(&zs, Z_DEFAULT_COMPRESSION) != Z_OK)
        return 0;

    // Room for the whole stream in one Z_FINISH call; deflateBound guards the rare input for
    // which a hundredth plus twelve would not be enough.
    const quint64 room = std::max<quint64>(quint64(srcLen) + quint64(srcLen) / 100 + 12,
                                           deflateBound(&zs, uLong(srcLen)));
    if (room > quint64(UINT32_MAX)) {
        deflateEnd(&zs);
        return 0;
    }
    // Straight into out, cut to the stream's length afterwards: no second buffer of the bound's size
    // to fault in and copy out of.
    out.resize(size_t(room));
    static const quint8 nothing = 0;
    zs.next_in = const_cast<Bytef *>(srcLen ? src : &nothing);
    zs.avail_in = uInt(srcLen);
    zs.next_out = out.data();
    zs.avail_out = uInt(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    const size_t n = size_t(zs.total_out);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END || n > size_t(INT32_MAX)) {
        out.clear();
        return 0;
    }
    out.resize(n);
    return int(out.size());
}

StreamCheck checkStream(const quint8 *src, quint32 srcLen, quint32 declared, ByteVector *keep)
{
    StreamCheck check;
    z_stream zs;
    std::memset(&zs, 0, sizeof(zs));
    if (inflateInit(&zs) != Z_OK) {
        check.detail = QStringLiteral("zlib could not start");
        return check;
    }
    static const quint8 nothing = 0;
    zs.next_in = const_cast<Bytef *>(srcLen ? src : &nothing);
    zs.avail_in = uInt(srcLen);
    quint8 chunk[16384];
    if (keep)
        keep->resize(declared);
    for (;;) {
        // The kept bytes first, then everything past them counted in the chunk and dropped.
        const quint64 kept = keep ? std::min<quint64>(quint64(zs.total_out), declared) : 0;
        if (keep && kept < declared) {
            zs.next_out = keep->data() + kept;
            zs.avail_out = uInt(std::min<quint64>(declared - kept, 0x40000000u));
        } else {
            zs.next_out = chunk;
            zs.avail_out = uInt(sizeof(chunk));
        }
        const int rc = inflate(&zs, Z_NO_FLUSH);
        check.length = quint64(zs.total_out);
        if (rc == Z_STREAM_END) {
            check.status = check.length == declared ? StreamCheck::Exact
                           : check.length < declared ? StreamCheck::Shorter
                                                     : StreamCheck::Longer;
            break;
        }
        if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR) {
            check.status = StreamCheck::Corrupt;
            check.detail = rc == Z_NEED_DICT ? QStringLiteral("needs a preset dictionary")
                           : zs.msg          ? QString::fromLatin1(zs.msg)
                                             : QStringLiteral("zlib error %1").arg(rc);
            break;
        }
        // Output room is left and every stored byte is taken, yet the stream has not ended.
        if (zs.avail_in == 0 && (rc == Z_BUF_ERROR || zs.avail_out != 0)) {
            check.status = StreamCheck::Truncated;
            break;
        }
        if (check.length >= kStreamCheckCap && check.length > declared) {
            check.status = StreamCheck::Longer;
            check.lengthCapped = true;
            break;
        }
    }
    inflateEnd(&zs);
    if (keep && check.length < declared)
        std::fill(keep->begin() + std::ptrdiff_t(check.length), keep->end(), quint8(0));
    return check;
}

} // namespace vrz
