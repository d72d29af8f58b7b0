#include "picturefile.h"

#include "container/inputfile.h"
#include "content/ddsformat.h"

#include <QFile>
#include <QImage>
#include <QImageReader>

#include <cstring>
#include <new>

namespace vrz {

bool readPictureFile(const QString &path, QByteArray &dds, RgbaPicture &picture, QString *error,
                     quint64 *ddsFileSize)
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
        const quint64 size = quint64(file.size());
        quint64 count = 0;
        QString reason;
        if (!ddsBytesToRead(file.peek(kDDSFileHeaderSize), size, &count, &reason)) {
            // The import's own words for what is wrong with the header or the file's length.
            dds = file.peek(kDDSFileHeaderSize);
            if (ddsFileSize)
                *ddsFileSize = size;
            return true;
        }
        try {
            dds = file.read(qint64(count));
        } catch (const std::bad_alloc &) {
            dds.clear();
        }
        if (quint64(dds.size()) != count) {
            if (error)
                *error = QStringLiteral("cannot read %1: %2")
                             .arg(path, dds.isEmpty() && count ? QStringLiteral("out of memory") : file.errorString());
            return false;
        }
        if (ddsFileSize)
            *ddsFileSize = size;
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

} // namespace vrz
