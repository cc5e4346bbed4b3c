// brevanto-cli list databases|tables|fields|records PROJECT.brv: the listings of the data-source
// panel, one name per line; or the records of the project's source as a send run reads them, as
// comma-separated text (a header of the column names, then a line per record).

#include "Cli.h"
#include "CliCommands.h"
#include "CliProject.h"
#include "engine/SourceSettingsOf.h"
#include "logs/CsvWriter.h"
#include "sources/RecordSource.h"

namespace {

// The cast to quint32 turns a negative number into its 32-bit pattern, so -1 gives 0xFFFFFFFF
// instead of a minus sign; short numbers are padded, so 5 gives 0x00000005.
QString hexNumber(qint32 n)
{
    return QStringLiteral("0x")
        + QString::number(static_cast<quint32>(n), 16).toUpper().rightJustified(8, QLatin1Char('0'));
}

// Every record through RecordSource, every column by its listed name, as a run reads them.
Result<void> writeRecords(const SourceFields& source, const SourceSettings& settings, QTextStream& out)
{
    // The header and the values both follow this one list, so each value stands under its own
    // column name.
    const Result<QStringList> columns = ListFields(source, settings);
    if (!columns) {
        return tl::unexpected(columns.error());
    }
    auto records = RecordSource::create(source, settings);
    // From here on step holds the first failure: later stages run only while it is good, and the
    // function falls through to Close() instead of returning early.
    Result<void> step = records->Open();
    if (step) {
        step = records->OpenRecords();
    }
    CsvWriter csv(out);
    // The header waits until the records are open, so a source that cannot be opened writes
    // nothing, and one without records writes the header alone.
    if (step) {
        csv.writeRecord(*columns);
    }
    // One slot per column, reused for each record; a row is written only after every slot has been
    // filled again.
    std::vector<std::optional<QString>> values(static_cast<size_t>(columns->size()));
    while (step && !records->Eof()) {
        for (qsizetype i = 0; i < columns->size(); ++i) {
            auto v = records->Value(columns->at(i));
            if (!v) {
                // The failure leaves the column loop, keeps the half-filled row from being written
                // and ends the outer loop. Rows written before it stay in the output.
                step = tl::unexpected(v.error());
                break;
            }
            values[static_cast<size_t>(i)] = *v;
        }
        if (step) {
            csv.writeRecord(values);
            // A failed move ends the loop through step and is returned to the caller.
            step = records->MoveNext();
        }
    }
    // Reached after success and after failure, even when Open() itself failed.
    records->Close();
    out.flush();
    return step;
}

} // namespace

int runList(CliContext& ctx)
{
    const QString usage = QStringLiteral("Usage: brevanto-cli list databases|tables|fields|records PROJECT.brv");
    const QStringList kinds
        = {QStringLiteral("databases"), QStringLiteral("tables"), QStringLiteral("fields"), QStringLiteral("records")};
    // The size is tested first because at(0) needs an existing element.
    if (ctx.args.size() != 2 || !kinds.contains(ctx.args.at(0))) {
        ctx.err << usage << Qt::endl;
        return ExitCode::Usage;
    }
    const QString& kind = ctx.args.at(0);
    const QString& path = ctx.args.at(1);
    const Result<MailingProject> project = loadProjectForCli(path);
    if (!project) {
        ctx.err << project.error().description << Qt::endl;
        return ExitCode::Usage;
    }
    const SourceType type = project->source.sourceType;
    // Kinds that the source type cannot list are turned away before the settings are loaded or the
    // source is opened.
    if (kind == QLatin1String("databases") && type != SourceType::SqlServer) {
        ctx.err << "Only a SQL Server source has a database list." << Qt::endl;
        return ExitCode::Usage;
    }
    if (kind == QLatin1String("tables") && (type == SourceType::TextCsv || type == SourceType::Xml)) {
        ctx.err << "A text or XML source has no table list." << Qt::endl;
        return ExitCode::Usage;
    }
    // A stored database password this session cannot decrypt would only show as a refused login.
    if ((type == SourceType::SqlServer && !project->source.sqlPasswordKept.isEmpty())
        || (type == SourceType::Access && !project->source.accessPasswordKept.isEmpty())) {
        // Default settings are passed because undecryptablePasswords reports the SMTP password
        // first, and a listing does not need that one; the text should be about the database
        // password.
        ctx.err << terminalText(undecryptablePasswords(*project, AppSettings(), true)) << Qt::endl;
        return ExitCode::Usage;
    }
    const AppSettings app = loadSettingsForCli();
    const SourceSettings settings = sourceSettingsOf(app);
    if (kind == QLatin1String("records")) {
        if (auto written = writeRecords(project->source, settings, ctx.out); !written) {
            ctx.err << hexNumber(written.error().number) << ' ' << written.error().description << Qt::endl;
            return ExitCode::ListFailed;
        }
        return ExitCode::Done;
    }
    // The kind was checked above and "records" has already returned, so the last branch can only
    // be "fields".
    const Result<QStringList> names = kind == QLatin1String("databases") ? ListDatabases(project->source, settings)
        : kind == QLatin1String("tables")                                ? ListTables(project->source, settings)
                                                                         : ListFields(project->source, settings);
    if (!names) {
        ctx.err << failureNumberText(names.error().number) << ' ' << names.error().description << Qt::endl;
        return ExitCode::ListFailed;
    }
    // A plain line break avoids a flush for each name; one flush follows the loop.
    for (const QString& name : *names) {
        ctx.out << name << '\n';
    }
    ctx.out.flush();
    return ExitCode::Done;
}
