#pragma once

#include "base/FieldMap.h"
#include "base/Result.h"

#include <QString>

#include <array>
#include <cstddef>
#include <optional>

class RecordSource;

// The nine merge values of one record, in the order of the tokens they replace:
// to, from, firstName, lastName, other1 ... other5.
struct MergeValues
{
    std::array<QString, RoleCount> values;

    QString& operator[](Role r) { return values[static_cast<size_t>(r)]; }
    const QString& operator[](Role r) const { return values[static_cast<size_t>(r)]; }

    // The columns a run reads, fixed when it starts: the field map with the blanks at the ends of
    // each name removed.
    static FieldMap runColumns(const FieldMap& fieldMap);

    // The merge values of the current record of `source`, whose To value `to` was read already and
    // is used exactly as read. A non-blank `fromOverride` (blanks removed) wins over the From
    // column, which is then never read; an unmapped role merges as empty text, a Null as empty
    // text. Both the run and the preview of a record come here, so they cannot differ.
    static Result<MergeValues> fromRecord(const RecordSource& source, const FieldMap& columns,
                                          const QString& fromOverride, const QString& to);
};

// Why a record with this To value is skipped, as its activity-log row says it: "Email Address is
// Null", "... is Zero Length String" or "... is Invalid"; std::nullopt when it is sent.
std::optional<QString> skipReason(const std::optional<QString>& to);

// True when the first "@" has at least one character before it and a "." occurs anywhere.
bool IsValidEmail(const QString& address);

// `text` with the nine merge tokens replaced, in token order; exact and case-sensitive.
QString mergeTokens(QString text, const MergeValues& merge);
// The same, or std::nullopt when the text, or any step of the merge on the way to it, would be
// longer than `limit` characters: nothing longer is ever built.
std::optional<QString> mergeTokensWithin(QString text, const MergeValues& merge, qsizetype limit);
