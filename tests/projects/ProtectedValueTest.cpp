#include "projects/ProtectedValue.h"

#include "base/AppFolder.h"
#include "logs/ErrorLog.h"
#include "projects/ProfileFile.h"
#include "projects/SecretKeyStore.h"
#include "support/Scratch.h"
#include "support/TestClock.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>
#include <QThread>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace {

// The id of the key a stored value names.
QString keyIdOf(const QString& stored)
{
    return stored.section(QLatin1Char(':'), 1, 1);
}

// Every file under `folder` that holds `needle` as UTF-8 or UTF-16 text.
QStringList filesHolding(const QString& folder, const QString& needle)
{
    QStringList found;
    const QByteArray utf8 = needle.toUtf8();
    const QByteArray utf16(reinterpret_cast<const char*>(needle.utf16()), needle.size() * 2);
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QByteArray bytes = readAll(path);
        if (bytes.contains(utf8) || bytes.contains(utf16)) {
            found << path;
        }
    }
    return found;
}

// Protected values with the real secret store of the test session (gnome-keyring in a D-Bus
// session, see scripts/with-services.sh). Each test files its keys under a service of its own and
// keeps its key file in its scratch folder.
class ProtectedValueTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("BRV_KEYRING_PASSWORD")) {
            GTEST_SKIP() << "needs the test session's keyring: run through ./test.sh";
        }
        m_oldConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", scratch.file(QStringLiteral("config")).toUtf8());
        qunsetenv("BRV_SECRET_STORE");
        SecretKeyStore::setSecretServiceName(QStringLiteral("Brevanto-test-%1-%2")
                                                 .arg(QCoreApplication::applicationPid())
                                                 .arg(QRandomGenerator::global()->generate64(), 0, 16));
        SecretKeyStore::forgetCachedKeys();
        app = scratch.makeAppFolder();
        ini = app + QStringLiteral("Brevanto.ini");
    }
    void TearDown() override
    {
        qunsetenv("BRV_SECRET_STORE");
        qputenv("XDG_CONFIG_HOME", m_oldConfig);
        SecretKeyStore::setSecretServiceName(QStringLiteral("Brevanto"));
        SecretKeyStore::forgetCachedKeys();
        setAppFolderOverride(QString());
    }
    QString stored(const QString& section = QStringLiteral("SMTP"), const QString& key = QStringLiteral("Password"))
    {
        return readProtected(ini, section, key).stored;
    }
    QByteArray errorLog() const { return readAll(app + QStringLiteral("Logs/Error.log")); }

    Scratch scratch;
    TestClock clock;
    QString app;
    QString ini;

private:
    QByteArray m_oldConfig;
};

TEST_F(ProtectedValueTest, APasswordIsStoredEncryptedUnderAKeyInTheSecretStore)
{
    WriteProtectedString(QStringLiteral("SMTP"), QStringLiteral("Password"), QStringLiteral("hunter2"), ini);
    const QString value = stored();
    EXPECT_TRUE(value.startsWith(QStringLiteral("brv1:"))) << value.toStdString();
    EXPECT_FALSE(readAll(ini).contains("hunter2"));
    EXPECT_EQ(ReadProtectedString(ini, QStringLiteral("SMTP"), QStringLiteral("Password")), QStringLiteral("hunter2"));

    // The key is the secret store's current key; no key file was needed.
    const SecretKeyStore::SecretServiceReply current
        = SecretKeyStore::readSecretServiceEntry(QStringLiteral("current"));
    ASSERT_EQ(current.error, 0) << current.message.toStdString();
    EXPECT_EQ(QString::fromLatin1(current.data), keyIdOf(value));
    EXPECT_FALSE(QFile::exists(SecretKeyStore::keyFilePath()));

    // A later process (no cached key) decrypts it from the secret store.
    SecretKeyStore::forgetCachedKeys();
    EXPECT_EQ(ReadProtectedString(ini, QStringLiteral("SMTP"), QStringLiteral("Password")), QStringLiteral("hunter2"));
}

TEST_F(ProtectedValueTest, OneKeyServesEveryValueAndEveryValueDiffers)
{
    WriteProtectedString(QStringLiteral("SQL_INFO"), QStringLiteral("Pass"), QStringLiteral("same"), ini);
    SecretKeyStore::forgetCachedKeys();
    WriteProtectedString(QStringLiteral("ACCESS_INFO"), QStringLiteral("Pass"), QStringLiteral("same"), ini);
    const QString a = stored(QStringLiteral("SQL_INFO"), QStringLiteral("Pass"));
    const QString b = stored(QStringLiteral("ACCESS_INFO"), QStringLiteral("Pass"));
    EXPECT_EQ(keyIdOf(a), keyIdOf(b)); // no new key while one exists
    EXPECT_NE(a, b); // a fresh nonce each time
}

struct PasswordCase
{
    const char* name;
    QString password;
};

void PrintTo(const PasswordCase& c, std::ostream* os)
{
    *os << c.name;
}

class ProtectedPasswords : public ProtectedValueTest, public ::testing::WithParamInterface<PasswordCase>
{
};

TEST_P(ProtectedPasswords, ComeBackExactly)
{
    const QString& password = GetParam().password;
    WriteProtectedString(QStringLiteral("SMTP"), QStringLiteral("Password"), password, ini);
    EXPECT_EQ(ReadProtectedString(ini, QStringLiteral("SMTP"), QStringLiteral("Password")), password);
    const ProtectedRead r = readProtected(ini, QStringLiteral("SMTP"), QStringLiteral("Password"));
    EXPECT_FALSE(r.undecryptable);
    if (password.isEmpty()) {
        EXPECT_EQ(readAll(ini), QByteArray("[SMTP]\r\nPassword=\r\n"));
    } else {
        EXPECT_TRUE(ProtectedValue::isProtected(r.stored));
        EXPECT_FALSE(r.stored.contains(password));
    }
    EXPECT_FALSE(QFile::exists(app + QStringLiteral("Logs/Error.log")));
}

INSTANTIATE_TEST_SUITE_P(
    Passwords, ProtectedPasswords,
    ::testing::Values(PasswordCase {"Empty", QString()}, PasswordCase {"Simple", QStringLiteral("s3cret")},
                      PasswordCase {"Blanks", QStringLiteral("  padded  ")},
                      PasswordCase {"Quotes", QStringLiteral("\"quoted\"")},
                      PasswordCase {"IniSyntax", QStringLiteral("a;b=c]\r\n[SMTP]")},
                      PasswordCase {"LooksProtected", QStringLiteral("brv1:0011223344556677:AAAA")},
                      PasswordCase {"NonAscii", QStringLiteral("Pässwörd€😀")},
                      // Longer than the 254 characters a plain value may have once protected.
                      PasswordCase {"Long", QStringLiteral("0123456789abcdef").repeated(20)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProtectedValueTest, APlainValueReadsAsThePasswordUntilTheNextSave)
{
    scratch.write(ini, "[SMTP]\r\nServer=mail\r\nPassword= \"plain pw\" \r\n");
    const ProtectedRead r = readProtected(ini, QStringLiteral("SMTP"), QStringLiteral("Password"));
    EXPECT_EQ(r.password, QStringLiteral("plain pw"));
    EXPECT_FALSE(r.undecryptable);
    EXPECT_EQ(r.stored, QStringLiteral(" \"plain pw\" "));

    WriteProtectedString(QStringLiteral("SMTP"), QStringLiteral("Password"), r.password, ini);
    EXPECT_FALSE(readAll(ini).contains("plain pw"));
    EXPECT_TRUE(readAll(ini).startsWith("[SMTP]\r\nServer=mail\r\nPassword=brv1:"));
    EXPECT_EQ(ReadProtectedString(ini, QStringLiteral("SMTP"), QStringLiteral("Password")), QStringLiteral("plain pw"));
}

struct UndecryptableCase
{
    const char* name;
    QString value;
};

void PrintTo(const UndecryptableCase& c, std::ostream* os)
{
    *os << c.name;
}

class UndecryptableValues : public ProtectedValueTest, public ::testing::WithParamInterface<UndecryptableCase>
{
};

// Another user's or machine's file, or a value altered by hand: it reads as empty, its stored form
// stays available to be kept, and one error-log entry says so without any part of the value.
TEST_P(UndecryptableValues, ReadAsEmptyWithOneErrorLogEntry)
{
    scratch.write(ini, "[SMTP]\r\nPassword=" + GetParam().value.toUtf8() + "\r\n");
    const ProtectedRead r = readProtected(ini, QStringLiteral("SMTP"), QStringLiteral("Password"));
    EXPECT_TRUE(r.undecryptable);
    EXPECT_EQ(r.password, QString());
    EXPECT_EQ(r.stored, GetParam().value);
    EXPECT_EQ(ReadProtectedString(ini, QStringLiteral("SMTP"), QStringLiteral("Password")), QString());

    const QString log = QString::fromUtf8(errorLog());
    EXPECT_EQ(log.count(QStringLiteral("ReadProtectedString")), 2) << log.toStdString(); // one per read
    EXPECT_TRUE(log.contains(QStringLiteral("[SMTP] Password")));
    const QString payload = GetParam().value.section(QLatin1Char(':'), 2);
    ASSERT_FALSE(payload.isEmpty());
    EXPECT_FALSE(log.contains(payload)) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("hunter2")));
}

INSTANTIATE_TEST_SUITE_P(
    Values, UndecryptableValues,
    ::testing::Values(
        // A well-formed value whose key this user does not have.
        UndecryptableCase {"UnknownKey",
                           QStringLiteral("brv1:00112233445566ff:")
                               + QString::fromLatin1(QByteArray(60, 'A').toBase64())},
        UndecryptableCase {"DamagedBase64", QStringLiteral("brv1:00112233445566ff:@@not base64@@")},
        UndecryptableCase {"TooShort", QStringLiteral("brv1:00112233445566ff:AAAA")},
        // A plain password that begins like a protected value is never written to the log.
        UndecryptableCase {"MarkerLikePlainPassword",
                           QStringLiteral("brv1:hunter2:") + QString::fromLatin1(QByteArray(60, 'B').toBase64())}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProtectedValueTest, AnAlteredValueIsRejected)
{
    WriteProtectedString(QStringLiteral("SMTP"), QStringLiteral("Password"), QStringLiteral("hunter2"), ini);
    QString value = stored();
    // Flip one bit of the ciphertext's last byte, keeping the base64 well-formed.
    QByteArray box = QByteArray::fromBase64(value.section(QLatin1Char(':'), 2).toLatin1());
    box[box.size() - 1] = char(box.at(box.size() - 1) ^ 1);
    value = value.section(QLatin1Char(':'), 0, 1) + QLatin1Char(':') + QString::fromLatin1(box.toBase64());
    WriteProfileString(QStringLiteral("SMTP"), QStringLiteral("Password"), value, ini);
    const ProtectedRead r = readProtected(ini, QStringLiteral("SMTP"), QStringLiteral("Password"));
    EXPECT_TRUE(r.undecryptable);
    EXPECT_EQ(r.password, QString());
    EXPECT_FALSE(errorLog().contains("hunter2"));
}

TEST_F(ProtectedValueTest, WithoutTheSecretServiceTheKeyLivesInAFileOnlyTheUserCanRead)
{
    qputenv("BRV_SECRET_STORE", "file");
    WriteProtectedString(QStringLiteral("SMTP"), QStringLiteral("Password"), QStringLiteral("filepw"), ini);
    const QString value = stored();
    ASSERT_TRUE(value.startsWith(QStringLiteral("brv1:")));

    const QString keyFile = SecretKeyStore::keyFilePath();
    EXPECT_EQ(keyFile, scratch.file(QStringLiteral("config/Brevanto/keys")));
    struct stat st
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(keyFile).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(keyFile).absolutePath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(readAll(keyFile).contains(keyIdOf(value).toLatin1()));
    // Nothing went to the secret store.
    EXPECT_EQ(SecretKeyStore::readSecretServiceEntry(QStringLiteral("current")).error, 1); // EntryNotFound

    // The file's key is kept: a second value uses it, no second key is made.
    SecretKeyStore::forgetCachedKeys();
    WriteProtectedString(QStringLiteral("SQL_INFO"), QStringLiteral("Pass"), QStringLiteral("other"), ini);
    EXPECT_EQ(keyIdOf(stored(QStringLiteral("SQL_INFO"), QStringLiteral("Pass"))), keyIdOf(value));
    EXPECT_EQ(readAll(keyFile).count('\n'), 2); // the comment line and one key

    // Once the secret service answers again, values made with the file's key still decrypt: the
    // key id leads to the key file after the secret store has no such key.
    qunsetenv("BRV_SECRET_STORE");
    SecretKeyStore::forgetCachedKeys();
    EXPECT_EQ(ReadProtectedString(ini, QStringLiteral("SMTP"), QStringLiteral("Password")), QStringLiteral("filepw"));
    // New values then go under a key in the secret store.
    WriteProtectedString(QStringLiteral("SMTP"), QStringLiteral("Password"), QStringLiteral("newpw"), ini);
    EXPECT_NE(keyIdOf(stored()), keyIdOf(value));
    EXPECT_EQ(ReadProtectedString(ini, QStringLiteral("SMTP"), QStringLiteral("Password")), QStringLiteral("newpw"));
}

TEST_F(ProtectedValueTest, AValueWhoseKeyIsInAnUnreachableSecretStoreReadsAsEmpty)
{
    // As for a scheduled run without a desktop session: the value was made with the secret
    // store's key, which this process cannot reach.
    WriteProtectedString(QStringLiteral("SMTP"), QStringLiteral("Password"), QStringLiteral("hunter2"), ini);
    qputenv("BRV_SECRET_STORE", "file");
    SecretKeyStore::forgetCachedKeys();
    const ProtectedRead r = readProtected(ini, QStringLiteral("SMTP"), QStringLiteral("Password"));
    EXPECT_TRUE(r.undecryptable);
    EXPECT_EQ(r.password, QString());
    EXPECT_TRUE(errorLog().contains("cannot be decrypted"));
    // Nothing was made in the key file by a read.
    EXPECT_FALSE(QFile::exists(SecretKeyStore::keyFilePath()));

    // A save that keeps the stored value (the user typed no new password) loses nothing.
    ProfileWriter w(ini);
    w.setString(QStringLiteral("SMTP"), QStringLiteral("Server"), QStringLiteral("mail"));
    w.setRaw(QStringLiteral("SMTP"), QStringLiteral("Password"), r.stored);
    ASSERT_TRUE(w.commit());
    qunsetenv("BRV_SECRET_STORE");
    SecretKeyStore::forgetCachedKeys();
    EXPECT_EQ(ReadProtectedString(ini, QStringLiteral("SMTP"), QStringLiteral("Password")), QStringLiteral("hunter2"));
}

TEST_F(ProtectedValueTest, ABatchStoresProtectedValuesWithItsOtherKeys)
{
    ProfileWriter w(ini);
    w.setString(QStringLiteral("SMTP"), QStringLiteral("Server"), QStringLiteral("mail.example.com"));
    w.setString(QStringLiteral("SMTP"), QStringLiteral("Username"), QStringLiteral("me"));
    w.setProtected(QStringLiteral("SMTP"), QStringLiteral("Password"), QStringLiteral("batchpw"));
    w.setProtected(QStringLiteral("SQL_INFO"), QStringLiteral("Pass"), QString());
    QString error;
    ASSERT_TRUE(w.commit(&error)) << error.toStdString();
    const QByteArray text = readAll(ini);
    EXPECT_TRUE(text.startsWith("[SMTP]\r\nServer=mail.example.com\r\nUsername=me\r\nPassword=brv1:"));
    EXPECT_TRUE(text.endsWith("[SQL_INFO]\r\nPass=\r\n"));
    EXPECT_EQ(ReadProtectedString(ini, QStringLiteral("SMTP"), QStringLiteral("Password")), QStringLiteral("batchpw"));
}

TEST_F(ProtectedValueTest, WhenNoKeyCanBeHadNothingIsStoredAndTheBatchSaysWhy)
{
    // No secret service and a key file that cannot be made: a file lies where its folder should be.
    qputenv("BRV_SECRET_STORE", "file");
    scratch.write(QStringLiteral("config"), "not a folder");
    scratch.write(ini, "[SMTP]\r\nPassword=\r\n");

    WriteProtectedString(QStringLiteral("SMTP"), QStringLiteral("Password"), QStringLiteral("nokeypw"), ini);
    EXPECT_EQ(readAll(ini), QByteArray("[SMTP]\r\nPassword=\r\n"));
    EXPECT_TRUE(errorLog().contains("WriteProtectedString"));
    EXPECT_FALSE(errorLog().contains("nokeypw"));

    ProfileWriter w(ini);
    w.setString(QStringLiteral("SMTP"), QStringLiteral("Server"), QStringLiteral("mail"));
    w.setProtected(QStringLiteral("SMTP"), QStringLiteral("Password"), QStringLiteral("nokeypw"));
    QString error;
    EXPECT_FALSE(w.commit(&error));
    EXPECT_TRUE(error.contains(QStringLiteral("[SMTP] Password"))) << error.toStdString();
    EXPECT_EQ(readAll(ini), QByteArray("[SMTP]\r\nPassword=\r\n"));
}

TEST_F(ProtectedValueTest, WorksFromWorkerThreadsAsFromTheMainThread)
{
    // The main thread never runs an event loop here, as in a command line before it starts one.
    auto roundTrip = [this](const QString& section) {
        const QString password = QStringLiteral("pw-") + section;
        WriteProtectedString(section, QStringLiteral("Pass"), password, ini);
        return ReadProtectedString(ini, section, QStringLiteral("Pass")) == password;
    };
    bool stdOk = false;
    bool qtOk = false;
    std::thread a([&] { stdOk = roundTrip(QStringLiteral("STD")); });
    QThread* b = QThread::create([&] { qtOk = roundTrip(QStringLiteral("QT")); });
    b->start();
    const bool mainOk = roundTrip(QStringLiteral("MAIN"));
    a.join();
    b->wait();
    delete b;
    EXPECT_TRUE(mainOk);
    EXPECT_TRUE(stdOk);
    EXPECT_TRUE(qtOk);
    // All three threads met one key.
    EXPECT_EQ(keyIdOf(stored(QStringLiteral("STD"), QStringLiteral("Pass"))),
              keyIdOf(stored(QStringLiteral("QT"), QStringLiteral("Pass"))));
    EXPECT_EQ(keyIdOf(stored(QStringLiteral("STD"), QStringLiteral("Pass"))),
              keyIdOf(stored(QStringLiteral("MAIN"), QStringLiteral("Pass"))));
}

TEST_F(ProtectedValueTest, NoFileTheProgramWritesHoldsAClearTextPassword)
{
    const QStringList passwords = {QStringLiteral("Zq8-clear-text-1"), QStringLiteral("Zq8-clear-text-2"),
                                   QStringLiteral("Zq8-clear-text-3"), QStringLiteral("Zq8-clear-text-4")};
    const QString project = app + QStringLiteral("Projects/mailing.brv");

    WriteProtectedString(QStringLiteral("SMTP"), QStringLiteral("Password"), passwords[0], ini);
    ProfileWriter w(project);
    w.setString(QStringLiteral("SQL_INFO"), QStringLiteral("User"), QStringLiteral("sa"));
    w.setProtected(QStringLiteral("SQL_INFO"), QStringLiteral("Pass"), passwords[1]);
    w.setProtected(QStringLiteral("ACCESS_INFO"), QStringLiteral("Pass"), passwords[2]);
    ASSERT_TRUE(w.commit());
    qputenv("BRV_SECRET_STORE", "file");
    WriteProtectedString(QStringLiteral("SMTP"), QStringLiteral("Password"), passwords[3], ini);
    // A failure description that names a connection string's password is masked.
    WriteErrorLog(QStringLiteral("basMain"), QStringLiteral("PopulateTables"), -2147467259,
                  QStringLiteral("Login failed: Provider=SQLOLEDB;PWD=") + passwords[1] + QStringLiteral(";UID=sa"));
    // An undecryptable value logs without its value.
    WriteProfileString(QStringLiteral("X"), QStringLiteral("Pass"),
                       QStringLiteral("brv1:00112233445566ff:") + QString::fromLatin1(QByteArray(60, 'A').toBase64()),
                       ini);
    ReadProtectedString(ini, QStringLiteral("X"), QStringLiteral("Pass"));

    ASSERT_TRUE(QFile::exists(project));
    ASSERT_TRUE(QFile::exists(SecretKeyStore::keyFilePath()));
    ASSERT_TRUE(QFile::exists(app + QStringLiteral("Logs/Error.log")));
    for (const QString& p : passwords) {
        EXPECT_EQ(filesHolding(scratch.path(), p), QStringList()) << p.toStdString();
    }
    // The session's keyring files too (they hold keys, never passwords).
    const QString home = QDir::homePath();
    for (const QString& p : passwords) {
        EXPECT_EQ(filesHolding(home, p), QStringList()) << p.toStdString();
    }
    // And everything reads back.
    qunsetenv("BRV_SECRET_STORE");
    EXPECT_EQ(ReadProtectedString(project, QStringLiteral("SQL_INFO"), QStringLiteral("Pass")), passwords[1]);
    EXPECT_EQ(ReadProtectedString(ini, QStringLiteral("SMTP"), QStringLiteral("Password")), passwords[3]);
}

} // namespace
