/*
 * Looks up the last journaled run of a project and words the questions about it. It keeps no
 * state: of() supplies the JournalInfo, and the other functions take their counts from it.
 * askToResume() shows what unfinishedText() builds.
 */
#include "LastRun.h"

#include "base/Prompter.h"
#include "logs/ActivityLog.h"

std::optional<JournalInfo> LastRun::of(const QString& projectPath)
{
    return SendJournal::lastRunOf(ActivityLog::instance().logsFolder(), projectPath);
}

QString LastRun::unfinishedText(const JournalInfo& run)
{
    const QString lead = QStringLiteral("The last run of this project did not finish: ");
    // With nothing left unsent, only the possibly delivered records are mentioned. Otherwise they
    // follow as a second sentence: 3 left of 10 with 2 in doubt gives "3 of its 10", then "2
    // more".
    if (run.left() == 0) {
        return lead
            + QStringLiteral("%1 of its %2 records may already have been delivered: the run ended while they were "
                             "being sent.")
                  .arg(run.possiblyDelivered)
                  .arg(run.total.value_or(0));
    }
    QString text
        = lead + QStringLiteral("%1 of its %2 records were not sent.").arg(run.left()).arg(run.total.value_or(0));
    if (run.possiblyDelivered > 0) {
        text += QStringLiteral(" %1 more may already have been delivered: the run ended while they were being sent.")
                    .arg(run.possiblyDelivered);
    }
    return text;
}

LastRun::Choice LastRun::askToResume(Prompter& prompter, const JournalInfo& run)
{
    const int chosen = prompter.choice(programTitle(), unfinishedText(run),
                                       {QStringLiteral("Resume (%1 records left)").arg(run.left()),
                                        QStringLiteral("Start over"), QStringLiteral("Cancel")});
    // The cases follow the order of the buttons above; any other index cancels.
    switch (chosen) {
    case 0:
        return Choice::Resume;
    case 1:
        return Choice::StartOver;
    default:
        return Choice::Cancel;
    }
}

bool LastRun::askToResendUnknown(Prompter& prompter, const JournalInfo& run)
{
    // No records in doubt means no question, and the answer is not to resend.
    if (run.possiblyDelivered == 0) {
        return false;
    }
    return prompter.question(programTitle(),
                             QStringLiteral("%1 records of the last run may already have been delivered: the run "
                                            "ended while they were being sent. Send them again?")
                                 .arg(run.possiblyDelivered));
}
