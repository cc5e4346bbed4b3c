#pragma once

#include "base/Result.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// Work on outside files done in a separate reader process. The third-party readers of binary
// formats fault on some damaged files (a double free, reads past their buffers, wild page
// numbers); in the reader such a fault ends only the reader, and the caller gets a failure with
// the reader's name in its description. A reader that gives no answer within the time limit is
// stopped.
//
// The reader is a fresh program (brevanto-reader), never a copy of this process: a copy made
// while other threads hold locks (the allocator's, iconv's, Qt's) would wait on them forever.
// The work is named (a job) and its arguments go to the reader over its standard input, so no
// argument (a database password) shows in the reader's command line or environment. Where
// programs cannot be spawned, the job runs in this process.

// Hands one message from the work to the caller; false once the caller has gone away.
using Emit = std::function<bool(const QByteArray&)>;

// A piece of work the reader can run: its arguments, and where its messages go.
using IsolatedJob = std::function<Result<void>(const QStringList& args, const Emit& emit)>;

// Makes `job` known under `name`; it is run only with exactly `arguments` arguments.
void registerIsolatedJob(const QString& name, int arguments, IsolatedJob job);

// A job that hands back one answer.
IsolatedJob answerJob(std::function<Result<QByteArray>(const QStringList& args)> work);

// Registers the jobs of the file sources (Excel, Access). Called by the reader's main; the
// registration is explicit so that no job is lost when the core is linked as a static library.
void registerSourceJobs();

// Runs a registered job in this process (the reader's own work, and the fuzz targets).
Result<void> runJobHere(const QString& name, const QStringList& args, const Emit& emit);

// The main of the reader program: runs the job named by its one argument with the arguments read
// from its standard input, and writes the job's messages to its standard output.
int readerMain(int argc, char** argv);

// A reader whose work sends messages one at a time, read as they come: memory stays flat however
// much the work sends.
class IsolatedStream
{
public:
    // `what` names the reader in failures ("Excel reader"). `cancel` (may be null) is looked at
    // while waiting: once set, the reader is stopped and the wait fails as cancelled.
    static Result<std::unique_ptr<IsolatedStream>> start(const QString& job, const QStringList& args,
                                                         const QString& what, std::chrono::milliseconds limit,
                                                         std::shared_ptr<std::atomic_bool> cancel = {});
    ~IsolatedStream();
    IsolatedStream(const IsolatedStream&) = delete;
    IsolatedStream& operator=(const IsolatedStream&) = delete;

    // The next message, std::nullopt once the work has ended well, or the work's failure.
    Result<std::optional<QByteArray>> next();

private:
    IsolatedStream() = default;
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Runs the job isolated and hands back the one answer it produced.
Result<QByteArray> runIsolated(const QString& job, const QStringList& args, std::chrono::milliseconds limit,
                               const QString& what, std::shared_ptr<std::atomic_bool> cancel = {});
