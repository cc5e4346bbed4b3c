#pragma once

#include <QString>

// "Blanks" throughout the program are the space character only: tabs and line breaks at the ends
// of a value are part of it.

// `text` without the spaces at both ends.
inline QString trimBlanks(const QString& text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text.at(first) == QLatin1Char(' ')) {
        ++first;
    }
    while (last > first && text.at(last - 1) == QLatin1Char(' ')) {
        --last;
    }
    return text.mid(first, last - first);
}

// True when nothing is left of `text` once the spaces at both ends are removed.
inline bool isBlank(const QString& text)
{
    for (const QChar c : text) {
        if (c != QLatin1Char(' ')) {
            return false;
        }
    }
    return true;
}
