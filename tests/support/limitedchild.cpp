#include "limitedchild.h"

#include <csignal>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fixtures {

ChildResult runLimited(qint64 limit, const std::function<bool(QString *)> &work)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        if (limit >= 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            struct rlimit rl;
            rl.rlim_cur = rl.rlim_max = rlim_t(limit);
            ::setrlimit(RLIMIT_FSIZE, &rl);
        }
        QString error;
        const bool ok = work(&error);
        const QByteArray text = (ok ? QByteArray("1") : QByteArray("0")) + error.toUtf8();
        if (::write(pipeFds[1], text.constData(), size_t(text.size())) < 0)
            ::_exit(3);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    QByteArray text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof(buffer))) > 0;)
        text.append(buffer, int(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ChildResult r;
    r.exited = WIFEXITED(status) && WEXITSTATUS(status) == 0 && !text.isEmpty();
    r.ok = text.startsWith('1');
    r.error = QString::fromUtf8(text.mid(1));
    return r;
}

} // namespace fixtures
