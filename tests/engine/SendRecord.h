#pragma once

#include "engine/RecordRow.h"
#include "engine/SendEmail.h"

// One record's send as a run does it: the outcome from SendEmail, then the record's row from that
// outcome when the message logs activity.
inline RecordOutcome sendRecord(MailComponent& mail, const MessageFields& message, const AppSettings& settings,
                                const MergeValues& merge, qint32 recordNumber)
{
    RecordOutcome outcome = SendEmail(mail, message, settings, merge);
    if (message.logActivity != 0) {
        WriteRecordRow(recordNumber, merge[Role::To], outcome, settings.logFormat);
    }
    return outcome;
}
