#pragma once

#include <QString>

// Which kind of record source a mailing reads; the index of the window's optDatabaseType group.
enum class SourceType { SqlServer = 0, Access = 1, Excel = 2, TextCsv = 3, Xml = 4 };

// The record source of a mailing: its kind and the fields of each kind. The listings and the record
// source read these; a send run takes them once, when it starts.
struct SourceFields
{
    SourceType sourceType = SourceType::SqlServer;

    // SQL Server
    QString sqlServerName;
    QString sqlUser;
    QString sqlPassword;
    // A stored password this process could not decrypt (another user's file, a secret store out of
    // reach), kept exactly as stored so that a save writes it back unchanged while sqlPassword stays
    // empty. The window clears it as soon as the user edits the password box.
    QString sqlPasswordKept;
    QString sqlDatabase;
    QString sqlTable;
    // Access
    QString accessFile;
    QString accessPassword;
    QString accessPasswordKept; // as sqlPasswordKept
    QString accessTable;
    // Excel
    QString excelFile;
    QString excelSheet;
    int excelHasHeaders = 0;
    // Text/CSV
    QString textFile;
    int textHasHeaders = 0;
    // XML
    QString xmlFile;

    bool operator==(const SourceFields&) const = default;
};
