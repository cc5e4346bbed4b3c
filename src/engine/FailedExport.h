#pragma once

#include "base/MailingProject.h"
#include "base/Result.h"
#include "projects/AppSettings.h"

#include <QString>

#include <optional>

// The failed records of a project's last run (refused, or failed here) as CSV, RFC 4180: the
// columns Record, To, Outcome and Reply, then every column of the source with the record's values,
// so the list can be mended and mailed again.
struct FailedExport
{
    QString csv;
    qint32 records = 0; // the rows written under the header
    // Why nothing was written: the records have changed since that run.
    std::optional<QString> refusal;

    // The export of the run kept in the journal at `journalPath`; reads `project`'s source.
    static Result<FailedExport> make(const MailingProject& project, const AppSettings& settings,
                                     const QString& journalPath);
};
