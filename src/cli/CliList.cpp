// brevanto-cli list databases|tables|fields PROJECT.brv: the listings of the data-source panel,
// one name per line.

#include "Cli.h"
#include "projects/ProfileFile.h"
#include "sources/RecordSource.h"

#include <QFile>
#include <QFileInfo>

namespace {

// The source fields of a project file, read key by key as the project loader reads them.
// (Only the source: the listings need nothing else.)
std::optional<MailingProject> readSourceFields(const QString& path)
{
    if (!QFileInfo(path).isFile() || !QFile(path).open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const auto text = [&](const char* section, const char* key) {
        return ReadProfileString(path, QLatin1String(section), QLatin1String(key));
    };
    const auto number = [&](const char* section, const char* key) {
        return ReadProfileInt(path, QLatin1String(section), QLatin1String(key));
    };
    MailingProject p;
    const int type = number("CONNECTION", "DatabaseType");
    p.sourceType = static_cast<SourceType>(std::clamp(type, 0, 4));
    p.sqlServerName = text("SQL_INFO", "ServerName");
    p.sqlUser = text("SQL_INFO", "User");
    p.sqlPassword = ReadProtectedString(path, QStringLiteral("SQL_INFO"), QStringLiteral("Pass"));
    p.sqlDatabase = text("SQL_INFO", "DatabaseName");
    p.sqlTable = text("SQL_INFO", "TableName");
    p.accessFile = text("ACCESS_INFO", "DatabaseName");
    p.accessPassword = ReadProtectedString(path, QStringLiteral("ACCESS_INFO"), QStringLiteral("Pass"));
    p.accessTable = text("ACCESS_INFO", "TableName");
    p.excelFile = text("EXCEL_INFO", "FileName");
    p.excelSheet = text("EXCEL_INFO", "SheetName");
    p.excelHasHeaders = number("EXCEL_INFO", "HasColHeaders");
    p.textFile = text("TEXT_INFO", "FileName");
    p.textHasHeaders = number("TEXT_INFO", "HasColHeaders");
    p.xmlFile = text("XML_INFO", "FileName");
    return p;
}

SourceSettings sourceSettings()
{
    SourceSettings s;
    const QString driver = ReadProfileString(AppFolder() + QStringLiteral("Brevanto.ini"), QStringLiteral("SQL_SERVER"),
                                             QStringLiteral("OdbcDriver"));
    if (!driver.isEmpty()) {
        s.odbcDriver = driver;
    }
    return s;
}

QString hexNumber(qint32 n)
{
    return QStringLiteral("0x")
        + QString::number(static_cast<quint32>(n), 16).toUpper().rightJustified(8, QLatin1Char('0'));
}

int listCommand(CliContext& ctx)
{
    const QString usage = QStringLiteral("Usage: brevanto-cli list databases|tables|fields PROJECT.brv");
    const QStringList kinds = {QStringLiteral("databases"), QStringLiteral("tables"), QStringLiteral("fields")};
    if (ctx.args.size() != 2 || !kinds.contains(ctx.args.at(0))) {
        ctx.err << usage << Qt::endl;
        return ExitCode::Usage;
    }
    const QString& kind = ctx.args.at(0);
    const QString& path = ctx.args.at(1);
    const std::optional<MailingProject> project = readSourceFields(path);
    if (!project) {
        ctx.err << "The project file " << path << " does not exist or cannot be read." << Qt::endl;
        return ExitCode::Usage;
    }
    const SourceType type = project->sourceType;
    if (kind == QLatin1String("databases") && type != SourceType::SqlServer) {
        ctx.err << "Only a SQL Server source has a database list." << Qt::endl;
        return ExitCode::Usage;
    }
    if (kind == QLatin1String("tables") && (type == SourceType::TextCsv || type == SourceType::Xml)) {
        ctx.err << "A text or XML source has no table list." << Qt::endl;
        return ExitCode::Usage;
    }
    const SourceSettings settings = sourceSettings();
    const Result<QStringList> names = kind == QLatin1String("databases") ? ListDatabases(*project, settings)
        : kind == QLatin1String("tables")                                ? ListTables(*project, settings)
                                                                         : ListFields(*project, settings);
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

const CliCommandRegistration registration(QStringLiteral("list"), listCommand);

} // namespace
