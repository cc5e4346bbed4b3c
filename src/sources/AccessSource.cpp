// Access databases (.mdb) through mdbtools: user tables are "TABLE", saved select queries "VIEW".
// mdbtools faults on some damaged files (wild page numbers), so it only ever runs in the reader
// process: the listings and counts come back as one answer, the records as a stream of rows.

#include "CellText.h"
#include "CodePage.h"
#include "Isolated.h"
#include "SourceBackend.h"

#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mdbtools.h>
#include <vector>

namespace {

constexpr qint64 Jet3PageSize = 2048;
constexpr qint64 Jet4PageSize = 4096;
constexpr int HeaderBytes = 0x18 + 128;
constexpr size_t TextBufferSize = 1024 * 1024; // the longest text or memo value read whole

// What the file's first page says about it, read without mdbtools.
struct Header
{
    int version = 0; // 0 Jet 3, 1 Jet 4, 2 and up ACE (.accdb)
    QByteArray decoded; // the first HeaderBytes bytes with the masked area unmasked
};

// The header area from 0x18 is masked with an RC4 key stream (key 0x6B39DAC7).
void unmaskHeader(QByteArray& page, int length)
{
    const unsigned char key[4] = {0xC7, 0xDA, 0x39, 0x6B};
    unsigned char s[256];
    for (int i = 0; i < 256; ++i) {
        s[i] = static_cast<unsigned char>(i);
    }
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + s[i] + key[i % 4]) & 0xFF;
        std::swap(s[i], s[j]);
    }
    for (int n = 0, i = 0, j = 0; n < length; ++n) {
        i = (i + 1) & 0xFF;
        j = (j + s[i]) & 0xFF;
        std::swap(s[i], s[j]);
        page[0x18 + n] = static_cast<char>(page.at(0x18 + n) ^ s[(s[i] + s[j]) & 0xFF]);
    }
}

Result<Header> readHeader(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return fail(ErrorNumber::CannotOpen,
                    QStringLiteral("The database \"%1\" cannot be opened: %2").arg(path, file.errorString()));
    }
    Header h;
    h.decoded = file.read(HeaderBytes);
    const QByteArray jet = QByteArrayLiteral("\x00\x01\x00\x00Standard Jet DB\x00");
    const QByteArray ace = QByteArrayLiteral("\x00\x01\x00\x00Standard ACE DB\x00");
    if (h.decoded.size() < HeaderBytes || (!h.decoded.startsWith(jet) && !h.decoded.startsWith(ace))) {
        return fail(
            ErrorNumber::CannotOpen,
            QStringLiteral("\"%1\" is not an Access database (the file is too short or of another kind).").arg(path));
    }
    h.version = static_cast<unsigned char>(h.decoded.at(0x14));
    const qint64 page = h.version == 0 ? Jet3PageSize : Jet4PageSize;
    if (file.size() < 3 * page || file.size() % page != 0) {
        return fail(ErrorNumber::CannotOpen,
                    QStringLiteral("The database \"%1\" is damaged: the file ends inside a page (it may have been cut "
                                   "short while copying).")
                        .arg(path));
    }
    unmaskHeader(h.decoded, h.version == 0 ? 126 : 128);
    return h;
}

quint16 le16(const QByteArray& b, int at)
{
    return static_cast<quint16>(static_cast<unsigned char>(b.at(at)) | (static_cast<unsigned char>(b.at(at + 1)) << 8));
}

// The code page a Jet 3 database declares for its text.
int jet3CodePage(const Header& h)
{
    const int cp = le16(h.decoded, 0x3C);
    return cp > 0 ? cp : 1252;
}

// The code page Jet 3 text is read in: the one the settings name (`chosen`, 0 for none), else the
// one the database declares. A Jet 3 database keeps its text in the ANSI code page of the machine
// that wrote it, and does not always declare it rightly.
int textCodePage(const Header& h, int chosen)
{
    return chosen > 0 ? chosen : jet3CodePage(h);
}

// The database password, checked as the Jet engine checks it: a database without one accepts any
// password; one with a password refuses every other, the empty one included. Jet 4 keeps the
// password as UTF-16 masked with the creation date; Jet 3 as bytes of the database's code page.
Result<void> checkPassword(const Header& h, const QString& path, const QString& given, int codePage)
{
    QString stored;
    if (h.version == 0) {
        QByteArray bytes = h.decoded.mid(0x42, 20);
        const qsizetype end = bytes.indexOf('\0');
        if (end >= 0) {
            bytes.truncate(end);
        }
        stored = decodeCodePage(bytes, textCodePage(h, codePage));
    } else if (h.version == 1) {
        double created = 0;
        std::memcpy(&created, h.decoded.constData() + 0x72, sizeof created);
        const qint32 stamp = std::isfinite(created) && std::fabs(created) < 2e9 ? static_cast<qint32>(created) : 0;
        unsigned char mask[4];
        std::memcpy(mask, &stamp, 4); // little-endian, as the file stores it
        for (int i = 0; i < 20; ++i) {
            const int at = 0x42 + 2 * i;
            const unsigned char lo = static_cast<unsigned char>(h.decoded.at(at)) ^ mask[(2 * i) % 4];
            const unsigned char hi = static_cast<unsigned char>(h.decoded.at(at + 1)) ^ mask[(2 * i + 1) % 4];
            const char16_t c = static_cast<char16_t>(lo | (hi << 8));
            if (c == 0) {
                break;
            }
            stored += QChar(c);
        }
    } else {
        return {}; // an ACE database with a password is encrypted as a whole; opening it tells
    }
    if (!stored.isEmpty() && stored != given) {
        return fail(ErrorNumber::LoginFailed,
                    QStringLiteral("Not a valid password for the database \"%1\".").arg(path));
    }
    return {};
}

// One mdbtools handle on one database file, closed with the object.
class Database
{
public:
    Database() = default;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database()
    {
        if (m_mdb) {
            mdb_close(m_mdb);
        }
    }
    MdbHandle* mdb() const { return m_mdb; }
    MdbHandle*& slot() { return m_mdb; }
    const std::vector<std::unique_ptr<MdbCatalogEntry>>& catalog() const { return m_catalog; }

    // Reads the objects of MSysObjects: id, name, type and flags. mdbtools' own catalog reader
    // also decodes every object's property blob, and loops without end on a damaged one; the
    // properties are not needed here.
    bool readCatalog()
    {
        MdbCatalogEntry objects;
        std::memset(&objects, 0, sizeof objects);
        objects.mdb = m_mdb;
        objects.object_type = MDB_TABLE;
        objects.table_pg = 2;
        std::strcpy(objects.object_name, "MSysObjects");
        MdbTableDef* table = mdb_read_table(&objects);
        if (!table) {
            return false;
        }
        const size_t size = std::max<size_t>(m_mdb->bind_size, 256);
        std::vector<char> id(size), name(size), type(size), flags(size);
        bool ok = mdb_read_columns(table) != nullptr
            && mdb_bind_column_by_name(table, const_cast<gchar*>("Id"), id.data(), nullptr) != -1
            && mdb_bind_column_by_name(table, const_cast<gchar*>("Name"), name.data(), nullptr) != -1
            && mdb_bind_column_by_name(table, const_cast<gchar*>("Type"), type.data(), nullptr) != -1
            && mdb_bind_column_by_name(table, const_cast<gchar*>("Flags"), flags.data(), nullptr) != -1;
        if (ok) {
            mdb_rewind_table(table);
            while (mdb_fetch_row(table)) {
                auto entry = std::make_unique<MdbCatalogEntry>();
                std::memset(entry.get(), 0, sizeof(MdbCatalogEntry));
                entry->mdb = m_mdb;
                std::snprintf(entry->object_name, sizeof entry->object_name, "%s", name.data());
                entry->object_type = static_cast<int>(std::strtol(type.data(), nullptr, 10) & 0x7F);
                entry->table_pg = static_cast<unsigned long>(std::strtol(id.data(), nullptr, 10) & 0x00FFFFFF);
                entry->flags = static_cast<int>(std::strtoll(flags.data(), nullptr, 10));
                m_catalog.push_back(std::move(entry));
            }
        }
        mdb_free_tabledef(table);
        return ok && !m_catalog.empty();
    }

private:
    MdbHandle* m_mdb = nullptr;
    std::vector<std::unique_ptr<MdbCatalogEntry>> m_catalog;
};

// Whether the pages of an Access 2010 or later database are encrypted as a whole (Office's agile
// encryption, set by "Encrypt with Password"): page 1 then does not begin as the data page it is,
// nor page 2 as the table definition of the catalog. A database damaged elsewhere keeps them.
bool pagesEncrypted(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(Jet4PageSize)) {
        return false;
    }
    const QByteArray pages = file.read(2 * Jet4PageSize);
    return pages.size() == 2 * Jet4PageSize && !pages.startsWith("\x01\x01")
        && !pages.mid(Jet4PageSize).startsWith("\x02\x01");
}

// Opens the file, checks the password and reads the catalog (in the reader).
Result<std::unique_ptr<Database>> openDatabase(const QString& path, const QString& password, int codePage)
{
    if (path.isEmpty()) {
        return fail(ErrorNumber::CannotOpen, QStringLiteral("No database file is named."));
    }
    const QFileInfo info(path);
    if (!info.exists()) {
        return fail(ErrorNumber::CannotOpen, QStringLiteral("Could not find the database \"%1\".").arg(path));
    }
    if (!info.isFile()) {
        return fail(ErrorNumber::CannotOpen, QStringLiteral("\"%1\" is not a file.").arg(path));
    }
    auto header = readHeader(path);
    if (!header) {
        return tl::unexpected(header.error());
    }
    if (header->version == 0 && codePage > 0 && !isKnownCodePage(codePage)) {
        return fail(ErrorNumber::CannotOpen,
                    QStringLiteral("The code page %1 that the settings name for Access 97 databases ([ACCESS] "
                                   "CodePage) is not known.")
                        .arg(codePage));
    }
    auto checked = checkPassword(*header, path, password, codePage);
    if (!checked) {
        return tl::unexpected(checked.error());
    }
    auto db = std::make_unique<Database>();
    db->slot() = mdb_open(QFile::encodeName(path).constData(), MDB_NOFLAGS);
    if (!db->mdb()) {
        return fail(
            ErrorNumber::CannotOpen,
            QStringLiteral("The database \"%1\" cannot be opened: it is damaged or not an Access database.").arg(path));
    }
    if (!db->readCatalog()) {
        if (header->version >= MDB_VER_ACCDB_2010 && pagesEncrypted(path)) {
            return fail(ErrorNumber::CannotOpen,
                        QStringLiteral("The database \"%1\" is encrypted (Access 2010 or later, \"Encrypt with "
                                       "Password\"), which this program cannot read. Remove the password in Access "
                                       "(File, Info, Decrypt Database) and choose the database again.")
                            .arg(path));
        }
        return fail(ErrorNumber::CannotOpen,
                    QStringLiteral("The database \"%1\" is damaged: its list of tables cannot be read.").arg(path));
    }
    if (header->version == 0 && textCodePage(*header, codePage) != 1252) {
        // mdbtools reads Jet 3 text as Windows-1252.
        iconv_t cd = iconv_open("UTF-8", codePageCharset(textCodePage(*header, codePage)).constData());
        if (cd != reinterpret_cast<iconv_t>(-1)) {
            if (db->mdb()->iconv_in != reinterpret_cast<iconv_t>(-1)) {
                iconv_close(db->mdb()->iconv_in);
            }
            db->mdb()->iconv_in = cd;
        }
    }
    mdb_set_bind_size(db->mdb(), TextBufferSize);
    return db;
}

bool isUserTable(const MdbCatalogEntry* e)
{
    return e->object_type == MDB_TABLE && !mdb_is_system_table(const_cast<MdbCatalogEntry*>(e));
}

// A saved select query (action, crosstab, union, pass-through and data-definition queries carry a
// type in their flags); the hidden "~sq_" queries of forms and reports are not offered.
bool isSelectQuery(const MdbCatalogEntry* e)
{
    return e->object_type == MDB_QUERY && (e->flags & 0xF0) == 0 && e->object_name[0] != '~';
}

bool lessNoCase(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) < 0;
}

// The catalog entry the statement names: its name as it stands, or without the square brackets
// typed around it; names compare without regard to case, as Jet compares them.
MdbCatalogEntry* findEntry(const Database& db, const QString& table, bool& isQuery)
{
    QString name = table;
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& owned : db.catalog()) {
            MdbCatalogEntry* e = owned.get();
            if (e->object_type != MDB_TABLE && e->object_type != MDB_QUERY && e->object_type != MDB_LINKED_TABLE) {
                continue;
            }
            if (QString::fromUtf8(e->object_name).compare(name, Qt::CaseInsensitive) == 0) {
                isQuery = e->object_type == MDB_QUERY;
                return e;
            }
        }
        if (name.size() > 2 && name.startsWith(QLatin1Char('[')) && name.endsWith(QLatin1Char(']'))) {
            name = name.mid(1, name.size() - 2);
        } else {
            break;
        }
    }
    return nullptr;
}

QString takeText(char* s)
{
    QString t = s ? QString::fromUtf8(s) : QString();
    g_free(s);
    return t;
}

// The text of one field of the row cracked from the current page.
std::optional<QString> fieldText(MdbHandle* mdb, const MdbColumn* col, const MdbField& f)
{
    if (col->col_type == MDB_BOOL) {
        return f.is_null ? QStringLiteral("False") : QStringLiteral("True"); // kept in the null mask
    }
    if (f.is_null) {
        return std::nullopt;
    }
    const int start = f.start;
    switch (col->col_type) {
    case MDB_BYTE:
    case MDB_INT:
    case MDB_LONGINT:
    case MDB_COMPLEX:
    case MDB_TEXT:
    case MDB_MEMO:
    case MDB_REPID:
        return takeText(mdb_col_to_string(mdb, mdb->pg_buf, start, col->col_type, f.siz));
    case MDB_FLOAT:
        return QString::number(static_cast<double>(mdb_get_single(mdb->pg_buf, start)), 'g', 7);
    case MDB_DOUBLE:
        return QString::number(mdb_get_double(mdb->pg_buf, start), 'g', QLocale::FloatingPointShortest);
    case MDB_DATETIME:
        return oleDateText(mdb_get_double(mdb->pg_buf, start));
    case MDB_MONEY: {
        QString money = takeText(mdb_money_to_string(mdb, start));
        if (money.contains(QLatin1Char('.'))) {
            while (money.endsWith(QLatin1Char('0'))) {
                money.chop(1);
            }
            if (money.endsWith(QLatin1Char('.'))) {
                money.chop(1);
            }
        }
        return money;
    }
    case MDB_NUMERIC:
        return takeText(mdb_numeric_to_string(mdb, start, col->col_scale, col->col_prec));
    case MDB_BINARY:
        return QString::fromLatin1(
            QByteArray(reinterpret_cast<const char*>(mdb->pg_buf) + start, std::clamp(f.siz, 0, 255))
                .toHex()
                .toUpper());
    default:
        return std::nullopt; // OLE objects (pictures, documents) have no text
    }
}

constexpr std::chrono::seconds ReadLimit {60};
const QString ReaderName = QStringLiteral("Access reader");
// The reader's jobs; every one takes the file, the password and the code page first.
const QString OpenJob = QStringLiteral("access-open");
const QString TablesJob = QStringLiteral("access-tables");
const QString FieldsJob = QStringLiteral("access-fields"); // and the table
const QString CountJob = QStringLiteral("access-count"); // and the table
const QString RecordsJob = QStringLiteral("access-records"); // and the table

// The table the statement names, opened with its columns (in the reader).
struct OpenTable
{
    std::unique_ptr<Database> db;
    MdbTableDef* table = nullptr;
    ~OpenTable()
    {
        if (table) {
            mdb_free_tabledef(table);
        }
    }
};

Result<std::unique_ptr<OpenTable>> openTable(const QString& path, const QString& password, int codePage,
                                             const QString& name)
{
    auto db = openDatabase(path, password, codePage);
    if (!db) {
        return tl::unexpected(db.error());
    }
    bool isQuery = false;
    MdbCatalogEntry* entry = findEntry(**db, name, isQuery);
    if (!entry) {
        return fail(ErrorNumber::NoSuchTable,
                    QStringLiteral("The database has no table or query named \"%1\".").arg(name));
    }
    if (isQuery) {
        return fail(ErrorNumber::CannotOpen,
                    QStringLiteral("The saved query \"%1\" cannot be run: the Access reader reads tables only. Use the "
                                   "query's table, or make a table of the query's results in Access.")
                        .arg(name));
    }
    if (entry->object_type == MDB_LINKED_TABLE) {
        return fail(ErrorNumber::CannotOpen,
                    QStringLiteral("\"%1\" is a linked table; open the database that holds it.").arg(name));
    }
    auto t = std::make_unique<OpenTable>();
    t->db = std::move(*db);
    t->table = mdb_read_table(entry);
    if (!t->table) {
        return fail(ErrorNumber::CannotOpen, QStringLiteral("The table \"%1\" cannot be read.").arg(name));
    }
    if (!mdb_read_columns(t->table)) {
        return fail(ErrorNumber::CannotOpen,
                    QStringLiteral("The columns of the table \"%1\" cannot be read.").arg(name));
    }
    mdb_rewind_table(t->table);
    return t;
}

QStringList columnNames(const MdbTableDef* table)
{
    QStringList names;
    for (unsigned int i = 0; i < table->num_cols; ++i) {
        names << QString::fromUtf8(static_cast<MdbColumn*>(g_ptr_array_index(table->columns, i))->name);
    }
    return names;
}

// Moves to the next row and converts it to text. mdb_fetch_row cannot tell a Null from an empty
// value, so the row is cracked again for its null mask.
Result<bool> fetchRow(OpenTable& t, std::vector<MdbField>& fields, std::vector<std::optional<QString>>& values)
{
    MdbTableDef* table = t.table;
    if (table->num_cols == 0 || !mdb_fetch_row(table)) {
        return false;
    }
    MdbHandle* mdb = t.db->mdb();
    int start = 0;
    size_t size = 0;
    fields.resize(table->num_cols);
    values.assign(table->num_cols, std::nullopt);
    if (mdb_find_row(mdb, static_cast<int>(table->cur_row) - 1, &start, &size) != 0
        || mdb_crack_row(table, start & 0x1FFF, size, fields.data()) < 0) {
        return fail(ErrorNumber::CannotOpen, QStringLiteral("A record of the table cannot be read."));
    }
    for (unsigned int i = 0; i < table->num_cols; ++i) {
        const MdbField& f = fields[i];
        if (f.colnum < 0 || static_cast<unsigned int>(f.colnum) >= table->num_cols) {
            continue;
        }
        auto* col = static_cast<MdbColumn*>(g_ptr_array_index(table->columns, f.colnum));
        values[static_cast<size_t>(f.colnum)] = fieldText(mdb, col, f);
    }
    return true;
}

QByteArray encodeRow(const std::vector<std::optional<QString>>& values)
{
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    for (const auto& v : values) {
        s << v.has_value() << v.value_or(QString());
    }
    return out;
}

QByteArray encodeNames(const QStringList& names)
{
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    s << names;
    return out;
}

QStringList decodeNames(const QByteArray& bytes)
{
    QStringList names;
    QDataStream s(bytes);
    s >> names;
    return names;
}

// The work of the reader's jobs.
Result<QByteArray> openAnswer(const QString& path, const QString& password, int codePage)
{
    auto db = openDatabase(path, password, codePage);
    if (!db) {
        return tl::unexpected(db.error());
    }
    return QByteArray();
}

Result<QByteArray> tablesAnswer(const QString& path, const QString& password, int codePage)
{
    auto db = openDatabase(path, password, codePage);
    if (!db) {
        return tl::unexpected(db.error());
    }
    QStringList tables;
    QStringList views;
    for (const auto& owned : (*db)->catalog()) {
        const MdbCatalogEntry* e = owned.get();
        if (isUserTable(e)) {
            tables << QString::fromUtf8(e->object_name);
        } else if (isSelectQuery(e)) {
            views << QString::fromUtf8(e->object_name);
        }
    }
    // The provider's schema lists by type, then by name: tables, then views.
    std::sort(tables.begin(), tables.end(), lessNoCase);
    std::sort(views.begin(), views.end(), lessNoCase);
    return encodeNames(tables + views);
}

Result<QByteArray> fieldsAnswer(const QString& path, const QString& password, int codePage, const QString& table)
{
    auto t = openTable(path, password, codePage, table);
    if (!t) {
        return tl::unexpected(t.error());
    }
    return encodeNames(columnNames((*t)->table));
}

Result<QByteArray> countAnswer(const QString& path, const QString& password, int codePage, const QString& table)
{
    auto t = openTable(path, password, codePage, table);
    if (!t) {
        return tl::unexpected(t.error());
    }
    qint32 n = 0;
    while ((*t)->table->num_cols > 0 && mdb_fetch_row((*t)->table)) {
        ++n;
    }
    return QByteArray::number(n);
}

// The column names, then one message per record.
Result<void> streamRecords(const QString& path, const QString& password, int codePage, const QString& table,
                           const Emit& emit)
{
    auto t = openTable(path, password, codePage, table);
    if (!t) {
        return tl::unexpected(t.error());
    }
    if (!emit(encodeNames(columnNames((*t)->table)))) {
        return {};
    }
    std::vector<MdbField> fields;
    std::vector<std::optional<QString>> values;
    while (true) {
        auto row = fetchRow(**t, fields, values);
        if (!row) {
            return tl::unexpected(row.error());
        }
        if (!*row || !emit(encodeRow(values))) {
            return {};
        }
    }
}

// The records, read in the reader process and handed over a row at a time.
class AccessRowSet : public RowSet
{
public:
    static Result<std::unique_ptr<AccessRowSet>> start(const QStringList& args)
    {
        auto stream = IsolatedStream::start(RecordsJob, args, ReaderName, ReadLimit);
        if (!stream) {
            return tl::unexpected(stream.error());
        }
        auto header = (*stream)->next();
        if (!header) {
            return tl::unexpected(header.error());
        }
        if (!*header) {
            return fail(ErrorNumber::CannotOpen, QStringLiteral("The %1 gave no columns.").arg(ReaderName));
        }
        std::unique_ptr<AccessRowSet> rows(new AccessRowSet(std::move(*stream), decodeNames(**header)));
        return rows;
    }

    const QStringList& columns() const override { return m_columns; }

    Result<bool> next() override
    {
        auto message = m_stream->next();
        if (!message) {
            return tl::unexpected(message.error());
        }
        if (!*message) {
            return false;
        }
        QDataStream in(**message);
        for (auto& v : m_values) {
            bool present = false;
            QString text;
            in >> present >> text;
            v = present ? std::optional<QString>(text) : std::nullopt;
        }
        if (in.status() != QDataStream::Ok) {
            return fail(ErrorNumber::CannotOpen,
                        QStringLiteral("A record from the %1 cannot be read.").arg(ReaderName));
        }
        return true;
    }

    std::optional<QString> value(int index) const override { return m_values[static_cast<size_t>(index)]; }

private:
    AccessRowSet(std::unique_ptr<IsolatedStream> stream, QStringList columns)
        : m_stream(std::move(stream))
        , m_columns(std::move(columns))
        , m_values(static_cast<size_t>(m_columns.size()))
    {
    }

    std::unique_ptr<IsolatedStream> m_stream;
    QStringList m_columns;
    std::vector<std::optional<QString>> m_values;
};

class AccessConnection : public SourceConnection
{
public:
    // `database` are the jobs' first arguments: the file, the password and the code page.
    AccessConnection(QStringList database, const QString& table)
        : m_args(std::move(database))
    {
        m_args << table;
    }

    Result<QStringList> fields(const CancelToken& cancel) override
    {
        auto bytes = runIsolated(FieldsJob, m_args, ReadLimit, ReaderName, cancel);
        if (!bytes) {
            return tl::unexpected(bytes.error());
        }
        return decodeNames(*bytes);
    }

    Result<qint32> count() override
    {
        auto bytes = runIsolated(CountJob, m_args, ReadLimit, ReaderName);
        if (!bytes) {
            return tl::unexpected(bytes.error());
        }
        return bytes->toInt();
    }

    Result<std::unique_ptr<RowSet>> records() override
    {
        auto rows = AccessRowSet::start(m_args);
        if (!rows) {
            return tl::unexpected(rows.error());
        }
        return std::unique_ptr<RowSet>(std::move(*rows));
    }

private:
    QStringList m_args;
};

// The arguments every job takes first.
QStringList databaseArgs(const SourceFields& f, const SourceSettings& settings)
{
    return {f.accessFile, f.accessPassword, QString::number(settings.accessCodePage)};
}

} // namespace

Result<std::unique_ptr<SourceConnection>> backend::openAccess(const SourceFields& f, const SourceSettings& settings)
{
    // Opening checks the file and the password at once, as the provider's connection does.
    auto opened = runIsolated(OpenJob, databaseArgs(f, settings), ReadLimit, ReaderName);
    if (!opened) {
        return tl::unexpected(opened.error());
    }
    return std::unique_ptr<SourceConnection>(
        std::make_unique<AccessConnection>(databaseArgs(f, settings), f.accessTable));
}

Result<QStringList> backend::accessTables(const SourceFields& f, const SourceSettings& settings,
                                          const CancelToken& cancel)
{
    auto bytes = runIsolated(TablesJob, databaseArgs(f, settings), ReadLimit, ReaderName, cancel);
    if (!bytes) {
        return tl::unexpected(bytes.error());
    }
    if (isCancelled(cancel)) {
        return cancelled();
    }
    return decodeNames(*bytes);
}

void backend::registerAccessJobs()
{
    // Every job takes the file, the password and the code page of Jet 3 text (0: as declared).
    registerIsolatedJob(OpenJob, 3,
                        answerJob([](const QStringList& a) { return openAnswer(a[0], a[1], a[2].toInt()); }));
    registerIsolatedJob(TablesJob, 3,
                        answerJob([](const QStringList& a) { return tablesAnswer(a[0], a[1], a[2].toInt()); }));
    registerIsolatedJob(FieldsJob, 4,
                        answerJob([](const QStringList& a) { return fieldsAnswer(a[0], a[1], a[2].toInt(), a[3]); }));
    registerIsolatedJob(CountJob, 4,
                        answerJob([](const QStringList& a) { return countAnswer(a[0], a[1], a[2].toInt(), a[3]); }));
    registerIsolatedJob(RecordsJob, 4, [](const QStringList& a, const Emit& emit) {
        return streamRecords(a[0], a[1], a[2].toInt(), a[3], emit);
    });
}
