#pragma once

#include "base/MailingProject.h"
#include "base/Result.h"
#include "projects/AppSettings.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// The exact message one record of the source would be sent: read, skipped or merged and built by
// the code the send run uses (the same skip rules, MergeValues, SendEmail and MessageBuilder), so
// its bytes are what the server would receive but for the Date and the Message-ID.
struct RecordPreview
{
    qint32 number = 0;
    qint32 total = 0; // the source's record count
    bool exists = false; // the source has this record
    QString address; // the To value as the run would show it ("Unknown" for a Null or empty one)
    std::optional<QString> skipReason; // why the run skips it ("Email Address is Invalid", ...)
    std::optional<QString> failure; // why its message cannot be built (a missing attachment, ...)

    QByteArray message; // the MIME message, lines ending in CR LF
    QString subject;
    QStringList recipients;
    QString textBody;
    QString htmlBody; // as sent: inline images referred to by "cid:"
    QString htmlForDisplay; // the same with every inline image referred to by its file

    // Builds the preview of record `number` (from 1) of `project`'s source. A failure of the source
    // itself (it cannot be opened, a mapped column is missing) is the result's failure.
    static Result<RecordPreview> make(const MailingProject& project, const AppSettings& settings, qint32 number);
};
