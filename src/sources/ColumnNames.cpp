/*
 * Makes the column names for sources with and without a header row, numbering from 1 in both
 * cases.
 */
#include "ColumnNames.h"

#include <QSet>

QStringList distinctColumnNames(const QStringList& header)
{
    QStringList names;
    names.reserve(header.size());
    for (qsizetype i = 0; i < header.size(); ++i) {
        names << (header.at(i).isEmpty() ? QStringLiteral("F%1").arg(i + 1) : header.at(i));
    }
    // Every name of the header is taken from the start, so a later "RED1" keeps its own name.
    QSet<QString> taken(names.begin(), names.end());
    // `given` holds the names already assigned to columns further left, `taken` also those still
    // to come. The first holder keeps its name; for a blank cell followed by "F1", the blank
    // becomes F1 and the second column F11.
    QSet<QString> given;
    for (QString& name : names) {
        if (!given.contains(name)) {
            given.insert(name);
            continue;
        }
        for (qint64 n = 1;; ++n) {
            const QString candidate = name + QString::number(n);
            if (!taken.contains(candidate)) {
                name = candidate;
                break;
            }
        }
        taken.insert(name);
        given.insert(name);
    }
    return names;
}

QStringList numberedColumnNames(int count)
{
    QStringList names;
    names.reserve(count);
    for (int i = 0; i < count; ++i) {
        names << QStringLiteral("F%1").arg(i + 1);
    }
    return names;
}
