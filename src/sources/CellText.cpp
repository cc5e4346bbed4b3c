#include "CellText.h"

#include <QDate>

#include <cmath>

QString excelNumberText(double d)
{
    if (std::isfinite(d) && std::fabs(d) < 1e15 && d == std::trunc(d)) {
        return QString::number(static_cast<qint64>(d));
    }
    // Fifteen significant digits, as Excel keeps them: 1.69 stays 1.69, not 1.6900000000000002.
    return QString::number(d, 'g', 15);
}

QString oleDateText(double stamp)
{
    if (!std::isfinite(stamp) || std::fabs(stamp) > 3e6) {
        return excelNumberText(stamp); // beyond the years 1-9999 no date exists
    }
    // Days since 1899-12-30; the fraction is the time of day (its size also for negative days).
    const double days = std::trunc(stamp);
    const qint64 seconds = std::llround(std::fabs(stamp - days) * 86400.0);
    const QDate date = QDate(1899, 12, 30).addDays(static_cast<qint64>(days) + seconds / 86400);
    const qint64 s = seconds % 86400;
    const QString time = QStringLiteral("%1:%2:%3")
                             .arg(s / 3600, 2, 10, QLatin1Char('0'))
                             .arg((s / 60) % 60, 2, 10, QLatin1Char('0'))
                             .arg(s % 60, 2, 10, QLatin1Char('0'));
    if (s == 0) {
        return date.toString(Qt::ISODate);
    }
    if (days == 0) {
        return time;
    }
    return date.toString(Qt::ISODate) + QLatin1Char(' ') + time;
}

bool isDateFormat(int builtInId, const QString& code)
{
    // 14-22 and 45-47 everywhere; 27-36 and 50-58 are the date formats of the East Asian versions.
    if ((builtInId >= 14 && builtInId <= 22) || (builtInId >= 45 && builtInId <= 47)
        || (builtInId >= 27 && builtInId <= 36) || (builtInId >= 50 && builtInId <= 58)) {
        return true;
    }
    for (qsizetype i = 0; i < code.size(); ++i) {
        const QChar c = code.at(i);
        switch (c.unicode()) {
        case '"': { // quoted text
            const qsizetype end = code.indexOf(QLatin1Char('"'), i + 1);
            if (end < 0) {
                return false;
            }
            i = end;
            break;
        }
        case '\\': // an escaped character, a space of a character's width, a fill character
        case '_':
        case '*':
            ++i;
            break;
        case '[': {
            const qsizetype end = code.indexOf(QLatin1Char(']'), i + 1);
            if (end < 0) {
                return false;
            }
            const QString inside = code.mid(i + 1, end - i - 1).toLower();
            if (!inside.isEmpty()
                && std::all_of(inside.begin(), inside.end(), [&](QChar k) { return k == inside.at(0); })
                && (inside.at(0) == QLatin1Char('h') || inside.at(0) == QLatin1Char('m')
                    || inside.at(0) == QLatin1Char('s'))) {
                return true; // elapsed hours, minutes or seconds
            }
            i = end;
            break;
        }
        default:
            switch (c.toLower().unicode()) {
            case 'd':
            case 'm':
            case 'y':
            case 'h':
            case 's':
                return true;
            default:
                break;
            }
        }
    }
    return false;
}
