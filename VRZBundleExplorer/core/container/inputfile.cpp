/*
 * Converts file names between the system's bytes and QString without losing any, and builds the
 * file operations on that. pathFromNative turns bytes that are not UTF-8 into lone surrogates and
 * nativePath turns them back, so a name read from a folder can be opened again. The opening and
 * checking functions pass their names through nativePath and report failures through fail with the
 * system's reason.
 */
#include "container/inputfile.h"

#include "container/failure.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vrz {

namespace {

QString kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("it is a folder");
    if (S_ISFIFO(mode))
        return QStringLiteral("not a regular file (a FIFO)");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("not a regular file (a device)");
    if (S_ISSOCK(mode))
        return QStringLiteral("not a regular file (a socket)");
    return QStringLiteral("not a regular file");
}

} // namespace

QString pathFromNative(const QByteArray &name)
{
    // Valid UTF-8, the usual case, takes Qt's fast path.
    const QString plain = QString::fromUtf8(name);
    // A name that really contains U+FFFD also takes the slow path, which decodes it to the same
    // text.
    if (!plain.contains(QChar::ReplacementCharacter))
        return plain;
    QString out;
    out.reserve(name.size());
    const auto *bytes = reinterpret_cast<const uchar *>(name.constData());
    const int size = int(name.size());
    for (int i = 0; i < size;) {
        const uchar b = bytes[i];
        int length = 0;
        char32_t code = 0;
        // The smallest code point this length may encode: C0 AF decodes to 0x2F, below 0x80, and
        // is rejected as overlong.
        char32_t least = 0;
        if (b < 0x80) {
            length = 1;
            code = b;
        } else if ((b & 0xE0) == 0xC0) {
            length = 2;
            code = b & 0x1F;
            least = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            length = 3;
            code = b & 0x0F;
            least = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            length = 4;
            code = b & 0x07;
            least = 0x10000;
        }
        // A sequence cut off by the end of the name fails here, before its missing bytes would be
        // read.
        bool valid = length > 0 && i + length <= size;
        for (int k = 1; valid && k < length; ++k) {
            valid = (bytes[i + k] & 0xC0) == 0x80;
            code = (code << 6) | (bytes[i + k] & 0x3F);
        }
        // Overlong forms, encoded surrogates and values past U+10FFFF are not UTF-8 either.
        valid = valid && code >= least && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
        if (!valid) {
            // ASCII bytes are always valid, so b is at least 0x80 and the result lies in U+DC80 to
            // U+DCFF: 0xFF becomes U+DCFF. Only this one byte is consumed; those after it are
            // decoded afresh.
            out += QChar(ushort(0xDC00 + b));
            ++i;
            continue;
        }
        if (code >= 0x10000) {
            out += QChar(QChar::highSurrogate(code));
            out += QChar(QChar::lowSurrogate(code));
        } else {
            out += QChar(ushort(code));
        }
        i += length;
    }
    return out;
}

QByteArray nativePath(const QString &path)
{
    bool escaped = false;
    for (const QChar c : path)
        escaped = escaped || c.isSurrogate();
    if (!escaped)
        return path.toUtf8();
    QByteArray out;
    // One UTF-16 unit needs at most three bytes of UTF-8.
    out.reserve(path.size() * 3);
    const int size = int(path.size());
    for (int i = 0; i < size; ++i) {
        const QChar c = path[i];
        // Real pairs must be tested first, since their low half can fall in the escape range:
        // U+1F480 is D83D DC80, and its second unit is not an escaped byte 0x80.
        if (c.isHighSurrogate() && i + 1 < size && path[i + 1].isLowSurrogate()) {
            out += QString(path.constData() + i, 2).toUtf8();
            ++i;
        } else if (c.unicode() >= 0xDC80 && c.unicode() <= 0xDCFF) {
            out += char(c.unicode() - 0xDC00);
        } else {
            out += QString(c).toUtf8();
        }
    }
    return out;
}

bool makeFolders(const QString &path, QString *error)
{
    const QByteArray name = nativePath(path);
    if (name.isEmpty())
        return fail(error, QStringLiteral("no folder name given"));
    // Makes each leading part in turn: "a/b//c" tries "a", "a/b" and "a/b//c", skipping "a/b/"
    // because it ends in a slash. Folders made before a failure stay.
    for (int end = 1; end <= name.size(); ++end) {
        if (end < name.size() && name[end] != '/')
            continue;
        const QByteArray part = name.left(end);
        if (part.endsWith('/'))
            continue;
        if (::mkdir(part.constData(), 0777) == 0)
            continue;
        // Saved before stat can overwrite it. An existing folder, or a link to one, is accepted;
        // anything else in the way is reported as ENOTDIR.
        const int e = errno;
        struct stat st;
        if (e == EEXIST && ::stat(part.constData(), &st) == 0 && S_ISDIR(st.st_mode))
            continue;
        return fail(error, systemErrorText(e == EEXIST ? ENOTDIR : e));
    }
    return true;
}

// Returns a bit for each descriptor found closed: 0 and 2 closed gives 5. Left closed, those
// numbers would go to the next files opened, and output meant for the terminal could land in them.
unsigned openClosedStandardDescriptors()
{
    unsigned closed = 0;
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        closed |= 1u << fd;
        // The lowest free number is the closed one; opened in the direction it is used.
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
    return closed;
}

QString systemErrorText(int errorNumber)
{
    return QString::fromLocal8Bit(std::strerror(errorNumber));
}

// Looks at the name only, through links; the file there can change before a later open, so
// openRegularFile does its own check.
bool isRegularFile(const QString &path, QString *error)
{
    struct stat st;
    if (::stat(nativePath(path).constData(), &st) != 0)
        return fail(error, systemErrorText(errno));
    if (!S_ISREG(st.st_mode))
        return fail(error, kindOf(st.st_mode));
    return true;
}

bool openRegularFile(QFile &file, QString *error)
{
    return openRegularFile(file, file.fileName(), error);
}

bool openRegularFile(QFile &file, const QString &path, QString *error)
{
    const QByteArray name = nativePath(path);
    if (name.isEmpty())
        return fail(error, QStringLiteral("no file name given"));
    int fd;
    do {
        // O_NONBLOCK keeps the open of a FIFO without a writer from hanging, so its type can be
        // checked; O_NOCTTY keeps a terminal from becoming the controlling one.
        fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return fail(error, systemErrorText(errno));
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        return fail(error, systemErrorText(e));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(error, kindOf(st.st_mode));
    }
    // The descriptor that was looked at is the one read: opened again by name, the name could lead
    // to a FIFO by then, whose open would wait for a writer forever.
    const int flags = ::fcntl(fd, F_GETFL);
    // The flag was needed only for the open; reads get ordinary blocking behaviour back.
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // On success the QFile owns the descriptor and closes it; on failure it is still ours to
    // close.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return fail(error, file.errorString());
    }
    return true;
}

} // namespace vrz
