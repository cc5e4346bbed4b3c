#pragma once

#include <QString>

// How spreadsheet and database cells become the text a merge uses, the same for every reader.

// A number as Excel keeps it: no trailing ".0", fifteen significant digits at most.
QString excelNumberText(double d);

// A date as the provider hands it over (an OLE Automation date: days since 1899-12-30, the
// fraction the time of day) in ISO form: "2005-02-23", "2005-02-23 06:34:00", or "06:34:00" for
// a time alone.
QString oleDateText(double stamp);

// The days an Excel date serial of a workbook counting from 1904 lies after the OLE date with the
// same number. Serials of the 1900 system are OLE dates as they stand, as the provider reads them:
// 0 is 1899-12-30 and 60 is 1900-02-28.
inline constexpr double Excel1904Offset = 1462;

// Whether a number format shows its number as a date or time: the built-in date formats, and any
// format whose code holds a day, month, year, hour or second outside quoted text, escaped
// characters and brackets (colours, locales; the elapsed-time brackets [h], [m], [s] count).
bool isDateFormat(int builtInId, const QString& code);
