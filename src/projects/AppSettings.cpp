/*
 * Turns the settings file into one AppSettings, reading every key on its own through the profile
 * readers. readAppSettings() starts from the struct's defaults, so a missing key leaves them
 * standing for the time-outs, the size limit, the connections and the ODBC driver. Each profile
 * read loads the file again, so a write between two of them can mix values from before and after
 * it.
 */
#include "AppSettings.h"

#include "base/AppFolder.h"
#include "base/Blanks.h"
#include "projects/ProfileFile.h"

#include <QFileInfo>

#include <algorithm>

namespace {

// The longest time-out a key can set: a day, far beyond any server's patience.
constexpr int MaxTimeoutSeconds = 86400;

// A time-out key: absent, not a number or not positive gives the default.
int readSeconds(const QString& path, const QString& key, int fallback)
{
    bool ok = false;
    // With a fallback of 30, "90" gives 90 and "100000" gives 86400, while "0", "abc" and a number
    // too large for an int all give 30.
    const int value = ReadProfileString(path, QStringLiteral("SMTP"), key).toInt(&ok);
    return ok && value > 0 ? qMin(value, MaxTimeoutSeconds) : fallback;
}

} // namespace

int connectionsOf(const QString& value)
{
    bool ok = false;
    // Read as 64 bits so that a number beyond the int range still reaches the clamp: "5000000000"
    // gives 8, "-3" gives 1, and an empty value gives the default 2.
    const qlonglong n = value.trimmed().toLongLong(&ok);
    return ok ? static_cast<int>(std::clamp<qlonglong>(n, 1, MaxConnections)) : DefaultConnections;
}

QString settingsFilePath()
{
    return AppFolder() + QStringLiteral("Brevanto.ini");
}

AppSettings readAppSettings(const QString& iniPath)
{
    AppSettings s;
    if (!QFileInfo::exists(iniPath)) {
        // What the program holds after its first start: no server yet, the text log.
        s.logFormat = QStringLiteral("Text Format");
        return s;
    }
    const QString smtp = QStringLiteral("SMTP");
    s.smtpServer = ReadProfileString(iniPath, smtp, QStringLiteral("Server"));
    s.smtpUsername = ReadProfileString(iniPath, smtp, QStringLiteral("Username"));
    const ProtectedRead password = readProtected(iniPath, smtp, QStringLiteral("Password"));
    s.smtpPassword = password.password;
    // smtpPassword is empty after a failed decryption; this flag tells that case from no password
    // stored.
    s.smtpPasswordUndecryptable = password.undecryptable && !password.stored.isEmpty();
    s.logFormat = ReadProfileString(iniPath, QStringLiteral("LOGFILE"), QStringLiteral("Format"));
    s.savePosition = ReadProfileInt(iniPath, QStringLiteral("WINDOW"), QStringLiteral("SavePosition"));
    s.startMaximized = ReadProfileInt(iniPath, QStringLiteral("WINDOW"), QStringLiteral("StartMaximized"));

    s.caFile = ReadProfileString(iniPath, smtp, QStringLiteral("CAFile"));
    s.connectTimeout = readSeconds(iniPath, QStringLiteral("ConnectTimeout"), s.connectTimeout);
    s.replyTimeout = readSeconds(iniPath, QStringLiteral("ReplyTimeout"), s.replyTimeout);
    bool sizeOk = false;
    const qint64 maxSize = ReadProfileString(iniPath, smtp, QStringLiteral("MaxMessageSize")).toLongLong(&sizeOk);
    if (sizeOk && maxSize > 0) {
        s.maxMessageSize = maxSize;
    }
    s.connections = connectionsOf(ReadProfileString(iniPath, smtp, QStringLiteral("Connections")));
    s.outbox = trimBlanks(ReadProfileString(iniPath, QStringLiteral("DELIVERY"), QStringLiteral("Outbox")));
    const QString driver = ReadProfileString(iniPath, QStringLiteral("SQL_SERVER"), QStringLiteral("OdbcDriver"));
    if (!driver.isEmpty()) {
        s.odbcDriver = driver;
    }
    // A negative code page becomes 0, the value for what each database declares.
    s.accessCodePage = std::max(0, ReadProfileInt(iniPath, QStringLiteral("ACCESS"), QStringLiteral("CodePage")));
    s.scanTargets = ReadProfileString(iniPath, QStringLiteral("SQL_SERVER"), QStringLiteral("ScanTargets"));
    return s;
}
