#include "base/AppFolder.h"
#include "projects/ProfileFile.h"
#include "projects/SecretKeyStore.h"
#include "support/Scratch.h"
#include "support/TestClock.h"

#include <QFile>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// This binary runs as on a machine whose session has no secret service: the session bus address
// leads nowhere. It is set before main, before anything has looked at the bus.
const bool s_noBus = [] {
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/brevanto-no-session-bus");
    qunsetenv("BRV_SECRET_STORE");
    return true;
}();

class NoSecretService : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(s_noBus);
        m_oldConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", scratch.file(QStringLiteral("config")).toUtf8());
        SecretKeyStore::forgetCachedKeys();
        app = scratch.makeAppFolder();
        ini = app + QStringLiteral("Brevanto.ini");
    }
    void TearDown() override
    {
        qputenv("XDG_CONFIG_HOME", m_oldConfig);
        SecretKeyStore::forgetCachedKeys();
        setAppFolderOverride(QString());
    }

    Scratch scratch;
    TestClock clock;
    QString app;
    QString ini;

private:
    QByteArray m_oldConfig;
};

TEST_F(NoSecretService, TheSecretStoreReportsThatNoServiceAnswers)
{
    const SecretKeyStore::SecretServiceReply r = SecretKeyStore::readSecretServiceEntry(QStringLiteral("current"));
    // QtKeychain: OtherError (7) when libsecret finds no bus, NoBackendAvailable (5) without libsecret.
    EXPECT_TRUE(r.error == 7 || r.error == 5) << r.error << " " << r.message.toStdString();
}

TEST_F(NoSecretService, PasswordsAreProtectedUnderAKeyFileOnlyTheUserCanRead)
{
    WriteProtectedString(QStringLiteral("SMTP"), QStringLiteral("Password"), QStringLiteral("nobus-pw"), ini);
    const QByteArray text = readAll(ini);
    EXPECT_TRUE(text.startsWith("[SMTP]\r\nPassword=brv1:")) << text.constData();
    EXPECT_FALSE(text.contains("nobus-pw"));

    const QString keyFile = scratch.file(QStringLiteral("config/Brevanto/keys"));
    ASSERT_EQ(SecretKeyStore::keyFilePath(), keyFile);
    struct stat st
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(keyFile).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(readAll(keyFile).contains("nobus-pw"));

    SecretKeyStore::forgetCachedKeys();
    EXPECT_EQ(ReadProtectedString(ini, QStringLiteral("SMTP"), QStringLiteral("Password")), QStringLiteral("nobus-pw"));
}

TEST_F(NoSecretService, AValueFromAnotherMachineReadsAsEmpty)
{
    WriteProtectedString(QStringLiteral("SMTP"), QStringLiteral("Password"), QStringLiteral("mine"), ini);
    // The key file is lost (another machine, another user): the value cannot be decrypted.
    ASSERT_TRUE(QFile::remove(SecretKeyStore::keyFilePath()));
    SecretKeyStore::forgetCachedKeys();
    const ProtectedRead r = readProtected(ini, QStringLiteral("SMTP"), QStringLiteral("Password"));
    EXPECT_TRUE(r.undecryptable);
    EXPECT_EQ(r.password, QString());
    EXPECT_TRUE(readAll(app + QStringLiteral("Logs/Error.log")).contains("cannot be decrypted"));
}

} // namespace
