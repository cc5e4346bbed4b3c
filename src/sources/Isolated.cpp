/*
 * Keeps a process-wide table of named jobs and runs them, in this process through runJobHere or
 * behind an IsolatedStream through runIsolated. A job must be registered before it is looked up.
 * answerJob shapes a function into the form runIsolated reads: one message, then the end.
 */
#include "Isolated.h"

#include <map>
#include <mutex>

namespace {
struct RegisteredJob
{
    int arguments = 0;
    IsolatedJob job;
};

std::mutex registryLock;
std::map<QString, RegisteredJob>& registry()
{
    // Built on first use; callers hold registryLock while they touch the map.
    static std::map<QString, RegisteredJob> jobs;
    return jobs;
}
} // namespace

void registerIsolatedJob(const QString& name, int arguments, IsolatedJob job)
{
    const std::lock_guard<std::mutex> lock(registryLock);
    registry()[name] = RegisteredJob {arguments, std::move(job)};
}

IsolatedJob answerJob(std::function<Result<QByteArray>(const QStringList& args)> work)
{
    // A failure emits nothing and travels as the job's result instead.
    return [work = std::move(work)](const QStringList& args, const Emit& emit) -> Result<void> {
        auto answer = work(args);
        if (!answer) {
            return tl::unexpected(answer.error());
        }
        emit(*answer);
        return {};
    };
}

Result<void> runJobHere(const QString& name, const QStringList& args, const Emit& emit)
{
    RegisteredJob found;
    {
        // The lock covers only the lookup: the job is copied out, so a long one does not block
        // others.
        const std::lock_guard<std::mutex> lock(registryLock);
        const auto it = registry().find(name);
        if (it == registry().end()) {
            return fail(ErrorNumber::CannotOpen, QStringLiteral("The reader has no job named \"%1\".").arg(name));
        }
        found = it->second;
    }
    // Jobs index their arguments unchecked, so "excel-sheet", registered with 2, must fail here
    // when given 1.
    if (args.size() != found.arguments) {
        return fail(ErrorNumber::CannotOpen,
                    QStringLiteral("The reader's job \"%1\" takes %2 arguments, not %3.")
                        .arg(name)
                        .arg(found.arguments)
                        .arg(args.size()));
    }
    return found.job(args, emit);
}

Result<QByteArray> runIsolated(const QString& job, const QStringList& args, std::chrono::milliseconds limit,
                               const QString& what, std::shared_ptr<std::atomic_bool> cancel)
{
    auto stream = IsolatedStream::start(job, args, what, limit, std::move(cancel));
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
    // On POSIX each next() starts its own deadline, so a 60-second limit allows about 120 in all.
    auto end = (*stream)->next(); // the end of the work, or how it failed after answering
    if (!end) {
        return tl::unexpected(end.error());
    }
    return **answer;
}
