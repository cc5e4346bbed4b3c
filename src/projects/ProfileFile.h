#pragma once

#include <QString>
#include <QStringList>

// INI-format files read and written one key at a time, as the project and settings files are.
// Section and key names match without regard to case; values come back at most 254 characters
// long, trimmed of blanks and of one pair of enclosing quotes. None of these functions reports a
// failure: a read that cannot open the file gives the default and never creates it, a write that
// cannot replace the file (missing folder, read-only file) stores nothing. Every write replaces
// the file atomically, as UTF-8 with CR LF line ends; a line break inside a value is written as a
// blank. Files that are not valid UTF-8 are read as Windows-1252. Safe to call from any thread.
QString ReadProfileString(const QString& filePath, const QString& section, const QString& key);
int ReadProfileInt(const QString& filePath, const QString& section, const QString& key);
int WriteProfileString(const QString& section, const QString& key, const QString& value, const QString& filePath);

// Passwords are stored encrypted under a per-user key kept in the secret store (see
// SecretKeyStore.h). A plain (unmarked) value reads as the password itself; an empty password is
// stored as an empty value. A protected value that cannot be decrypted reads as empty and writes
// one error-log entry that names the key, never the value. A password that cannot be protected
// (no key can be had) is not stored at all, and one error-log entry says so.
QString ReadProtectedString(const QString& filePath, const QString& section, const QString& key);
void WriteProtectedString(const QString& section, const QString& key, const QString& password, const QString& filePath);

// The whole outcome of reading a protected value, for callers that must not lose a stored
// password they cannot decrypt (another user's file, a secret store this process cannot reach).
struct ProtectedRead
{
    QString password; // the clear text; empty when absent or undecryptable
    QString stored; // the value exactly as stored in the file
    bool undecryptable = false;
};
ProtectedRead readProtected(const QString& filePath, const QString& section, const QString& key);

// Many keys written with one atomic replacement of the file, keeping every other line as it was.
// Unlike WriteProfileString, a failure is reported to the caller.
class ProfileWriter
{
public:
    explicit ProfileWriter(QString filePath);

    void setString(const QString& section, const QString& key, const QString& value);
    void setInt(const QString& section, const QString& key, int value);
    // Stores the protected form of `password` (an empty password as an empty value).
    void setProtected(const QString& section, const QString& key, const QString& password);
    // Writes `stored` unchanged (a protected value that could not be decrypted is kept as it was).
    void setRaw(const QString& section, const QString& key, const QString& stored);

    // Replaces the file; false with a readable reason when it cannot be written.
    bool commit(QString* error = nullptr);

private:
    struct Entry
    {
        QString section, key, value;
    };
    QString m_filePath;
    QList<Entry> m_entries;
    QString m_error;
};
