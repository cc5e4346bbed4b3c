#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QString>

#include <optional>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct bio_st BIO;

// One complete SMTP reply: its code and its lines, without their line ends.
struct SmtpReply
{
    int code = 0;
    QList<QByteArray> lines;

    bool positive() const { return code >= 200 && code < 400; }
    // The lines joined with CR LF, as users see the server's words.
    QString text() const;
};

// Why a channel operation failed.
struct ChannelFailure
{
    enum Kind {
        NotFound, // the name could not be looked up
        CannotConnect, // every address refused or could not be reached
        TimedOut, // no progress within the time allowed
        Lost, // the connection ended or was reset
        Tls, // the TLS handshake failed
        Untrusted, // the server's certificate did not pass the checks
        TooLong, // a reply ran past any SMTP server's length
    };
    Kind kind;
    QString detail;
};

// The byte stream of one SMTP connection: a TCP socket, encrypted with OpenSSL from the start or
// after STARTTLS. Every wait has a time-out, so a server that stops answering never holds the
// caller up for longer. Writes never raise SIGPIPE. TLS runs over memory buffers, and this class
// moves the bytes between them and the socket itself.
class SmtpChannel
{
public:
    SmtpChannel() = default;
    ~SmtpChannel();
    SmtpChannel(const SmtpChannel&) = delete;
    SmtpChannel& operator=(const SmtpChannel&) = delete;

    bool isOpen() const { return m_socket >= 0; }
    bool encrypted() const { return m_ssl != nullptr; }

    // Connects to `host`:`port` (a name or an address), trying each address the name has, within
    // `timeoutMs` for each.
    std::optional<ChannelFailure> open(const QString& host, quint16 port, int timeoutMs);
    // Runs the TLS handshake and checks the certificate against `peerName` (a name or an address)
    // with the system's certificate authorities and those of `caFile` when it is not empty.
    std::optional<ChannelFailure> startTls(const QString& peerName, const QString& caFile, int timeoutMs);
    // Writes every byte; fails when no byte could be written for `idleTimeoutMs`. With `more`,
    // more bytes follow at once: the connection may hold these back to send them together (the
    // end of one message and the next message's commands then reach the server as one).
    std::optional<ChannelFailure> write(const QByteArray& bytes, int idleTimeoutMs, bool more = false);
    // Reads the next whole reply; fails when no complete line came for `idleTimeoutMs`, or when
    // the reply grows past MaxReplyBytes.
    std::optional<ChannelFailure> readReply(SmtpReply& reply, int idleTimeoutMs);
    // This end's address as an SMTP address literal ("[192.0.2.1]", "[IPv6:...]"): the name the
    // client gives in EHLO.
    QString localAddressLiteral() const;
    // Ends the connection at once (no goodbye is exchanged).
    void close();

    static constexpr qsizetype MaxReplyBytes = 300 * 1024;

private:
    // Reads what the socket has (waiting until `deadline` for at least one byte) into the plain
    // input, through TLS when on.
    std::optional<ChannelFailure> fill(const QElapsedTimer& since, int timeoutMs);
    std::optional<ChannelFailure> receiveRaw(QByteArray& raw, const QElapsedTimer& since, int timeoutMs);
    std::optional<ChannelFailure> sendRaw(const char* data, qsizetype size, int idleTimeoutMs, bool more = false);
    // Sends what TLS has put in its output buffer.
    std::optional<ChannelFailure> flushTls(int idleTimeoutMs);
    ChannelFailure tlsFailure(int result, const QString& what);

    int m_socket = -1;
    SSL_CTX* m_context = nullptr;
    SSL* m_ssl = nullptr;
    BIO* m_tlsIn = nullptr; // owned by m_ssl
    BIO* m_tlsOut = nullptr; // owned by m_ssl
    QByteArray m_in; // plain bytes received and not yet read
    qsizetype m_inPos = 0;
    bool m_ended = false; // the peer closed its side
};
