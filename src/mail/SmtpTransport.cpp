#include "SmtpTransport.h"

#include "SocketShutdown.h"

#include <QElapsedTimer>

#include <cstring>
#include <curl/curl.h>

static_assert(CURL_ERROR_SIZE <= 256, "the error buffer is too small for libcurl");

namespace {

// What one run of the SMTP dialogue saw: how far the message got and the server's replies.
struct Attempt
{
    const QByteArray* message = nullptr;
    qsizetype handedOver = 0;
    bool bodyStarted = false; // the server took DATA and libcurl asked for the message
    bool bodyComplete = false; // libcurl has every byte of the message
    bool replyAfterBody = false; // the server answered after the end of the message
    int replies = 0;
    int firstReplyCode = 0;
    qint64 replyBytes = 0; // every reply byte of the attempt
    QList<QByteArray> reply; // the reply being read, line by line
    bool replyComplete = true;
    QList<QByteArray> lastReply; // the last complete reply
    bool quitting = false; // QUIT was sent

    // The reply time-out: once the dialogue has begun, any reply, command or byte of the message
    // counts as progress; this long without any ends the attempt.
    qint64 replyTimeoutMs = 0;
    QElapsedTimer sinceProgress;
    bool stalled = false;
};

void progressed(Attempt* attempt)
{
    attempt->sinceProgress.start();
}

int replyCode(const QByteArray& line)
{
    return line.size() >= 3 ? line.left(3).toInt() : 0;
}

// libcurl shows every reply line of the server here (and the commands sent, which are not kept:
// they include the login).
int onDebug(CURL*, curl_infotype type, char* data, size_t size, void* user)
{
    auto* attempt = static_cast<Attempt*>(user);
    if (type == CURLINFO_HEADER_IN || type == CURLINFO_HEADER_OUT || type == CURLINFO_DATA_OUT) {
        progressed(attempt);
    }
    if (type == CURLINFO_HEADER_OUT) {
        // The answer to QUIT (sent when libcurl closes a connection) says nothing about the
        // message; the reply before it is the one that counts.
        attempt->quitting = size >= 4 && qstrnicmp(data, "QUIT", 4) == 0;
        return 0;
    }
    if (type != CURLINFO_HEADER_IN || attempt->quitting) {
        return 0;
    }
    attempt->replyBytes += static_cast<qint64>(size);
    QByteArray line(data, static_cast<qsizetype>(size));
    while (line.endsWith('\n') || line.endsWith('\r')) {
        line.chop(1);
    }
    if (attempt->replyComplete) {
        attempt->reply.clear();
    }
    attempt->reply.append(line);
    attempt->replyComplete = line.size() < 4 || line[3] != '-';
    if (attempt->replyComplete) {
        attempt->lastReply = attempt->reply;
        if (++attempt->replies == 1) {
            attempt->firstReplyCode = replyCode(line);
        }
        if (attempt->bodyComplete) {
            attempt->replyAfterBody = true;
        }
    }
    return 0;
}

size_t onRead(char* buffer, size_t size, size_t count, void* user)
{
    auto* attempt = static_cast<Attempt*>(user);
    attempt->bodyStarted = true;
    progressed(attempt);
    const auto left = static_cast<size_t>(attempt->message->size() - attempt->handedOver);
    const size_t n = std::min(size * count, left);
    if (n == 0) {
        attempt->bodyComplete = true;
        return 0;
    }
    std::memcpy(buffer, attempt->message->constData() + attempt->handedOver, n);
    attempt->handedOver += static_cast<qsizetype>(n);
    // libcurl knows the size and asks no further once it has every byte.
    attempt->bodyComplete = attempt->handedOver == attempt->message->size();
    return n;
}

// Aborting here, rather than through libcurl's own reply time-out, makes libcurl drop the
// connection at once instead of waiting once more for the answer to QUIT from a server that has
// stopped answering. Until the dialogue begins, the connect time-out holds.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto* attempt = static_cast<Attempt*>(user);
    if (attempt->sinceProgress.isValid() && attempt->sinceProgress.elapsed() > attempt->replyTimeoutMs) {
        attempt->stalled = true;
        return 1;
    }
    return 0;
}

long wholeSeconds(int ms)
{
    return std::max(1L, (static_cast<long>(ms) + 999) / 1000);
}

bool connectionLost(CURLcode rc)
{
    return rc == CURLE_GOT_NOTHING || rc == CURLE_RECV_ERROR || rc == CURLE_SEND_ERROR;
}

// libcurl gives up once the replies of one attempt pass 300 KB (no SMTP server sends a tenth of
// that). Counted here too, for a libcurl that words the failure otherwise; a smaller count would
// call a connection lost after a long but readable reply too long.
constexpr qint64 OversizedReplyBytes = 300 * 1024;

// Whether a failed attempt says the server is not there for anyone (see ServerTrouble).
ServerTrouble troubleOf(CURLcode rc, const Attempt& attempt, int code)
{
    if (attempt.stalled || code == 421 || attempt.firstReplyCode == 421) {
        return ServerTrouble::NotAnswering;
    }
    if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST
        || ((rc == CURLE_OPERATION_TIMEDOUT || connectionLost(rc)) && attempt.replies == 0)) {
        // Refused, not found, no connection within the connect time-out, or closed before a word.
        return ServerTrouble::Unreachable;
    }
    return ServerTrouble::None;
}

struct SlistDeleter
{
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

} // namespace

SmtpTransport::SmtpTransport(MailOptions options)
    : m_options(std::move(options))
{
}

SmtpTransport::~SmtpTransport()
{
    close();
}

void SmtpTransport::close()
{
    if (m_curl) {
        curl_easy_cleanup(m_curl);
        m_curl = nullptr;
    }
    if (m_connectTo) {
        curl_slist_free_all(m_connectTo);
        m_connectTo = nullptr;
    }
}

bool SmtpTransport::openHandle()
{
    if (m_curl) {
        return true;
    }
    m_curl = curl_easy_init();
    if (!m_curl) {
        return false;
    }
    for (const QString& entry : m_options.connectTo) {
        m_connectTo = curl_slist_append(m_connectTo, entry.toUtf8().constData());
    }
    curl_easy_setopt(m_curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(m_curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(m_curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(m_curl, CURLOPT_READFUNCTION, onRead);
    curl_easy_setopt(m_curl, CURLOPT_DEBUGFUNCTION, onDebug);
    curl_easy_setopt(m_curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(m_curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(m_curl, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(m_curl, CURLOPT_ERRORBUFFER, m_errorBuffer.data());
    curl_easy_setopt(m_curl, CURLOPT_MAXCONNECTS, 1L);
    curl_easy_setopt(m_curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max(1, m_options.connectTimeoutMs)));
    // A stalled server never holds up a run: the progress callback ends an attempt that makes no
    // progress for the reply time-out; libcurl's own limits, a little longer, stand behind it.
    const long backstop = 2 * wholeSeconds(m_options.replyTimeoutMs) + 1;
    curl_easy_setopt(m_curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, backstop);
    curl_easy_setopt(m_curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(m_curl, CURLOPT_LOW_SPEED_TIME, backstop);
    curl_easy_setopt(m_curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(m_curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!m_options.caFile.isEmpty()) {
        // Added to the system's certificates, which libcurl keeps reading from its folder.
        curl_easy_setopt(m_curl, CURLOPT_CAINFO, m_options.caFile.toUtf8().constData());
    }
    if (m_connectTo) {
        curl_easy_setopt(m_curl, CURLOPT_CONNECT_TO, m_connectTo);
    }
    return true;
}

SmtpDelivery SmtpTransport::deliver(const SmtpServerAddress& server, const QString& user, const QString& password,
                                    const QString& from, const QStringList& to, const QByteArray& message)
{
    if (to.isEmpty()) {
        return {SendOutcome::LocalError, QStringLiteral("The message has no recipient."), QString()};
    }
    if (!openHandle()) {
        return {SendOutcome::LocalError, QStringLiteral("The mail transport could not be set up."), QString()};
    }
    const bool login = !user.isEmpty();
    // With connect-to entries in use, a loopback name no longer proves where the connection goes.
    const bool loopback = server.isLoopback() && m_options.connectTo.isEmpty();
    const bool mustEncrypt = login && !server.implicitTls() && !loopback;

    std::unique_ptr<curl_slist, SlistDeleter> recipients;
    for (const QString& address : to) {
        recipients.reset(curl_slist_append(recipients.release(), address.toUtf8().constData()));
    }
    const QByteArray url = server.url();
    const QByteArray userBytes = user.toUtf8();
    const QByteArray passwordBytes = password.toUtf8();
    const QByteArray fromBytes = from.toUtf8();
    curl_easy_setopt(m_curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(m_curl, CURLOPT_USE_SSL, static_cast<long>(mustEncrypt ? CURLUSESSL_ALL : CURLUSESSL_TRY));
    curl_easy_setopt(m_curl, CURLOPT_USERNAME, login ? userBytes.constData() : nullptr);
    curl_easy_setopt(m_curl, CURLOPT_PASSWORD, login ? passwordBytes.constData() : nullptr);
    curl_easy_setopt(m_curl, CURLOPT_MAIL_FROM, from.isEmpty() ? nullptr : fromBytes.constData());
    curl_easy_setopt(m_curl, CURLOPT_MAIL_RCPT, recipients.get());
    curl_easy_setopt(m_curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));

    Attempt attempt;
    CURLcode rc = CURLE_OK;
    for (int round = 0; round < 2; ++round) {
        attempt = Attempt {};
        attempt.message = &message;
        attempt.replyTimeoutMs = std::max(1, m_options.replyTimeoutMs);
        m_errorBuffer[0] = '\0';
        curl_easy_setopt(m_curl, CURLOPT_READDATA, &attempt);
        curl_easy_setopt(m_curl, CURLOPT_DEBUGDATA, &attempt);
        curl_easy_setopt(m_curl, CURLOPT_XFERINFODATA, &attempt);
        curl_easy_setopt(m_curl, CURLOPT_FRESH_CONNECT, static_cast<long>(round));
        rc = curl_easy_perform(m_curl);
        long newConnections = 0;
        curl_easy_getinfo(m_curl, CURLINFO_NUM_CONNECTS, &newConnections);
        // A kept connection that the server closed while it was idle fails at the first command;
        // nothing of the message was taken, so it goes again over a new connection.
        const bool staleConnection = newConnections == 0 && !attempt.bodyStarted
            && ((connectionLost(rc) && attempt.replies == 0) || attempt.firstReplyCode == 421);
        if (rc == CURLE_OK || !staleConnection) {
            break;
        }
    }
    curl_easy_setopt(m_curl, CURLOPT_FRESH_CONNECT, 0L);
    curl_easy_setopt(m_curl, CURLOPT_MAIL_RCPT, nullptr);
    curl_easy_setopt(m_curl, CURLOPT_READDATA, nullptr);
    curl_easy_setopt(m_curl, CURLOPT_DEBUGDATA, nullptr);
    curl_easy_setopt(m_curl, CURLOPT_XFERINFODATA, nullptr);

    QString serverReply;
    for (const QByteArray& line : attempt.lastReply) {
        serverReply += (serverReply.isEmpty() ? QString() : QStringLiteral("\r\n")) + QString::fromUtf8(line);
    }
    if (rc == CURLE_OK) {
        return {SendOutcome::Sent, QString(), serverReply};
    }

    const QString where = server.display();
    QString detail
        = m_errorBuffer[0] ? QString::fromUtf8(m_errorBuffer.data()) : QString::fromUtf8(curl_easy_strerror(rc));
    if (attempt.stalled) {
        // Bytes may have come meanwhile (a server trickling a byte at a time): what is missing is
        // a whole reply.
        detail = QStringLiteral("No complete reply came within %1 ms.").arg(attempt.replyTimeoutMs);
        rc = CURLE_OPERATION_TIMEDOUT;
    }
    const int code = attempt.lastReply.isEmpty() ? 0 : replyCode(attempt.lastReply.last());
    const ServerTrouble trouble = troubleOf(rc, attempt, code);
    // libcurl strips an overlong reply line before it shows it, and names the limit it met.
    const bool oversized = !attempt.stalled
        && (attempt.replyBytes > OversizedReplyBytes || detail.startsWith(QLatin1String("Too large response")));
    if (oversized) {
        detail = QStringLiteral("A reply ran past the length any SMTP server sends; the connection was closed "
                                "here. (%1)")
                     .arg(detail);
    }

    // Unless the server refused in words, the dialogue is in an unknown state: libcurl may keep
    // the connection (after a time-out at the end of the message, say), so it is cut here and
    // the next message opens a new one, without waiting on a server that stopped answering.
    if (code < 400) {
        curl_socket_t socket = CURL_SOCKET_BAD;
        if (curl_easy_getinfo(m_curl, CURLINFO_ACTIVESOCKET, &socket) == CURLE_OK && socket != CURL_SOCKET_BAD) {
            shutdownSocket(socket);
        }
    }

    // Every byte of the message went out and the connection ended before the server's answer to
    // it: the server may have taken the message. Only a failure to write the end of the message
    // proves that it did not.
    if (attempt.bodyComplete && !attempt.replyAfterBody && rc != CURLE_SEND_ERROR) {
        return {SendOutcome::MaybeDelivered,
                QStringLiteral("The SMTP server %1 did not confirm the message after all of it was sent (the "
                               "connection ended or the server stopped answering); the message may have been "
                               "delivered. (%2)")
                    .arg(where, detail),
                QString(), trouble};
    }

    QString error;
    switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
        error = QStringLiteral("Cannot find the SMTP server \"%1\". (%2)").arg(server.host(), detail);
        break;
    case CURLE_COULDNT_CONNECT:
        error = QStringLiteral("Cannot connect to the SMTP server %1. (%2)").arg(where, detail);
        break;
    case CURLE_OPERATION_TIMEDOUT:
        error = QStringLiteral("The SMTP server %1 did not answer in time. (%2)").arg(where, detail);
        break;
    case CURLE_PEER_FAILED_VERIFICATION:
        error = QStringLiteral("The certificate of the SMTP server %1 is not trusted. (%2)").arg(where, detail);
        break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_ENGINE_INITFAILED:
        error
            = QStringLiteral("A secure connection to the SMTP server %1 could not be set up. (%2)").arg(where, detail);
        break;
    case CURLE_USE_SSL_FAILED:
        error = mustEncrypt
            ? QStringLiteral("The SMTP server %1 offers no encrypted connection, so the user name and password "
                             "were not sent: they are sent unencrypted only to a server on this computer.")
                  .arg(where)
            : QStringLiteral("The SMTP server %1 could not switch to an encrypted connection. (%2)").arg(where, detail);
        break;
    case CURLE_LOGIN_DENIED:
        error = QStringLiteral("The SMTP server %1 refused the login: %2")
                    .arg(where, serverReply.isEmpty() ? detail : serverReply);
        break;
    default:
        if (code >= 400) {
            error = serverReply; // the server's own words
        } else if (oversized) {
            error = QStringLiteral("The SMTP server %1 sent a reply too long to read. (%2)").arg(where, detail);
        } else if (connectionLost(rc)) {
            error = QStringLiteral("The connection to the SMTP server %1 was lost. (%2)").arg(where, detail);
        } else {
            error = QStringLiteral("Sending through the SMTP server %1 failed. (%2)").arg(where, detail);
        }
        break;
    }
    return {SendOutcome::Refused, error, QString(), trouble};
}
