#ifndef VRZ_ZLIB_ADAPTER_H
#define VRZ_ZLIB_ADAPTER_H

#include "container/bundleformat.h"

namespace vrz {

// Inflates one complete zlib stream into out, which the caller has sized to the expected unpacked
// size. Returns out.size() on success, 0 on failure. A stream that ends early succeeds and leaves
// the tail of out zero; one that would produce more than fits succeeds with its first bytes.
int inflateToVector(const quint8 *src, int srcLen, ByteVector &out);

// The same, but out grows with what the stream really yields instead of being sized first: on
// success out holds exactly the bytes the stream gave, never more than limit (the declared size),
// and the result is that count. A stream that yields more than limit succeeds with its first limit
// bytes, as inflateToVector does; -1 on failure. A few stored bytes that declare megabytes then cost
// only what they unpack to.
qint64 inflateGrowing(const quint8 *src, int srcLen, quint32 limit, ByteVector &out);

// Packs src into one complete zlib stream (default level, window 15) that replaces out's
// contents. Returns the packed size, or 0 on failure (out is then untouched).
int deflateToVector(const quint8 *src, int srcLen, ByteVector &out);

// How one stored stream inflates when it is read to its very end, for checking a bundle rather
// than reading it: the data is counted, not kept, so memory stays small whatever the stream holds.
struct StreamCheck
{
    enum Status {
        Exact,     // a complete stream of exactly the declared size
        Shorter,   // a complete stream of fewer bytes than declared
        Longer,    // a complete stream of more bytes than declared, or one still going at the cap
        Truncated, // the stored bytes end before the stream does
        Corrupt,   // not a zlib stream, damaged data, or a wrong checksum
    };
    Status status = Corrupt;
    quint64 length = 0;       // bytes the stream produced before it ended or failed
    bool lengthCapped = false; // Longer only: counting stopped at kStreamCheckCap bytes
    QString detail;           // zlib's word for a corrupt stream
};
// Counting stops here: a few stored bytes can claim gigabytes, and "far too long" is answer enough.
constexpr quint64 kStreamCheckCap = quint64(1) << 28;
// With keep, the stream is unpacked once for both purposes: keep ends up holding what
// inflateToVector would give for a stream that reads (its first declared bytes, a zero tail).
StreamCheck checkStream(const quint8 *src, quint32 srcLen, quint32 declared, ByteVector *keep = nullptr);

} // namespace vrz

#endif
