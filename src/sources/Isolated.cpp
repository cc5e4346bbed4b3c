#include "Isolated.h"

#include <QDataStream>
#include <QIODevice>

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#endif


#if defined(Q_OS_UNIX)

namespace {
QByteArray encode(const Result<QByteArray>& r)
{
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    s << r.has_value();
    if (r) {
        s << *r;
    } else {
        s << r.error().number << r.error().description;
    }
    return out;
}

Result<QByteArray> decode(const QByteArray& bytes, const QString& what)
{
    QDataStream s(bytes);
    bool ok = false;
    s >> ok;
    if (ok) {
        QByteArray payload;
        s >> payload;
        if (s.status() == QDataStream::Ok) {
            return payload;
        }
    } else {
        Failure f;
        s >> f.number >> f.description;
        if (s.status() == QDataStream::Ok) {
            return tl::unexpected(f);
        }
    }
    return fail(ErrorNumber::CannotOpen, QStringLiteral("The %1 gave an answer that cannot be read.").arg(what));
}
} // namespace

namespace {
bool writeAll(int fd, const char* data, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(size));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}
} // namespace

Result<QByteArray> runIsolated(const std::function<Result<QByteArray>()>& work, std::chrono::milliseconds limit,
                               const QString& what)
{
    int fds[2];
    if (::pipe(fds) != 0) {
        return work();
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return work();
    }
    if (pid == 0) {
        // The child: do the work, hand over the answer, and leave without running any of the
        // parent's exit handlers.
        ::close(fds[0]);
        const QByteArray answer = encode(work());
        const bool written = writeAll(fds[1], answer.constData(), answer.size());
        ::close(fds[1]);
        ::_exit(written ? 0 : 1);
    }
    ::close(fds[1]);
    QByteArray answer;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool timedOut = false;
    char buffer[65536];
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline
                                                                                - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd p {fds[0], POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<qint64>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if (ready <= 0) {
            continue;
        }
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break; // the child closed its end
        }
        answer.append(buffer, n);
    }
    ::close(fds[0]);
    if (timedOut) {
        ::kill(pid, SIGKILL);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timedOut) {
        return fail(ErrorNumber::CannotOpen,
                    QStringLiteral("The %1 did not finish within %2 seconds; the file is probably damaged.")
                        .arg(what)
                        .arg(limit.count() / 1000));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return fail(ErrorNumber::CannotOpen,
                    QStringLiteral("The %1 failed on this file; it is damaged or not of the expected kind.").arg(what));
    }
    return decode(answer, what);
}

#else

Result<QByteArray> runIsolated(const std::function<Result<QByteArray>()>& work, std::chrono::milliseconds,
                               const QString&)
{
    return work();
}

#endif
