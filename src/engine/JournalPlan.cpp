/*
 * Decides which records a session hands over and whether the source still holds what the journal
 * recorded. The constructor tallies the journal's records once; handles() then chooses by pass and
 * by the outcome that find() looks up. check() walks the source forward, calling compare() for
 * each record number. Both return three kinds of answer: an error when a read failed, a text when
 * the records differ, and std::nullopt when nothing was found to differ.
 */
#include "JournalPlan.h"

#include "engine/JournalKeys.h"
#include "engine/MergeValues.h"
#include "sources/RecordSource.h"

#include <algorithm>

namespace {

QString shown(const std::optional<QString>& address)
{
    if (!address) {
        return QStringLiteral("a Null address");
    }
    return address->isEmpty() ? QStringLiteral("an empty address") : *address;
}

} // namespace

JournalPlan::JournalPlan(QList<JournalRecord> records, SendJournal::Pass pass, bool resendUnknown, bool keepReplies)
    : m_records(std::move(records))
    , m_pass(pass)
    , m_resendUnknown(resendUnknown)
{
    for (JournalRecord& r : m_records) {
        if (!keepReplies) {
            r.reply = QString();
            r.messageId = QString();
        }
        if (r.outcome == JournalOutcome::PossiblyDelivered) {
            ++m_possiblyDelivered;
        }
        // handles() searches m_records itself, so this needs the members initialised above and the
        // list in number order. For outcomes NotAttempted, Refused and PossiblyDelivered, a Resume
        // counts 1, or 2 with resendUnknown.
        if (handles(r.number)) {
            ++m_handedOverKnown;
        }
    }
}

const JournalRecord* JournalPlan::find(qint32 number) const
{
    // The binary search stops at the first number not below the one sought: among 1, 2 and 5, a
    // search for 3 lands on 5, hence the equality test. The pointer returned points into
    // m_records.
    const auto at = std::lower_bound(m_records.cbegin(), m_records.cend(), number,
                                     [](const JournalRecord& r, qint32 n) { return r.number < n; });
    return at != m_records.cend() && at->number == number ? &*at : nullptr;
}

bool JournalPlan::handles(qint32 number) const
{
    const JournalRecord* known = find(number);
    switch (m_pass) {
    case SendJournal::Pass::Send:
        return true;
    case SendJournal::Pass::Resume:
        return known == nullptr || known->outcome == JournalOutcome::NotAttempted
            || (m_resendUnknown && known->outcome == JournalOutcome::PossiblyDelivered);
    case SendJournal::Pass::RetryFailed:
        return known != nullptr
            && (known->outcome == JournalOutcome::Refused || known->outcome == JournalOutcome::LocalFailure);
    }
    return false;
}

namespace {

const QString ChangedLead = QStringLiteral("The records have changed since the last run of this project began: ");

} // namespace

Result<std::optional<QString>> JournalPlan::compare(const RecordSource& source, qint32 number, const FieldMap& columns,
                                                    const QString& fromOverride) const
{
    const JournalRecord* known = find(number);
    // Without a journal record or a key there is nothing to compare with, so this is no refusal.
    if (!known || known->key.isEmpty()) {
        return std::optional<QString>();
    }
    const Result<std::optional<QString>> to = source.Value(columns[Role::To]);
    if (!to) {
        return tl::unexpected(to.error());
    }
    // A Null address and an empty one count as different here.
    if (*to != known->address) {
        return ChangedLead
            + QStringLiteral("record %1 was %2 and is %3 now.").arg(number).arg(shown(known->address), shown(*to));
    }
    QByteArray key;
    // skipReason() gives a reason for a Null address, so to->value() below is reached only when
    // there is a value.
    if (skipReason(*to)) {
        key = skippedRecordKey(*to);
    } else {
        const Result<MergeValues> merge = MergeValues::fromRecord(source, columns, fromOverride, to->value());
        if (!merge) {
            return tl::unexpected(merge.error());
        }
        key = recordKey(*merge);
    }
    if (key != known->key) {
        return ChangedLead + QStringLiteral("record %1 (%2) has other values now.").arg(number).arg(shown(*to));
    }
    return std::optional<QString>();
}

Result<std::optional<QString>> JournalPlan::check(RecordSource& source, qint32 total,
                                                  std::optional<qint32> journalTotal, const FieldMap& columns,
                                                  const QString& fromOverride) const
{
    // Counts are compared before any record is read. With 8 records now and 10 then, record 9 is
    // named as gone; with 12 now, record 11 as new.
    if (journalTotal && *journalTotal != total) {
        const qint32 first = std::min(total, *journalTotal) + 1;
        return ChangedLead
            + (total < *journalTotal
                   ? QStringLiteral("the source has %1 records where the run had %2, so record %3 is gone.")
                   : QStringLiteral("the source has %1 records where the run had %2, so record %3 is new."))
                  .arg(total)
                  .arg(*journalTotal)
                  .arg(first);
    }
    const qint32 last = m_records.isEmpty() ? 0 : m_records.last().number;
    for (qint32 number = 1; number <= last && !source.Eof(); ++number) {
        Result<std::optional<QString>> differs = compare(source, number, columns, fromOverride);
        // A failed read and a refusal both end the walk; only a match moves the source on.
        if (!differs || *differs) {
            return differs;
        }
        if (Result<void> moved = source.MoveNext(); !moved) {
            return tl::unexpected(moved.error());
        }
    }
    return std::optional<QString>();
}
