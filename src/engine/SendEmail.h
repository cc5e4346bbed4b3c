#pragma once

#include "engine/MailingProject.h"
#include "mail/MailComponent.h"
#include "projects/AppSettings.h"

#include <QString>

#include <array>

// The nine merge values of one record, in the order of the tokens they replace:
// to, from, firstName, lastName, other1 ... other5.
struct MergeValues
{
    std::array<QString, RoleCount> values;

    QString& operator[](Role r) { return values[static_cast<size_t>(r)]; }
    const QString& operator[](Role r) const { return values[static_cast<size_t>(r)]; }
};

// The status an activity-log row gives a record.
enum class RecordStatus { Successful, Failed, Skipped, Abandoned /* a failure inside SendEmail */ };

// What became of one record handed to SendEmail: the single place where a record's outcome is
// decided, so the run's counters and a resume journal hook in here.
struct RecordOutcome
{
    RecordStatus status = RecordStatus::Failed;
    SendOutcome mail = SendOutcome::LocalError;
    QString detail; // the activity-log detail: the server's text or the failure's description
};

// True when the first "@" has at least one character before it and a "." occurs anywhere.
bool IsValidEmail(const QString& address);

// `text` with the nine merge tokens replaced, in token order; exact and case-sensitive.
QString mergeTokens(QString text, const MergeValues& merge);

// The transport options of the settings file.
MailOptions mailOptions(const AppSettings& settings);

// Merges one record into the message of `project` (the snapshot taken for this message), hands
// it to `mail` and sends it through the server of `settings`; writes the activity-log row when
// the project's LogActivity is ticked, and the error-log entry of a failure. Never throws.
RecordOutcome SendEmail(MailComponent& mail, const MailingProject& project, const AppSettings& settings,
                        const MergeValues& merge, qint32 recordNumber);
