#pragma once

#include "engine/MailingProject.h"
#include "engine/Prompter.h"
#include "engine/Result.h"
#include "projects/AppSettings.h"

#include <QString>
#include <QTextStream>

// What every command that works on a project needs: the project file and the settings file.

// The project stored at `path`. A file that does not exist or cannot be read is a failure (the
// commands end with a usage error), never an empty project.
Result<MailingProject> loadProjectForCli(const QString& path);

// The settings of AppFolder()'s Brevanto.ini.
AppSettings loadSettingsForCli();

// Why a command cannot go on when a password it needs is stored in a form this process cannot
// decrypt (saved by another user or on another machine, or the secret store is out of reach): the
// SMTP password, and with `sourcePasswords` the password of the project's selected source. Empty
// when every needed password is usable.
QString undecryptablePasswords(const MailingProject& project, const AppSettings& settings, bool sourcePasswords);

// The terminal's text of a box: the program's CR LF line breaks as the terminal's own.
QString terminalText(const QString& text);

// The dialog layer of a command whose information boxes are its output: their text goes to
// `stream`; every other dialog goes to `other`.
class StreamPrompter : public Prompter
{
public:
    StreamPrompter(QTextStream& stream, Prompter& other);

    void information(const QString& title, const QString& text) override;
    bool question(const QString& title, const QString& text) override;
    void critical(const QString& title, const QString& text) override;
    std::optional<QString> input(const QString& title, const QString& prompt, const QString& defaultText) override;
    QString fileDialog(bool save, const QString& initialFolder, const QString& title, const QString& filter,
                       const QString& cancelValue) override;
    ExitChoice exitPrompt(const QString& title, const QString& text) override;

private:
    QTextStream& m_stream;
    Prompter& m_other;
};
