#pragma once

#include <QString>

// How many connections a send run may use at delay 0: [SMTP] Connections, 1 to 8.
inline constexpr int DefaultConnections = 2;
inline constexpr int MaxConnections = 8;
// The number of connections a value of [SMTP] Connections stands for: one that is not a number is
// the default, one outside 1 to MaxConnections the nearer end.
int connectionsOf(const QString& value);

// The program-wide values of the settings file Brevanto.ini: SMTP server and credentials, the
// activity-log format, window placement, and the keys of this platform (certificate authority
// file, time-outs, ODBC driver, where the server scan asks, the code page of Access 97 databases).
struct AppSettings
{
    QString smtpServer;
    QString smtpUsername;
    QString smtpPassword;
    QString logFormat;
    int savePosition = 0;
    int startMaximized = 0;

    QString caFile; // [SMTP] CAFile: an extra certificate authority file
    int connectTimeout = 30; // [SMTP] ConnectTimeout, seconds
    int replyTimeout = 60; // [SMTP] ReplyTimeout, seconds without progress
    // [SMTP] MaxMessageSize: the largest message, in bytes as sent, a record may build.
    qint64 maxMessageSize = 52428800;
    // [SMTP] Connections: how many connections a send run may use at delay 0 (one at a delay).
    int connections = DefaultConnections;
    QString odbcDriver = QStringLiteral("FreeTDS"); // [SQL_SERVER] OdbcDriver
    // [ACCESS] CodePage: the code page Access 97 text is read in (936 for Chinese), 0 for the one
    // each database declares.
    int accessCodePage = 0;
    // [DELIVERY] Outbox: a folder the messages are written to instead of being sent; empty to send
    // them through the SMTP server.
    QString outbox;
    // [SQL_SERVER] ScanTargets: host:port entries the server scan asks instead of broadcasting.
    QString scanTargets;

    bool smtpPasswordUndecryptable = false; // a stored password this process could not decrypt

    bool operator==(const AppSettings&) const = default;
};

// The settings file of the program: AppFolder() + "Brevanto.ini".
QString settingsFilePath();

// Reads the program-wide values from an existing settings file (no placement, nothing created).
AppSettings readAppSettings(const QString& iniPath);
