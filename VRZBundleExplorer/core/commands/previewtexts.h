#ifndef VRZ_PREVIEWTEXTS_H
#define VRZ_PREVIEWTEXTS_H

#include "content/texturelevels.h"

#include <QString>

namespace vrz {

class BundleFile;
class CDDSTexture;
class CVRZModel;
struct ResourceInfo;

// "DXT1", "DXT5", "32-bit", or "unknown format 0x1234abcd".
QString textureFormatName(const CDDSTexture &texture);
// The same for the format code of a texture header part: "unknown (0x1234abcd)" for others.
QString textureFormatName(quint32 headerFormat);
// "2048 x 2048, DXT5, 12 mip levels"; "(data for 9)" is added when the data holds fewer levels than
// the header declares.
QString textureFactsText(const CDDSTexture &texture);
// "x 12, y 40: RGBA 255 0 0 128"
QString pixelFactsText(int x, int y, const PixelRgba &pixel);
// "Model: 2 meshes, 24 vertices, 12 triangles"
QString modelFactsText(const CVRZModel &model);
// "No preview for a material resource" and its unpacked size: what a material or unknown row says.
QString noPreviewText(const ResourceInfo &resource);
// Bytes as a hex view, 16 a line: "00000010  6d 61 74 ...  |mat...|", printable ASCII on the right,
// the rest as dots. At most maxBytes are shown; total, when larger than size, is said after them.
QString hexDumpText(const quint8 *data, size_t size, size_t maxBytes, quint64 total = 0);
// The unpacked header and body parts of resource index as hex views under a title each, the first
// maxBytes of each; a part that cannot be read says why in its place.
QString resourceHexText(const BundleFile &bundle, int index, size_t maxBytes = 4096);

// Why resource index cannot be shown, in verify's words: its problems, one per line. When verify
// finds nothing wrong, fallback (the reason the loader or the decode gave).
QString unreadableResourceText(const BundleFile &bundle, int index, const QString &fallback);

} // namespace vrz

#endif
