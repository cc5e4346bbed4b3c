#pragma once

#include "logs/SendJournal.h"

#include <QString>

#include <optional>

class Prompter;

// The last run of a project, as Send finds it in the journals before it begins, and the
// questions about it that both front ends ask.
class LastRun
{
public:
    // The journal of the last run of the project at `projectPath` (absolute), in the folder the
    // activity logs go to; none for an untitled mailing.
    static std::optional<JournalInfo> of(const QString& projectPath);

    enum class Choice { Resume, StartOver, Cancel };
    // "Resume (N records left)", "Start over" or "Cancel", about an unfinished run.
    static Choice askToResume(Prompter& prompter, const JournalInfo& run);
    // Whether to send the records possibly delivered again (asked only when there are any).
    static bool askToResendUnknown(Prompter& prompter, const JournalInfo& run);

    // The box's text about an unfinished run.
    static QString unfinishedText(const JournalInfo& run);
};
