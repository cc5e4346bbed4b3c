#pragma once

#include "base/Result.h"

#include <QByteArray>
#include <QHash>
#include <QIODevice>
#include <QString>

#include <memory>

class QuaZip;

// The zip container of an .xlsx or .ods workbook, read through QuaZip with bounds that a crafted
// file (a "zip bomb") cannot pass: the number of entries, and the size of all entries unpacked
// together, as the container declares them (the unpacker never gives more than the declared size
// of an entry).
class ZipPackage
{
public:
    static constexpr int MaxEntries = 10'000;
    static constexpr qint64 MaxUnpackedBytes = 1024LL * 1024 * 1024;

    // Reads the container's directory from `device` (a file or a buffer, open for reading, kept by
    // the caller while the package lives); `what` names the file in failures.
    static Result<std::unique_ptr<ZipPackage>> open(QIODevice* device, const QString& what);
    ~ZipPackage();
    ZipPackage(const ZipPackage&) = delete;
    ZipPackage& operator=(const ZipPackage&) = delete;

    bool contains(const QString& name) const;
    // One entry, unpacked as it is read; one entry is open at a time.
    Result<std::unique_ptr<QIODevice>> entry(const QString& name);
    // A small entry whole (at most `limit` bytes).
    Result<QByteArray> read(const QString& name, qint64 limit = 64 * 1024 * 1024);

private:
    ZipPackage() = default;
    tl::unexpected<Failure> damaged(const QString& detail) const;

    std::unique_ptr<QuaZip> m_zip;
    QString m_what;
    QHash<QString, QString> m_names; // lower-case name -> name as stored
};
