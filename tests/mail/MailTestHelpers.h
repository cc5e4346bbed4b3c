#pragma once

#include "mail/MailComponent.h"

#include <QString>

#include <gtest/gtest.h>

// Hands a simple message to `mail` in the order the merge uses: the flags, X-Mailer, the
// recipient, the sender when given, the subject, the receipt and priority, the text body.
inline void composeSimple(MailComponent& mail, const QString& to, const QString& from, const QString& subject,
                          const QString& text)
{
    mail.SetFlagA(true);
    mail.SetFlagB(true);
    ASSERT_TRUE(mail.AddHeader(QStringLiteral("X-Mailer"), QStringLiteral("Brevanto")));
    ASSERT_TRUE(mail.AddRecipient(to, to, 0));
    if (!from.isEmpty()) {
        ASSERT_TRUE(mail.SetSenderA(from));
        ASSERT_TRUE(mail.SetSenderB(from));
    }
    mail.SetSubject(subject);
    mail.SetReturnReceipt(false);
    mail.SetPriority(3);
    mail.SetTextBody(text);
}

inline MailOptions quickOptions(const QString& caFile = QString())
{
    MailOptions options;
    options.caFile = caFile;
    options.connectTimeoutMs = 5000;
    options.replyTimeoutMs = 5000;
    return options;
}
