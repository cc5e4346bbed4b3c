/*
 * Speaks the client side of SMTP over one connection that stays open from message to message.
 * deliver() opens a session when none fits, then transaction() runs one message's commands and
 * answerOfHeld() sends its data and judges the reply. On a pipelining server with hold-back on,
 * the data waits in m_heldData, and m_holding stays set until the next message, collect() or
 * close() settles it. An outcome learnt while another call is at work lands in the single slot
 * m_earlier. A session that fails is dropped, so a later message starts with a new one.
 */
#include "SmtpTransport.h"

#include <QRegularExpression>

#include <algorithm>
#include <utility>

namespace {

const QByteArray Crlf = QByteArrayLiteral("\r\n");

// The body as it goes after DATA: a dot that begins a line is doubled, the last line ends, and
// the lone dot that ends the message follows.
QByteArray dataOf(const QByteArray& message)
{
    // Copies in runs: at a leading dot the bytes since the last copy go out, then the extra dot,
    // and the original dot stays with the next run because copied is set to its position. ".a\nb"
    // becomes "..a\nb\r\n.\r\n". An empty message yields just the closing ".\r\n".
    QByteArray out;
    out.reserve(message.size() + message.size() / 128 + 8);
    const char* const bytes = message.constData();
    qsizetype copied = 0;
    for (qsizetype at = 0; at < message.size();) {
        if (bytes[at] == '.') {
            out.append(bytes + copied, at - copied);
            out.append('.');
            copied = at;
        }
        const qsizetype end = message.indexOf('\n', at);
        if (end < 0) {
            break;
        }
        at = end + 1;
    }
    out.append(bytes + copied, message.size() - copied);
    // The closing dot counts only at the start of a line, so a body that does not end in CRLF gets
    // one first.
    if (!out.isEmpty() && !out.endsWith(Crlf)) {
        out.append(Crlf);
    }
    out.append(".\r\n");
    return out;
}

bool isAscii(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() > 0x7f) {
            return false;
        }
    }
    return true;
}

// One "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT" entry, an IPv6 address in brackets.
QStringList connectToParts(const QString& entry)
{
    // Starts with one empty part, and each colon outside brackets opens another, so empty fields
    // are kept: "[::1]:25::2525" gives "::1", "25", "" and "2525". The number of parts is left for
    // openSession() to check.
    QStringList parts(1);
    bool bracket = false;
    for (const QChar c : entry) {
        if (c == QLatin1Char('[')) {
            bracket = true;
        } else if (c == QLatin1Char(']')) {
            bracket = false;
        } else if (c == QLatin1Char(':') && !bracket) {
            parts.append(QString());
        } else {
            parts.last() += c;
        }
    }
    return parts;
}

// A step that got no answer in time says the server stopped answering; any other failure of a
// begun dialogue says nothing of the server as a whole.
ServerTrouble troubleOf(const ChannelFailure& failure)
{
    return failure.kind == ChannelFailure::TimedOut ? ServerTrouble::NotAnswering : ServerTrouble::None;
}

} // namespace

struct SmtpTransport::Attempt
{
    SmtpDelivery delivery;
    // Nothing of the message reached a kept connection that the server had given up: it goes
    // again over a new one.
    bool again = false;
};

SmtpTransport::SmtpTransport(MailOptions options)
    : m_options(std::move(options))
{
    m_options.connectTimeoutMs = m_options.connectTimeoutMs;
    m_options.replyTimeoutMs = m_options.replyTimeoutMs;
}

SmtpTransport::~SmtpTransport()
{
    // A message still held back is written and its answer awaited here, so destroying the
    // transport can block on the network.
    close();
}

void SmtpTransport::dropConnection()
{
    // Whatever ends the connection must still settle a held message, or its sender would never
    // hear of it. Data left in m_heldData means the end of the message never went out, hence
    // Refused; empty data means it was written and only the answer is missing, hence
    // MaybeDelivered.
    if (m_holding) {
        m_holding = false;
        m_earlier = !m_heldData.isEmpty()
            ? SmtpDelivery {SendOutcome::Refused,
                            QStringLiteral("The connection to the SMTP server %1 ended before the message went out.")
                                .arg(m_where),
                            QString()}
            : SmtpDelivery {SendOutcome::MaybeDelivered,
                            QStringLiteral("The connection to the SMTP server %1 ended before it confirmed the "
                                           "message; the message may have been delivered.")
                                .arg(m_where),
                            QString()};
        m_heldData.clear();
    }
    m_channel.close();
    m_sessionKey.clear();
    m_needReset = false;
}

void SmtpTransport::close()
{
    // The held message comes before QUIT: its data may not have been sent yet, and its reply must
    // be read ahead of the farewell.
    if (m_holding) {
        m_earlier = answerOfHeld();
    }
    if (m_channel.isOpen()) {
        // The farewell changes no outcome, so each step waits five seconds at most: a reply
        // timeout of 30000 gives 5000, one of 2000 stays 2000.
        const int wait = std::min(m_options.replyTimeoutMs, 5000);
        if (!m_channel.write(QByteArrayLiteral("QUIT\r\n"), wait)) {
            SmtpReply bye;
            m_channel.readReply(bye, wait);
        }
    }
    dropConnection();
}

std::optional<SmtpDelivery> SmtpTransport::takeEarlier()
{
    // The slot is emptied as it is read, so an answer is handed out once. It holds a single answer
    // and a later one replaces it, so callers must take it between deliveries.
    return std::exchange(m_earlier, std::nullopt);
}

SmtpDelivery SmtpTransport::collect()
{
    // An answer already in hand goes first. If message 1 was settled while message 2 was being
    // sent, this returns the answer to 1, and 2 needs another call.
    if (m_earlier) {
        return *takeEarlier();
    }
    if (!m_holding) {
        return {SendOutcome::LocalError, QStringLiteral("No message is waiting for its answer."), QString()};
    }
    return answerOfHeld();
}

SmtpDelivery SmtpTransport::failed(const ChannelFailure& failure, ServerTrouble trouble)
{
    dropConnection();
    QString error;
    switch (failure.kind) {
    case ChannelFailure::NotFound:
        error = QStringLiteral("Cannot find the SMTP server \"%1\". (%2)").arg(m_host, failure.detail);
        break;
    case ChannelFailure::CannotConnect:
        error = QStringLiteral("Cannot connect to the SMTP server %1. (%2)").arg(m_where, failure.detail);
        break;
    case ChannelFailure::TimedOut:
        error = QStringLiteral("The SMTP server %1 did not answer in time. (%2)").arg(m_where, failure.detail);
        break;
    case ChannelFailure::Lost:
        error = QStringLiteral("The connection to the SMTP server %1 was lost. (%2)").arg(m_where, failure.detail);
        break;
    case ChannelFailure::Tls:
        error = QStringLiteral("A secure connection to the SMTP server %1 could not be set up. (%2)")
                    .arg(m_where, failure.detail);
        break;
    case ChannelFailure::Untrusted:
        error
            = QStringLiteral("The certificate of the SMTP server %1 is not trusted. (%2)").arg(m_where, failure.detail);
        break;
    case ChannelFailure::TooLong:
        error = QStringLiteral("The SMTP server %1 sent a reply too long to read. (%2 The connection was closed "
                               "here.)")
                    .arg(m_where, failure.detail);
        break;
    }
    return {SendOutcome::Refused, error, QString(), trouble};
}

SmtpDelivery SmtpTransport::refusedInWords(const SmtpReply& reply)
{
    // Of the refusals, only 421 costs the connection here. The others leave the session open for
    // the next message or for the caller to drop.
    if (reply.code == 421) {
        dropConnection(); // the server is closing the connection
        return {SendOutcome::Refused, reply.text(), QString(), ServerTrouble::NotAnswering};
    }
    return {SendOutcome::Refused, reply.text(), QString()};
}

SmtpDelivery SmtpTransport::deliver(const SmtpServerAddress& server, const QString& user, const QString& password,
                                    const QString& from, const QStringList& to, const QByteArray& message)
{
    if (to.isEmpty()) {
        return {SendOutcome::LocalError, QStringLiteral("The message has no recipient."), QString()};
    }
    // The TLS mark keeps port 465 with implicit TLS apart from the same port without it, and the
    // line breaks keep user "ab" with password "c" apart from "a" with "bc".
    const QString key = server.display() + (server.implicitTls() ? QStringLiteral(" tls\n") : QStringLiteral("\n"))
        + user + QLatin1Char('\n') + password;
    // close() rather than dropConnection(), so that a message held back for the old server is sent
    // and its answer read first.
    if (m_channel.isOpen() && key != m_sessionKey) {
        close(); // another server or login: another connection
    }
    const QByteArray data = dataOf(message);
    // At most two rounds. An attempt that asks to go again has lost its connection, so the second
    // round finds the channel closed and opens a new session; whatever that round yields is final.
    for (int round = 0;; ++round) {
        const bool kept = m_channel.isOpen();
        if (!kept) {
            if (std::optional<SmtpDelivery> refused = openSession(server, user, password)) {
                return *refused;
            }
            m_sessionKey = key;
        }
        Attempt attempt = transaction(from, to, data, kept);
        if (!attempt.again || round > 0) {
            return attempt.delivery;
        }
    }
}

std::optional<SmtpDelivery> SmtpTransport::openSession(const SmtpServerAddress& server, const QString& user,
                                                       const QString& password)
{
    // This must run before m_where changes, since the text for a message still held names the
    // server it was meant for.
    dropConnection();
    m_where = server.display();
    m_host = server.host();
    QString host = server.host();
    quint16 port = server.port();
    // The first entry that fits wins. An empty field on the left fits anything, and one on the
    // right leaves the value as it is: ":25:relay:2525" turns any host on port 25 into relay on
    // 2525. An entry without exactly four parts is passed over.
    for (const QString& entry : m_options.connectTo) {
        const QStringList parts = connectToParts(entry);
        if (parts.size() == 4 && (parts[0].isEmpty() || parts[0].compare(host, Qt::CaseInsensitive) == 0)
            && (parts[1].isEmpty() || parts[1].toUInt() == port)) {
            host = parts[2].isEmpty() ? host : parts[2];
            port = parts[3].isEmpty() ? port : static_cast<quint16>(parts[3].toUInt());
            break;
        }
    }
    const int connectTimeout = m_options.connectTimeoutMs;
    if (std::optional<ChannelFailure> failure = m_channel.open(host, port, connectTimeout)) {
        // Not found, refused or not reached in time: the server is not there (yet).
        return failed(*failure, ServerTrouble::Unreachable);
    }
    if (server.implicitTls()) {
        if (std::optional<ChannelFailure> failure
            = m_channel.startTls(server.host(), m_options.caFile, connectTimeout)) {
            return failed(*failure, ServerTrouble::None);
        }
    }
    return greetAndLogIn(server, user, password);
}

std::optional<SmtpDelivery> SmtpTransport::greetAndLogIn(const SmtpServerAddress& server, const QString& user,
                                                         const QString& password)
{
    const int timeout = m_options.replyTimeoutMs;
    SmtpReply greeting;
    if (std::optional<ChannelFailure> failure = m_channel.readReply(greeting, timeout)) {
        // No word at all: the server is not there (yet); a greeting begun and not finished: it
        // stopped answering.
        const ServerTrouble trouble = failure->kind == ChannelFailure::TimedOut ? ServerTrouble::NotAnswering
            : failure->kind == ChannelFailure::Lost && greeting.lines.isEmpty() ? ServerTrouble::Unreachable
                                                                                : ServerTrouble::None;
        return failed(*failure, trouble);
    }
    if (greeting.code != 220) {
        const SmtpDelivery refused = refusedInWords(greeting);
        dropConnection();
        return refused;
    }
    if (std::optional<SmtpDelivery> refused = hello()) {
        return refused;
    }
    const bool login = !user.isEmpty();
    // With connect-to entries in use, a loopback name no longer proves where the connection goes.
    const bool loopback = server.isLoopback() && m_options.connectTo.isEmpty();
    // A login over a plain connection is allowed only to a loopback server with no connect-to
    // entries. Without a user name there are no credentials to protect, so encryption is used if
    // offered but not demanded.
    const bool mustEncrypt = login && !loopback;
    if (!m_channel.encrypted() && m_startTls) {
        SmtpReply ready;
        if (std::optional<ChannelFailure> failure = m_channel.write(QByteArrayLiteral("STARTTLS\r\n"), timeout);
            failure || (failure = m_channel.readReply(ready, timeout))) {
            return failed(*failure, troubleOf(*failure));
        }
        if (ready.code == 220) {
            if (std::optional<ChannelFailure> failure
                = m_channel.startTls(server.host(), m_options.caFile, m_options.connectTimeoutMs)) {
                return failed(*failure, ServerTrouble::None);
            }
            // What the server announced before TLS no longer counts: hello() clears it and asks
            // again, as the extensions and login methods may differ once encrypted.
            if (std::optional<SmtpDelivery> refused = hello()) {
                return refused;
            }
        } else if (mustEncrypt) {
            dropConnection();
            return SmtpDelivery {SendOutcome::Refused,
                                 QStringLiteral("The SMTP server %1 could not switch to an encrypted connection, so "
                                                "the user name and password were not sent. (%2)")
                                     .arg(m_where, ready.text()),
                                 QString()};
        }
    }
    // Covers the server that never announced STARTTLS, which the branch above does not see.
    if (mustEncrypt && !m_channel.encrypted()) {
        dropConnection();
        return SmtpDelivery {SendOutcome::Refused,
                             QStringLiteral("The SMTP server %1 offers no encrypted connection, so the user name and "
                                            "password were not sent: they are sent unencrypted only to a server on "
                                            "this computer.")
                                 .arg(m_where),
                             QString()};
    }
    if (login) {
        return logIn(user, password);
    }
    return std::nullopt;
}

std::optional<SmtpDelivery> SmtpTransport::hello()
{
    const int timeout = m_options.replyTimeoutMs;
    const QByteArray name = m_channel.localAddressLiteral().toLatin1();
    m_pipelining = m_sizeAnnounced = m_smtpUtf8 = m_startTls = false;
    m_sizeLimit = 0;
    m_authMechanisms.clear();
    SmtpReply reply;
    // EHLO goes first, and HELO follows only when the reply is neither 250 nor 421. A server that
    // knows only HELO lists no extensions, so messages go without pipelining, SIZE or login.
    for (const char* verb : {"EHLO ", "HELO "}) {
        if (std::optional<ChannelFailure> failure = m_channel.write(verb + name + Crlf, timeout);
            failure || (failure = m_channel.readReply(reply, timeout))) {
            return failed(*failure, troubleOf(*failure));
        }
        if (reply.code == 250 || reply.code == 421) {
            break; // a server that does not know EHLO says so with 500 or 502 and may know HELO
        }
    }
    if (reply.code != 250) {
        const SmtpDelivery refused = refusedInWords(reply);
        dropConnection();
        return refused;
    }
    for (qsizetype i = 1; i < reply.lines.size(); ++i) {
        static const QRegularExpression separators(QStringLiteral("[ =]"));
        const QStringList words
            = QString::fromUtf8(reply.lines[i].mid(4)).toUpper().split(separators, Qt::SkipEmptyParts);
        if (words.isEmpty()) {
            continue;
        }
        const QString& keyword = words.first();
        if (keyword == QLatin1String("PIPELINING")) {
            m_pipelining = true;
        } else if (keyword == QLatin1String("SIZE")) {
            m_sizeAnnounced = true;
            // A limit of 0 stands for none known, and transaction() then skips its size check; a
            // bare SIZE and a number that cannot be read both end up there.
            m_sizeLimit = words.size() > 1 ? words[1].toLongLong() : 0;
        } else if (keyword == QLatin1String("SMTPUTF8")) {
            m_smtpUtf8 = true;
        } else if (keyword == QLatin1String("STARTTLS")) {
            m_startTls = true;
        } else if (keyword == QLatin1String("AUTH")) {
            m_authMechanisms += words.mid(1);
        }
    }
    return std::nullopt;
}

std::optional<SmtpDelivery> SmtpTransport::logIn(const QString& user, const QString& password)
{
    if (m_authMechanisms.isEmpty()) {
        return std::nullopt; // a server that takes no login takes the message without one
    }
    const int timeout = m_options.replyTimeoutMs;
    QList<QByteArray> steps;
    // PLAIN is preferred and takes one round trip where LOGIN takes three. User "a" with password
    // "b" makes the bytes 0, a, 0, b, sent as "AGEAYg=="; the part before the first zero is the
    // authorization identity, left empty.
    if (m_authMechanisms.contains(QLatin1String("PLAIN"))) {
        steps << "AUTH PLAIN " + ('\0' + user.toUtf8() + '\0' + password.toUtf8()).toBase64();
    } else if (m_authMechanisms.contains(QLatin1String("LOGIN"))) {
        steps << QByteArrayLiteral("AUTH LOGIN") << user.toUtf8().toBase64() << password.toUtf8().toBase64();
    } else {
        dropConnection();
        return SmtpDelivery {SendOutcome::Refused,
                             QStringLiteral("The SMTP server %1 refused the login: it offers no login method this "
                                            "program knows (%2).")
                                 .arg(m_where, m_authMechanisms.join(QLatin1Char(' '))),
                             QString()};
    }
    SmtpReply reply;
    for (qsizetype i = 0; i < steps.size(); ++i) {
        if (std::optional<ChannelFailure> failure = m_channel.write(steps[i] + Crlf, timeout);
            failure || (failure = m_channel.readReply(reply, timeout))) {
            return failed(*failure, troubleOf(*failure));
        }
        const bool last = i + 1 == steps.size();
        // Each step but the last must be answered 334, the last 235. PLAIN has one step, so 235 is
        // its only good answer.
        if (last ? reply.code != 235 : reply.code != 334) {
            const QString text = reply.text();
            dropConnection();
            return SmtpDelivery {SendOutcome::Refused,
                                 QStringLiteral("The SMTP server %1 refused the login: %2").arg(m_where, text),
                                 QString(), reply.code == 421 ? ServerTrouble::NotAnswering : ServerTrouble::None};
        }
    }
    return std::nullopt;
}

SmtpDelivery SmtpTransport::answerOfHeld()
{
    // Sends the data if it is still here, with nothing to follow. A failed write has already
    // cleared m_holding and dropped the connection, so its result is passed on as it is.
    if (std::optional<SmtpDelivery> notSent = writeHeldData(false)) {
        return *notSent;
    }
    // Cleared before the read, because the paths below may call dropConnection(), which would
    // otherwise record a second outcome for the same message in m_earlier.
    m_holding = false;
    SmtpReply reply;
    if (std::optional<ChannelFailure> failure = m_channel.readReply(reply, m_options.replyTimeoutMs)) {
        // Every byte of the message went out: the server may have taken it.
        const QString where = m_where;
        dropConnection();
        return {SendOutcome::MaybeDelivered,
                QStringLiteral("The SMTP server %1 did not confirm the message after all of it was sent (the "
                               "connection ended or the server stopped answering); the message may have been "
                               "delivered. (%2)")
                    .arg(where, failure->detail),
                QString(), troubleOf(*failure)};
    }
    // For example 250 gives Sent, 452 gives Refused and leaves the session open, 421 gives Refused
    // and closes it, and 354 falls through to MaybeDelivered.
    if (reply.code >= 200 && reply.code < 300) {
        return {SendOutcome::Sent, QString(), reply.text()};
    }
    if (reply.code >= 400 && reply.code < 600) {
        return refusedInWords(reply);
    }
    // Not an answer SMTP allows here: whether the server took the message is not known.
    const QString where = m_where;
    dropConnection();
    return {SendOutcome::MaybeDelivered,
            QStringLiteral("The SMTP server %1 gave no valid answer to the message; the message may have been "
                           "delivered. (%2)")
                .arg(where, reply.text()),
            QString()};
}

std::optional<SmtpDelivery> SmtpTransport::writeHeldData(bool moreFollows)
{
    if (!m_holding || m_heldData.isEmpty()) {
        return std::nullopt;
    }
    // Emptied before the write, so m_holding with no data means written and awaiting its answer.
    const QByteArray data = std::exchange(m_heldData, QByteArray());
    if (std::optional<ChannelFailure> failure = m_channel.write(data, m_options.replyTimeoutMs, moreFollows)) {
        // The end of the message did not go out: the server cannot have taken it.
        m_holding = false;
        return failed(*failure, troubleOf(*failure));
    }
    return std::nullopt;
}

SmtpTransport::Attempt SmtpTransport::transaction(const QString& from, const QStringList& to, const QByteArray& data,
                                                  bool keptConnection)
{
    const int timeout = m_options.replyTimeoutMs;
    // The size the server takes, when it says: counted in the bytes that go after DATA, which
    // is what servers count too.
    const qint64 size = data.size() - 3;
    // The addresses were checked when the message was built; a line break here would be a
    // command of its own, so it never goes out.
    const auto breaksLine = [](const QString& address) {
        return address.contains(QLatin1Char('\r')) || address.contains(QLatin1Char('\n'));
    };
    if (breaksLine(from) || std::any_of(to.begin(), to.end(), breaksLine)) {
        return {{SendOutcome::LocalError, QStringLiteral("An address of the message holds a line break."), QString()}};
    }
    // The three bytes left out of the size are the closing ".\r\n": a body of "a\r\n" makes six
    // bytes of data and counts as three. A limit of 0 means none is known.
    if (m_sizeLimit > 0 && size > m_sizeLimit) {
        return {{SendOutcome::Refused,
                 QStringLiteral("The message is %1 bytes, more than the %2 bytes the SMTP server %3 takes.")
                     .arg(size)
                     .arg(m_sizeLimit)
                     .arg(m_where),
                 QString()}};
    }

    enum class Verb { Reset, Mail, Rcpt, Data };
    QList<std::pair<Verb, QByteArray>> commands;
    // RSET ends the transaction a refused message left open; without it the server would meet a
    // second MAIL inside the first. It is queued ahead of MAIL so that it can travel in the same
    // group.
    if (m_needReset) {
        commands.append({Verb::Reset, QByteArrayLiteral("RSET\r\n")});
    }
    QByteArray mail = "MAIL FROM:<" + from.toUtf8() + '>';
    if (m_sizeAnnounced) {
        mail += " SIZE=" + QByteArray::number(size);
    }
    if (m_smtpUtf8 && (!isAscii(from) || !std::all_of(to.begin(), to.end(), isAscii))) {
        mail += " SMTPUTF8";
    }
    commands.append({Verb::Mail, mail + Crlf});
    for (const QString& address : to) {
        commands.append({Verb::Rcpt, "RCPT TO:<" + address.toUtf8() + '>' + Crlf});
    }
    commands.append({Verb::Data, QByteArrayLiteral("DATA\r\n")});

    // A held message has to go out before these commands, since the server is still reading its
    // data and would take them as message text.
    if (std::optional<SmtpDelivery> notSent = writeHeldData(m_pipelining)) {
        // Gone before the message held back went out: nothing of either was taken.
        m_earlier = *notSent;
        return {{SendOutcome::Refused, QStringLiteral("The connection to the SMTP server %1 was lost.").arg(m_where),
                 QString()},
                true};
    }
    std::optional<ChannelFailure> groupNotWritten;
    if (m_pipelining) {
        // One write: the server answers them in turn, and the answer to the message held back
        // comes first, on its way while these travel.
        QByteArray group;
        for (const auto& command : commands) {
            group += command.second;
        }
        // A failure is only noted here: the answer to the held message may still be readable and
        // is fetched first.
        groupNotWritten = m_channel.write(group, timeout);
    }
    if (m_holding) {
        m_earlier = answerOfHeld();
        if (!m_channel.isOpen()) {
            // Gone with the message before it: nothing of this one was taken.
            return {{SendOutcome::Refused,
                     QStringLiteral("The connection to the SMTP server %1 was lost.").arg(m_where), QString()},
                    true};
        }
    }
    // On a kept connection the write may have met a session the server had given up, so the
    // message goes again; on a new one the failure is reported at once.
    if (groupNotWritten) {
        return {failed(*groupNotWritten, ServerTrouble::None), keptConnection};
    }

    // mailAnswered tells whether the server has replied to MAIL, which rules out sending the
    // message again; mailAccepted tells whether a transaction is open that the next message may
    // have to reset.
    bool mailAnswered = false;
    bool mailAccepted = false;
    std::optional<SmtpReply> refusal; // the first refusal decides the message
    for (const auto& [verb, command] : commands) {
        SmtpReply reply;
        std::optional<ChannelFailure> failure;
        if (!m_pipelining) {
            failure = m_channel.write(command, timeout);
        }
        if (!failure) {
            failure = m_channel.readReply(reply, timeout);
        }
        // Going again needs three things: a connection kept from before, no reply to MAIL yet, and
        // a connection that was lost. A timeout is reported at once instead.
        if (failure) {
            const ServerTrouble trouble = troubleOf(*failure);
            return {failed(*failure, trouble),
                    keptConnection && !mailAnswered && failure->kind == ChannelFailure::Lost};
        }
        if (reply.code == 421) {
            // Closing down: on a kept connection before the message began, an idle time-out.
            return {refusedInWords(reply), keptConnection && !mailAnswered};
        }
        switch (verb) {
        case Verb::Reset:
            m_needReset = false;
            continue;
        case Verb::Mail:
            mailAnswered = true;
            mailAccepted = reply.positive();
            break;
        case Verb::Rcpt:
            break;
        case Verb::Data:
            if (refusal && reply.code == 354) {
                // The server wants a message that is not to go: only cutting the connection ends
                // the data without delivering anything.
                dropConnection();
                return {refusedInWords(*refusal)};
            }
            // After an earlier refusal an error to DATA is expected and must not replace the first
            // reason.
            if (!refusal && reply.code != 354) {
                refusal = reply;
            }
            break;
        }
        // One refused recipient refuses the message for all of them. DATA is left out because its
        // good reply, 354, was judged above.
        if (!reply.positive() && verb != Verb::Data && !refusal) {
            refusal = reply;
        }
        // Pipelined replies of 250 to MAIL, 550 to RCPT and 503 to DATA are read to the end, the
        // 550 is reported, and the open transaction makes the next message start with RSET. Had
        // MAIL been refused, there would be nothing to reset.
        if (refusal && (!m_pipelining || verb == Verb::Data)) {
            // Without pipelining the dialogue stops at the first refusal; with it, every command
            // sent has been answered by now.
            m_needReset = mailAccepted;
            return {refusedInWords(*refusal)};
        }
    }

    m_holding = true;
    m_heldData = data;
    // Sent together with the held flag is provisional: the real outcome comes later through
    // takeEarlier() or collect(). Without pipelining a message is not held even with hold-back on.
    if (m_holdBack && m_pipelining) {
        // The message goes out with the next message's commands, or when its answer is
        // collected: the server then reads the end of one and the commands of the next at once.
        return {{SendOutcome::Sent, QString(), QString(), ServerTrouble::None, true}};
    }
    return {answerOfHeld()};
}
