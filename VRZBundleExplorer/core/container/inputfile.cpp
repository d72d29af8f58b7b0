#include "container/inputfile.h"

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

bool fail(QString *error, const QString &reason)
{
    if (error)
        *error = reason;
    return false;
}

} // namespace

QString systemErrorText(int errorNumber)
{
    return QString::fromLocal8Bit(std::strerror(errorNumber));
}

bool isRegularFile(const QString &path, QString *error)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return fail(error, systemErrorText(errno));
    if (!S_ISREG(st.st_mode))
        return fail(error, kindOf(st.st_mode));
    return true;
}

bool openRegularFile(QFile &file, QString *error)
{
    const QByteArray name = QFile::encodeName(file.fileName());
    if (name.isEmpty())
        return fail(error, QStringLiteral("no file name given"));
    int fd;
    do {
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
    // Qt opens by name, so the name is opened again; comparing the two files catches a name that
    // was pointed elsewhere in between.
    const bool opened = file.open(QIODevice::ReadOnly);
    ::close(fd);
    if (!opened)
        return fail(error, file.errorString());
    struct stat again;
    if (::fstat(file.handle(), &again) != 0 || again.st_dev != st.st_dev || again.st_ino != st.st_ino) {
        file.close();
        return fail(error, QStringLiteral("the file changed while it was being opened"));
    }
    return true;
}

} // namespace vrz
