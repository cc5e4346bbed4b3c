/*
 * Gives the commands their project and settings, and words password problems, message texts and
 * failure numbers for the terminal.
 */
#include "CliProject.h"

#include "projects/ProjectFile.h"

#include <QFileInfo>

Result<MailingProject> loadProjectForCli(const QString& path)
{
    // Side files are found beside the project, whatever the working folder is later.
    return loadProject(QFileInfo(path).absoluteFilePath());
}

AppSettings loadSettingsForCli()
{
    // The caller gets its own copy, so a change such as the outbox set by runSend stays within
    // that command.
    return readAppSettings(settingsFilePath());
}

QString undecryptablePasswords(const MailingProject& project, const AppSettings& settings, bool sourcePasswords)
{
    const QString why = QStringLiteral(
        " cannot be decrypted here: it was saved by another user or on another machine, or the secret store is not "
        "reachable from this session.");
    // The SMTP password comes first and alone: the database password is mentioned only when this
    // one is usable.
    if (settings.smtpPasswordUndecryptable) {
        return QStringLiteral("The SMTP password in ") + settingsFilePath() + why
            + QStringLiteral(" Enter it again in the Options dialog.");
    }
    // Only the selected source type counts, so a kept Access password does not matter while the
    // project reads from SQL Server.
    if (sourcePasswords
        && ((project.source.sourceType == SourceType::SqlServer && !project.source.sqlPasswordKept.isEmpty())
            || (project.source.sourceType == SourceType::Access && !project.source.accessPasswordKept.isEmpty()))) {
        return QStringLiteral("The database password of the project") + why
            + QStringLiteral(" Enter it again in the window and save the project.");
    }
    return QString();
}

QString terminalText(const QString& text)
{
    QString t = text;
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return t;
}

QString failureNumberText(qint32 number)
{
    // The unsigned cast gives the bit pattern of a negative number: -2147467259 becomes
    // 0x80004005.
    return QStringLiteral("0x")
        + QString::number(static_cast<quint32>(number), 16).toUpper().rightJustified(8, QLatin1Char('0'));
}
