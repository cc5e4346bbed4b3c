#pragma once

#include "base/FieldMap.h"
#include "base/Result.h"
#include "logs/SendJournal.h"

#include <QList>
#include <QString>

#include <optional>

class RecordSource;

// Which records a session of a journaled run hands over, and what the journal says of the records
// read before: a fresh run hands over every record; a resumed run the records that never settled
// (and, when asked, those possibly delivered); a retry the records that failed.
class JournalPlan
{
public:
    JournalPlan() = default; // every record
    // The replies and Message-IDs of the records are let go unless `keepReplies` asks for them: a
    // run of 10^5 records does not need them in memory.
    JournalPlan(QList<JournalRecord> records, SendJournal::Pass pass, bool resendUnknown, bool keepReplies = false);

    bool handles(qint32 number) const;
    bool everyRecord() const { return m_pass == SendJournal::Pass::Send; }
    // The journal's record of `number`, when it has one.
    const JournalRecord* find(qint32 number) const;
    // Records possibly delivered when the session begins.
    qint32 possiblyDelivered() const { return m_possiblyDelivered; }
    // How many records with a row the session hands over (a resume also hands over every record
    // never read).
    qint32 handedOverKnown() const { return m_handedOverKnown; }

    // Reads the records of `source` (opened, counted and at its first record) and compares every
    // record the journal knows with it, and the count with `journalTotal`. Returns the refusal,
    // naming the first record that differs, or std::nullopt when they all match.
    Result<std::optional<QString>> check(RecordSource& source, qint32 total, std::optional<qint32> journalTotal,
                                         const FieldMap& columns, const QString& fromOverride) const;

    // Compares the current record of `source` with what the journal knows of record `number`;
    // the refusal when they differ.
    Result<std::optional<QString>> compare(const RecordSource& source, qint32 number, const FieldMap& columns,
                                           const QString& fromOverride) const;

private:
    QList<JournalRecord> m_records; // in record order
    SendJournal::Pass m_pass = SendJournal::Pass::Send;
    bool m_resendUnknown = false;
    qint32 m_possiblyDelivered = 0;
    qint32 m_handedOverKnown = 0;
};
