#include "RecordRow.h"

#include "logs/ActivityLog.h"

void WriteRecordRow(qint32 recordNumber, const QString& address, const RecordOutcome& outcome, const QString& logFormat)
{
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
    case RecordStatus::Failed:
    case RecordStatus::Abandoned:
        status = QStringLiteral("Failed");
        detail = outcome.detail;
        break;
    }
    ActivityLog::instance().WriteActivityRow(recordNumber, address, status, detail, logFormat);
}
