#pragma once

#include "base/Result.h"

#include <QMetaType>

#include <optional>

// How a send run ended.
struct SendSummary
{
    qint32 total = 0; // the record count the source gave
    qint32 handled = 0; // the number of the last record handled (the counter's n)
    qint32 sent = 0;
    qint32 failed = 0; // refused, possibly delivered and abandoned messages
    qint32 maybeDelivered = 0; // of the failed: the connection was lost before the server's answer
    qint32 skipped = 0;
    bool stopped = false; // Stop was seen before the end of the records
    std::optional<Failure> failure; // the failure that ended the run (it is in the error log)

    bool endedEarly() const { return stopped || failure.has_value(); }
};
Q_DECLARE_METATYPE(SendSummary)
