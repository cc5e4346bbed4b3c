#pragma once

#include <QFile>
#include <QString>

// Opens the file at `path` for reading when it is a regular file. Anything else with a name (a
// FIFO, a device, a socket) is refused without being waited on, so a read never blocks without
// bound; false with the reason in `reason` then, or when the file cannot be opened.
bool openRegularFile(QFile& file, const QString& path, QString& reason);
