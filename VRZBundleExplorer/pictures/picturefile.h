#ifndef VRZ_PICTURES_PICTUREFILE_H
#define VRZ_PICTURES_PICTUREFILE_H

#include "content/textureimport.h"

#include <QByteArray>
#include <QString>

namespace vrz {

class ProtectedInputs;

// A picture file into straight-alpha RGBA pixels, or the bytes of a DDS file (told by its contents,
// not its name), for the texture import. Both the command line and the window read pictures here so
// that they accept and refuse exactly the same files, with the same reasons. A picture the decoder
// could not read to its end is refused, in the decoder's words. With inputs, the file is protected
// from the command's outputs.
// Of a DDS file only the header and the levels the import needs are read (ddsBytesToRead), after
// checking that the file holds every level its header names; ddsFileSize receives the file's size,
// for TextureImportOptions::ddsFileSize.
bool readPictureFile(const QString &path, QByteArray &dds, RgbaPicture &picture, QString *error = nullptr,
                     ProtectedInputs *inputs = nullptr, quint64 *ddsFileSize = nullptr);

class BundleFile;

// The texture header of resource index: the texture a picture is imported into. False, with the
// reason, for an index the bundle does not have, a resource that is no texture, or a header part
// that does not read or is too short.
bool importTargetHeader(const BundleFile &bundle, int index, TextureHeader &header, QString *error = nullptr);

// The texture import of one picture file, what `vrzbundle import` and the window both run: the file
// read by readPictureFile, then made into the replacement file for the texture whose header is
// target. A file that does not read gives readPictureFile's reason; a picture the import refuses
// gives "PATH: reason" (report->otherSize tells a picture of another size).
// With inputs, the picture is kept from the command's outputs as readPictureFile keeps it.
bool importPictureFile(const TextureHeader &target, const QString &path, const TextureImportOptions &options,
                       QByteArray &file, TextureImportReport *report = nullptr, QString *error = nullptr,
                       ProtectedInputs *inputs = nullptr);

// What a modder should hear after a picture went into texture index: a picture without an alpha
// channel (a JPEG, a 24-bit PNG or BMP) makes a DXT5 or 32-bit texture that had transparent pixels
// opaque everywhere. Empty when nothing is worth saying.
QString opaquePictureWarning(const BundleFile &bundle, int index, const TextureHeader &target,
                             const TextureImportReport &report, const QString &path);

} // namespace vrz

#endif
