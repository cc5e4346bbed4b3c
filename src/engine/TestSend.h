#pragma once

#include "base/MessageFields.h"
#include "engine/SendEmail.h"
#include "mail/MailComponent.h"
#include "projects/AppSettings.h"

#include <QString>

#include <functional>
#include <optional>

// What a test send shows while it runs. Either may be left empty.
struct TestSendCallbacks
{
    // A status-bar panel (1 to 3, from the left) takes a new text.
    std::function<void(int panel, const QString& text)> status;
    // The progress bar's range and value.
    std::function<void(int minimum, int maximum, int value)> progress;
};

// The merge values of the test message: the typed address, the From override as typed, and the
// role names in place of the record's values, so the message shows where each token sits.
MergeValues testMergeValues(const QString& address, const QString& fromOverride);

// Sends one copy of the message to `typedAddress` (blanks at its ends removed; taken as
// given otherwise, with no address check). An empty address sends nothing, opens no log and gives
// std::nullopt. Otherwise: one mail component from `factory` for the one message, the status
// texts and progress of a one-record run, and one activity log with one row when the message logs
// activity. The caller validates the project first (ValidateData without the source checks) and
// asks for the address; the record source is never read.
std::optional<RecordOutcome> TestSend(const MessageFields& message, const AppSettings& settings,
                                      const QString& typedAddress, const MailComponentFactory& factory,
                                      const TestSendCallbacks& callbacks = {});
