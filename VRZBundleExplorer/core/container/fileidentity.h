#ifndef VRZ_FILEIDENTITY_H
#define VRZ_FILEIDENTITY_H

#include <QString>
#include <QtGlobal>

namespace vrz {

// Which file a name led to, and that file as it was: two identities are equal only when they are
// the same file (device and inode) with the same size and modification time. What a reader keeps
// of the file it opened, so that before it writes back under the same name it can tell whether
// the name still leads there, or whether another program replaced or changed the file meanwhile.
struct FileIdentity
{
    bool valid = false;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0; // nanoseconds since the epoch

    bool sameFile(const FileIdentity &o) const { return valid && o.valid && device == o.device && inode == o.inode; }
    bool operator==(const FileIdentity &o) const
    {
        return sameFile(o) && size == o.size && modifiedNs == o.modifiedNs;
    }
    bool operator!=(const FileIdentity &o) const { return !(*this == o); }
};

// The file behind an open descriptor; invalid when fd is not open.
FileIdentity fileIdentityOf(int fd);
// The file path leads to now, through links; invalid (with the system's reason) when there is none.
FileIdentity fileIdentityOfPath(const QString &path, QString *error = nullptr);
// How now differs from before, in a person's words ("another file is in its place", "it was
// changed: 1,024 bytes now, 2,048 when opened"); empty when they are equal.
QString fileIdentityChange(const FileIdentity &before, const FileIdentity &now);

} // namespace vrz

#endif
