/*
 * Answers one-byte UDP requests on loopback with a fixed reply, from a background thread. The
 * constructor binds the socket and learns its port before starting the thread, which then serves
 * requests until the destructor sets m_stop.
 */
#include "SqlBrowserResponder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

SqlBrowserResponder::SqlBrowserResponder(QByteArray answer)
    : m_answer(std::move(answer))
{
    m_socket = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, which getsockname() then reports.
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0
        || ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return; // port() stays 0: the test fails on it
    }
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] {
        while (!m_stop.load()) {
            pollfd fd {m_socket, POLLIN, 0};
            // The 50 ms limit lets the loop look at m_stop regularly even when no datagram
            // arrives.
            if (::poll(&fd, 1, 50) <= 0) {
                continue;
            }
            char buffer[2048];
            sockaddr_in from {};
            socklen_t fromLength = sizeof(from);
            const ssize_t n
                = ::recvfrom(m_socket, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (n != 1 || buffer[0] != '\x02') {
                continue;
            }
            // Counted before the reply, so a responder with an empty answer stays silent but still
            // registers the request.
            ++m_requests;
            if (!m_answer.isEmpty()) {
                ::sendto(m_socket, m_answer.constData(), static_cast<size_t>(m_answer.size()), 0,
                         reinterpret_cast<sockaddr*>(&from), fromLength);
            }
        }
    });
}

SqlBrowserResponder::~SqlBrowserResponder()
{
    m_stop.store(true);
    if (m_thread.joinable()) {
        // The thread uses the socket and other members, so it must have ended before the socket is
        // closed.
        m_thread.join();
    }
    if (m_socket >= 0) {
        ::close(m_socket);
    }
}

QString SqlBrowserResponder::target() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_port);
}

// Puts 0x05 and a 16-bit length, low byte first, before the text: 300 bytes (0x012C) give 2C 01.
// The text must therefore not exceed 65535 bytes.
QByteArray SqlBrowserResponder::answer(const QByteArray& text)
{
    QByteArray out;
    out.append('\x05');
    out.append(static_cast<char>(text.size() & 0xFF));
    out.append(static_cast<char>((text.size() >> 8) & 0xFF));
    out.append(text);
    return out;
}
