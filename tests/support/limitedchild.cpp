/*
 * Forks a child, puts resource limits on it there, then gathers what it sends through a pipe and
 * how it ended. runLimited calls a function in the copied process, so the result has to come back
 * as bytes; runProgram replaces the copy with another program and the pipe carries its error
 * output. Both parents close their write end first, or the read loop would never see end of file,
 * and read before waiting, so a child that fills the pipe cannot block for ever.
 */
#include "limitedchild.h"

#include <QFile>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <malloc.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fixtures {

namespace {

// AddressSanitizer reserves its heap and shadow up front: a limit on address space would neither hold
// its allocations nor let it start, so sanitizer builds run these children without one.
#ifdef __SANITIZE_ADDRESS__
constexpr bool kAddressSpaceLimits = false;
#else
constexpr bool kAddressSpaceLimits = true;
#endif

// The first number in statm is the whole mapped size in pages: 5000 pages of 4096 bytes give
// 20,480,000. Gives -1 when it cannot be read.
qint64 mappedBytes()
{
    FILE *f = std::fopen("/proc/self/statm", "r");
    if (!f)
        return -1;
    long pages = -1;
    const int got = std::fscanf(f, "%ld", &pages);
    std::fclose(f);
    return got == 1 ? qint64(pages) * ::sysconf(_SC_PAGESIZE) : -1;
}

} // namespace

ChildResult runLimited(qint64 limit, const std::function<bool(QString *)> &work)
{
    ChildLimits limits;
    limits.fileSize = limit;
    return runLimited(limits, work);
}

ChildResult runLimited(const ChildLimits &limits, const std::function<bool(QString *)> &work)
{
    const qint64 limit = limits.fileSize;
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
        if (limits.addressSpaceHeadroom >= 0 && kAddressSpaceLimits) {
            // Large blocks from fresh mappings, not from room the parent's earlier work left in the
            // heap, so that the headroom is what large allocations really have.
            ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
            ::malloc_trim(0);
            // Measured after the trim, so heap given back does not count: 200 MiB mapped and 50
            // MiB of headroom make a limit of 250 MiB.
            struct rlimit rl;
            rl.rlim_cur = rl.rlim_max = rlim_t(mappedBytes() + limits.addressSpaceHeadroom);
            ::setrlimit(RLIMIT_AS, &rl);
        }
        QString error;
        const bool ok = work(&error);
        // One digit for the result, then the message: "0disk full" reads back as ok false and
        // error "disk full". The digit keeps the text from being empty even without a message.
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
    // A child that died before reporting leaves the text empty, which also makes ok false.
    r.exited = WIFEXITED(status) && WEXITSTATUS(status) == 0 && !text.isEmpty();
    r.ok = text.startsWith('1');
    r.error = QString::fromUtf8(text.mid(1));
    return r;
}

bool addressSpaceLimitsHold()
{
    return kAddressSpaceLimits;
}

ProgramRun runProgram(const QString &program, const QStringList &args, qint64 addressSpaceLimit,
                      const QString &outputFile)
{
    const QByteArray outputName = QFile::encodeName(outputFile);
    ProgramRun run;
    int errPipe[2];
    if (::pipe(errPipe) != 0)
        return run;
    // argv only points into these arrays, so they are complete before it is filled and outlive it.
    // All this is built before the fork, leaving the child little but system calls.
    std::vector<QByteArray> argBytes{QFile::encodeName(program)};
    for (const QString &a : args)
        argBytes.push_back(QFile::encodeName(a));
    std::vector<char *> argv;
    for (QByteArray &a : argBytes)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(errPipe[0]);
        const int output = ::open(outputName.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(output, 1);
        ::dup2(errPipe[1], 2);
        // An absolute limit, not headroom as in runLimited, because execv throws away the mappings
        // copied from the test.
        if (addressSpaceLimit >= 0 && kAddressSpaceLimits) {
            struct rlimit rl;
            rl.rlim_cur = rl.rlim_max = rlim_t(addressSpaceLimit);
            ::setrlimit(RLIMIT_AS, &rl);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(errPipe[1]);
    QByteArray text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(errPipe[0], buffer, sizeof(buffer))) > 0;)
        text.append(buffer, int(n));
    ::close(errPipe[0]);
    int status = 0;
    struct rusage usage;
    std::memset(&usage, 0, sizeof(usage));
    ::wait4(pid, &status, 0, &usage);
    // A failed execv shows as status 127 and signal 0, a SIGKILL as status -1 and signal 9.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    run.maxResidentKb = usage.ru_maxrss;
    run.errorOutput = QString::fromLocal8Bit(text);
    return run;
}

} // namespace fixtures
