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
    return readAppSettings(settingsFilePath());
}

QString undecryptablePasswords(const MailingProject& project, const AppSettings& settings, bool sourcePasswords)
{
    const QString why = QStringLiteral(
        " cannot be decrypted here: it was saved by another user or on another machine, or the secret store is not "
        "reachable from this session.");
    if (settings.smtpPasswordUndecryptable) {
        return QStringLiteral("The SMTP password in ") + settingsFilePath() + why
            + QStringLiteral(" Enter it again in the Options dialog.");
    }
    if (sourcePasswords
        && ((project.sourceType == SourceType::SqlServer && !project.sqlPasswordKept.isEmpty())
            || (project.sourceType == SourceType::Access && !project.accessPasswordKept.isEmpty()))) {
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

StreamPrompter::StreamPrompter(QTextStream& stream, Prompter& other)
    : m_stream(stream)
    , m_other(other)
{
}

void StreamPrompter::information(const QString&, const QString& text)
{
    m_stream << terminalText(text);
    if (!text.endsWith(QLatin1Char('\n'))) {
        m_stream << '\n';
    }
    m_stream.flush();
}

bool StreamPrompter::question(const QString& title, const QString& text)
{
    return m_other.question(title, text);
}

void StreamPrompter::critical(const QString& title, const QString& text)
{
    m_other.critical(title, text);
}

std::optional<QString> StreamPrompter::input(const QString& title, const QString& prompt, const QString& defaultText)
{
    return m_other.input(title, prompt, defaultText);
}

QString StreamPrompter::fileDialog(bool save, const QString& initialFolder, const QString& title, const QString& filter,
                                   const QString& cancelValue)
{
    return m_other.fileDialog(save, initialFolder, title, filter, cancelValue);
}

Prompter::ExitChoice StreamPrompter::exitPrompt(const QString& title, const QString& text)
{
    return m_other.exitPrompt(title, text);
}
