#include "ErrorLog.h"

#include "LogText.h"
#include "base/AppFolder.h"
#include "base/Clock.h"
#include "base/Result.h"

#include <QFile>
#include <QMutex>
#include <QRegularExpression>

namespace {

QMutex s_mutex; // one entry at a time, whichever thread writes it
QString s_folder;

QString headerOf(const QString& stamp)
{
    return QStringLiteral("Error Log - ") + stamp + QLatin1String("\r\n\r\n")
        + columnTitles({{1, QStringLiteral("Date/Time")},
                        {30, QStringLiteral("Object")},
                        {50, QStringLiteral("Procedure")},
                        {80, QStringLiteral("Error No")},
                        {95, QStringLiteral("Error Description")}});
}

// Where a connection-string value that starts at `from` ends: a {braced} or quoted value runs to
// its closing mark (doubled marks stand for one), any other to the next ";" or line end.
qsizetype valueEnd(const QString& text, qsizetype from)
{
    if (from < text.size()) {
        const QChar open = text.at(from);
        const QChar close = open == QLatin1Char('{') ? QLatin1Char('}') : open;
        if (open == QLatin1Char('{') || open == QLatin1Char('"') || open == QLatin1Char('\'')) {
            qsizetype i = from + 1;
            while (i < text.size()) {
                if (text.at(i) == close) {
                    if (i + 1 < text.size() && text.at(i + 1) == close) {
                        i += 2;
                        continue;
                    }
                    return i + 1;
                }
                ++i;
            }
            return text.size();
        }
    }
    qsizetype i = from;
    while (i < text.size() && text.at(i) != QLatin1Char(';') && text.at(i) != QLatin1Char('\r')
           && text.at(i) != QLatin1Char('\n')) {
        ++i;
    }
    return i;
}

} // namespace

// Callers never pass a password; should a connection string slip into a description all the same,
// its password values ("Password=", "PWD=", "Jet OLEDB:Database Password=") are blanked out.
QString maskPasswords(const QString& text)
{
    static const QRegularExpression key(QStringLiteral(R"((?<![A-Za-z0-9_])(?:password|pwd)[ \t]*=[ \t]*)"),
                                        QRegularExpression::CaseInsensitiveOption);
    QString out;
    qsizetype pos = 0;
    QRegularExpressionMatchIterator it = key.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        if (m.capturedStart() < pos) {
            continue; // inside a value already masked
        }
        const qsizetype start = m.capturedEnd();
        const qsizetype end = valueEnd(text, start);
        out += QStringView(text).mid(pos, start - pos);
        if (end > start) {
            out += QLatin1String("********");
        }
        pos = end;
    }
    out += QStringView(text).mid(pos);
    return out;
}

void setErrorLogFolder(const QString& folder)
{
    QMutexLocker lock(&s_mutex);
    s_folder = folder;
}

QString errorLogPath()
{
    QString folder;
    {
        QMutexLocker lock(&s_mutex);
        folder = s_folder;
    }
    if (folder.isEmpty()) {
        folder = AppFolder() + QStringLiteral("Logs");
    }
    return folder + QStringLiteral("/Error.log");
}

void WriteErrorLog(const QString& objectName, const QString& procedureName, qint32 errorNumber,
                   const QString& description)
{
    const QString path = errorLogPath();
    QMutexLocker lock(&s_mutex);
    // One reading of the clock serves the header, when one is written, and the entry; taken under
    // the lock, so entries from several threads stay in the order of their stamps.
    const QString stamp = logStamp(Clock::instance().now());
    QFile f(path);
    const bool created = !f.exists();
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append)) {
        return; // no Logs folder, or a file that cannot be written: the failure goes unrecorded
    }
    QString text = created ? headerOf(stamp) : QString();
    ColumnLine entry;
    entry.put(1, stamp);
    entry.put(30, objectName);
    entry.put(50, procedureName);
    entry.put(80, QString::number(errorNumber));
    // Line breaks inside the description continue the entry on further lines.
    entry.put(95, withCrLf(maskPasswords(description)));
    text += entry.finish();
    f.write(text.toUtf8());
    f.close();
}

void WriteErrorLog(const QString& procedureName, const Failure& failure)
{
    WriteErrorLog(QStringLiteral("basMain"), procedureName, failure.number, failure.description);
}
