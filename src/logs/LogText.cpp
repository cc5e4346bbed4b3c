/*
 * Builds log text in memory and writes no file itself: time stamps, uniform line breaks and
 * entries aligned in columns. ColumnLine gathers items through put() in the order given, and
 * finish() hands the text over and resets the object for the next entry, which columnTitles() uses
 * for its two lines.
 */
#include "LogText.h"

#include <QLocale>

QString logStamp(const QDateTime& t)
{
    static const QLocale us(QLocale::English, QLocale::UnitedStates);
    return us.toString(t, QStringLiteral("MM/dd/yyyy hh:mm:ss AP"));
}

void ColumnLine::put(int column, const QString& text)
{
    if (m_next > column) {
        m_text += QLatin1String("\r\n");
        m_next = 1;
    }
    m_text += QString(column - m_next, QLatin1Char(' '));
    m_text += text;
    // Only the part after the text's last line break counts towards the current line.
    const qsizetype lastBreak = text.lastIndexOf(QLatin1Char('\n'));
    const QStringView tail = lastBreak < 0 ? QStringView(text) : QStringView(text).mid(lastBreak + 1);
    // Counts code points, not UTF-16 units, so a surrogate pair takes one column.
    const int width = int(tail.toUcs4().size());
    m_next = lastBreak < 0 ? column + width : 1 + width;
}

QString ColumnLine::finish()
{
    QString out = m_text + QLatin1String("\r\n");
    m_text.clear();
    m_next = 1;
    return out;
}

QString withCrLf(const QString& text)
{
    if (!text.contains(QLatin1Char('\r')) && !text.contains(QLatin1Char('\n'))) {
        return text;
    }
    QString out = text;
    // The pairs go first: otherwise "\r\n" would turn into two line feeds and so into two breaks.
    out.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    out.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    out.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return out;
}

QString columnTitles(std::initializer_list<ColumnTitle> titles)
{
    ColumnLine names;
    ColumnLine rules;
    for (const ColumnTitle& t : titles) {
        names.put(t.column, t.title);
        rules.put(t.column, QString(t.title.size(), QLatin1Char('-')));
    }
    return names.finish() + rules.finish();
}
