#include "ValidateData.h"

#include "base/Blanks.h"
#include "base/Prompter.h"
#include "base/Result.h"
#include "logs/ErrorLog.h"

#include <QFile>

#include <filesystem>
#include <system_error>

namespace {

// The error number of a file test that could not tell whether the file is there.
constexpr qint32 PathFileAccessError = 75;

// Whether a regular file exists at `path`, taken exactly as given. A path the system cannot
// resolve at all (a name too long, a loop of links, a folder that cannot be searched) is a failure
// rather than "missing": the check cannot tell.
Result<bool> fileExists(const QString& path)
{
    if (path.isEmpty()) {
        return false;
    }
    const QByteArray native = QFile::encodeName(path);
    if (native.contains('\0')) {
        return false; // no file name can hold a NUL
    }
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(native.toStdString(), error);
    if (status.type() == std::filesystem::file_type::not_found || error == std::errc::no_such_file_or_directory
        || error == std::errc::not_a_directory) {
        return false;
    }
    if (!error) {
        // A folder, a FIFO, a device or a socket is no file to attach: reading one could block.
        return std::filesystem::is_regular_file(status);
    }
    return fail(PathFileAccessError,
                QStringLiteral("Path/File access error: %1 (%2)").arg(QString::fromStdString(error.message()), path));
}

struct Check
{
    QString list;

    void add(const QString& line) { list += line + QStringLiteral("\r\n"); }
    void requireText(const QString& value, const QString& line)
    {
        if (isBlank(value)) {
            add(line);
        }
    }
};

// Runs the checks in their order; a failing file test ends them there, with the list so far.
Result<void> runChecks(const MailingProject& p, const AppSettings& settings, bool sourceChecks, Check& c)
{
    // A mailing written to an outbox folder needs no server; a test send always goes to the server.
    if (!sourceChecks || isBlank(settings.outbox)) {
        c.requireText(settings.smtpServer, QStringLiteral("- SMTP Server"));
    }

    if (sourceChecks) {
        switch (p.source.sourceType) {
        case SourceType::SqlServer:
            c.requireText(p.source.sqlServerName, QStringLiteral("- SQL Server: Server Name"));
            c.requireText(p.source.sqlUser, QStringLiteral("- SQL Server: Username"));
            c.requireText(p.source.sqlDatabase, QStringLiteral("- SQL Server: Database Name"));
            c.requireText(p.source.sqlTable, QStringLiteral("- SQL Server: Table or Query Name"));
            break;
        case SourceType::Access:
            c.requireText(p.source.accessFile, QStringLiteral("- Access: Database Name"));
            c.requireText(p.source.accessTable, QStringLiteral("- Access: Table or Query Name"));
            break;
        case SourceType::Excel:
            c.requireText(p.source.excelFile, QStringLiteral("- Excel: File Name"));
            c.requireText(p.source.excelSheet, QStringLiteral("- Excel: Sheet Name"));
            break;
        case SourceType::TextCsv:
            c.requireText(p.source.textFile, QStringLiteral("- Text/CSV: File Name"));
            break;
        case SourceType::Xml:
            c.requireText(p.source.xmlFile, QStringLiteral("- XML: File Name"));
            break;
        }
        c.requireText(p.fieldMap[Role::To], QStringLiteral("- Field: Email Address"));
    }

    c.requireText(p.message.subject, QStringLiteral("- Message: Subject"));

    for (qsizetype i = 0; i < p.message.attachments.size(); ++i) {
        const Result<bool> exists = fileExists(p.message.attachments.at(i));
        if (!exists) {
            return tl::unexpected(exists.error());
        }
        if (!*exists) {
            c.add(QStringLiteral("- Message: Attachment #") + QString::number(i + 1));
        }
    }

    const bool html
        = p.message.messageFormat == MessageFormat::Html || p.message.messageFormat == MessageFormat::MultiPart;
    if (html) {
        const QString body = trimBlanks(p.message.htmlBody);
        for (qsizetype i = 0; i < p.message.inlineImages.size(); ++i) {
            const QString& path = p.message.inlineImages.at(i);
            const Result<bool> exists = fileExists(path);
            if (!exists) {
                return tl::unexpected(exists.error());
            }
            if (!*exists) {
                c.add(QStringLiteral("- Message: Inline Attachment #") + QString::number(i + 1));
            }
            if (!body.contains(path, Qt::CaseSensitive)) {
                c.add(QStringLiteral("- Message Inline Attachment #") + QString::number(i + 1)
                      + QStringLiteral(" Not in Body"));
            }
        }
    }

    const QString bodyLine = QStringLiteral("- Message: Body");
    switch (p.message.messageFormat) {
    case MessageFormat::Text:
        c.requireText(p.message.textBody, bodyLine);
        break;
    case MessageFormat::Html:
        c.requireText(p.message.htmlBody, bodyLine);
        break;
    case MessageFormat::MultiPart:
        if (isBlank(p.message.textBody) || isBlank(p.message.htmlBody)) {
            c.add(bodyLine);
        }
        break;
    }
    return {};
}

} // namespace

QString missingItems(const MailingProject& project, const AppSettings& settings, bool sourceChecks)
{
    Check c;
    (void)runChecks(project, settings, sourceChecks, c);
    return c.list;
}

bool ValidateData(const MailingProject& project, const AppSettings& settings, bool sourceChecks, Prompter& prompter)
{
    Check c;
    const Result<void> ran = runChecks(project, settings, sourceChecks, c);
    if (!ran) {
        // The checks could not finish: the command goes ahead, and the log says why nothing was shown.
        WriteErrorLog(QStringLiteral("ValidateData"), ran.error());
        return true;
    }
    if (c.list.isEmpty()) {
        return true;
    }
    prompter.information(programTitle(), QStringLiteral("Missing the following info:\r\n\r\n") + c.list);
    return false;
}
