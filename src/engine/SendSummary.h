#pragma once

#include "base/Result.h"

#include <QMetaType>
#include <QString>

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
    bool serverNotAnswering = false; // the failure: the server was not there for several messages in a row

    // A journaled run.
    QString journalPath;
    // A run that continued a journal: why it did not begin (the records have changed), if so.
    std::optional<QString> refusal;
    qint32 unknownBefore = 0; // records possibly delivered when it began
    bool unknownResent = false; // and they were sent again
    bool messageChanged = false; // the message is not the one the earlier records got

    bool endedEarly() const { return stopped || failure.has_value(); }
};
Q_DECLARE_METATYPE(SendSummary)
