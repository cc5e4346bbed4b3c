#include "ActivityLog.h"

#include "LogText.h"
#include "base/AppFolder.h"
#include "base/Clock.h"

#include <QFileInfo>
#include <QStringList>

namespace {

enum class Format { None, Text, Csv, Html };

// The format names are compared exactly; any other text, the empty one included, writes nothing.
Format formatOf(const QString& logFormat)
{
    if (logFormat == QLatin1String("Text Format")) {
        return Format::Text;
    }
    if (logFormat == QLatin1String("Comma Delimited")) {
        return Format::Csv;
    }
    if (logFormat == QLatin1String("HTML Format")) {
        return Format::Html;
    }
    return Format::None;
}

QString extensionOf(Format f)
{
    switch (f) {
    case Format::Text:
        return QStringLiteral(".txt");
    case Format::Csv:
        return QStringLiteral(".csv");
    case Format::Html:
        return QStringLiteral(".html");
    case Format::None:
        break;
    }
    return QString();
}

QString lines(const QStringList& l)
{
    return l.join(QLatin1String("\r\n")) + QLatin1String("\r\n");
}

QString header(Format f, const QString& stamp)
{
    switch (f) {
    case Format::Text: {
        return lines({QStringLiteral("Activity Log - ") + stamp, QString()})
            + columnTitles({{1, QStringLiteral("Record")},
                            {10, QStringLiteral("Email Address")},
                            {50, QStringLiteral("Status")},
                            {65, QStringLiteral("Detail")}});
    }
    case Format::Csv:
        return lines({QStringLiteral("Record,Email Address,Status,Detail")});
    case Format::Html:
        return lines({
            QStringLiteral("<html>"),
            QStringLiteral("<head>"),
            QStringLiteral("<title>Activity Log - ") + stamp + QStringLiteral("</title>"),
            QStringLiteral("</head>"),
            QStringLiteral("<body>"),
            QStringLiteral("<H3>Activity Log - ") + stamp + QStringLiteral("</H3>"),
            QStringLiteral("<br><br>"),
            QStringLiteral("<center>"),
            QStringLiteral("<table border=1 cellPadding=2 cellSpacing=2 width='90%'>"),
            QStringLiteral("<tr>"),
            QStringLiteral("<td nowrap='nowrap'><b><u>Record</u></b></td>"),
            QStringLiteral("<td nowrap='nowrap'><b><u>Email Address</u></b></td>"),
            QStringLiteral("<td nowrap='nowrap'><b><u>Status</u></b></td>"),
            QStringLiteral("<td nowrap='nowrap'><b><u>Detail</u></b></td>"),
            QStringLiteral("</tr>"),
        });
    case Format::None:
        break;
    }
    return QString();
}

// Every cell is one line in every format: a line break (CR LF, CR or LF) and any other control
// character is written as a blank, so a value from the list cannot split a row or forge one.
QString oneLine(const QString& value)
{
    QString out = value;
    out.replace(QLatin1String("\r\n"), QLatin1String(" "));
    for (QChar& c : out) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line
            || category == QChar::Separator_Paragraph) {
            c = QLatin1Char(' ');
        }
    }
    return out;
}

// A value holding the separator, a quote or a line break is quoted, its quotes doubled, so it
// stays one field; every other value is written as it is.
QString csvField(const QString& value)
{
    static const QString special = QStringLiteral(",\"\r\n");
    for (QChar c : value) {
        if (special.contains(c)) {
            QString quoted = value;
            quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
            return QLatin1Char('"') + quoted + QLatin1Char('"');
        }
    }
    return value;
}

QString htmlCell(const QString& value)
{
    QString v = value;
    v.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    v.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    v.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    return QStringLiteral("<td nowrap='nowrap'>") + v + QStringLiteral("</td>");
}

QString row(Format f, qint32 recordNumber, const QString& rawAddress, const QString& rawStatus, const QString& detail)
{
    const QString number = QString::number(recordNumber);
    const QString address = oneLine(rawAddress);
    const QString status = oneLine(rawStatus);
    const QString text = oneLine(detail);
    switch (f) {
    case Format::Text: {
        ColumnLine line;
        line.put(1, number);
        line.put(10, address);
        line.put(50, status);
        line.put(65, text);
        return line.finish();
    }
    case Format::Csv:
        return lines({QStringList {csvField(number), csvField(address), csvField(status), csvField(text)}.join(
            QLatin1Char(','))});
    case Format::Html:
        return lines({
            QStringLiteral("<tr>"),
            htmlCell(number),
            htmlCell(address),
            htmlCell(status),
            text.isEmpty() ? QStringLiteral("<td nowrap='nowrap'>&nbsp;</td>") : htmlCell(text),
            QStringLiteral("</tr>"),
        });
    case Format::None:
        break;
    }
    return QString();
}

} // namespace

ActivityLog& ActivityLog::instance()
{
    static ActivityLog log;
    return log;
}

void ActivityLog::setLogsFolder(const QString& folder)
{
    QMutexLocker lock(&m_mutex);
    m_logsFolder = folder;
}

QString ActivityLog::logsFolder() const
{
    QMutexLocker lock(&m_mutex);
    return m_logsFolder.isEmpty() ? AppFolder() + QStringLiteral("Logs") : m_logsFolder;
}

void ActivityLog::OpenActivityLog(const QString& logFormat)
{
    // The file's name and the header's stamp come from one reading of the clock.
    OpenActivityLog(logFormat, Clock::instance().now());
}

void ActivityLog::OpenActivityLog(const QString& logFormat, const QDateTime& now)
{
    QMutexLocker lock(&m_mutex);
    const Format f = formatOf(logFormat);
    if (f == Format::None) {
        return;
    }
    if (!m_file.isOpen() && !openOwnFile(now, extensionOf(f))) {
        return;
    }
    // A log still open from an earlier run (closed without CloseActivityLog) takes the new header.
    write(header(f, logStamp(now)));
}

void ActivityLog::WriteActivityRow(qint32 recordNumber, const QString& address, const QString& status,
                                   const QString& detail, const QString& logFormat)
{
    QMutexLocker lock(&m_mutex);
    const Format f = formatOf(logFormat);
    if (!m_file.isOpen() || f == Format::None) {
        return;
    }
    write(row(f, recordNumber, address, status, detail));
}

void ActivityLog::CloseActivityLog(const QString& logFormat)
{
    QMutexLocker lock(&m_mutex);
    if (!m_file.isOpen()) {
        return;
    }
    if (formatOf(logFormat) == Format::Html) {
        write(lines({QStringLiteral("</table>"), QStringLiteral("</center>"), QStringLiteral("</body>"),
                     QStringLiteral("</html>")}));
    }
    m_file.close();
}

bool ActivityLog::openOwnFile(const QDateTime& now, const QString& extension)
{
    const QString folder = m_logsFolder.isEmpty() ? AppFolder() + QStringLiteral("Logs") : m_logsFolder;
    const QString base = folder + QStringLiteral("/Activity") + now.toString(QStringLiteral("MMddyy-HHmmss"));
    // A run takes a file of its own, created exclusively: another run started in the same second
    // (another process on the same program folder) takes the name with "-2", then "-3", and so
    // on. Runs of this process one after another within the same second share one file: the
    // later one continues the file of the earlier one.
    for (int n = 1; n <= 9999; ++n) {
        const QString path = n == 1 ? base + extension : base + QLatin1Char('-') + QString::number(n) + extension;
        m_file.setFileName(path);
        if (path == m_lastOwnPath) {
            return m_file.open(QIODevice::WriteOnly | QIODevice::Append);
        }
        if (m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            m_lastOwnPath = path;
            return true;
        }
        if (!QFileInfo::exists(path)) {
            return false; // the folder cannot be written to
        }
    }
    return false;
}

bool ActivityLog::isOpen() const
{
    QMutexLocker lock(&m_mutex);
    return m_file.isOpen();
}

QString ActivityLog::currentFilePath() const
{
    QMutexLocker lock(&m_mutex);
    return m_file.isOpen() ? m_file.fileName() : QString();
}

void ActivityLog::write(const QString& text)
{
    // Every row reaches the file as it is written: a run that crashes keeps the rows before it.
    m_file.write(text.toUtf8());
    m_file.flush();
}
