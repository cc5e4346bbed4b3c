#pragma once

#include "base/FieldMap.h"
#include "base/MessageFields.h"
#include "base/Result.h"
#include "engine/Dispatch.h"
#include "engine/MergeValues.h"
#include "engine/SendSummary.h"
#include "projects/AppSettings.h"

#include <QString>

#include <deque>
#include <memory>
#include <vector>

class MailLane;
class RecordSource;
class SendJournal;
class SendRun;
struct PendingRecord;

// The walk over the records of one send run (ProcessRecords): it reads each record, skips it or
// merges its message and puts it in line for the connections, waits out the delay, and settles
// every record in record order, writing its one activity-log row. Status texts, counter and
// progress leave through the run's signals.
//
// The walk reads and merges the next records while a message is on the wire; a connection that
// goes free takes the next merged message at once, strictly in record order. At delay 0 a second
// SMTP connection may carry every other message. The records still settle one after the other in
// their order: their status texts, rows, counter and progress come out exactly as from a walk that
// handles one record at a time, and a Stop is seen before a record read ahead begins.
class RecordWalk
{
public:
    explicit RecordWalk(SendRun& run);
    ~RecordWalk();
    RecordWalk(const RecordWalk&) = delete;
    RecordWalk& operator=(const RecordWalk&) = delete;

    SendSummary go();

private:
    enum class Pump {
        Ready, // settle the records at the front that are done
        One, // wait until the front record has settled, then as Ready
        All, // wait until every record has settled
    };

    Result<void> walkRecords();
    Result<MailLane*> addLane();
    Result<void> handOver(PendingRecord& record);
    void pump(Pump mode);
    bool dropsAtFront() const;
    void settle(PendingRecord& record);
    void waitDelay();
    int currentDelay() const;
    // Why the journal cannot be written, once that has happened.
    std::optional<Failure> journalFailure() const;
    std::optional<Failure> serverGone() const;

    SendRun& m_run;
    std::shared_ptr<const MessageFields> m_startMessage;
    std::shared_ptr<const AppSettings> m_startSettings;
    const FieldMap m_columns; // fixed for the whole run, as is the From override
    const QString m_fromOverride;
    std::unique_ptr<RecordSource> m_source;
    const int m_maxConnections;
    SendJournal* const m_journal; // the session's journal; nullptr without one
    SendSummary m_summary;
    bool m_dropped = false;

    // In this order: the connections stop before the records go away, and those before what
    // they share.
    mutable Dispatch m_dispatch;
    std::deque<std::unique_ptr<PendingRecord>> m_queue; // every record read and not yet settled
    std::vector<std::unique_ptr<MailLane>> m_lanes;
};
