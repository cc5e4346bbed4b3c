/*
 * Stands in for a mail component by turning each call that changes something into one line of
 * text, kept in the order the calls came, so that a test can compare a whole hand-off with a list
 * of strings. No mail goes out. The test sets the answers in the public fields beforehand and may
 * change them between calls; they hold until it changes them again.
 */
#pragma once

#include "mail/MailComponent.h"

#include <QStringList>

#include <new>

// A mail component that writes down every call it gets, in order, with its arguments, and answers
// as told. It stands in for the SMTP component only where the order of the calls is the point.
class RecordingMailComponent : public MailComponent
{
public:
    // Each entry reads Name(arg,arg) with nothing escaped, so a comma or line break inside an
    // argument stays as it is. Nothing here empties the list: a test that sends several messages
    // clears it in between.
    QStringList calls;
    bool sendResult = true;
    QString lastError = QStringLiteral("550 5.1.1 <x@example.com>: Recipient address rejected");
    QString failAttachment; // AddAttachment of this path fails as a missing file would
    QString exhaustAttachment; // AddAttachment of this path runs out of memory
    int nextCid = 1;

    void SetFlagA(bool on) override { record(QStringLiteral("SetFlagA"), flag(on)); }
    void SetFlagB(bool on) override { record(QStringLiteral("SetFlagB"), flag(on)); }
    Result<void> AddHeader(const QString& name, const QString& value) override
    {
        record(QStringLiteral("AddHeader"), name + QLatin1Char(',') + value);
        return {};
    }
    Result<void> AddRecipient(const QString& address, const QString& name, int kind) override
    {
        record(QStringLiteral("AddRecipient"),
               address + QLatin1Char(',') + name + QLatin1Char(',') + QString::number(kind));
        return {};
    }
    Result<void> SetSenderA(const QString& address) override
    {
        record(QStringLiteral("SetSenderA"), address);
        return {};
    }
    Result<void> SetSenderB(const QString& address) override
    {
        record(QStringLiteral("SetSenderB"), address);
        return {};
    }
    void SetSubject(const QString& subject) override { record(QStringLiteral("SetSubject"), subject); }
    Result<QString> AddAttachment(const QString& path, int a, int b) override
    {
        // Recorded before the result is decided, so a path that fails still leaves its line.
        record(QStringLiteral("AddAttachment"),
               path + QLatin1Char(',') + QString::number(a) + QLatin1Char(',') + QString::number(b));
        if (!failAttachment.isEmpty() && path == failAttachment) {
            return fail(53, QStringLiteral("File not found: ") + path);
        }
        if (!exhaustAttachment.isEmpty() && path == exhaustAttachment) {
            throw std::bad_alloc();
        }
        // Only a call that succeeds uses up a number: from nextCid 1, two good paths get part1 and
        // part2, and a failing one between them leaves no gap.
        return QStringLiteral("part%1@brevanto").arg(nextCid++);
    }
    void SetReturnReceipt(bool on) override { record(QStringLiteral("SetReturnReceipt"), flag(on)); }
    void SetPriority(quint8 priority) override { record(QStringLiteral("SetPriority"), QString::number(priority)); }
    void SetTextBody(const QString& text) override { record(QStringLiteral("SetTextBody"), text); }
    void SetHtmlBody(const QString& html) override { record(QStringLiteral("SetHtmlBody"), html); }
    void SetUserName(const QString& user) override { record(QStringLiteral("SetUserName"), user); }
    void SetPassword(const QString& password) override { record(QStringLiteral("SetPassword"), password); }
    bool SendMessage(const QString& server, int flags) override
    {
        record(QStringLiteral("SendMessage"), server + QLatin1Char(',') + QString::number(flags));
        return sendResult;
    }
    QString GetLastError() const override { return lastError; }
    // Follows sendResult as it stands now, not as it stood at the last send. It gives only Sent or
    // Refused, so a LocalError in a record's outcome was decided by the caller.
    SendOutcome lastOutcome() const override { return sendResult ? SendOutcome::Sent : SendOutcome::Refused; }
    void EndMessage() override { record(QStringLiteral("EndMessage"), QString()); }
    void EndRun() override { record(QStringLiteral("EndRun"), QString()); }

private:
    static QString flag(bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); }
    void record(const QString& op, const QString& args) { calls << op + QLatin1Char('(') + args + QLatin1Char(')'); }
};
