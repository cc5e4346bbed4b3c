#pragma once

#include "CsvReader.h"
#include "base/Result.h"

#include <QString>

#include <optional>

// What a text file's schema.ini says about it: the Jet text driver reads a file named schema.ini
// in the file's folder, in which a section named after the file (without regard to case) may set
// its delimiter, its character set and whether its first line names the columns. Without the
// file, or without a section for the text file, the comma and the program's own decoding stand.
struct TextFileSchema
{
    TextFormat format;
    std::optional<bool> hasHeaders; // ColNameHeader; overrides the project's header box
};

class SchemaIni
{
public:
    static constexpr qint64 MaxFileBytes = 1024 * 1024;

    // The schema of the text file `fileName` in `folder` (empty for the working folder).
    static Result<TextFileSchema> forFile(const QString& folder, const QString& fileName);
    // The schema of `fileName` as the text of a schema.ini gives it.
    static Result<TextFileSchema> parse(const QString& ini, const QString& fileName);
};
