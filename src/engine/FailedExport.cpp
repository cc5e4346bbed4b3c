/*
 * Reads the record source again beside the journal of the last run and writes one CSV row for each
 * failed record. The journal supplies the outcome and reply, the source the column values, and the
 * record number joins the two. Before a row is written the plan compares the record with what the
 * journal knows; the first difference ends the export with a refusal. A refusal is a successful
 * result with its reason and no CSV, whereas a journal or source that fails gives an error.
 */
#include "FailedExport.h"

#include "base/Blanks.h"
#include "engine/JournalPlan.h"
#include "engine/MergeValues.h"
#include "engine/SourceSettingsOf.h"
#include "logs/CsvWriter.h"
#include "logs/SendJournal.h"
#include "sources/RecordSource.h"

namespace {

// Expects a source that is not open yet and returns from many places without closing it; that is
// left to the caller.
Result<FailedExport> exportFrom(RecordSource& source, const QStringList& sourceColumns, const JournalPlan& failed,
                                const QList<JournalRecord>& records, const MailingProject& project)
{
    FailedExport out;
    QString text;
    QTextStream stream(&text);
    CsvWriter csv(stream);
    csv.writeRecord(
        QStringList {QStringLiteral("Record"), QStringLiteral("To"), QStringLiteral("Outcome"), QStringLiteral("Reply")}
        + sourceColumns);
    // The number of the last failed record, where the walk may stop. It is the highest number only
    // as long as the journal's records come in ascending order. With no failed record it stays 0,
    // and the result is the header alone.
    qint32 last = 0;
    for (const JournalRecord& r : records) {
        if (failed.handles(r.number)) {
            last = r.number;
        }
    }
    if (Result<void> r = source.Open(); !r) {
        return tl::unexpected(r.error());
    }
    // The count itself is not used; only its failure matters here.
    if (const Result<qint32> total = source.CountRecords(); !total) {
        return tl::unexpected(total.error());
    }
    if (Result<void> r = source.OpenRecords(); !r) {
        return tl::unexpected(r.error());
    }
    const FieldMap columns = MergeValues::runColumns(project.fieldMap);
    const QString fromOverride = trimBlanks(project.message.fromOverride);
    // The number is the position in the source, so records that did not fail are stepped over one
    // by one too. If 3 and 7 failed, seven records are read and two rows written.
    for (qint32 number = 1; number <= last && !source.Eof(); ++number) {
        if (failed.handles(number)) {
            // The values are this record's only if it is still the record that failed.
            const Result<std::optional<QString>> differs = failed.compare(source, number, columns, fromOverride);
            if (!differs) {
                return tl::unexpected(differs.error());
            }
            if (*differs) {
                // The rows gathered so far are dropped: csv is filled only at the end, so a
                // refusal never carries half a list.
                out.refusal = *differs;
                return out;
            }
            const JournalRecord* known = failed.find(number);
            // These four values must keep the order of the header, and the source columns follow
            // in the order they have there. A record without an address gets an empty text in To,
            // not a Null.
            std::vector<std::optional<QString>> row {QString::number(number), known->address.value_or(QString()),
                                                     journalOutcomeName(known->outcome), known->reply};
            for (const QString& column : sourceColumns) {
                const Result<std::optional<QString>> value = source.Value(column);
                if (!value) {
                    return tl::unexpected(value.error());
                }
                row.push_back(*value); // a Null stays apart from an empty text, as in list records
            }
            csv.writeRecord(row);
            ++out.records;
        }
        if (Result<void> r = source.MoveNext(); !r) {
            return tl::unexpected(r.error());
        }
    }
    stream.flush();
    out.csv = text;
    return out;
}

} // namespace

Result<FailedExport> FailedExport::make(const MailingProject& project, const AppSettings& settings,
                                        const QString& journalPath)
{
    const Result<QList<JournalRecord>> records = SendJournal::recordsOf(journalPath);
    if (!records) {
        return tl::unexpected(records.error());
    }
    // The plan of a retry decides which records count as failed, and the walk asks it through
    // handles.
    const JournalPlan failed(*records, SendJournal::Pass::RetryFailed, false, true);
    const SourceSettings sourceSettings = sourceSettingsOf(settings);
    // Listed before the source is created, so a source whose columns cannot be read ends the
    // export with nothing to close.
    const Result<QStringList> sourceColumns = ListFields(project.source, sourceSettings);
    if (!sourceColumns) {
        return tl::unexpected(sourceColumns.error());
    }
    std::unique_ptr<RecordSource> source = RecordSource::create(project.source, sourceSettings);
    if (!source) {
        return fail(ErrorNumber::CannotOpen, QStringLiteral("The record source cannot be created"));
    }
    // The result is held rather than returned directly, so the source is closed after a success, a
    // refusal and an error alike.
    Result<FailedExport> exported = exportFrom(*source, *sourceColumns, failed, *records, project);
    source->Close();
    return exported;
}
