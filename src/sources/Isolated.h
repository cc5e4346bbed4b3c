#pragma once

#include "engine/Result.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>

// Runs `work` in a child process and hands back the bytes it produced. The third-party readers
// of binary formats fault on some damaged files (a double free, reads past their buffers); in a
// child such a fault ends only the child, and the caller gets a failure with `what` in its
// description. A child that does not answer within `limit` is stopped. Where processes cannot be
// forked, the work runs in this process.
Result<QByteArray> runIsolated(const std::function<Result<QByteArray>()>& work, std::chrono::milliseconds limit,
                               const QString& what);
