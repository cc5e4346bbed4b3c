#pragma once

#include "base/FieldMap.h"
#include "base/MessageFields.h"
#include "base/SourceFields.h"
#include "engine/MergeValues.h"

#include <QByteArray>
#include <QString>

#include <optional>

// What a send journal knows a record and a run by, so that a later session can tell whether it
// still reads the same records and sends the same message.

// The key of a record that is sent: with its address, the hash of the values that make the
// message this recipient's (first and last name, Other1 to Other5). The sender is left out: it is
// the message's From override, or a column the run reads only without one.
QByteArray recordKey(const MergeValues& merge);
// The key of a skipped record: its To value alone.
QByteArray skippedRecordKey(const std::optional<QString>& to);

// The hash of the source fields of the selected kind of source and of the field map (passwords
// left out: a new password does not make another source).
QString sourceFieldsHash(const SourceFields& source, const FieldMap& fieldMap);
// The hash of the message: every field but the delay and Log Activity.
QString messageFieldsHash(const MessageFields& message);
