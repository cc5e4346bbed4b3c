#include "AttachmentCache.h"

#include "RegularFile.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>

#include <glib.h>

namespace {

// Base64 in lines of 76 characters, as MIME wants it.
GByteArray* encodeBase64Lines(const QByteArray& bytes)
{
    const QByteArray encoded = bytes.toBase64();
    constexpr qsizetype lineLength = 76;
    GByteArray* out = g_byte_array_sized_new(static_cast<guint>(encoded.size() + encoded.size() / lineLength + 1));
    for (qsizetype at = 0; at < encoded.size(); at += lineLength) {
        const qsizetype n = std::min(lineLength, encoded.size() - at);
        g_byte_array_append(out, reinterpret_cast<const guint8*>(encoded.constData() + at), static_cast<guint>(n));
        g_byte_array_append(out, reinterpret_cast<const guint8*>("\n"), 1);
    }
    return out;
}

} // namespace

AttachmentFile::~AttachmentFile()
{
    if (base64) {
        g_byte_array_unref(base64);
    }
}

Result<std::shared_ptr<const AttachmentFile>> AttachmentCache::load(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        return fail(ErrorNumber::FileNotFound, QStringLiteral("The file \"%1\" does not exist.").arg(path));
    }
    if (info.isDir()) {
        return fail(ErrorNumber::FileNotFound, QStringLiteral("\"%1\" is a folder, not a file.").arg(path));
    }
    if (!info.isFile()) {
        return fail(ErrorNumber::FileNotFound, QStringLiteral("\"%1\" is not a regular file.").arg(path));
    }
    const QDateTime modified = info.lastModified();
    const qint64 size = info.size();
    const auto cached = m_entries.constFind(path);
    if (cached != m_entries.constEnd() && cached->size == size && cached->modified == modified) {
        return cached->file;
    }

    // Read as a file of known size, never past it; a file whose size or modification time changed
    // while it was read is read again (at most 3 times), so a message never carries a mix of two
    // versions of it.
    QByteArray bytes;
    QDateTime readModified;
    for (int attempt = 1;; ++attempt) {
        // Checked again on the open file: the name may have become a FIFO or a device meanwhile.
        QFile file;
        if (QString reason; !openRegularFile(file, path, reason)) {
            return fail(ErrorNumber::FileNotFound,
                        QStringLiteral("The file \"%1\" cannot be read: %2").arg(path, reason));
        }
        const qint64 knownSize = file.size();
        readModified = file.fileTime(QFileDevice::FileModificationTime);
        bytes = file.read(knownSize + 1); // one byte more shows a file that grew
        if (file.error() != QFileDevice::NoError) {
            return fail(ErrorNumber::FileNotFound,
                        QStringLiteral("The file \"%1\" cannot be read: %2").arg(path, file.errorString()));
        }
        if (bytes.size() == knownSize && file.size() == knownSize
            && file.fileTime(QFileDevice::FileModificationTime) == readModified) {
            break;
        }
        if (attempt == 3) {
            return fail(ErrorNumber::FileNotFound,
                        QStringLiteral("The file \"%1\" cannot be attached: the attachment changed while it was read")
                            .arg(path));
        }
    }

    static const QMimeDatabase mimeDatabase;
    auto loaded = std::make_shared<AttachmentFile>();
    loaded->fileName = info.fileName();
    loaded->mediaType = mimeDatabase.mimeTypeForFile(info, QMimeDatabase::MatchExtension).name().toLatin1();
    loaded->size = bytes.size();
    loaded->digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    loaded->base64 = encodeBase64Lines(bytes);
    m_entries.insert(path, Entry {readModified, bytes.size(), loaded});
    return std::shared_ptr<const AttachmentFile>(loaded);
}
