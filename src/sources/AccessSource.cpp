// Access databases (.mdb) through mdbtools: user tables are "TABLE", saved select queries "VIEW".
// mdbtools keeps no locks of its own, so every call into it holds one process-wide mutex; a row is
// converted to text while the mutex is held, and the row set hands out those copies.

#include "SourceBackend.h"

#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <mdbtools.h>

namespace {

QRecursiveMutex& mdbMutex()
{
    static QRecursiveMutex mutex;
    return mutex;
}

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

// Text in a Windows code page, through iconv as mdbtools reads it.
QString decodeCodePage(const QByteArray& bytes, int codePage)
{
    iconv_t cd = iconv_open("UTF-8", ("CP" + QByteArray::number(codePage)).constData());
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return QString::fromLatin1(bytes);
    }
    QByteArray in = bytes;
    QByteArray out(in.size() * 4 + 4, '\0');
    char* src = in.data();
    size_t srcLeft = static_cast<size_t>(in.size());
    char* dst = out.data();
    size_t dstLeft = static_cast<size_t>(out.size());
    iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    out.truncate(out.size() - static_cast<qsizetype>(dstLeft));
    return QString::fromUtf8(out);
}

// The database password, checked as the Jet engine checks it: a database without one accepts any
// password; one with a password refuses every other, the empty one included. Jet 4 keeps the
// password as UTF-16 masked with the creation date; Jet 3 as bytes of the database's code page.
Result<void> checkPassword(const Header& h, const QString& path, const QString& given)
{
    QString stored;
    if (h.version == 0) {
        QByteArray bytes = h.decoded.mid(0x42, 20);
        const qsizetype end = bytes.indexOf('\0');
        if (end >= 0) {
            bytes.truncate(end);
        }
        stored = decodeCodePage(bytes, jet3CodePage(h));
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
        QMutexLocker lock(&mdbMutex());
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

// Opens the file and reads its catalog; the caller holds the mutex.
Result<std::unique_ptr<Database>> openDatabase(const QString& path, const QString& password)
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
    auto checked = checkPassword(*header, path, password);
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
        if (header->version >= MDB_VER_ACCDB_2010) {
            return fail(ErrorNumber::CannotOpen,
                        QStringLiteral("The database \"%1\" is encrypted with a password (Access 2010 or later), "
                                       "which this program cannot read.")
                            .arg(path));
        }
        return fail(ErrorNumber::CannotOpen,
                    QStringLiteral("The database \"%1\" is damaged: its list of tables cannot be read.").arg(path));
    }
    if (header->version == 0 && jet3CodePage(*header) != 1252) {
        // mdbtools reads Jet 3 text as Windows-1252; use the code page the database declares.
        const QByteArray name = "CP" + QByteArray::number(jet3CodePage(*header));
        iconv_t cd = iconv_open("UTF-8", name.constData());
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

QString dateText(double stamp)
{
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
        return dateText(mdb_get_double(mdb->pg_buf, start));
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

class AccessRowSet : public RowSet
{
public:
    AccessRowSet(std::unique_ptr<Database> db, MdbTableDef* table)
        : m_db(std::move(db))
        , m_table(table)
    {
        for (unsigned int i = 0; i < m_table->num_cols; ++i) {
            auto* col = static_cast<MdbColumn*>(g_ptr_array_index(m_table->columns, i));
            m_columns << QString::fromUtf8(col->name);
        }
        m_fields.resize(m_table->num_cols);
        m_values.resize(m_table->num_cols);
        mdb_rewind_table(m_table);
    }
    ~AccessRowSet() override
    {
        QMutexLocker lock(&mdbMutex());
        mdb_free_tabledef(m_table);
    }

    const QStringList& columns() const override { return m_columns; }

    Result<bool> next() override
    {
        QMutexLocker lock(&mdbMutex());
        if (m_done || m_table->num_cols == 0 || !mdb_fetch_row(m_table)) {
            m_done = true;
            return false;
        }
        // mdb_fetch_row cannot tell a Null from an empty value: crack the row again for the mask.
        MdbHandle* mdb = m_db->mdb();
        int start = 0;
        size_t size = 0;
        std::fill(m_values.begin(), m_values.end(), std::nullopt);
        if (mdb_find_row(mdb, static_cast<int>(m_table->cur_row) - 1, &start, &size) != 0) {
            return fail(ErrorNumber::CannotOpen, QStringLiteral("A record of the table cannot be read."));
        }
        const int cracked = mdb_crack_row(m_table, start & 0x1FFF, size, m_fields.data());
        if (cracked < 0) {
            return fail(ErrorNumber::CannotOpen, QStringLiteral("A record of the table cannot be read."));
        }
        for (unsigned int i = 0; i < m_table->num_cols; ++i) {
            const MdbField& f = m_fields[i];
            if (f.colnum < 0 || static_cast<unsigned int>(f.colnum) >= m_table->num_cols) {
                continue;
            }
            auto* col = static_cast<MdbColumn*>(g_ptr_array_index(m_table->columns, f.colnum));
            m_values[static_cast<size_t>(f.colnum)] = fieldText(mdb, col, f);
        }
        return true;
    }

    std::optional<QString> value(int index) const override { return m_values[static_cast<size_t>(index)]; }

private:
    std::unique_ptr<Database> m_db;
    MdbTableDef* m_table;
    QStringList m_columns;
    std::vector<MdbField> m_fields;
    std::vector<std::optional<QString>> m_values;
    bool m_done = false;
};

class AccessConnection : public SourceConnection
{
public:
    AccessConnection(QString path, QString password, QString table)
        : m_path(std::move(path))
        , m_password(std::move(password))
        , m_table(std::move(table))
    {
    }

    Result<QStringList> fields(const CancelToken&) override
    {
        auto rows = open();
        if (!rows) {
            return tl::unexpected(rows.error());
        }
        return (*rows)->columns();
    }

    Result<qint32> count() override
    {
        auto rows = open();
        if (!rows) {
            return tl::unexpected(rows.error());
        }
        qint32 n = 0;
        while (true) {
            auto more = (*rows)->next();
            if (!more) {
                return tl::unexpected(more.error());
            }
            if (!*more) {
                return n;
            }
            ++n;
        }
    }

    Result<std::unique_ptr<RowSet>> records() override
    {
        auto rows = open();
        if (!rows) {
            return tl::unexpected(rows.error());
        }
        return std::unique_ptr<RowSet>(std::move(*rows));
    }

    // Each row set reads through its own handle, so a count and the records never share a page.
    Result<std::unique_ptr<AccessRowSet>> open()
    {
        QMutexLocker lock(&mdbMutex());
        auto db = openDatabase(m_path, m_password);
        if (!db) {
            return tl::unexpected(db.error());
        }
        bool isQuery = false;
        MdbCatalogEntry* entry = findEntry(**db, m_table, isQuery);
        if (!entry) {
            return fail(ErrorNumber::NoSuchTable,
                        QStringLiteral("The database has no table or query named \"%1\".").arg(m_table));
        }
        if (isQuery) {
            return fail(ErrorNumber::CannotOpen,
                        QStringLiteral("The saved query \"%1\" cannot be run: the Access reader reads tables only. "
                                       "Use the query's table, or make a table of the query's results in Access.")
                            .arg(m_table));
        }
        if (entry->object_type == MDB_LINKED_TABLE) {
            return fail(ErrorNumber::CannotOpen,
                        QStringLiteral("\"%1\" is a linked table; open the database that holds it.").arg(m_table));
        }
        MdbTableDef* table = mdb_read_table(entry);
        if (!table) {
            return fail(ErrorNumber::CannotOpen, QStringLiteral("The table \"%1\" cannot be read.").arg(m_table));
        }
        if (!mdb_read_columns(table)) {
            mdb_free_tabledef(table);
            return fail(ErrorNumber::CannotOpen,
                        QStringLiteral("The columns of the table \"%1\" cannot be read.").arg(m_table));
        }
        return std::make_unique<AccessRowSet>(std::move(*db), table);
    }

private:
    QString m_path;
    QString m_password;
    QString m_table;
};

} // namespace

Result<std::unique_ptr<SourceConnection>> backend::openAccess(const MailingProject& f)
{
    // Opening checks the file and the password at once, as the provider's connection does.
    {
        QMutexLocker lock(&mdbMutex());
        auto db = openDatabase(f.accessFile, f.accessPassword);
        if (!db) {
            return tl::unexpected(db.error());
        }
        lock.unlock();
    }
    return std::unique_ptr<SourceConnection>(
        std::make_unique<AccessConnection>(f.accessFile, f.accessPassword, f.accessTable));
}

Result<QStringList> backend::accessTables(const MailingProject& f, const CancelToken& cancel)
{
    QStringList tables;
    QStringList views;
    {
        QMutexLocker lock(&mdbMutex());
        auto db = openDatabase(f.accessFile, f.accessPassword);
        if (!db) {
            return tl::unexpected(db.error());
        }
        for (const auto& owned : (*db)->catalog()) {
            const MdbCatalogEntry* e = owned.get();
            if (isUserTable(e)) {
                tables << QString::fromUtf8(e->object_name);
            } else if (isSelectQuery(e)) {
                views << QString::fromUtf8(e->object_name);
            }
        }
        lock.unlock();
    }
    if (isCancelled(cancel)) {
        return cancelled();
    }
    // The provider's schema lists by type, then by name: tables, then views.
    std::sort(tables.begin(), tables.end(), lessNoCase);
    std::sort(views.begin(), views.end(), lessNoCase);
    return tables + views;
}
