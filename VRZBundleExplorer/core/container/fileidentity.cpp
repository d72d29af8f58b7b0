/*
 * Takes a snapshot of a file from its descriptor or its path, and puts the difference between two
 * snapshots into words. Both routes fill the identity through fromStat, so their results compare
 * directly.
 */
#include "container/fileidentity.h"

#include "container/inputfile.h"

#include <cerrno>

#include <sys/stat.h>

namespace vrz {

namespace {

FileIdentity fromStat(const struct stat &st)
{
    FileIdentity id;
    id.valid = true;
    id.device = quint64(st.st_dev);
    id.inode = quint64(st.st_ino);
    id.size = qint64(st.st_size);
    // Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005.
    id.modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + qint64(st.st_mtim.tv_nsec);
    return id;
}

} // namespace

FileIdentity fileIdentityOf(int fd)
{
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return FileIdentity();
    return fromStat(st);
}

FileIdentity fileIdentityOfPath(const QString &path, QString *error)
{
    struct stat st;
    if (::stat(nativePath(path).constData(), &st) != 0) {
        if (error)
            *error = systemErrorText(errno);
        return FileIdentity();
    }
    return fromStat(st);
}

QString fileIdentityChange(const FileIdentity &before, const FileIdentity &now)
{
    // Two invalid identities never compare equal, so a missing file is reported even if before was
    // invalid too. The checks run from the broadest difference to the narrowest; what remains is a
    // changed modification time.
    if (before == now)
        return QString();
    if (!now.valid)
        return QStringLiteral("it is no longer there");
    if (!before.sameFile(now))
        return QStringLiteral("another file is in its place");
    if (before.size != now.size)
        return QStringLiteral("it was changed: %1 bytes now, %2 when opened").arg(now.size).arg(before.size);
    return QStringLiteral("it was changed since it was opened");
}

} // namespace vrz
