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

} // namespace vrz

#endif
