#pragma once

#include "engine/Result.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// Work on outside files done in a child process. The third-party readers of binary formats fault
// on some damaged files (a double free, reads past their buffers, wild page numbers); in a child
// such a fault ends only the child, and the caller gets a failure with the reader's name in its
// description. A child that gives no answer within the time limit is stopped. Where processes
// cannot be forked, the work runs in this process.

// Hands one message from the work to the caller; false once the caller has gone away.
using Emit = std::function<bool(const QByteArray&)>;

// A child process whose work sends messages one at a time, read as they come: memory stays flat
// however much the work sends.
class IsolatedStream
{
public:
    // `cancel` (may be null) is looked at while waiting: once set, the child is stopped and the
    // wait fails as cancelled.
    static Result<std::unique_ptr<IsolatedStream>> start(std::function<Result<void>(const Emit&)> work,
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

// Runs `work` isolated and hands back the one answer it produced.
Result<QByteArray> runIsolated(const std::function<Result<QByteArray>()>& work, std::chrono::milliseconds limit,
                               const QString& what, std::shared_ptr<std::atomic_bool> cancel = {});
