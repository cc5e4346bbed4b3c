/*
 * Opens a workbook's zip container and hands out its parts by name, ignoring case. open() walks
 * the whole directory once, refusing too many entries or too large a declared total, and fills the
 * name table that contains() and entry() look in. read() goes through entry() and gathers the part
 * under a limit of its own. Failures become one kind of message through damaged().
 */
#include "ZipPackage.h"

#include <quazip.h>
#include <quazipfile.h>
#include <quazipfileinfo.h>

Result<std::unique_ptr<ZipPackage>> ZipPackage::open(QIODevice* device, const QString& what)
{
    // The constructor is private, which std::make_unique cannot reach, hence the plain new.
    std::unique_ptr<ZipPackage> p(new ZipPackage());
    p->m_what = what;
    p->m_zip = std::make_unique<QuaZip>(device);
    if (!p->m_zip->open(QuaZip::mdUnzip)) {
        return p->damaged(QStringLiteral("its zip directory cannot be read"));
    }
    const int entries = p->m_zip->getEntriesCount();
    if (entries < 0 || entries > MaxEntries) {
        return p->damaged(QStringLiteral("it holds more than %1 parts").arg(MaxEntries));
    }
    qint64 total = 0;
    QuaZipFileInfo64 info;
    for (bool more = p->m_zip->goToFirstFile(); more; more = p->m_zip->goToNextFile()) {
        if (!p->m_zip->getCurrentFileInfo(&info)) {
            return p->damaged(QStringLiteral("its zip directory cannot be read"));
        }
        // Each size is cut to one byte over the limit before it is added. A huge unsigned size
        // therefore cannot turn negative in the cast or overflow the sum, yet a single such entry
        // (1073741825 bytes) is still enough to be refused.
        total += static_cast<qint64>(std::min<quint64>(info.uncompressedSize, MaxUnpackedBytes + 1));
        if (total > MaxUnpackedBytes) {
            return p->damaged(QStringLiteral("its parts unpack to more than %1 MB").arg(MaxUnpackedBytes >> 20));
        }
        // Of two names that differ just in case, the later one in the directory replaces the
        // earlier.
        p->m_names.insert(info.name.toLower(), info.name);
    }
    // The loop ends the same way after the last entry and on an error; the error code tells the
    // two apart.
    if (p->m_zip->getZipError() != UNZ_OK) {
        return p->damaged(QStringLiteral("its zip directory cannot be read"));
    }
    return p;
}

ZipPackage::~ZipPackage()
{
    if (m_zip && m_zip->isOpen()) {
        m_zip->close();
    }
}

tl::unexpected<Failure> ZipPackage::damaged(const QString& detail) const
{
    return fail(ErrorNumber::CannotOpen,
                QStringLiteral("The workbook \"%1\" is damaged or not a workbook: %2.").arg(m_what, detail));
}

bool ZipPackage::contains(const QString& name) const
{
    return m_names.contains(name.toLower());
}

Result<std::unique_ptr<QIODevice>> ZipPackage::entry(const QString& name)
{
    const auto stored = m_names.constFind(name.toLower());
    if (stored == m_names.constEnd() || !m_zip->setCurrentFile(*stored, QuaZip::csSensitive)) {
        return damaged(QStringLiteral("its part \"%1\" is missing").arg(name));
    }
    // The device reads through this package's QuaZip, so the package must outlive it.
    auto file = std::make_unique<QuaZipFile>(m_zip.get());
    if (!file->open(QIODevice::ReadOnly)) {
        return damaged(QStringLiteral("its part \"%1\" cannot be unpacked").arg(name));
    }
    return std::unique_ptr<QIODevice>(std::move(file));
}

Result<QByteArray> ZipPackage::read(const QString& name, qint64 limit)
{
    auto device = entry(name);
    if (!device) {
        return tl::unexpected(device.error());
    }
    // In pieces: reading `limit` bytes at once would reserve them all for every small part.
    QByteArray bytes;
    while (true) {
        const QByteArray piece = (*device)->read(64 * 1024);
        if (piece.isEmpty()) {
            break;
        }
        bytes += piece;
        // Checked after each piece, so at most 64 KB beyond the limit is ever held.
        if (bytes.size() > limit) {
            return damaged(QStringLiteral("its part \"%1\" is larger than %2 MB").arg(name).arg(limit >> 20));
        }
    }
    return bytes;
}
