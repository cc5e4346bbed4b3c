/*
 * Maps a record's outcome to its activity-log row and, separately, to the value a send journal
 * keeps.
 */
#include "RecordRow.h"

#include "logs/ActivityLog.h"

void WriteRecordRow(qint32 recordNumber, const QString& address, const RecordOutcome& outcome, const QString& logFormat)
{
    // Detail stays empty for a successful record, whatever the outcome carries.
    QString status;
    QString detail;
    switch (outcome.status) {
    case RecordStatus::Successful:
        status = QStringLiteral("Successful");
        break;
    case RecordStatus::Skipped:
        status = QStringLiteral("Skipped");
        detail = outcome.detail;
        break;
    // Both statuses give the same word in the row, so only the detail can tell them apart.
    case RecordStatus::Failed:
    case RecordStatus::Abandoned:
        status = QStringLiteral("Failed");
        detail = outcome.detail;
        break;
    }
    ActivityLog::instance().WriteActivityRow(recordNumber, address, status, detail, logFormat);
}

JournalOutcome journalOutcome(const RecordOutcome& outcome)
{
    // The status decides first, and only Failed goes on to the mail outcome: Failed with
    // MaybeDelivered gives PossiblyDelivered, while Abandoned gives LocalFailure whatever its mail
    // outcome.
    switch (outcome.status) {
    case RecordStatus::Successful:
        return JournalOutcome::Sent;
    case RecordStatus::Skipped:
        return JournalOutcome::Skipped;
    case RecordStatus::Abandoned:
        return JournalOutcome::LocalFailure;
    case RecordStatus::Failed:
        break;
    }
    switch (outcome.mail) {
    case SendOutcome::MaybeDelivered:
        return JournalOutcome::PossiblyDelivered;
    case SendOutcome::Refused:
        return JournalOutcome::Refused;
    case SendOutcome::Sent: // refused after the server took it cannot happen; kept as refused
        return JournalOutcome::Refused;
    case SendOutcome::LocalError:
        break;
    }
    return JournalOutcome::LocalFailure;
}
