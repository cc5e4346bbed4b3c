#pragma once

#include "base/MailingProject.h"
#include "base/Result.h"
#include "projects/AppSettings.h"

#include <QString>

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

// A failure's number as the listings print it: "0x80004005".
QString failureNumberText(qint32 number);
