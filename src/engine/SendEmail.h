#pragma once

#include "base/MessageFields.h"
#include "engine/MergeValues.h"
#include "mail/MailComponent.h"
#include "projects/AppSettings.h"

#include <QString>

// The status an activity-log row gives a record.
enum class RecordStatus { Successful, Failed, Skipped, Abandoned /* a failure inside SendEmail */ };

// What became of one record: the single place where a record's outcome is decided, so the run's
// counters, its activity-log row and a resume journal all follow from it.
struct RecordOutcome
{
    RecordStatus status = RecordStatus::Failed;
    SendOutcome mail = SendOutcome::LocalError;
    QString detail; // the activity-log detail: the server's text, the failure's or the skip's reason
    QString reply; // the server's reply to the message (its acceptance when sent), or the detail
    QString messageId; // of the message built; empty when none was
    ServerTrouble trouble = ServerTrouble::None; // when it failed: whether the server was not there
    // The server accepted the message's commands and the rest is still to come (the component's
    // hold-back): nothing above but the Message-ID holds yet; `answered` completes it.
    bool pending = false;
};

// `outcome` of a message held back, completed with the server's answer to it.
RecordOutcome answered(RecordOutcome outcome, const MailAnswer& answer);

// The transport options of the settings file.
MailOptions mailOptions(const AppSettings& settings);

// Merges one record into `message` (the snapshot taken for this message), hands it to `mail` and
// sends it through the server of `settings`; writes the error-log entry of a message it had to
// abandon. The caller writes the record's activity-log row from the outcome. `recordNumber` is
// the record's number in the run (0 for a test send). Never throws.
RecordOutcome SendEmail(MailComponent& mail, const MessageFields& message, const AppSettings& settings,
                        const MergeValues& merge, qint32 recordNumber = 0);

// SendEmail, with the error-log entry of an abandoned message written only when `logAbandoned`
// says so (a preview writes none).
RecordOutcome handOverMessage(MailComponent& mail, const MessageFields& message, const AppSettings& settings,
                              const MergeValues& merge, qint32 recordNumber, bool logAbandoned);
