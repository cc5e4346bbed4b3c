/*
 * Asks SQL Server Browsers over UDP which instances they serve and gathers the names.
 * parseScanTargets() turns the setting into targets; EnumSQLServers() sends the request to those,
 * or broadcasts it when there are none, then listens on the same socket until the window closes or
 * the targets have answered. Each datagram passes through serverNamesInReply(), which drops
 * malformed answers and names, and the scan merges what remains without duplicates.
 */
#include "SqlServerDiscovery.h"

#include "SourceBackend.h"
#include "base/Blanks.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QSet>
#include <QUdpSocket>

#include <algorithm>

namespace {

constexpr char BroadcastRequest = '\x02'; // CLNT_BCAST_EX
constexpr unsigned char ServerResponse = 0x05; // SVR_RESP
// A flood of answers cannot grow the list without bound.
constexpr qsizetype MaxServers = 1024;
constexpr qsizetype MaxNameLength = 255;

const QString DefaultInstance = QStringLiteral("MSSQLSERVER");

// Serves both scan hosts and names from the network. The backslash is refused because it separates
// host and instance in the listed name; control characters are refused as well.
bool plainName(const QString& name)
{
    if (name.isEmpty() || name.size() > MaxNameLength) {
        return false;
    }
    return std::none_of(name.begin(), name.end(),
                        [](QChar c) { return c.unicode() < 0x20 || c == QLatin1Char('\\') || c.unicode() == 0x7F; });
}

// A literal address is used directly; otherwise a blocking name lookup supplies its first IPv4
// address. An IPv6 literal, or a name without an IPv4 address, ends in the failure below.
Result<QHostAddress> addressOf(const ScanTarget& target)
{
    QHostAddress address;
    if (!address.setAddress(target.host)) {
        const QHostInfo info = QHostInfo::fromName(target.host);
        for (const QHostAddress& a : info.addresses()) {
            if (a.protocol() == QAbstractSocket::IPv4Protocol) {
                address = a;
                break;
            }
        }
    }
    if (address.protocol() != QAbstractSocket::IPv4Protocol) {
        return fail(ErrorNumber::CannotOpen,
                    QStringLiteral("The scan target \"%1\" has no IPv4 address.").arg(target.host));
    }
    return address;
}

} // namespace

Result<QList<ScanTarget>> parseScanTargets(const QString& setting)
{
    QList<ScanTarget> targets;
    if (isBlank(setting)) {
        return targets;
    }
    // Empty entries are kept, so a trailing comma yields an entry without a host and fails the
    // whole setting.
    for (const QString& part : setting.split(QLatin1Char(','))) {
        const QString entry = trimBlanks(part);
        ScanTarget target;
        // The last colon parts off the port, and a colon left in the host is refused below: "::1"
        // splits into ":" and "1" and fails.
        const qsizetype colon = entry.lastIndexOf(QLatin1Char(':'));
        target.host = colon < 0 ? entry : entry.left(colon);
        bool ok = true;
        if (colon >= 0) {
            const uint port = entry.mid(colon + 1).toUInt(&ok);
            // The range is checked on the wide number, because 66970 would narrow to 1434 and pass
            // for a real port.
            ok = ok && port > 0 && port < 65536;
            target.port = static_cast<quint16>(port);
        }
        if (!ok || target.host.isEmpty() || target.host.contains(QLatin1Char(':')) || !plainName(target.host)
            || target.host.contains(QLatin1Char(' '))) {
            return fail(ErrorNumber::InvalidArgument,
                        QStringLiteral("The scan target \"%1\" is not of the form host:port.").arg(entry));
        }
        targets << target;
    }
    return targets;
}

QStringList serverNamesInReply(const QByteArray& datagram)
{
    if (datagram.size() < 3 || static_cast<unsigned char>(datagram.at(0)) != ServerResponse) {
        return {};
    }
    // The length follows the type byte, low byte first: 0x2C 0x01 means 44 + 256 = 300 bytes of
    // text. Bytes beyond that length are ignored, while a length beyond the datagram rejects the
    // answer.
    const qsizetype size
        = static_cast<unsigned char>(datagram.at(1)) | (static_cast<unsigned char>(datagram.at(2)) << 8);
    if (size == 0 || size > datagram.size() - 3) {
        return {};
    }
    // The answer is text in the server's code page; the names that matter are plain ASCII.
    const QString text = QString::fromLatin1(datagram.constData() + 3, size);
    QStringList names;
    // Each instance is a list of key;value pairs ending in ";;".
    for (const QString& instance : text.split(QStringLiteral(";;"), Qt::SkipEmptyParts)) {
        const QStringList parts = instance.split(QLatin1Char(';'));
        QString server;
        QString name;
        // Steps from key to key; the bound skips a last key that has no value.
        for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
            if (parts.at(i).compare(QLatin1String("ServerName"), Qt::CaseInsensitive) == 0) {
                server = parts.at(i + 1);
            } else if (parts.at(i).compare(QLatin1String("InstanceName"), Qt::CaseInsensitive) == 0) {
                name = parts.at(i + 1);
            }
        }
        // One bad name drops only its own instance. A missing instance name is allowed and counts
        // as the default instance.
        if (!plainName(server) || (!name.isEmpty() && !plainName(name))) {
            continue;
        }
        const bool byDefault = name.isEmpty() || name.compare(DefaultInstance, Qt::CaseInsensitive) == 0;
        // Server DB1 is listed as "db1" for MSSQLSERVER and as "db1\sales" for SALES. Lower case
        // lets the duplicate checks here and in the scan catch names that differ only in case.
        const QString listed = (byDefault ? server : server + QLatin1Char('\\') + name).toLower();
        if (!names.contains(listed)) {
            names << listed;
        }
    }
    return names;
}

Result<QStringList> EnumSQLServers(const QList<ScanTarget>& targets, std::chrono::milliseconds window,
                                   const CancelToken& cancel)
{
    QUdpSocket socket;
    // Port 0 lets the system choose a free port; answers come back to it because the requests
    // leave from this same socket.
    if (!socket.bind(QHostAddress(QHostAddress::AnyIPv4), 0)) {
        return fail(ErrorNumber::CannotOpen,
                    QStringLiteral("The scan cannot open a network socket: %1").arg(socket.errorString()));
    }
    const QByteArray request(1, BroadcastRequest);
    // Targets still to answer; with targets the scan ends once all have.
    QList<QPair<QHostAddress, quint16>> awaited;
    if (targets.isEmpty()) {
        int sent = 0;
        for (const QNetworkInterface& nic : QNetworkInterface::allInterfaces()) {
            const auto flags = nic.flags();
            if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning)
                || !flags.testFlag(QNetworkInterface::CanBroadcast) || flags.testFlag(QNetworkInterface::IsLoopBack)) {
                continue;
            }
            for (const QNetworkAddressEntry& entry : nic.addressEntries()) {
                // An interface that cannot send is merely not counted, whereas a chosen target
                // that cannot be asked fails the scan.
                if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol && !entry.broadcast().isNull()
                    && socket.writeDatagram(request, entry.broadcast(), SqlBrowserPort) == request.size()) {
                    ++sent;
                }
            }
        }
        if (sent == 0) {
            return QStringList(); // no network to ask
        }
    } else {
        for (const ScanTarget& target : targets) {
            // Checked before each target, since the name lookup that follows can block for a
            // while.
            if (isCancelled(cancel)) {
                return cancelled();
            }
            auto address = addressOf(target);
            if (!address) {
                return tl::unexpected(address.error());
            }
            if (socket.writeDatagram(request, *address, target.port) != request.size()) {
                return fail(ErrorNumber::CannotOpen,
                            QStringLiteral("The scan cannot ask %1:%2: %3")
                                .arg(target.host)
                                .arg(target.port)
                                .arg(socket.errorString()));
            }
            // Keeps the resolved address and port, the only things by which an answer's sender can
            // be matched.
            awaited.append({*address, target.port});
        }
    }

    QStringList servers;
    QSet<QString> seen;
    // Started after the requests are out, so slow name lookups do not use up the listening time.
    const QDeadlineTimer deadline(window);
    // A broadcast cannot know how many will answer, so without targets the loop runs for the whole
    // window.
    while (!deadline.hasExpired() && !(!targets.isEmpty() && awaited.isEmpty())) {
        if (isCancelled(cancel)) {
            return cancelled();
        }
        // The wait is held between 1 and 50 ms: 300 ms left gives 50, 20 ms gives 20, and 0 gives
        // 1.
        if (!socket.hasPendingDatagrams()) {
            // Short waits, so a cancelled scan ends soon.
            socket.waitForReadyRead(static_cast<int>(std::clamp<qint64>(deadline.remainingTime(), 1, 50)));
        }
        while (socket.hasPendingDatagrams()) {
            const QNetworkDatagram answer = socket.receiveDatagram(65536);
            // Any datagram from a target's address and port settles it, even one that yields no
            // names; removeAll also clears a target that was listed twice.
            awaited.removeAll(qMakePair(answer.senderAddress(), static_cast<quint16>(answer.senderPort())));
            for (const QString& name : serverNamesInReply(answer.data())) {
                // Once the list is full, further names are dropped but datagrams are still taken
                // in, so awaited can go on emptying.
                if (servers.size() < MaxServers && !seen.contains(name)) {
                    seen.insert(name);
                    servers << name;
                }
            }
        }
    }
    return servers;
}
