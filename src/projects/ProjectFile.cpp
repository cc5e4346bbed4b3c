/*
 * Stores a MailingProject as a profile file with up to four side files, and reads it back. Saving
 * queues the keys in a ProfileWriter and writes the needed side files out as pending files; only
 * if all of that worked is the project file replaced, with the side files following one by one.
 * Loading first checks that the file can be a profile file, then clears the source values, reads
 * the section of the stored source type and lays the message values over the caller's project.
 * Both directions share the key names, the role order and the side file naming, so a change to one
 * affects files already on disk.
 */
#include "ProjectFile.h"

#include "base/Blanks.h"
#include "projects/ProfileFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace {

namespace Key {
// These names are the file format. After a rename, the value stored under the old name is no
// longer found and loads as if it were missing.
const QString Connection = QStringLiteral("CONNECTION");
const QString SqlInfo = QStringLiteral("SQL_INFO");
const QString AccessInfo = QStringLiteral("ACCESS_INFO");
const QString ExcelInfo = QStringLiteral("EXCEL_INFO");
const QString TextInfo = QStringLiteral("TEXT_INFO");
const QString XmlInfo = QStringLiteral("XML_INFO");
const QString FieldMapSection = QStringLiteral("FIELDMAP");
const QString Message = QStringLiteral("MESSAGE");

const QString DatabaseType = QStringLiteral("DatabaseType");
const QString ServerName = QStringLiteral("ServerName");
const QString User = QStringLiteral("User");
const QString Pass = QStringLiteral("Pass");
const QString DatabaseName = QStringLiteral("DatabaseName");
const QString TableName = QStringLiteral("TableName");
const QString FileName = QStringLiteral("FileName");
const QString SheetName = QStringLiteral("SheetName");
const QString HasColHeaders = QStringLiteral("HasColHeaders");
const QString Format = QStringLiteral("Format");
const QString Delay = QStringLiteral("Delay");
const QString From = QStringLiteral("From");
const QString Subject = QStringLiteral("Subject");
const QString FileAttachFlag = QStringLiteral("FileAttachFlag");
const QString Priority = QStringLiteral("Priority");
const QString ReturnRcpt = QStringLiteral("ReturnRcpt");
const QString LogActivity = QStringLiteral("LogActivity");
const QString InlineAttachFlag = QStringLiteral("InlineAttachFlag");
} // namespace Key

// Entry i names the key for fieldMap.columns[i], in saving and in loading, so the order must match
// the roles' numbering. "From" here does not clash with Key::From, because the two are stored in
// different sections.
const std::array<QString, RoleCount> RoleKeys = {
    QStringLiteral("To"),       QStringLiteral("From"),   QStringLiteral("FirstName"),
    QStringLiteral("LastName"), QStringLiteral("Other1"), QStringLiteral("Other2"),
    QStringLiteral("Other3"),   QStringLiteral("Other4"), QStringLiteral("Other5"),
};

const QString CrLf = QStringLiteral("\r\n");

// MultiPart satisfies both this test and hasHtml, so such a project saves and loads two body
// files.
bool hasText(MessageFormat f)
{
    return f == MessageFormat::Text || f == MessageFormat::MultiPart;
}

bool hasHtml(MessageFormat f)
{
    return f == MessageFormat::Html || f == MessageFormat::MultiPart;
}

// ---- saving -----------------------------------------------------------------------------------

// A side file written in full beside the project before anything is replaced, so that a file that
// cannot be written stops the save before the project file or any other side file changes.
class PendingSideFile
{
public:
    explicit PendingSideFile(const QString& path)
        : m_file(path)
    {
    }

    bool write(const QString& text, QString* error)
    {
        // Encoded before writing because the check below compares bytes, not characters: one
        // accented letter can take two bytes in UTF-8, so text.size() would not match.
        const QByteArray bytes = text.toUtf8();
        // QSaveFile writes to a temporary file, so the existing file at this path is untouched
        // until commit. A short write counts as a failure, just as a failed open does.
        if (!m_file.open(QIODevice::WriteOnly) || m_file.write(bytes) != bytes.size()) {
            return failed(error);
        }
        return true;
    }
    // failed returns false in every case, so the result is true only when the replacement worked,
    // and the reason is filled in otherwise.
    bool commit(QString* error) { return m_file.commit() || failed(error); }
    void cancel() { m_file.cancelWriting(); }

private:
    bool failed(QString* error)
    {
        // The reason must be taken before cancelWriting, which puts the file into an error state
        // of its own and would replace the message.
        if (error) {
            *error = QStringLiteral("Cannot write %1: %2").arg(m_file.fileName(), m_file.errorString());
        }
        m_file.cancelWriting();
        return false;
    }

    QSaveFile m_file;
};

// Every item gets a line end, the last one too: a and b give "a\r\nb\r\n". readListFile drops the
// empty piece this leaves after the final line end.
QString listText(const QStringList& items)
{
    QString text;
    for (const QString& item : items) {
        text += item + CrLf;
    }
    return text;
}

// `kept` is the stored form of a password that could not be decrypted at load, when the clear text
// came back empty. Loading and saving such a project therefore writes the same value back, while a
// newly entered password replaces it. With both empty, an empty value is stored.
void setPassword(ProfileWriter& w, const QString& section, const QString& password, const QString& kept)
{
    if (password.isEmpty() && !kept.isEmpty()) {
        w.setRaw(section, Key::Pass, kept); // not ours to decrypt, not ours to lose
    } else {
        w.setProtected(section, Key::Pass, password);
    }
}

// Writes only the selected type's keys, so a section left from an earlier source type stays in the
// file; loading ignores it because it switches on the stored type in the same way.
void setSourceSection(ProfileWriter& w, const MailingProject& p)
{
    switch (p.source.sourceType) {
    case SourceType::SqlServer:
        w.setString(Key::SqlInfo, Key::ServerName, p.source.sqlServerName);
        w.setString(Key::SqlInfo, Key::User, p.source.sqlUser);
        setPassword(w, Key::SqlInfo, p.source.sqlPassword, p.source.sqlPasswordKept);
        w.setString(Key::SqlInfo, Key::DatabaseName, p.source.sqlDatabase);
        w.setString(Key::SqlInfo, Key::TableName, p.source.sqlTable);
        break;
    case SourceType::Access:
        // The Access file goes under DatabaseName, not under FileName as for Excel, text and XML
        // sources. loadProject reads it from the same key.
        w.setString(Key::AccessInfo, Key::DatabaseName, p.source.accessFile);
        setPassword(w, Key::AccessInfo, p.source.accessPassword, p.source.accessPasswordKept);
        w.setString(Key::AccessInfo, Key::TableName, p.source.accessTable);
        break;
    case SourceType::Excel:
        w.setString(Key::ExcelInfo, Key::FileName, p.source.excelFile);
        w.setString(Key::ExcelInfo, Key::SheetName, p.source.excelSheet);
        w.setInt(Key::ExcelInfo, Key::HasColHeaders, p.source.excelHasHeaders);
        break;
    case SourceType::TextCsv:
        w.setString(Key::TextInfo, Key::FileName, p.source.textFile);
        w.setInt(Key::TextInfo, Key::HasColHeaders, p.source.textHasHeaders);
        break;
    case SourceType::Xml:
        w.setString(Key::XmlInfo, Key::FileName, p.source.xmlFile);
        break;
    }
}

// ---- loading ----------------------------------------------------------------------------------

// Windows-1252's characters 0x80-0x9F; the rest of the code page is Latin-1.
const char16_t Cp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// A side file's text: UTF-8 (with or without its byte-order mark) or, when the bytes are not valid
// UTF-8, Windows-1252 as written on Windows.
QString decodeText(QByteArray bytes)
{
    // The mark is removed before either decoding, as the Windows-1252 branch would otherwise turn
    // its three bytes into three visible characters.
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        bytes.remove(0, 3);
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode converts only when its result is turned into a QString, so the QString type here
    // matters: hasError below has nothing to report until that has happened.
    QString text = utf8.decode(bytes);
    if (!utf8.hasError()) {
        return text;
    }
    // The failed attempt may have left replacement characters in the text, so it starts again from
    // the raw bytes.
    text.clear();
    text.reserve(bytes.size());
    for (const char ch : std::as_const(bytes)) {
        // char may be signed, which would make bytes from 0x80 up negative and break both the
        // range test and the table index.
        const auto b = static_cast<unsigned char>(ch);
        // Byte 0x80 takes table entry 0 and 0x9F entry 31; a byte outside that range, such as
        // 0xE9, becomes the character with the same number.
        text += QChar(b >= 0x80 && b < 0xA0 ? Cp1252High[b - 0x80] : char16_t(b));
    }
    return text;
}

// The content of a side file; nothing when it is missing, unreadable or empty.
std::optional<QString> readSideFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray bytes = f.readAll();
    // An empty file counts as no content, so the caller keeps the body it already has. A file
    // holding only a byte-order mark is not empty by this test and gives an empty text.
    if (bytes.isEmpty()) {
        return std::nullopt;
    }
    return decodeText(bytes);
}

// The non-blank lines of a list side file, each without the blanks at its ends.
QStringList readListFile(const QString& path)
{
    QStringList items;
    const std::optional<QString> text = readSideFile(path);
    if (!text) {
        return items;
    }
    QString normalised = *text;
    // CR LF, a lone CR and a lone LF all end a line: "a\r\nb\rc" gives three items. Pairs are
    // replaced first so that each counts as one line end.
    normalised.replace(CrLf, QStringLiteral("\n"));
    normalised.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    for (const QString& line : normalised.split(QLatin1Char('\n'))) {
        const QString item = trimBlanks(line);
        if (!item.isEmpty()) {
            items << item;
        }
    }
    return items;
}

// Holds only the path, not the content, so each value is looked up in the file when asked for.
struct Reader
{
    QString path;

    QString text(const QString& section, const QString& key) const { return ReadProfileString(path, section, key); }

    // A stored number, or `otherwise` when it is missing, not a number or outside min..max.
    int number(const QString& section, const QString& key, int min, int max, int otherwise) const
    {
        bool ok = false;
        const int value = text(section, key).toInt(&ok, 10);
        // A value outside the range is replaced, not moved to the nearest limit: with 0..4 and a
        // fallback of 0, a stored 7 gives 0, not 4. Callers rely on this when they cast the result
        // to an enum.
        return ok && value >= min && value <= max ? value : otherwise;
    }
    int checkState(const QString& section, const QString& key, int otherwise) const
    {
        return number(section, key, 0, 1, otherwise);
    }
    void password(const QString& section, QString& password, QString& kept) const
    {
        const ProtectedRead read = readProtected(path, section, Key::Pass);
        password = read.password;
        // Cleared when decryption worked, so that a later save with an emptied password stores an
        // empty value and does not bring the old one back.
        kept = read.undecryptable ? read.stored : QString();
    }
};

// A project file is text with at least one section: a file holding NUL bytes (random bytes, a
// program, a picture) or text without any "[Section]" line is something else, whatever keys it
// seems to lack. An empty file (blanks at most) is a new project.
bool looksLikeAProfileFile(const QByteArray& bytes)
{
    // Text in UTF-16 is turned away here too, since its plain ASCII characters each carry a zero
    // byte.
    if (bytes.contains('\0')) {
        return false;
    }
    if (bytes.trimmed().isEmpty()) {
        return true;
    }
    for (const QByteArray& line : bytes.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        // The bracket must close at index 2 or later, so "[A]" counts as a section and "[]" does
        // not. Text after the bracket is allowed.
        if (trimmed.startsWith('[') && trimmed.indexOf(']') > 1) {
            return true;
        }
    }
    return false;
}

} // namespace

QString projectSideFilePath(const QString& projectPath, const QString& ending)
{
    // Customers.brv has 13 characters; the first 10, "Customers.", are kept, so the dot comes from
    // the path and not from the ending. The lower limit of 0 matters for paths under three
    // characters, because left() with a negative count returns the whole string.
    return projectPath.left(qMax<qsizetype>(0, projectPath.size() - 3)) + ending;
}

Result<void> saveProject(const QString& path, const MailingProject& p)
{
    QString reason;
    QString* error = &reason;
    ProfileWriter w(path);
    // Held by pointer because a QSaveFile can be neither copied nor moved, which a growing vector
    // would need.
    std::vector<std::unique_ptr<PendingSideFile>> sideFiles;
    const auto addSideFile = [&](const QString& ending, const QString& text) {
        auto file = std::make_unique<PendingSideFile>(projectSideFilePath(path, ending));
        const bool ok = file->write(text, error);
        // Added even when the write failed, so that cancelAll reaches every file that was started.
        sideFiles.push_back(std::move(file));
        return ok;
    };
    const auto cancelAll = [&] {
        for (auto& f : sideFiles) {
            f->cancel();
        }
    };

    // Enums are stored as their numbers, and loading accepts 0 to 4 here, so a new or renumbered
    // source type needs the range in loadProject changed as well.
    w.setInt(Key::Connection, Key::DatabaseType, static_cast<int>(p.source.sourceType));
    setSourceSection(w, p);
    for (int i = 0; i < RoleCount; ++i) {
        w.setString(Key::FieldMapSection, RoleKeys[static_cast<size_t>(i)], p.fieldMap.columns[static_cast<size_t>(i)]);
    }

    w.setInt(Key::Message, Key::Format, static_cast<int>(p.message.messageFormat));
    // Once this turns false no further side file is started, which keeps the first failure's
    // reason in `reason`.
    bool written = true;
    if (hasText(p.message.messageFormat)) {
        written = addSideFile(QStringLiteral("txt"), p.message.textBody);
    }
    if (written && hasHtml(p.message.messageFormat)) {
        written = addSideFile(QStringLiteral("htm"), p.message.htmlBody);
    }
    w.setInt(Key::Message, Key::Delay, p.message.delaySeconds);
    w.setString(Key::Message, Key::From, p.message.fromOverride);
    w.setString(Key::Message, Key::Subject, p.message.subject);
    w.setInt(Key::Message, Key::FileAttachFlag, static_cast<int>(p.message.attachments.size()));
    // With an empty list the stored count is 0 and an older .att file stays on disk, but loading
    // does not read it because of that 0.
    if (written && !p.message.attachments.isEmpty()) {
        written = addSideFile(QStringLiteral("att"), listText(p.message.attachments));
    }
    w.setInt(Key::Message, Key::Priority, static_cast<int>(p.message.messagePriority));
    w.setInt(Key::Message, Key::ReturnRcpt, p.message.returnReceipt);
    w.setInt(Key::Message, Key::LogActivity, p.message.logActivity);
    w.setInt(Key::Message, Key::InlineAttachFlag, static_cast<int>(p.message.inlineImages.size()));
    if (written && !p.message.inlineImages.isEmpty()) {
        written = addSideFile(QStringLiteral("inl"), listText(p.message.inlineImages));
    }

    // The order of the two tests matters: a side file that could not be written keeps commit from
    // being called, so the old project file stays in place.
    if (!written || !w.commit(error)) {
        cancelAll();
        return fail(ErrorNumber::FileAccess, reason);
    }
    // The project file is in place; the side files follow it, each replaced in one step.
    for (auto& f : sideFiles) {
        // If one of these fails, the project file and the side files committed before it stay
        // replaced; cancelling affects only the ones still pending.
        if (!f->commit(error)) {
            cancelAll();
            return fail(ErrorNumber::FileAccess, reason);
        }
    }
    return {};
}

Result<MailingProject> loadProject(const QString& path, const MailingProject& current)
{
    {
        // The inner block closes the file before Reader goes back to the same path for the keys.
        const QFileInfo info(path);
        QFile f(path);
        // Tested before opening, so that a missing file is reported as FileNotFound and not as a
        // general CannotOpen.
        if (!info.exists()) {
            return fail(ErrorNumber::FileNotFound, QStringLiteral("The project file %1 does not exist").arg(path));
        }
        // A folder is caught before open is tried, so there is no errorString for it and the
        // message brings its own text.
        if (info.isDir() || !f.open(QIODevice::ReadOnly)) {
            return fail(ErrorNumber::CannotOpen,
                        QStringLiteral("The project file %1 cannot be read: %2")
                            .arg(path, info.isDir() ? QStringLiteral("it is a folder") : f.errorString()));
        }
        if (!looksLikeAProfileFile(f.readAll())) {
            return fail(ErrorNumber::CannotOpen, QStringLiteral("The file %1 is not a project file").arg(path));
        }
    }
    const Reader r {path};
    const MailingProject fresh;
    MailingProject p = current;

    // Selecting the source type empties every source group and the field map first.
    p.source.sourceType = static_cast<SourceType>(r.number(Key::Connection, Key::DatabaseType, 0, 4, 0));
    // The kept passwords are cleared as well; otherwise a protected value from the project in
    // `current` could later be saved into this one.
    p.source.sqlServerName = p.source.sqlUser = p.source.sqlPassword = p.source.sqlPasswordKept = p.source.sqlDatabase
        = p.source.sqlTable = QString();
    p.source.accessFile = p.source.accessPassword = p.source.accessPasswordKept = p.source.accessTable = QString();
    p.source.excelFile = p.source.excelSheet = p.source.textFile = p.source.xmlFile = QString();
    // The header flags go back to a new project's values, which also serve as the fallback when
    // the file does not state them.
    p.source.excelHasHeaders = fresh.source.excelHasHeaders;
    p.source.textHasHeaders = fresh.source.textHasHeaders;
    p.fieldMap = FieldMap();

    switch (p.source.sourceType) {
    case SourceType::SqlServer:
        p.source.sqlServerName = r.text(Key::SqlInfo, Key::ServerName);
        p.source.sqlUser = r.text(Key::SqlInfo, Key::User);
        r.password(Key::SqlInfo, p.source.sqlPassword, p.source.sqlPasswordKept);
        p.source.sqlDatabase = r.text(Key::SqlInfo, Key::DatabaseName);
        p.source.sqlTable = r.text(Key::SqlInfo, Key::TableName);
        break;
    case SourceType::Access:
        p.source.accessFile = r.text(Key::AccessInfo, Key::DatabaseName);
        r.password(Key::AccessInfo, p.source.accessPassword, p.source.accessPasswordKept);
        p.source.accessTable = r.text(Key::AccessInfo, Key::TableName);
        break;
    case SourceType::Excel:
        p.source.excelFile = r.text(Key::ExcelInfo, Key::FileName);
        p.source.excelSheet = r.text(Key::ExcelInfo, Key::SheetName);
        p.source.excelHasHeaders = r.checkState(Key::ExcelInfo, Key::HasColHeaders, fresh.source.excelHasHeaders);
        break;
    case SourceType::TextCsv:
        p.source.textFile = r.text(Key::TextInfo, Key::FileName);
        p.source.textHasHeaders = r.checkState(Key::TextInfo, Key::HasColHeaders, fresh.source.textHasHeaders);
        break;
    case SourceType::Xml:
        p.source.xmlFile = r.text(Key::XmlInfo, Key::FileName);
        break;
    }

    for (int i = 0; i < RoleCount; ++i) {
        p.fieldMap.columns[static_cast<size_t>(i)] = r.text(Key::FieldMapSection, RoleKeys[static_cast<size_t>(i)]);
    }

    // Must be known before the bodies are read, as it decides which are looked for. A body the
    // format does not use keeps the text from `current`.
    p.message.messageFormat = static_cast<MessageFormat>(r.number(Key::Message, Key::Format, 0, 2, 0));
    if (hasText(p.message.messageFormat)) {
        if (auto body = readSideFile(projectSideFilePath(path, QStringLiteral("txt")))) {
            p.message.textBody = *body;
        }
    }
    if (hasHtml(p.message.messageFormat)) {
        if (auto body = readSideFile(projectSideFilePath(path, QStringLiteral("htm")))) {
            p.message.htmlBody = *body;
        }
    }

    p.message.delaySeconds = r.number(Key::Message, Key::Delay, 0, MaxDelaySeconds, fresh.message.delaySeconds);
    p.message.fromOverride = r.text(Key::Message, Key::From);
    p.message.subject = r.text(Key::Message, Key::Subject);

    // The count only says whether to read the list; the list itself is whatever the file holds.
    const int maxCount = std::numeric_limits<int>::max();
    // Any count from 1 up has the list read, even if it differs from the number of lines there; a
    // missing, negative or unreadable count gives 0 and skips it.
    if (r.number(Key::Message, Key::FileAttachFlag, 0, maxCount, 0) > 0) {
        // Appends: with a.pdf in `current` and b.pdf in the file, the result lists a.pdf, then
        // b.pdf. Duplicates are not removed.
        p.message.attachments += readListFile(projectSideFilePath(path, QStringLiteral("att")));
    }
    p.message.messagePriority = static_cast<MessagePriority>(r.number(Key::Message, Key::Priority, 0, 2, 0));
    p.message.returnReceipt = r.checkState(Key::Message, Key::ReturnRcpt, fresh.message.returnReceipt);
    // New keeps the Log Activity box as it was; so does a file that does not say.
    p.message.logActivity = r.checkState(Key::Message, Key::LogActivity, current.message.logActivity);
    if (r.number(Key::Message, Key::InlineAttachFlag, 0, maxCount, 0) > 0) {
        p.message.inlineImages += readListFile(projectSideFilePath(path, QStringLiteral("inl")));
    }
    return p;
}
