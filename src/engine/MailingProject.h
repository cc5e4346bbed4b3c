#pragma once

#include <QString>
#include <QStringList>

#include <array>

// Which kind of record source a mailing reads; the index of the window's optDatabaseType group.
enum class SourceType { SqlServer = 0, Access = 1, Excel = 2, TextCsv = 3, Xml = 4 };

// Which bodies a message carries; the index of optMsgFormat.
enum class MessageFormat { Text = 0, Html = 1, MultiPart = 2 };

// The index of optMsgPriority. Note that 1 is high and 2 is low.
enum class MessagePriority { None = 0, High = 1, Low = 2 };

// The nine roles a source column can play, in the order of the window and the project file.
enum class Role { To = 0, From, FirstName, LastName, Other1, Other2, Other3, Other4, Other5 };
inline constexpr int RoleCount = 9;

// The column name mapped to each role; an empty name means the role is not mapped.
struct FieldMap
{
    std::array<QString, RoleCount> columns;

    QString& operator[](Role r) { return columns[static_cast<size_t>(r)]; }
    const QString& operator[](Role r) const { return columns[static_cast<size_t>(r)]; }
    bool operator==(const FieldMap&) const = default;
};

// Everything the user sets for one mailing: the record source, the field map and the message.
// A plain value; the window maps its controls to and from it, and every reader takes a copy.
struct MailingProject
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

    FieldMap fieldMap;

    MessageFormat messageFormat = MessageFormat::Text;
    QString textBody; // lines separated by CR LF
    QString htmlBody; // lines separated by CR LF
    int delaySeconds = 0;
    QString fromOverride;
    QString subject;
    QStringList attachments; // full paths, in list order
    MessagePriority messagePriority = MessagePriority::None;
    int returnReceipt = 0; // 0 "No", 1 "Yes"
    int logActivity = 0; // check state
    QStringList inlineImages;

    bool operator==(const MailingProject&) const = default;
};

// The delay slider's range.
inline constexpr int MaxDelaySeconds = 180;
