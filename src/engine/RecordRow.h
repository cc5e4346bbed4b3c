#pragma once

#include "engine/SendEmail.h"
#include "logs/SendJournal.h"

#include <QString>

// Writes the activity-log row of one record's outcome: "Successful", "Skipped" with the skip's
// reason, or "Failed" with the server's text or the failure's description. The one place where a
// record becomes a row, for the send run and for the test send.
void WriteRecordRow(qint32 recordNumber, const QString& address, const RecordOutcome& outcome,
                    const QString& logFormat);

// What a send journal keeps of a record's outcome: sent, refused, possibly delivered, a local
// failure (an abandoned message, or one refused before it left), or skipped.
JournalOutcome journalOutcome(const RecordOutcome& outcome);
