#pragma once

#include "RecordSource.h"
#include "base/Result.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>

// Finding SQL Servers by the SQL Server Resolution Protocol: a one-byte request (0x02) to the SQL
// Server Browser's UDP port, broadcast on every IPv4 network the machine is on, or sent to chosen
// addresses; each browser answers with the instances it serves.

inline constexpr quint16 SqlBrowserPort = 1434;
// How long a scan collects answers: browsers answer within milliseconds on a local network.
inline constexpr std::chrono::milliseconds DefaultScanWindow {2000};

// A place a scan asks instead of broadcasting.
struct ScanTarget
{
    QString host; // an address or a host name
    quint16 port = SqlBrowserPort;

    bool operator==(const ScanTarget&) const = default;
};

// The settings value "[SQL_SERVER] ScanTargets": "host:port" entries separated by commas (a
// missing port is 1434). Empty means no targets: the scan broadcasts. An entry that is not
// host:port fails the whole value, so a mistyped setting never turns into a broadcast.
Result<QList<ScanTarget>> parseScanTargets(const QString& setting);

// The servers one browser answer lists, in its order and in lower case: the host name for the
// default instance, "host\instance" for any other. Empty for anything that is not such an answer.
QStringList serverNamesInReply(const QByteArray& datagram);

// Asks the browsers and collects their answers for `window` (with targets, until each has
// answered): every server once, in the order the answers came. Without targets the request is
// broadcast on each IPv4 interface that has a broadcast address. Blocks the calling thread.
Result<QStringList> EnumSQLServers(const QList<ScanTarget>& targets,
                                   std::chrono::milliseconds window = DefaultScanWindow,
                                   const CancelToken& cancel = {});
