/*
 * Works out the delimiter, code page and header setting that a schema.ini gives for one text file.
 * forFile() locates the schema.ini in the folder, reads it within a size limit and hands the
 * decoded text to parse(), which takes keys only from sections named after the text file. A folder
 * without a schema.ini gives a default TextFileSchema, while a recognised key with an unusable
 * value fails the whole read instead of falling back.
 */
#include "SchemaIni.h"

#include "CodePage.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace {

tl::unexpected<Failure> badKey(const QString& fileName, const QString& key, const QString& value, const QString& why)
{
    return fail(ErrorNumber::CannotOpen,
                QStringLiteral("The schema.ini beside \"%1\" sets %2=%3, which cannot be read: %4")
                    .arg(fileName, key, value, why));
}

} // namespace

Result<TextFileSchema> SchemaIni::parse(const QString& ini, const QString& fileName)
{
    // Fields keep their defaults until a key sets them; when a key comes twice with good values,
    // the last one stands.
    TextFileSchema schema;
    bool inSection = false;
    const QStringList lines = ini.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';'))) {
            continue;
        }
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            // Decided anew at each header: "[ People.CSV ]" turns reading on for people.csv, and
            // the next header with another name turns it off.
            inSection = line.mid(1, line.size() - 2).trimmed().compare(fileName, Qt::CaseInsensitive) == 0;
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // Values in other files' sections are passed over here, before badKey() could fail the
        // read because of them.
        if (!inSection || equals < 0) {
            continue;
        }
        // The split is at the first equals sign, so Format=Delimited(=) still gives the value
        // "Delimited(=)" and makes the equals sign the delimiter.
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        if (key.compare(QLatin1String("Format"), Qt::CaseInsensitive) == 0) {
            if (value.compare(QLatin1String("TabDelimited"), Qt::CaseInsensitive) == 0) {
                schema.format.delimiter = '\t';
            } else if (value.compare(QLatin1String("CSVDelimited"), Qt::CaseInsensitive) == 0) {
                schema.format.delimiter = ',';
            } else if (value.startsWith(QLatin1String("Delimited("), Qt::CaseInsensitive)
                       && value.endsWith(QLatin1Char(')')) && value.size() == 12 && value.at(10).unicode() < 128
                       && value.at(10) != QLatin1Char('"') && value.at(10) != QLatin1Char('\r')
                       && value.at(10) != QLatin1Char('\n')) {
                // In "Delimited(;)" the prefix takes positions 0 to 9, the delimiter stands at 10
                // and the bracket at 11, hence the size of 12. The limit of 128 lets the character
                // fit one char unchanged.
                schema.format.delimiter = static_cast<char>(value.at(10).unicode());
            } else {
                return badKey(fileName, key, value,
                              QStringLiteral("the program reads TabDelimited, CSVDelimited and Delimited(x) with one "
                                             "character x other than a quote."));
            }
        } else if (key.compare(QLatin1String("CharacterSet"), Qt::CaseInsensitive) == 0) {
            bool number = false;
            // A word such as ANSI, or a value such as "1252x", leaves number false, so the numeric
            // branch takes only values that are whole numbers throughout.
            const int codePage = value.toInt(&number);
            if (value.compare(QLatin1String("ANSI"), Qt::CaseInsensitive) == 0) {
                schema.format.codePage = 1252; // the ANSI code page of Western Windows
            } else if (value.compare(QLatin1String("OEM"), Qt::CaseInsensitive) == 0) {
                schema.format.codePage = 850; // the OEM code page of Western European Windows
            } else if (number && codePage > 0 && codePage != 1200 && codePage != 1201 && isKnownCodePage(codePage)) {
                schema.format.codePage = codePage;
            } else {
                return badKey(fileName, key, value,
                              QStringLiteral("use ANSI, OEM, 65001 (UTF-8) or the number of a Windows code page."));
            }
        } else if (key.compare(QLatin1String("ColNameHeader"), Qt::CaseInsensitive) == 0) {
            if (value.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0) {
                // Only an explicit True or False fills hasHeaders; without the key it stays empty,
                // which callers can tell from False.
                schema.hasHeaders = true;
            } else if (value.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0) {
                schema.hasHeaders = false;
            } else {
                return badKey(fileName, key, value, QStringLiteral("use True or False."));
            }
        }
        // Other keys (MaxScanRows, DateTimeFormat, the column types Col1=…) change nothing here:
        // every value is read as the text in the file.
    }
    return schema;
}

Result<TextFileSchema> SchemaIni::forFile(const QString& folder, const QString& fileName)
{
    // Windows finds schema.ini whatever the case of its name; so does this.
    const QDir dir(folder.isEmpty() ? QDir::currentPath() : folder);
    const QStringList found
        = dir.entryList({QStringLiteral("schema.ini")}, QDir::Files | QDir::Readable, QDir::Name | QDir::IgnoreCase);
    QString path;
    // A case-sensitive file system may hold several spellings of the name; the first in sort order
    // is taken.
    for (const QString& name : found) {
        if (name.compare(QLatin1String("schema.ini"), Qt::CaseInsensitive) == 0) {
            path = dir.filePath(name);
            break;
        }
    }
    if (path.isEmpty()) {
        return TextFileSchema();
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return fail(
            ErrorNumber::CannotOpen,
            QStringLiteral("The schema.ini beside \"%1\" cannot be read: %2").arg(fileName, file.errorString()));
    }
    // Asking for one byte more than the limit tells a file of exactly 1048576 bytes, which is
    // accepted, from a larger one, without loading the rest.
    QByteArray bytes = file.read(MaxFileBytes + 1);
    if (bytes.size() > MaxFileBytes) {
        return fail(
            ErrorNumber::CannotOpen,
            QStringLiteral("The schema.ini beside \"%1\" is larger than 1 MB: it is not a schema.ini.").arg(fileName));
    }
    // The UTF-8 byte order mark goes before decoding, so that the first line can begin with the
    // bracket parse() looks for.
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        bytes.remove(0, 3);
    }
    return parse(decodeFileText(bytes), fileName);
}
