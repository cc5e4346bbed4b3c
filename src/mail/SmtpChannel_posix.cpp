/*
 * Carries SMTP commands and replies over a non-blocking socket, using poll() to bound each wait.
 * open() looks the name up and connects, startTls() may then put OpenSSL on top, and write() and
 * readReply() work the same way with or without it. Under TLS, OpenSSL only touches two memory
 * buffers: receiveRaw() feeds the incoming one and flushTls() empties the outgoing one, so each
 * OpenSSL call that may produce output is followed by a flush. Received plain text gathers in
 * m_in, with m_inPos marking how far replies have been taken from it. close() returns everything
 * to the unopened state.
 */
#include "SmtpChannel.h"

#include <QHostAddress>
#include <QStringList>
#include <QUrl>

#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Size of the read buffers and the most plain text given to one SSL_write: 40000 bytes go out as
// 16384, 16384 and 7232.
constexpr int TlsChunk = 16 * 1024;

int remainingMs(const QElapsedTimer& since, int timeoutMs)
{
    // Must not go below zero, because poll() takes a negative time-out as "wait for ever". With
    // 5000 ms allowed and 5200 ms gone, the result is 0, which only checks the socket.
    return static_cast<int>(std::max<qint64>(0, timeoutMs - since.elapsed()));
}

// 1 when the socket is ready for `events`, 0 on time-out, -1 on an error.
int waitFor(int socket, short events, int timeoutMs)
{
    // Timed from here, so a wait interrupted by signals goes on with what is left of its time
    // instead of starting afresh.
    QElapsedTimer since;
    since.start();
    for (;;) {
        pollfd entry {socket, events, 0};
        const int rc = ::poll(&entry, 1, remainingMs(since, timeoutMs));
        if (rc >= 0 || errno != EINTR) {
            // An error or hang-up on the socket also counts as ready; the caller's next call on
            // the socket then brings out the actual error.
            return rc > 0 ? 1 : rc;
        }
    }
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// What OpenSSL says went wrong, oldest first; emptied as it is read.
QString openSslErrors()
{
    // OpenSSL keeps this queue per thread, so it has to be read on the thread where the call
    // failed.
    QStringList texts;
    while (const unsigned long error = ERR_get_error()) {
        std::array<char, 256> text {};
        ERR_error_string_n(error, text.data(), text.size());
        texts << QString::fromLatin1(text.data());
    }
    return texts.join(QStringLiteral("; "));
}

QByteArray asciiName(const QString& host)
{
    // International names go out in their ASCII form, "bücher.example" as "xn--bcher-kva.example".
    // toAce() gives an empty result for a name it rejects; the name is then used as it stands and
    // the lookup decides.
    const QByteArray ace = QUrl::toAce(host);
    return ace.isEmpty() ? host.toUtf8() : ace;
}

ChannelFailure timedOut(int timeoutMs)
{
    return {ChannelFailure::TimedOut, QStringLiteral("Nothing arrived within %1 ms.").arg(timeoutMs)};
}

ChannelFailure closedByPeer()
{
    return {ChannelFailure::Lost, QStringLiteral("The server closed the connection.")};
}

// A name looked up on a thread of its own, so a name server that does not answer holds the caller
// up no longer than the connect time-out; the thread finishes on its own afterwards.
struct Lookup
{
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    int rc = 0;
    int error = 0;
    addrinfo* found = nullptr;

    // Runs when the last owner lets go, which is the lookup thread if the caller has already given
    // up, so a late result is freed as well.
    ~Lookup()
    {
        if (found) {
            ::freeaddrinfo(found);
        }
    }
};

std::optional<ChannelFailure> lookUp(const QString& host, quint16 port, int timeoutMs, std::shared_ptr<Lookup>& out)
{
    auto lookup = std::make_shared<Lookup>();
    // The thread owns copies of the name and port and a share of the Lookup. It uses nothing on
    // the caller's stack, which may be gone by the time getaddrinfo() returns.
    std::thread([lookup, name = asciiName(host), service = QByteArray::number(port)] {
        addrinfo hints {};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const int rc = ::getaddrinfo(name.constData(), service.constData(), &hints, &found);
        // errno belongs to the thread, so it is saved here for the caller, which could not read it
        // from its own side.
        const int error = errno;
        std::lock_guard lock(lookup->mutex);
        lookup->rc = rc;
        lookup->error = error;
        lookup->found = found;
        lookup->finished = true;
        lookup->done.notify_all();
    }).detach();
    std::unique_lock lock(lookup->mutex);
    // The predicate covers a lookup that finished before the wait began, as well as false
    // wake-ups. Running out of time is reported as NotFound, not as TimedOut.
    if (!lookup->done.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return lookup->finished; })) {
        return ChannelFailure {ChannelFailure::NotFound,
                               QStringLiteral("No name server answered within %1 ms.").arg(timeoutMs)};
    }
    // EAI_SYSTEM only says that the reason is in errno; the other codes have texts of their own.
    if (lookup->rc != 0) {
        return ChannelFailure {ChannelFailure::NotFound,
                               lookup->rc == EAI_SYSTEM ? errnoText(lookup->error)
                                                        : QString::fromLocal8Bit(::gai_strerror(lookup->rc))};
    }
    out = std::move(lookup);
    return std::nullopt;
}

} // namespace

QString SmtpReply::text() const
{
    QString joined;
    for (const QByteArray& line : lines) {
        // The separator goes between lines, so the text does not end in a line break.
        if (!joined.isEmpty()) {
            joined += QStringLiteral("\r\n");
        }
        joined += QString::fromUtf8(line);
    }
    return joined;
}

SmtpChannel::~SmtpChannel()
{
    close();
}

void SmtpChannel::close()
{
    // Each handle is reset once released, so close() may be called in any state and more than
    // once; open() and the destructor rely on that.
    if (m_ssl) {
        SSL_free(m_ssl); // and its two buffers
        m_ssl = nullptr;
        m_tlsIn = nullptr;
        m_tlsOut = nullptr;
    }
    if (m_context) {
        SSL_CTX_free(m_context);
        m_context = nullptr;
    }
    if (m_socket >= 0) {
        ::close(m_socket);
        m_socket = -1;
    }
    // Left-over bytes would otherwise be read as the first reply of the next connection, and a
    // stale m_ended would make readReply() report that connection as closed.
    m_in.clear();
    m_inPos = 0;
    m_ended = false;
}

std::optional<ChannelFailure> SmtpChannel::open(const QString& host, quint16 port, int timeoutMs)
{
    close();
    std::shared_ptr<Lookup> lookup;
    if (std::optional<ChannelFailure> failure = lookUp(host, port, timeoutMs, lookup)) {
        return failure;
    }
    // These entries belong to `lookup`, which has to outlive the loop.
    const addrinfo* const found = lookup->found;
    // When no address works, the caller learns the reason for the last one tried. The lookup and
    // each address have the full time-out to themselves: with 10000 ms and two addresses, failing
    // can take about 30 seconds.
    ChannelFailure last {ChannelFailure::CannotConnect, QString()};
    for (const addrinfo* address = found; address; address = address->ai_next) {
        // The socket stays non-blocking for its whole life; receiveRaw() and sendRaw() count on
        // EAGAIN to know when to wait.
        const int s
            = ::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address->ai_protocol);
        if (s < 0) {
            last = {ChannelFailure::CannotConnect, errnoText(errno)};
            continue;
        }
        int error = ::connect(s, address->ai_addr, address->ai_addrlen) == 0 ? 0 : errno;
        // The attempt is still under way. Being writable only means that it has ended, so SO_ERROR
        // has to tell how; on success it overwrites EINPROGRESS with 0.
        if (error == EINPROGRESS) {
            const int ready = waitFor(s, POLLOUT, timeoutMs);
            socklen_t size = sizeof error;
            if (ready == 0) {
                last = {ChannelFailure::TimedOut, QStringLiteral("No connection within %1 ms.").arg(timeoutMs)};
                ::close(s);
                continue;
            }
            if (ready < 0 || ::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
                error = errno;
            }
        }
        if (error != 0) {
            last = {ChannelFailure::CannotConnect, errnoText(error)};
            ::close(s);
            continue;
        }
        // Commands go out at once: a group of them is one write, and nothing waits on the
        // acknowledgement of the one before.
        const int on = 1;
        ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        m_socket = s;
        return std::nullopt;
    }
    return last;
}

QString SmtpChannel::localAddressLiteral() const
{
    sockaddr_storage address {};
    socklen_t size = sizeof address;
    if (m_socket < 0 || ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        // An unopened channel, or one whose address cannot be read, still yields a well-formed
        // literal.
        return QStringLiteral("[127.0.0.1]");
    }
    QHostAddress host(reinterpret_cast<const sockaddr*>(&address));
    if (host.protocol() == QAbstractSocket::IPv6Protocol) {
        bool mapped = false;
        const quint32 v4 = host.toIPv4Address(&mapped);
        if (!mapped) {
            return QStringLiteral("[IPv6:%1]").arg(host.toString());
        }
        host = QHostAddress(v4);
    }
    return QStringLiteral("[%1]").arg(host.toString());
}

std::optional<ChannelFailure> SmtpChannel::receiveRaw(QByteArray& raw, const QElapsedTimer& since, int timeoutMs)
{
    std::array<char, TlsChunk> buffer; // filled before it is read
    // Reads first and waits only when nothing is there, then returns after one successful read,
    // however small. `since` comes from the caller, so several calls for one reply or handshake
    // share a single allowance.
    for (;;) {
        const ssize_t n = ::recv(m_socket, buffer.data(), buffer.size(), 0);
        if (n > 0) {
            raw.append(buffer.data(), n);
            // Acknowledged at once: a server that writes each reply of a group on its own and
            // waits for the acknowledgement between them (Nagle) is not held up by a delayed one.
            const int on = 1;
            ::setsockopt(m_socket, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
            return std::nullopt;
        }
        if (n == 0) {
            // Remembered so that a later readReply() fails at once instead of reading again.
            m_ended = true;
            return closedByPeer();
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return ChannelFailure {ChannelFailure::Lost, errnoText(errno)};
        }
        const int ready = waitFor(m_socket, POLLIN, remainingMs(since, timeoutMs));
        if (ready == 0) {
            return timedOut(timeoutMs);
        }
        if (ready < 0) {
            return ChannelFailure {ChannelFailure::Lost, errnoText(errno)};
        }
    }
}

std::optional<ChannelFailure> SmtpChannel::sendRaw(const char* data, qsizetype size, int idleTimeoutMs, bool more)
{
    // With MSG_NOSIGNAL a closed connection comes back as an error, which ends as Lost. MSG_MORE
    // lets the kernel hold back a partly filled segment until more data follows.
    const int flags = MSG_NOSIGNAL | (more ? MSG_MORE : 0);
    qsizetype done = 0;
    while (done < size) {
        const ssize_t n = ::send(m_socket, data + done, static_cast<size_t>(size - done), flags);
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Each wait gets the whole time-out again, so a large message to a slow server may
            // take far longer in total as long as some bytes keep moving.
            const int ready = waitFor(m_socket, POLLOUT, idleTimeoutMs);
            if (ready == 0) {
                return ChannelFailure {ChannelFailure::TimedOut,
                                       QStringLiteral("Nothing could be written for %1 ms.").arg(idleTimeoutMs)};
            }
            if (ready > 0) {
                continue;
            }
        }
        return ChannelFailure {ChannelFailure::Lost, errnoText(errno)};
    }
    return std::nullopt;
}

std::optional<ChannelFailure> SmtpChannel::flushTls(int idleTimeoutMs)
{
    std::array<char, TlsChunk> buffer; // filled before it is read
    // OpenSSL has only queued these records in memory. Until they are sent the server sees
    // nothing, and waiting for its answer would end in a time-out.
    while (BIO_ctrl_pending(m_tlsOut) > 0) {
        const int n = BIO_read(m_tlsOut, buffer.data(), static_cast<int>(buffer.size()));
        if (n <= 0) {
            break;
        }
        if (auto failure = sendRaw(buffer.data(), n, idleTimeoutMs)) {
            return failure;
        }
    }
    return std::nullopt;
}

std::optional<ChannelFailure> SmtpChannel::startTls(const QString& peerName, const QString& caFile, int timeoutMs)
{
    // Whatever came in the clear after the answer to STARTTLS is not the server's to say.
    m_in.clear();
    m_inPos = 0;
    // Needs an open socket on which TLS has not been started, since m_context and m_ssl are
    // assigned without freeing earlier ones. After a failure they stay in place until close().
    m_context = SSL_CTX_new(TLS_client_method());
    if (!m_context) {
        return ChannelFailure {ChannelFailure::Tls, openSslErrors()};
    }
    SSL_CTX_set_min_proto_version(m_context, TLS1_2_VERSION);
    SSL_CTX_set_default_verify_paths(m_context);
    // The file adds to the system's authorities. If it cannot be loaded the call fails, rather
    // than going on with the system's alone.
    if (!caFile.isEmpty() && SSL_CTX_load_verify_locations(m_context, caFile.toLocal8Bit().constData(), nullptr) != 1) {
        return ChannelFailure {
            ChannelFailure::Tls,
            QStringLiteral("The certificate authority file \"%1\" cannot be read: %2").arg(caFile, openSslErrors())};
    }
    // Makes a certificate that fails the checks end the handshake itself, so success below implies
    // a verified server.
    SSL_CTX_set_verify(m_context, SSL_VERIFY_PEER, nullptr);
    m_ssl = SSL_new(m_context);
    m_tlsIn = BIO_new(BIO_s_mem());
    m_tlsOut = BIO_new(BIO_s_mem());
    if (!m_ssl || !m_tlsIn || !m_tlsOut) {
        // The buffers pass to m_ssl only with SSL_set_bio(), so up to that point they are freed
        // here. BIO_free() accepts null.
        BIO_free(m_tlsIn);
        BIO_free(m_tlsOut);
        m_tlsIn = m_tlsOut = nullptr;
        return ChannelFailure {ChannelFailure::Tls, openSslErrors()};
    }
    BIO_set_mem_eof_return(m_tlsIn, -1); // an empty buffer means "more to come", not the end
    SSL_set_bio(m_ssl, m_tlsIn, m_tlsOut);
    const QByteArray name = asciiName(peerName);
    if (QHostAddress address; address.setAddress(peerName)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_ssl), peerName.toLatin1().constData());
    } else {
        SSL_set_tlsext_host_name(m_ssl, name.constData());
        SSL_set1_host(m_ssl, name.constData());
    }
    SSL_set_connect_state(m_ssl);

    QElapsedTimer since;
    since.start();
    for (;;) {
        // SSL_get_error() also looks at the error queue, so an old entry would make an ordinary
        // "needs more data" look like a failure.
        ERR_clear_error();
        const int rc = SSL_do_handshake(m_ssl);
        // Fetched before flushTls(), whose own calls could disturb what SSL_get_error() reads.
        const int error = rc == 1 ? SSL_ERROR_NONE : SSL_get_error(m_ssl, rc);
        // Comes before the result is looked at: the call that completes the handshake may have
        // queued the client's last message, and a failing one an alert for the server.
        if (auto failure = flushTls(remainingMs(since, timeoutMs))) {
            return failure;
        }
        if (rc == 1) {
            return std::nullopt;
        }
        if (error == SSL_ERROR_WANT_READ) {
            QByteArray raw;
            if (auto failure = receiveRaw(raw, since, timeoutMs)) {
                // A connection dropped at this stage counts as a failed handshake; a time-out
                // keeps its own kind.
                if (failure->kind == ChannelFailure::Lost) {
                    failure->kind = ChannelFailure::Tls;
                }
                return failure;
            }
            BIO_write(m_tlsIn, raw.constData(), static_cast<int>(raw.size()));
            continue;
        }
        // Tells a rejected certificate, including one for another name, from other handshake
        // failures. The result is still X509_V_OK if the handshake broke off before a certificate
        // was checked.
        const long verified = SSL_get_verify_result(m_ssl);
        if (verified != X509_V_OK) {
            ERR_clear_error();
            return ChannelFailure {ChannelFailure::Untrusted,
                                   QString::fromLatin1(X509_verify_cert_error_string(verified))};
        }
        const QString detail = openSslErrors();
        return ChannelFailure {ChannelFailure::Tls,
                               detail.isEmpty() ? QStringLiteral("The handshake failed.") : detail};
    }
}

std::optional<ChannelFailure> SmtpChannel::write(const QByteArray& bytes, int idleTimeoutMs, bool more)
{
    if (!m_ssl) {
        return sendRaw(bytes.constData(), bytes.size(), idleTimeoutMs, more);
    }
    // `more` has no effect under TLS: each chunk is sent as soon as it is encrypted, which also
    // keeps the output buffer from growing to the size of the message.
    for (qsizetype done = 0; done < bytes.size();) {
        const int n = static_cast<int>(std::min<qsizetype>(TlsChunk, bytes.size() - done));
        ERR_clear_error();
        // The memory buffer grows as needed, so a write does not have to wait for room and any
        // result but n is a failure.
        if (SSL_write(m_ssl, bytes.constData() + done, n) != n) {
            return ChannelFailure {ChannelFailure::Lost, openSslErrors()};
        }
        done += n;
        if (auto failure = flushTls(idleTimeoutMs)) {
            return failure;
        }
    }
    return std::nullopt;
}

std::optional<ChannelFailure> SmtpChannel::fill(const QElapsedTimer& since, int timeoutMs)
{
    // Drops what has been read so that m_in does not grow over the connection: 100 bytes with
    // m_inPos at 60 become the 40 unread ones, with m_inPos at 0. Positions in m_in taken before
    // this call no longer hold.
    if (m_inPos > 0) {
        m_in.remove(0, m_inPos);
        m_inPos = 0;
    }
    if (!m_ssl) {
        return receiveRaw(m_in, since, timeoutMs);
    }
    std::array<char, TlsChunk> buffer; // filled before it is read
    // OpenSSL is asked before the socket, because one receive may have brought several records.
    // Waiting on the socket first could time out while the next reply is already in memory.
    for (;;) {
        ERR_clear_error();
        const int n = SSL_read(m_ssl, buffer.data(), static_cast<int>(buffer.size()));
        const int error = n > 0 ? SSL_ERROR_NONE : SSL_get_error(m_ssl, n);
        // Reading may have to answer (a key update, say).
        if (auto failure = flushTls(remainingMs(since, timeoutMs))) {
            return failure;
        }
        if (n > 0) {
            m_in.append(buffer.data(), n);
            return std::nullopt;
        }
        // No whole record is there yet, so more encrypted bytes are fetched and the read is tried
        // again.
        if (error == SSL_ERROR_WANT_READ) {
            QByteArray raw;
            if (auto failure = receiveRaw(raw, since, timeoutMs)) {
                return failure;
            }
            BIO_write(m_tlsIn, raw.constData(), static_cast<int>(raw.size()));
            continue;
        }
        // The server ended TLS in the regular way, which is treated like the end of the
        // connection.
        if (error == SSL_ERROR_ZERO_RETURN) {
            m_ended = true;
            return closedByPeer();
        }
        const QString detail = openSslErrors();
        return ChannelFailure {ChannelFailure::Lost, detail.isEmpty() ? closedByPeer().detail : detail};
    }
}

std::optional<ChannelFailure> SmtpChannel::readReply(SmtpReply& reply, int idleTimeoutMs)
{
    // Starts empty, but after a failure it holds the lines that had arrived by then.
    reply = SmtpReply {};
    qsizetype bytes = 0;
    QElapsedTimer since; // restarts with every whole line: a byte now and then is no progress
    since.start();
    for (;;) {
        // Uses up buffered lines before reading more, and stops at the end of one reply. When the
        // server answers a group of commands together, the remaining replies wait in m_in for the
        // next calls.
        for (qsizetype end = m_in.indexOf('\n', m_inPos); end >= 0; end = m_in.indexOf('\n', m_inPos)) {
            QByteArray line = m_in.mid(m_inPos, end - m_inPos);
            m_inPos = end + 1;
            while (line.endsWith('\r')) {
                line.chop(1);
            }
            // Counts two bytes for the line end whatever the server really sent, so even empty
            // lines move the reply towards the limit.
            bytes += line.size() + 2;
            if (bytes > MaxReplyBytes) {
                return ChannelFailure {ChannelFailure::TooLong,
                                       QStringLiteral("A reply ran past %1 bytes.").arg(MaxReplyBytes)};
            }
            reply.lines.append(line);
            since.restart();
            // A hyphen in fourth place announces another line: "250-SIZE" goes on, while "250 OK"
            // or a bare "250" ends the reply.
            if (line.size() < 4 || line[3] != '-') {
                bool number = line.size() >= 3;
                for (int i = 0; i < 3 && number; ++i) {
                    number = line[i] >= '0' && line[i] <= '9';
                }
                // The code comes from the last line alone. A line that does not begin with three
                // digits gives 0, for which positive() is false, so the caller sees a reply it
                // cannot take as success.
                reply.code = number ? line.left(3).toInt() : 0;
                return std::nullopt;
            }
        }
        // Counts the unfinished line too; otherwise a server that never sends a line end could
        // fill memory without bound.
        if (bytes + (m_in.size() - m_inPos) > MaxReplyBytes) {
            return ChannelFailure {ChannelFailure::TooLong,
                                   QStringLiteral("A reply ran past %1 bytes.").arg(MaxReplyBytes)};
        }
        // Checked only after the buffered lines, so replies that arrived before the server hung up
        // are still handed out.
        if (m_ended) {
            return closedByPeer();
        }
        // A partial line leaves `since` running: with 30000 ms allowed and half a line after
        // 20000, the rest has 10000 ms left.
        if (auto failure = fill(since, idleTimeoutMs)) {
            if (failure->kind == ChannelFailure::TimedOut) {
                failure->detail = QStringLiteral("No complete reply came within %1 ms.").arg(idleTimeoutMs);
            }
            return failure;
        }
    }
}
