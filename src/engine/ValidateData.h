#pragma once

#include "base/MailingProject.h"
#include "projects/AppSettings.h"

#include <QString>

class Prompter;

// The missing-items list of a project: one line per missing item, each ending in CR LF, in the
// order the checks run. Empty when nothing is missing. A file test that cannot tell whether the
// file is there (a name too long, a loop of links) ends the checks: the list holds what came before.
QString missingItems(const MailingProject& project, const AppSettings& settings, bool sourceChecks);

// Checks the project before a send; shows "Missing the following info:" through `prompter` and
// returns false when something is missing. A failure during the checks is written to the error
// log and the result is true.
bool ValidateData(const MailingProject& project, const AppSettings& settings, bool sourceChecks, Prompter& prompter);
