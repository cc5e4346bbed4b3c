// Where no reader program can be spawned, the jobs run in the program itself.
#include "Isolated.h"

#include <deque>
#include <mutex>

int readerMain(int, char**)
{
    return 2; // the jobs run in the program itself
}

// Without a way to spawn the reader the job runs here, its messages kept until they are read.
struct IsolatedStream::Impl
{
    std::deque<QByteArray> messages;
    std::optional<Failure> failure;
};

Result<std::unique_ptr<IsolatedStream>> IsolatedStream::start(const QString& job, const QStringList& args,
                                                              const QString&, std::chrono::milliseconds,
                                                              std::shared_ptr<std::atomic_bool>)
{
    static std::once_flag registered;
    std::call_once(registered, registerSourceJobs);
    std::unique_ptr<IsolatedStream> s(new IsolatedStream());
    s->d = std::make_unique<Impl>();
    Impl* d = s->d.get();
    const Result<void> r = runJobHere(job, args, [d](const QByteArray& m) {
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
