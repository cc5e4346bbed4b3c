/*
 * Builds one record's message without sending it: a new source is opened, counted and walked to
 * the record, whose merged message then goes to a mail component held in memory and is copied out.
 * Failures of the source come back as the result's error, while a skip or a message that cannot be
 * built is noted in the preview itself.
 */
#include "RecordPreview.h"

#include "base/Blanks.h"
#include "engine/MergeValues.h"
#include "engine/SendEmail.h"
#include "engine/SourceSettingsOf.h"
#include "mail/OutboxMailComponent.h"
#include "sources/RecordSource.h"

#include <QUrl>

namespace {

Result<RecordPreview> previewOf(RecordSource& source, const MailingProject& project, const AppSettings& settings,
                                qint32 number)
{
    RecordPreview preview;
    preview.number = number;
    if (Result<void> r = source.Open(); !r) {
        return tl::unexpected(r.error());
    }
    const Result<qint32> total = source.CountRecords();
    if (!total) {
        return tl::unexpected(total.error());
    }
    preview.total = *total;
    if (Result<void> r = source.OpenRecords(); !r) {
        return tl::unexpected(r.error());
    }
    // Makes number - 1 moves, so record 3 takes two, and stops early when the source ends first.
    for (qint32 n = 1; n < number && !source.Eof(); ++n) {
        if (Result<void> r = source.MoveNext(); !r) {
            return tl::unexpected(r.error());
        }
    }
    // A number below 1 or past the last record is no error: exists stays false and total is
    // already filled in.
    if (number < 1 || source.Eof()) {
        return preview;
    }
    preview.exists = true;

    const FieldMap columns = MergeValues::runColumns(project.fieldMap);
    const Result<std::optional<QString>> to = source.Value(columns[Role::To]);
    if (!to) {
        return tl::unexpected(to.error());
    }
    preview.address = to->value_or(QString()).isEmpty() ? QStringLiteral("Unknown") : to->value();
    if (std::optional<QString> reason = skipReason(*to)) {
        preview.skipReason = std::move(reason);
        return preview;
    }
    const Result<MergeValues> merge
        = MergeValues::fromRecord(source, columns, trimBlanks(project.message.fromOverride), to->value());
    if (!merge) {
        return tl::unexpected(merge.error());
    }

    // The outbox without a folder keeps the message instead of writing it.
    OutboxMailComponent mail {QString()};
    // The final false keeps an abandoned message out of the error log; its description reaches the
    // caller through failure instead.
    const RecordOutcome outcome = handOverMessage(mail, project.message, settings, *merge, number, false);
    if (outcome.status != RecordStatus::Successful) {
        preview.failure = outcome.detail;
        return preview;
    }
    // This refers to data inside mail, which ends with this function, so each part is copied into
    // the preview.
    const OutboxMailComponent::Filed& filed = mail.lastFiled();
    preview.message = filed.bytes;
    preview.subject = filed.subject;
    preview.recipients = filed.recipients;
    preview.textBody = filed.textBody;
    preview.htmlBody = filed.htmlBody;
    preview.htmlForDisplay = filed.htmlBody;
    for (const auto& [cid, path] : filed.files) {
        preview.htmlForDisplay.replace(QStringLiteral("cid:") + cid, QUrl::fromLocalFile(path).toString());
    }
    return preview;
}

} // namespace

Result<RecordPreview> RecordPreview::make(const MailingProject& project, const AppSettings& settings, qint32 number)
{
    std::unique_ptr<RecordSource> source = RecordSource::create(project.source, sourceSettingsOf(settings));
    if (!source) {
        return fail(ErrorNumber::CannotOpen, QStringLiteral("The record source cannot be created"));
    }
    // The result is held rather than returned at once, so the source is closed after a returned
    // failure too.
    Result<RecordPreview> preview = previewOf(*source, project, settings, number);
    source->Close();
    return preview;
}
