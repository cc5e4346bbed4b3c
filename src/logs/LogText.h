#pragma once

#include <QDateTime>
#include <QString>

#include <initializer_list>

// The time stamp inside the logs: "12/15/2026 02:30:05 PM", the United States English form.
QString logStamp(const QDateTime& t);

// One entry of a column-aligned log. Each item starts at its column (counted from 1): blanks are
// written up to it, or, when the line already reaches past it, a line break first and then blanks
// up to that column of the new line. Nothing is cut.
class ColumnLine
{
public:
    void put(int column, const QString& text);
    // The entry's text, ending in CR LF.
    QString finish();

private:
    QString m_text;
    int m_next = 1; // column of the next character on the current line
};

struct ColumnTitle
{
    int column;
    QString title;
};

// The column titles of a column-aligned log, then a line of hyphens under each title, both
// ending in CR LF.
QString columnTitles(std::initializer_list<ColumnTitle> titles);

// Any line break (CR LF, CR or LF) turned into the CR LF of the log files.
QString withCrLf(const QString& text);
