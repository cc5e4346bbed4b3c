#pragma once

#include "base/Result.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>

#include <memory>

typedef struct _GByteArray GByteArray;

// A file as it travels in a message: its name, its media type and its content already in
// base64 lines, so building a message never reads or encodes the file again.
struct AttachmentFile
{
    AttachmentFile() = default;
    ~AttachmentFile();
    AttachmentFile(const AttachmentFile&) = delete;
    AttachmentFile& operator=(const AttachmentFile&) = delete;

    QString fileName; // the name without its folder
    QByteArray mediaType; // "image/png"
    qint64 size = 0; // bytes of the file
    QByteArray digest; // SHA-256 of the content, in hex: what names the file inside a message
    GByteArray* base64 = nullptr; // lines of at most 76 characters, each ending in LF
};

// Files read for the messages of a run, kept by path as long as the file keeps its size and
// modification time: a mailing attaches the same files to every message, and reading and
// encoding them once per run instead of once per message keeps large runs fast.
class AttachmentCache
{
public:
    // The file at `path`; a failure numbered ErrorNumber::FileNotFound when it is missing, is not
    // a regular file (a folder, a FIFO, a device, a socket) or cannot be read.
    Result<std::shared_ptr<const AttachmentFile>> load(const QString& path);

private:
    struct Entry
    {
        QDateTime modified;
        qint64 size = -1;
        std::shared_ptr<const AttachmentFile> file;
    };
    QHash<QString, Entry> m_entries;
};
