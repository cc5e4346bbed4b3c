#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Text stored in a Windows code page (Access 97 databases, Excel 5/95 workbooks, ANSI text files),
// decoded through iconv. Numbers are the Windows code page numbers the files store: 1252, 936,
// 10029 (Mac Central Europe), 1200 (UTF-16), 65001 (UTF-8) and so on.

// The iconv name of a code page, empty for a number iconv does not know.
QByteArray codePageCharset(int codePage);

// Whether the text of `codePage` can be decoded here.
bool isKnownCodePage(int codePage);

// Decodes `bytes`; a code page that is not known reads as Windows-1252, and a byte the code page
// does not map reads as U+FFFD.
QString decodeCodePage(QByteArrayView bytes, int codePage);
