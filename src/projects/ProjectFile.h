#pragma once

#include "base/MailingProject.h"
#include "base/Result.h"

#include <QString>

// The project file (.brv) and its side files: the mailing as it is kept on disk. The file is a
// profile file; the two bodies and the two file lists live in side files beside it.

// The side file of `projectPath` with the given ending ("txt", "htm", "att", "inl"): the last
// three characters of the path replaced by the ending, so Customers.brv gives Customers.txt.
QString projectSideFilePath(const QString& projectPath, const QString& ending);

// Writes `project` to `path`: the connection, the section of the selected source type, the field
// map and the message, and the side files its format and lists call for. Keys of other sections
// and side files that are not written stay as they were. Every file is replaced in one step, and
// the side files are written out before the project file is replaced. Fails, naming the file and
// the reason, when the project file or a side file cannot be written; the files then stay whole.
Result<void> saveProject(const QString& path, const MailingProject& project);

// Reads the project file at `path` into the values of `current`, as loading into the window does:
// the source groups and the field map are replaced, the message fields take the stored values, a
// missing or empty body side file leaves that body as it was, and the stored attachments and
// inline images are added after the ones `current` lists. Pass a new MailingProject to load the
// file alone. A stored number that is missing, not a number or out of range gives the field's
// New value. Fails when the file does not exist or cannot be read.
Result<MailingProject> loadProject(const QString& path, const MailingProject& current = MailingProject());
