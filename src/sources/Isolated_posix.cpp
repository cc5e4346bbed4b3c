// The reader program on a POSIX system: spawned with posix_spawn, its arguments and answers framed
// on its standard input and output, read with a deadline through poll.
#include "Isolated.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {
// A frame: one byte of kind, eight bytes of length (little-endian), the payload. The reader gets
// its arguments as one frame on its standard input and answers with frames on its standard output.
constexpr char Arguments = 'A';
constexpr char Message = 'M';
constexpr char Done = 'D';
constexpr char Failed = 'E';
constexpr int FrameHead = 9;
constexpr quint64 MaxArguments = 1 << 20;

QByteArray frame(char kind, const QByteArray& payload)
{
    QByteArray out;
    out.reserve(payload.size() + FrameHead);
    out.append(kind);
    const quint64 n = static_cast<quint64>(payload.size());
    for (int i = 0; i < 8; ++i) {
        out.append(static_cast<char>((n >> (8 * i)) & 0xFF));
    }
    out.append(payload);
    return out;
}

quint64 frameLength(const char* head)
{
    quint64 n = 0;
    for (int i = 0; i < 8; ++i) {
        n |= static_cast<quint64>(static_cast<unsigned char>(head[1 + i])) << (8 * i);
    }
    return n;
}

QByteArray encodeArguments(const QStringList& args)
{
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    s << args;
    return frame(Arguments, out);
}

QByteArray encodeFailure(const Failure& f)
{
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    s << f.number << f.description;
    return out;
}

Failure decodeFailure(const QByteArray& bytes, const QString& what)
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

bool readAll(int fd, char* data, quint64 size)
{
    while (size > 0) {
        const ssize_t n = ::read(fd, data, static_cast<size_t>(std::min<quint64>(size, 1 << 16)));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<quint64>(n);
    }
    return true;
}

Result<QStringList> readArguments(int fd)
{
    const auto unreadable = [] {
        return fail(ErrorNumber::CannotOpen, QStringLiteral("The reader was given arguments it cannot read."));
    };
    char head[FrameHead];
    if (!readAll(fd, head, FrameHead) || head[0] != Arguments) {
        return unreadable();
    }
    const quint64 n = frameLength(head);
    if (n > MaxArguments) {
        return unreadable();
    }
    QByteArray payload(static_cast<qsizetype>(n), Qt::Uninitialized);
    if (!readAll(fd, payload.data(), n)) {
        return unreadable();
    }
    QStringList args;
    QDataStream s(payload);
    s >> args;
    if (s.status() != QDataStream::Ok) {
        return unreadable();
    }
    return args;
}

QString systemError(int e)
{
    return QString::fromLocal8Bit(strerror(e));
}

// Where the reader program is: BRV_READER_PATH when set, else next to this program (the build, a
// portable folder), else where an install puts it relative to the program (libexec/brevanto/),
// else where the build put it. The reason it was not found otherwise.
tl::expected<QString, QString> readerPath()
{
    const QString chosen = qEnvironmentVariable("BRV_READER_PATH");
    if (!chosen.isEmpty()) {
        return chosen;
    }
    const QString name = QStringLiteral("brevanto-reader");
    // Looked up once: the program's folder does not change while it runs.
    static const QString found = [&name]() -> QString {
        if (!QCoreApplication::instance()) {
            return {};
        }
        const QString folder = QCoreApplication::applicationDirPath();
        QStringList candidates {folder + QLatin1Char('/') + name};
#if defined(BRV_READER_INSTALL_RELPATH)
        candidates << QDir::cleanPath(folder + QLatin1Char('/') + QStringLiteral(BRV_READER_INSTALL_RELPATH)
                                      + QLatin1Char('/') + name);
#endif
        for (const QString& path : candidates) {
            if (QFileInfo(path).isExecutable()) {
                return path;
            }
        }
        return {};
    }();
    if (!found.isEmpty()) {
        return found;
    }
#if defined(BRV_READER_BUILD_PATH)
    const QString built = QStringLiteral(BRV_READER_BUILD_PATH);
    if (QFileInfo(built).isExecutable()) {
        return built;
    }
#endif
    return tl::unexpected(
        QStringLiteral("the program \"%1\" was not found next to this program (set BRV_READER_PATH to its path).")
            .arg(name));
}

// A pipe whose ends are closed with the object unless handed on.
struct Pipe
{
    int readEnd = -1;
    int writeEnd = -1;
    Pipe() = default;
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    ~Pipe()
    {
        for (int fd : {readEnd, writeEnd}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    bool open()
    {
        int fds[2];
        // Close-on-exec, so that a reader spawned at the same time on another thread does not
        // keep this pipe open.
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            return false;
        }
        readEnd = fds[0];
        writeEnd = fds[1];
        return true;
    }
};

// Starts the reader on `job`, its arguments already waiting on its standard input. posix_spawn
// makes only system calls between starting the process and loading the reader, so no lock
// another thread holds can be waited on in the reader.
tl::expected<pid_t, QString> spawnReader(const QString& path, const QString& job, Pipe& in, Pipe& out)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        return tl::unexpected(systemError(ENOMEM));
    }
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return tl::unexpected(systemError(ENOMEM));
    }
    posix_spawn_file_actions_adddup2(&actions, in.readEnd, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out.writeEnd, STDOUT_FILENO);
    // mdbtools writes warnings about damaged files to the standard error.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Descriptors other code opened without close-on-exec stay with this process.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
#endif
    // The reader starts with no blocked signals and the default handling of every signal, whatever
    // the thread that starts it has set.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // Only the job's name is on the command line; its arguments are on the standard input.
    QByteArray program = QFile::encodeName(path);
    QByteArray name = job.toUtf8();
    char* argv[] = {program.data(), name.data(), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.constData(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        return tl::unexpected(QStringLiteral("\"%1\": %2").arg(path, systemError(rc)));
    }
    return pid;
}
} // namespace

int readerMain(int argc, char** argv)
{
    // A caller that has gone away ends the work at its next message.
    ::signal(SIGPIPE, SIG_IGN);
    std::setlocale(LC_ALL, ""); // the libraries format as in the program that asked
    // The messages go to the standard output as given; whatever a library prints goes nowhere.
    const int out = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (out < 0 || null < 0 || ::dup2(null, STDOUT_FILENO) < 0) {
        return 2;
    }
    ::close(null);
    if (argc != 2) {
        return 2;
    }
    const Emit emit = [out](const QByteArray& payload) {
        const QByteArray f = frame(Message, payload);
        return writeAll(out, f.constData(), f.size());
    };
    const auto args = readArguments(STDIN_FILENO);
    const Result<void> r
        = args ? runJobHere(QString::fromUtf8(argv[1]), *args, emit) : Result<void>(tl::unexpected(args.error()));
    const QByteArray last = r ? frame(Done, {}) : frame(Failed, encodeFailure(r.error()));
    const bool written = writeAll(out, last.constData(), last.size());
    ::close(out);
    // Nothing of the libraries is left to tidy: they may be in any state after a damaged file.
    ::_exit(written ? 0 : 1);
}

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

    // Ends the reader and describes how it ended.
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

Result<std::unique_ptr<IsolatedStream>> IsolatedStream::start(const QString& job, const QStringList& args,
                                                              const QString& what, std::chrono::milliseconds limit,
                                                              std::shared_ptr<std::atomic_bool> cancel)
{
    const auto cannotStart = [&what](const QString& why) {
        return fail(ErrorNumber::CannotOpen, QStringLiteral("The %1 cannot be started: %2").arg(what, why));
    };
    const auto path = readerPath();
    if (!path) {
        return cannotStart(path.error());
    }
    Pipe in;
    Pipe out;
    if (!in.open() || !out.open()) {
        return cannotStart(systemError(errno));
    }
    // The arguments are written before the reader starts, so a reader that dies at once cannot
    // leave this thread blocked on the pipe or hit by SIGPIPE. They are small (a path, a table
    // name, a password); a pipe holds 64 KiB.
    const QByteArray arguments = encodeArguments(args);
#if defined(F_SETPIPE_SZ)
    if (arguments.size() > ::fcntl(in.writeEnd, F_GETPIPE_SZ)) {
        ::fcntl(in.writeEnd, F_SETPIPE_SZ, static_cast<int>(arguments.size()));
    }
#endif
    if (::fcntl(in.writeEnd, F_SETFL, O_NONBLOCK) != 0
        || !writeAll(in.writeEnd, arguments.constData(), arguments.size())) {
        return cannotStart(QStringLiteral("the job's arguments are too long."));
    }
    ::close(in.writeEnd); // the reader reads its arguments, then the end of its input
    in.writeEnd = -1;
    const auto pid = spawnReader(*path, job, in, out);
    if (!pid) {
        return cannotStart(pid.error());
    }
    std::unique_ptr<IsolatedStream> s(new IsolatedStream());
    s->d = std::make_unique<Impl>();
    s->d->pid = *pid;
    s->d->fd = out.readEnd;
    out.readEnd = -1;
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
        if (d->buffer.size() >= FrameHead) {
            const quint64 n = frameLength(d->buffer.constData());
            if (n <= static_cast<quint64>(d->buffer.size() - FrameHead)) {
                const char kind = d->buffer.at(0);
                const QByteArray payload = d->buffer.mid(FrameHead, static_cast<qsizetype>(n));
                d->buffer.remove(0, FrameHead + static_cast<qsizetype>(n));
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
            return tl::unexpected(d->ended(false)); // the reader ended without its last frame
        }
        d->buffer.append(chunk, got);
    }
}
