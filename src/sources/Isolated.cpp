#include "Isolated.h"

#include <QDataStream>
#include <QIODevice>

#include <deque>

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {
// A frame: one byte of kind, eight bytes of length, the payload.
[[maybe_unused]] constexpr char Message = 'M';
[[maybe_unused]] constexpr char Done = 'D';
[[maybe_unused]] constexpr char Failed = 'E';

[[maybe_unused]] QByteArray frame(char kind, const QByteArray& payload)
{
    QByteArray out;
    out.reserve(payload.size() + 9);
    out.append(kind);
    const quint64 n = static_cast<quint64>(payload.size());
    for (int i = 0; i < 8; ++i) {
        out.append(static_cast<char>((n >> (8 * i)) & 0xFF));
    }
    out.append(payload);
    return out;
}

[[maybe_unused]] QByteArray encodeFailure(const Failure& f)
{
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    s << f.number << f.description;
    return out;
}

[[maybe_unused]] Failure decodeFailure(const QByteArray& bytes, const QString& what)
{
    QDataStream s(bytes);
    Failure f;
    s >> f.number >> f.description;
    if (s.status() != QDataStream::Ok) {
        return Failure {ErrorNumber::CannotOpen,
                        QStringLiteral("The %1 gave an answer that cannot be read.").arg(what)};
    }
    return f;
}
} // namespace

#if defined(Q_OS_UNIX)

struct IsolatedStream::Impl
{
    pid_t pid = -1;
    int fd = -1;
    QString what;
    std::chrono::milliseconds limit {0};
    std::shared_ptr<std::atomic_bool> cancel;
    QByteArray buffer;
    bool finished = false;

    ~Impl()
    {
        if (fd >= 0) {
            ::close(fd);
        }
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
        }
    }

    // Ends the child and describes how it ended.
    Failure ended(bool timedOut)
    {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
        if (timedOut) {
            ::kill(pid, SIGKILL);
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
        pid = -1;
        finished = true;
        if (timedOut) {
            return Failure {ErrorNumber::CannotOpen,
                            QStringLiteral("The %1 did not answer within %2 seconds; the file is probably damaged.")
                                .arg(what)
                                .arg(limit.count() / 1000)};
        }
        return Failure {
            ErrorNumber::CannotOpen,
            QStringLiteral("The %1 failed on this file; it is damaged or not of the expected kind.").arg(what)};
    }
};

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

Result<std::unique_ptr<IsolatedStream>> IsolatedStream::start(std::function<Result<void>(const Emit&)> work,
                                                              const QString& what, std::chrono::milliseconds limit,
                                                              std::shared_ptr<std::atomic_bool> cancel)
{
    int fds[2];
    if (::pipe(fds) != 0) {
        return fail(ErrorNumber::CannotOpen,
                    QStringLiteral("The %1 cannot be started: %2").arg(what, QString::fromLocal8Bit(strerror(errno))));
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int e = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        return fail(ErrorNumber::CannotOpen,
                    QStringLiteral("The %1 cannot be started: %2").arg(what, QString::fromLocal8Bit(strerror(e))));
    }
    if (pid == 0) {
        // The child: do the work, hand over its messages, and leave without running any of the
        // parent's exit handlers. A parent that has gone away ends the work at its next message.
        ::close(fds[0]);
        ::signal(SIGPIPE, SIG_IGN);
        const int out = fds[1];
        const Emit emit = [out](const QByteArray& payload) {
            const QByteArray f = frame(Message, payload);
            return writeAll(out, f.constData(), f.size());
        };
        const Result<void> r = work(emit);
        const QByteArray last = r ? frame(Done, {}) : frame(Failed, encodeFailure(r.error()));
        const bool written = writeAll(out, last.constData(), last.size());
        ::close(out);
        ::_exit(written ? 0 : 1);
    }
    ::close(fds[1]);
    std::unique_ptr<IsolatedStream> s(new IsolatedStream());
    s->d = std::make_unique<Impl>();
    s->d->pid = pid;
    s->d->fd = fds[0];
    s->d->what = what;
    s->d->limit = limit;
    s->d->cancel = std::move(cancel);
    return s;
}

IsolatedStream::~IsolatedStream() = default;

Result<std::optional<QByteArray>> IsolatedStream::next()
{
    if (d->finished) {
        return std::optional<QByteArray>();
    }
    const auto deadline = std::chrono::steady_clock::now() + d->limit;
    char chunk[65536];
    while (true) {
        if (d->buffer.size() >= 9) {
            quint64 n = 0;
            for (int i = 0; i < 8; ++i) {
                n |= static_cast<quint64>(static_cast<unsigned char>(d->buffer.at(1 + i))) << (8 * i);
            }
            if (n > static_cast<quint64>(d->buffer.size() - 9)) {
                // more to read
            } else {
                const char kind = d->buffer.at(0);
                const QByteArray payload = d->buffer.mid(9, static_cast<qsizetype>(n));
                d->buffer.remove(0, 9 + static_cast<qsizetype>(n));
                if (kind == Message) {
                    return std::optional<QByteArray>(payload);
                }
                d->ended(false);
                if (kind == Done) {
                    return std::optional<QByteArray>();
                }
                return tl::unexpected(decodeFailure(payload, d->what));
            }
        }
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return tl::unexpected(d->ended(true));
        }
        if (d->cancel && d->cancel->load()) {
            d->ended(true);
            return fail(ErrorNumber::Cancelled, QStringLiteral("The operation was cancelled."));
        }
        pollfd p {d->fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<qint64>(left.count(), 100)));
        if (ready < 0 && errno != EINTR) {
            return tl::unexpected(d->ended(false));
        }
        if (ready <= 0) {
            continue;
        }
        const ssize_t got = ::read(d->fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return tl::unexpected(d->ended(false)); // the child ended without its last frame
        }
        d->buffer.append(chunk, got);
    }
}

#else

// Without fork the work runs here, its messages kept until they are read.
struct IsolatedStream::Impl
{
    std::deque<QByteArray> messages;
    std::optional<Failure> failure;
};

Result<std::unique_ptr<IsolatedStream>> IsolatedStream::start(std::function<Result<void>(const Emit&)> work,
                                                              const QString&, std::chrono::milliseconds,
                                                              std::shared_ptr<std::atomic_bool>)
{
    std::unique_ptr<IsolatedStream> s(new IsolatedStream());
    s->d = std::make_unique<Impl>();
    Impl* d = s->d.get();
    const Result<void> r = work([d](const QByteArray& m) {
        d->messages.push_back(m);
        return true;
    });
    if (!r) {
        d->failure = r.error();
    }
    return s;
}

IsolatedStream::~IsolatedStream() = default;

Result<std::optional<QByteArray>> IsolatedStream::next()
{
    if (!d->messages.empty()) {
        QByteArray m = std::move(d->messages.front());
        d->messages.pop_front();
        return std::optional<QByteArray>(std::move(m));
    }
    if (d->failure) {
        const Failure f = *d->failure;
        d->failure.reset();
        return tl::unexpected(f);
    }
    return std::optional<QByteArray>();
}

#endif

Result<QByteArray> runIsolated(const std::function<Result<QByteArray>()>& work, std::chrono::milliseconds limit,
                               const QString& what, std::shared_ptr<std::atomic_bool> cancel)
{
    auto stream = IsolatedStream::start(
        [&work](const Emit& emit) -> Result<void> {
            auto r = work();
            if (!r) {
                return tl::unexpected(r.error());
            }
            emit(*r);
            return {};
        },
        what, limit, std::move(cancel));
    if (!stream) {
        return tl::unexpected(stream.error());
    }
    auto answer = (*stream)->next();
    if (!answer) {
        return tl::unexpected(answer.error());
    }
    if (!*answer) {
        return fail(ErrorNumber::CannotOpen, QStringLiteral("The %1 gave no answer.").arg(what));
    }
    auto end = (*stream)->next(); // the end of the work, or how it failed after answering
    if (!end) {
        return tl::unexpected(end.error());
    }
    return **answer;
}
