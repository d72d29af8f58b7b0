#ifndef VRZ_PICTURES_PICTUREFILE_H
#define VRZ_PICTURES_PICTUREFILE_H

#include "content/textureimport.h"

#include <QByteArray>
#include <QString>

namespace vrz {

// A picture file into straight-alpha RGBA pixels, or the bytes of a DDS file (told by its contents,
// not its name), for the texture import. Both the command line and the window read pictures here so
// that they accept and refuse exactly the same files, with the same reasons.
bool readPictureFile(const QString &path, QByteArray &dds, RgbaPicture &picture, QString *error = nullptr);

} // namespace vrz

#endif
