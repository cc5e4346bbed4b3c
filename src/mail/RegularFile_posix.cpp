/*
 * Opens the path first and checks its type on the open descriptor, so the file tested is the very
 * file that is read, even if the path is replaced meanwhile.
 */
#include "RegularFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

bool openRegularFile(QFile& file, const QString& path, QString& reason)
{
    // Not blocking: opening a FIFO nobody writes to would otherwise wait for a writer for good.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        reason = QString::fromStdString(std::generic_category().message(errno));
        return false;
    }
    struct stat status
    {
    };
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        reason = QStringLiteral("it is not a regular file");
        return false;
    }
    // Non-blocking mode served only the opening; the reads that follow get the usual blocking
    // behaviour.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1) {
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    // On success the QFile owns the descriptor and closes it.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        reason = file.errorString();
        return false;
    }
    return true;
}
