#ifndef VRZ_DDSCONVERT_H
#define VRZ_DDSCONVERT_H

#include <QString>
#include <QtGlobal>

namespace vrz {

// The raw texture file for a DDS path: the file name's final ".dds" (any case) becomes ".vrz", so
// C:/tex/Car.DDS gives C:/tex/Car.vrz and C:/a.dds/b.dds gives C:/a.dds/b.vrz. Empty for a path
// without that suffix: its output name could be the input itself.
QString rawTextureNameFor(const QString &ddsPath);

// Turns a DXT1, DXT5 or 32-bit RGB DDS file into a raw texture file named by rawTextureNameFor:
// "VRZO", version 1, a texture header derived from the DDS header, then the DDS pixel data of the
// levels it names, unchanged. False, with the reason and any existing output left as it was, for an
// input that cannot be read, has another pixel format, a size that a texture header or a bundle entry
// cannot hold, or is shorter than its header and pixel data.
bool convertDDSToRaw(const QString &path, QString *error = nullptr);

} // namespace vrz

#endif
