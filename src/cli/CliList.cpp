// brevanto-cli list databases|tables|fields PROJECT.brv: the listings of the data-source panel,
// one name per line.

#include "Cli.h"
#include "CliCommands.h"
#include "CliProject.h"
#include "sources/RecordSource.h"

namespace {

QString hexNumber(qint32 n)
{
    return QStringLiteral("0x")
        + QString::number(static_cast<quint32>(n), 16).toUpper().rightJustified(8, QLatin1Char('0'));
}

} // namespace

int runList(CliContext& ctx)
{
    const QString usage = QStringLiteral("Usage: brevanto-cli list databases|tables|fields PROJECT.brv");
    const QStringList kinds = {QStringLiteral("databases"), QStringLiteral("tables"), QStringLiteral("fields")};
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
        ctx.err << terminalText(undecryptablePasswords(*project, AppSettings(), true)) << Qt::endl;
        return ExitCode::Usage;
    }
    SourceSettings settings;
    settings.odbcDriver = loadSettingsForCli().odbcDriver;
    const Result<QStringList> names = kind == QLatin1String("databases") ? ListDatabases(project->source, settings)
        : kind == QLatin1String("tables")                                ? ListTables(project->source, settings)
                                                                         : ListFields(project->source, settings);
    if (!names) {
        ctx.err << hexNumber(names.error().number) << ' ' << names.error().description << Qt::endl;
        return ExitCode::ListFailed;
    }
    for (const QString& name : *names) {
        ctx.out << name << '\n';
    }
    ctx.out.flush();
    return ExitCode::Done;
}
