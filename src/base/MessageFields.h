#pragma once

#include <QString>
#include <QStringList>

// Which bodies a message carries; the index of optMsgFormat.
enum class MessageFormat { Text = 0, Html = 1, MultiPart = 2 };

// The index of optMsgPriority. Note that 1 is high and 2 is low.
enum class MessagePriority { None = 0, High = 1, Low = 2 };

// The delay slider's range.
inline constexpr int MaxDelaySeconds = 180;

// The message of a mailing and how it is sent: what step 2 of the window edits. A running send
// takes the latest of these for each message, so an edit applies to the next one.
struct MessageFields
{
    MessageFormat messageFormat = MessageFormat::Text;
    QString textBody; // lines separated by CR LF
    QString htmlBody; // lines separated by CR LF
    int delaySeconds = 0;
    QString fromOverride;
    QString subject;
    QStringList attachments; // full paths, in list order
    MessagePriority messagePriority = MessagePriority::None;
    int returnReceipt = 0; // 0 "No", 1 "Yes"
    int logActivity = 0; // check state
    QStringList inlineImages;

    bool operator==(const MessageFields&) const = default;
};
