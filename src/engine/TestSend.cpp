/*
 * Carries one message from a typed address to a finished outcome, all on the calling thread. A
 * blank address ends the call before a callback, the log or the factory is touched. Otherwise the
 * activity log is opened, one mail component is made and used for a single SendEmail, and then the
 * component is ended before the log is closed.
 */
#include "TestSend.h"

#include "base/Blanks.h"
#include "engine/RecordRow.h"
#include "logs/ActivityLog.h"

MergeValues testMergeValues(const QString& address, const QString& fromOverride)
{
    MergeValues m;
    m[Role::To] = address;
    m[Role::From] = fromOverride;
    m[Role::FirstName] = QStringLiteral("FirstName");
    m[Role::LastName] = QStringLiteral("LastName");
    m[Role::Other1] = QStringLiteral("Other1");
    m[Role::Other2] = QStringLiteral("Other2");
    m[Role::Other3] = QStringLiteral("Other3");
    m[Role::Other4] = QStringLiteral("Other4");
    m[Role::Other5] = QStringLiteral("Other5");
    return m;
}

std::optional<RecordOutcome> TestSend(const MessageFields& message, const AppSettings& settings,
                                      const QString& typedAddress, const MailComponentFactory& factory,
                                      const TestSendCallbacks& callbacks)
{
    const QString address = trimBlanks(typedAddress);
    if (address.isEmpty()) {
        return std::nullopt;
    }
    // Calling an empty std::function throws, so both wrappers test the callback first.
    const auto status = [&](int panel, const QString& text) {
        if (callbacks.status) {
            callbacks.status(panel, text);
        }
    };
    const auto progress = [&](int value) {
        if (callbacks.progress) {
            callbacks.progress(0, 1, value);
        }
    };

    const bool logging = message.logActivity != 0;
    if (logging) {
        ActivityLog::instance().OpenActivityLog(settings.logFormat);
    }
    progress(0);

    RecordOutcome outcome;
    // An empty factory and one that returns null both lead to the else branch: the caller gets an
    // Abandoned outcome with LocalError, and no row is written. std::nullopt is left to mean a
    // blank address.
    std::unique_ptr<MailComponent> mail = factory ? factory(mailOptions(settings)) : nullptr;
    status(1, QStringLiteral("Processing - ") + address);
    if (mail) {
        outcome = SendEmail(*mail, message, settings, testMergeValues(address, message.fromOverride));
        if (logging) {
            WriteRecordRow(1, address, outcome, settings.logFormat);
        }
    } else {
        outcome.status = RecordStatus::Abandoned;
        outcome.mail = SendOutcome::LocalError;
        outcome.detail = QStringLiteral("The mail component could not be created");
    }
    status(3, QStringLiteral("1 of 1 Complete"));
    progress(1);
    // The component is ended and destroyed before the finished text appears, so that text is not
    // shown while it still exists.
    if (mail) {
        mail->EndRun();
        mail.reset();
    }
    status(1, QStringLiteral("Finished Processing Messages"));
    if (logging) {
        ActivityLog::instance().CloseActivityLog(settings.logFormat);
    }
    return outcome;
}
