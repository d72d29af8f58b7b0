#ifndef VRZ_ZLIB_ADAPTER_H
#define VRZ_ZLIB_ADAPTER_H

#include "bundleformat.h"

// Inflates one complete zlib stream into out, which the caller has sized to the expected unpacked
// size. Returns out.size() on success, 0 on failure. A stream that ends early succeeds and leaves
// the tail of out zero; one that would produce more than fits succeeds with its first bytes.
int inflateToVector(const quint8 *src, int srcLen, ByteVector &out);

// Packs src into one complete zlib stream (default level, window 15) that replaces out's
// contents. Returns the packed size, or 0 on failure (out is then untouched).
int deflateToVector(const quint8 *src, int srcLen, ByteVector &out);

#endif
