#include "ProfileFile.h"

#include "IniDocument.h"
#include "ProtectedValue.h"
#include "logs/ErrorLog.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSaveFile>

#include <limits>

namespace {

// One read or read-modify-write of a profile file at a time in this process, so two threads
// saving keys of the same file cannot lose each other's changes.
QMutex s_fileMutex;

const QString ObjectName = QStringLiteral("ProfileFile");

// The file's lines; an empty document for a missing file. False when the file exists but cannot be
// read: rewriting it from nothing would destroy it.
bool loadDocument(const QString& path, IniDocument* doc, QString* error)
{
    QFile f(path);
    if (!f.exists()) {
        *doc = IniDocument();
        return true;
    }
    if (!f.open(QIODevice::ReadOnly)) {
        if (error) {
            *error = QStringLiteral("%1 cannot be read: %2").arg(path, f.errorString());
        }
        return false;
    }
    *doc = IniDocument::fromBytes(f.readAll());
    return true;
}

bool isReadOnly(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        return false;
    }
    // A file without any write permission is read-only even for a user (root) whom the system
    // would let write it, as the read-only attribute is on Windows.
    const QFileDevice::Permissions write = QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;
    return !info.isWritable() || !(info.permissions() & write);
}

// Replaces the whole file at once: a crash or a full disk leaves either the old file or the new.
bool saveDocument(const QString& path, const IniDocument& doc, QString* error)
{
    if (isReadOnly(path)) {
        if (error) {
            *error = QStringLiteral("%1 is read-only").arg(path);
        }
        return false;
    }
    QSaveFile f(path);
    const QByteArray bytes = doc.toBytes();
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit()) {
        if (error) {
            *error = QStringLiteral("%1 cannot be written: %2").arg(path, f.errorString());
        }
        return false;
    }
    return true;
}

std::optional<QString> rawValue(const QString& filePath, const QString& section, const QString& key)
{
    QMutexLocker lock(&s_fileMutex);
    IniDocument doc;
    if (!loadDocument(filePath, &doc, nullptr)) {
        return std::nullopt;
    }
    return doc.rawValue(section, key);
}

QString where(const QString& section, const QString& key, const QString& filePath)
{
    return QStringLiteral("[%1] %2 of %3").arg(section, key, filePath);
}

// The leading whole number of a value: an optional minus sign and decimal digits.
int leadingInt(const QString& value)
{
    qsizetype i = 0;
    const bool negative = value.startsWith(QLatin1Char('-'));
    if (negative) {
        ++i;
    }
    qint64 n = 0;
    for (; i < value.size() && value.at(i).isDigit() && value.at(i).unicode() < 128; ++i) {
        n = n * 10 + (value.at(i).unicode() - '0');
        if (n > qint64(std::numeric_limits<int>::max()) + 1) {
            n = qint64(std::numeric_limits<int>::max()) + 1; // saturate; keep reading the digits
        }
    }
    n = negative ? -n : n;
    return int(qBound(qint64(std::numeric_limits<int>::min()), n, qint64(std::numeric_limits<int>::max())));
}

} // namespace

QString ReadProfileString(const QString& filePath, const QString& section, const QString& key)
{
    const std::optional<QString> raw = rawValue(filePath, section, key);
    return raw ? cookProfileValue(*raw) : QString();
}

int ReadProfileInt(const QString& filePath, const QString& section, const QString& key)
{
    return leadingInt(ReadProfileString(filePath, section, key));
}

int WriteProfileString(const QString& section, const QString& key, const QString& value, const QString& filePath)
{
    ProfileWriter writer(filePath);
    writer.setString(section, key, value);
    writer.commit();
    return 0;
}

ProtectedRead readProtected(const QString& filePath, const QString& section, const QString& key)
{
    ProtectedRead result;
    const std::optional<QString> raw = rawValue(filePath, section, key);
    if (!raw) {
        return result;
    }
    result.stored = *raw;
    // A protected value is never cut: its text is longer than the 254 characters of a plain one.
    const QString value = unquoteProfileValue(*raw);
    if (!ProtectedValue::isProtected(value)) {
        result.password = cookProfileValue(*raw);
        return result;
    }
    QString why;
    if (std::optional<QString> password = ProtectedValue::unprotect(value, &why)) {
        result.password = *password;
    } else {
        result.undecryptable = true;
        WriteErrorLog(
            ObjectName, QStringLiteral("ReadProtectedString"), ProtectedValue::BadData,
            QStringLiteral("The password in %1 cannot be decrypted: %2.").arg(where(section, key, filePath), why));
    }
    return result;
}

QString ReadProtectedString(const QString& filePath, const QString& section, const QString& key)
{
    return readProtected(filePath, section, key).password;
}

void WriteProtectedString(const QString& section, const QString& key, const QString& password, const QString& filePath)
{
    if (password.isEmpty()) {
        WriteProfileString(section, key, QString(), filePath);
        return;
    }
    QString why;
    const std::optional<QString> stored = ProtectedValue::protect(password, &why);
    if (!stored) {
        // A password that cannot be protected is not stored at all, never in clear text.
        WriteErrorLog(ObjectName, QStringLiteral("WriteProtectedString"), ProtectedValue::BadData,
                      QStringLiteral("The password for %1 was not saved: %2.").arg(where(section, key, filePath), why));
        return;
    }
    WriteProfileString(section, key, *stored, filePath);
}

ProfileWriter::ProfileWriter(QString filePath)
    : m_filePath(std::move(filePath))
{
}

void ProfileWriter::setString(const QString& section, const QString& key, const QString& value)
{
    m_entries.append({section, key, value});
}

void ProfileWriter::setInt(const QString& section, const QString& key, int value)
{
    m_entries.append({section, key, QString::number(value)});
}

void ProfileWriter::setProtected(const QString& section, const QString& key, const QString& password)
{
    if (password.isEmpty()) {
        m_entries.append({section, key, QString()});
        return;
    }
    QString why;
    if (std::optional<QString> stored = ProtectedValue::protect(password, &why)) {
        m_entries.append({section, key, *stored});
    } else if (m_error.isEmpty()) {
        m_error = QStringLiteral("the password for [%1] %2 cannot be protected: %3").arg(section, key, why);
    }
}

void ProfileWriter::setRaw(const QString& section, const QString& key, const QString& stored)
{
    m_entries.append({section, key, stored});
}

bool ProfileWriter::commit(QString* error)
{
    auto failed = [error](const QString& why) {
        if (error) {
            *error = why;
        }
        return false;
    };
    // Nothing is written when a password could not be protected: the caller decides what to do.
    if (!m_error.isEmpty()) {
        return failed(m_error);
    }
    QMutexLocker lock(&s_fileMutex);
    IniDocument doc;
    QString why;
    if (!loadDocument(m_filePath, &doc, &why)) {
        return failed(why);
    }
    for (const Entry& e : std::as_const(m_entries)) {
        doc.setValue(e.section, e.key, e.value);
    }
    if (!saveDocument(m_filePath, doc, &why)) {
        return failed(why);
    }
    return true;
}
