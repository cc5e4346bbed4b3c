#pragma once

#include <QString>

// Makes what was written to the file at `path` durable: on the disk, not only in the system's
// cache. Any writer's data counts, not only this process's. False when it could not be done.
bool syncFileData(const QString& path);

// Makes the entries of the folder at `path` durable (a file just made in it, say).
bool syncFolder(const QString& path);
