#include "picturefile.h"

#include "container/bundlefile.h"
#include "container/inputfile.h"

#include <QFile>
#include <QImage>
#include <QImageReader>

#include <cstring>

namespace vrz {

bool readPictureFile(const QString &path, QByteArray &dds, RgbaPicture &picture, QString *error)
{
    // A FIFO or a device would block the picture reader: only regular files are read.
    QFile file(path);
    QString why;
    if (!openRegularFile(file, &why)) {
        if (error)
            *error = QStringLiteral("cannot open %1: %2").arg(path, why);
        return false;
    }
    dds.clear();
    if (file.peek(4) == QByteArray("DDS ", 4)) {
        dds = file.readAll();
        if (dds.size() != file.size()) {
            if (error)
                *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
            return false;
        }
        return true;
    }
    file.close();
    QImageReader reader(path);
    QImage image = reader.read();
    if (image.isNull()) {
        if (error)
            *error = QStringLiteral("cannot read %1 as a picture (%2); pictures are read from PNG, JPEG, BMP, TGA "
                                    "and DDS files")
                         .arg(path, reader.errorString());
        return false;
    }
    // Straight alpha, red first: the order the import takes.
    image.convertTo(QImage::Format_RGBA8888);
    picture = RgbaPicture(image.width(), image.height());
    const size_t rowBytes = size_t(image.width()) * 4;
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(picture.at(0, y), image.constScanLine(y), rowBytes);
    return true;
}

bool importTargetHeader(const BundleFile &bundle, int index, TextureHeader &header, QString *error)
{
    if (!bundle.hasResource(index)) {
        if (error)
            *error = QStringLiteral("no such resource: the bundle has %1").arg(bundle.resourceCount());
        return false;
    }
    const quint32 type = bundle.resource(index).type;
    if (type != ResourceTexture) {
        if (error)
            *error = wrongTypeReason(type, QStringLiteral("a texture"));
        return false;
    }
    ByteVector part;
    if (!bundle.inflatePart(index, ResourcePart::Header, part, error))
        return false;
    if (part.size() < sizeof(TextureHeader)) {
        if (error)
            *error = QStringLiteral("its header part is %1 bytes, shorter than a texture header").arg(part.size());
        return false;
    }
    std::memcpy(&header, part.data(), sizeof(TextureHeader));
    return true;
}

bool importPictureFile(const TextureHeader &target, const QString &path, const TextureImportOptions &options,
                       QByteArray &file, TextureImportReport *report, QString *error)
{
    QByteArray dds;
    RgbaPicture picture;
    if (!readPictureFile(path, dds, picture, error))
        return false;
    QString reason;
    const bool made = dds.isEmpty() ? makeReplacementFromPicture(target, picture, options, file, report, &reason)
                                    : makeReplacementFromDDS(target, dds, options, file, report, &reason);
    if (!made && error)
        *error = QStringLiteral("%1: %2").arg(path, reason);
    return made;
}

} // namespace vrz
