/*
 * Checks how readAppSettings turns an ini file into an AppSettings value. Each test writes a file
 * into a scratch folder, reads it once through readAppSettings and compares the fields. The
 * password takes another way in: WriteProtectedString stores it in protected form, and the reader
 * has to recover it or flag it. The tests keep apart a missing file, a missing key and a value
 * that cannot be used, since these can give different results.
 */
#include "projects/AppSettings.h"
#include "projects/ProfileFile.h"
#include "support/Scratch.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

TEST(ReadAppSettings, ReadsTheKeysOfTheSettingsFile)
{
    Scratch s;
    const QString ini = s.write(
        QStringLiteral("Brevanto.ini"),
        "[SMTP]\r\nServer=smtp.example.com:587\r\nUsername=mailer\r\nCAFile=/etc/ca.pem\r\n"
        "ConnectTimeout=5\r\nReplyTimeout=90\r\nMaxMessageSize=10485760\r\n[LOGFILE]\r\nFormat=HTML Format\r\n"
        "[WINDOW]\r\nSavePosition=1\r\nStartMaximized=1\r\n[SQL_SERVER]\r\nOdbcDriver=ODBC Driver 18\r\n"
        "ScanTargets=127.0.0.1:4434, db2:1434\r\n[ACCESS]\r\nCodePage=936\r\n");
    // The password is added after the plain text is written, because s.write sets the content of
    // the whole file while this call adds one key to the [SMTP] section already there.
    WriteProtectedString(QStringLiteral("SMTP"), QStringLiteral("Password"), QStringLiteral("pw"), ini);

    const AppSettings a = readAppSettings(ini);
    EXPECT_EQ(a.smtpServer, QStringLiteral("smtp.example.com:587"));
    EXPECT_EQ(a.smtpUsername, QStringLiteral("mailer"));
    EXPECT_EQ(a.smtpPassword, QStringLiteral("pw"));
    EXPECT_FALSE(a.smtpPasswordUndecryptable);
    EXPECT_EQ(a.logFormat, QStringLiteral("HTML Format"));
    EXPECT_EQ(a.savePosition, 1);
    EXPECT_EQ(a.startMaximized, 1);
    EXPECT_EQ(a.caFile, QStringLiteral("/etc/ca.pem"));
    EXPECT_EQ(a.connectTimeout, 5);
    EXPECT_EQ(a.replyTimeout, 90);
    EXPECT_EQ(a.maxMessageSize, 10485760);
    EXPECT_EQ(a.odbcDriver, QStringLiteral("ODBC Driver 18"));
    EXPECT_EQ(a.accessCodePage, 936);
    EXPECT_EQ(a.scanTargets, QStringLiteral("127.0.0.1:4434, db2:1434"));
}

TEST(ReadAppSettings, AbsentKeysTakeTheirDefaults)
{
    Scratch s;
    // Three numbers here are present but unusable, and they take the default instead of the
    // nearest valid value: "soon" gives 30, -3 gives 60, and 0 gives 52428800, which is 50 * 1024
    // * 1024.
    const QString ini = s.write(
        QStringLiteral("Brevanto.ini"),
        "[SMTP]\r\nConnectTimeout=soon\r\nReplyTimeout=-3\r\nMaxMessageSize=0\r\n[ACCESS]\r\nCodePage=-5\r\n");
    const AppSettings a = readAppSettings(ini);
    EXPECT_TRUE(a.smtpServer.isEmpty());
    EXPECT_TRUE(a.logFormat.isEmpty()); // an existing file without the key: no log format
    EXPECT_EQ(a.connectTimeout, 30);
    EXPECT_EQ(a.replyTimeout, 60);
    EXPECT_EQ(a.maxMessageSize, 52428800);
    EXPECT_EQ(a.odbcDriver, QStringLiteral("FreeTDS"));
    EXPECT_EQ(a.accessCodePage, 0); // the code page each database declares
    EXPECT_TRUE(a.scanTargets.isEmpty()); // the scan broadcasts

    // No file at all: the values of a first start, and nothing is created.
    const AppSettings none = readAppSettings(s.file(QStringLiteral("none.ini")));
    EXPECT_EQ(none.logFormat, QStringLiteral("Text Format"));
    EXPECT_TRUE(none.smtpServer.isEmpty());
    EXPECT_FALSE(QFile::exists(s.file(QStringLiteral("none.ini"))));
}

// [SMTP] Connections: a number of 1 to 8; outside, the nearer end; not a number, the default 2.
TEST(ReadAppSettings, ConnectionsAreANumberFromOneToEight)
{
    // A null value leaves the key out, while "" writes the key with nothing after the equals sign.
    // The last case does not fit an int and must still count as a large number, giving 8 and not
    // the default 2.
    const std::vector<std::pair<const char*, int>> cases = {
        {nullptr, 2}, {"", 2},  {"many", 2}, {"2.5", 2}, {"1", 1},           {" 4 ", 4},
        {"8", 8},     {"0", 1}, {"-3", 1},   {"9", 8},   {"99999999999", 8},
    };
    for (const auto& [value, expected] : cases) {
        Scratch s;
        const QByteArray key = value ? QByteArray("Connections=") + value + "\r\n" : QByteArray();
        const QString ini = s.write(QStringLiteral("Brevanto.ini"), "[SMTP]\r\nServer=relay\r\n" + key);
        EXPECT_EQ(readAppSettings(ini).connections, expected) << (value ? value : "(absent)");
    }
}

TEST(ReadAppSettings, APasswordThatCannotBeDecryptedIsFlagged)
{
    Scratch s;
    const QString ini = s.file(QStringLiteral("Brevanto.ini"));
    WriteProtectedString(QStringLiteral("SMTP"), QStringLiteral("Password"), QStringLiteral("hunter2"), ini);
    QString stored = ReadProfileString(ini, QStringLiteral("SMTP"), QStringLiteral("Password"));
    // Keeps the index below in range: with at least 9 characters, size - 5 is 4 or more.
    ASSERT_GT(stored.size(), 8);
    const qsizetype at = stored.size() - 5;
    // The new character must differ from the old one or the value would still decrypt: an 'A'
    // becomes 'B', and anything else becomes 'A'.
    stored[at] = stored.at(at) == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
    WriteProfileString(QStringLiteral("SMTP"), QStringLiteral("Password"), stored, ini);

    const AppSettings a = readAppSettings(ini);
    // The empty password alone would look like one that was never set; the flag is what tells the
    // two apart.
    EXPECT_TRUE(a.smtpPassword.isEmpty());
    EXPECT_TRUE(a.smtpPasswordUndecryptable);
}

} // namespace
