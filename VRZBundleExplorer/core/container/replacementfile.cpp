/*
 * Decides from the first eight bytes whether a file is a raw texture of the one accepted version;
 * the texture header and body after them are not examined.
 */
#include "container/replacementfile.h"

#include "container/inputfile.h"

#include <QFile>

#include <cstring>

namespace vrz {

bool isReplacementFile(const QString &path, QString *error)
{
    QFile file(path);
    if (!openRegularFile(file, error))
        return false;
    auto refuse = [error](const QString &reason) {
        if (error)
            *error = reason;
        return false;
    };
    char prefix[kRawTexturePrefixSize];
    const qint64 got = file.read(prefix, kRawTexturePrefixSize);
    if (got >= 4 && std::memcmp(prefix, kRawTextureMagic, 4) != 0)
        return refuse(QStringLiteral("not a converted texture: it does not begin with \"VRZO\" (a RAW dump cannot "
                                     "replace a resource; convert the DDS texture to .vrz first)"));
    // Also catches a failed read: its -1 is shown as 0 bytes.
    if (got != kRawTexturePrefixSize)
        return refuse(QStringLiteral("too short for a converted texture (%1 bytes)").arg(qMax<qint64>(got, 0)));
    // Copied out because the char array promises no quint32 alignment; the bytes are taken in host
    // order.
    quint32 version = 0;
    std::memcpy(&version, prefix + 4, 4);
    if (version != kRawTextureVersion)
        return refuse(QStringLiteral("a converted texture of version %1; only version %2 can be assembled")
                          .arg(version)
                          .arg(kRawTextureVersion));
    return true;
}

} // namespace vrz
