#include "MergeValues.h"

#include "base/Blanks.h"
#include "sources/RecordSource.h"

#include <QLatin1String>
#include <QVarLengthArray>

#include <algorithm>
#include <limits>

namespace {

const std::array<QLatin1String, RoleCount> Tokens = {
    QLatin1String("~TO~"),       QLatin1String("~FROM~"),   QLatin1String("~FIRSTNAME~"),
    QLatin1String("~LASTNAME~"), QLatin1String("~OTHER1~"), QLatin1String("~OTHER2~"),
    QLatin1String("~OTHER3~"),   QLatin1String("~OTHER4~"), QLatin1String("~OTHER5~"),
};

} // namespace

FieldMap MergeValues::runColumns(const FieldMap& fieldMap)
{
    FieldMap columns;
    for (size_t i = 0; i < columns.columns.size(); ++i) {
        columns.columns[i] = trimBlanks(fieldMap.columns[i]);
    }
    return columns;
}

Result<MergeValues> MergeValues::fromRecord(const RecordSource& source, const FieldMap& columns,
                                            const QString& fromOverride, const QString& to)
{
    MergeValues merge;
    merge[Role::To] = to;
    const auto value = [&](Role role) -> Result<QString> {
        const QString& column = columns[role];
        if (column.isEmpty()) {
            return QString(); // an unmapped role merges as empty text
        }
        Result<std::optional<QString>> v = source.Value(column);
        if (!v) {
            return tl::unexpected(v.error());
        }
        return v->value_or(QString());
    };
    const QString from = trimBlanks(fromOverride);
    if (!from.isEmpty()) {
        merge[Role::From] = from;
    } else {
        Result<QString> v = value(Role::From);
        if (!v) {
            return tl::unexpected(v.error());
        }
        merge[Role::From] = std::move(*v);
    }
    for (int i = static_cast<int>(Role::FirstName); i < RoleCount; ++i) {
        Result<QString> v = value(static_cast<Role>(i));
        if (!v) {
            return tl::unexpected(v.error());
        }
        merge.values[static_cast<size_t>(i)] = std::move(*v);
    }
    return merge;
}

std::optional<QString> skipReason(const std::optional<QString>& to)
{
    if (!to.has_value()) {
        return QStringLiteral("Email Address is Null");
    }
    if (to->isEmpty()) {
        return QStringLiteral("Email Address is Zero Length String");
    }
    if (!IsValidEmail(*to)) {
        return QStringLiteral("Email Address is Invalid");
    }
    return std::nullopt;
}

bool IsValidEmail(const QString& address)
{
    return address.indexOf(QLatin1Char('@')) >= 1 && address.contains(QLatin1Char('.'));
}

namespace {

// The role whose token starts at `p` (which holds a '~'), or -1.
int tokenAt(const char16_t* p, qsizetype left)
{
    for (size_t role = 0; role < Tokens.size(); ++role) {
        const QLatin1String token = Tokens[role];
        if (token.size() <= left && p[1] == static_cast<uchar>(token[1].toLatin1())
            && std::equal(token.begin(), token.end(), p,
                          [](char a, char16_t b) { return static_cast<char16_t>(static_cast<uchar>(a)) == b; })) {
            return static_cast<int>(role);
        }
    }
    return -1;
}

// The merge in one pass, for the usual case: every '~' of the text opens or closes a token and no
// value holds a '~'. Then the tokens are fixed pieces of the text that no replacement can join,
// split or bring in, and replacing them where they stand gives what replacing one token after
// the other does. Anything else (a stray '~', a value with one) gets no answer here, nor does a
// result longer than `limit` (`tooLong` then says so).
std::optional<QString> mergeInOnePass(const QString& text, const MergeValues& merge, qsizetype limit, bool& tooLong)
{
    const qsizetype first = text.indexOf(QLatin1Char('~'));
    if (first < 0) {
        return text;
    }
    for (const QString& value : merge.values) {
        if (value.contains(QLatin1Char('~'))) {
            return std::nullopt;
        }
    }
    // Where each token stands, and the length of the result.
    struct Hit
    {
        qsizetype at;
        int role;
    };
    QVarLengthArray<Hit, 256> hits;
    const auto* data = reinterpret_cast<const char16_t*>(text.constData());
    const qsizetype size = text.size();
    qsizetype length = size;
    for (qsizetype at = first; at < size; ++at) {
        if (data[at] != u'~') {
            continue;
        }
        const int role = tokenAt(data + at, size - at);
        if (role < 0) {
            return std::nullopt;
        }
        const auto r = static_cast<size_t>(role);
        hits.append({at, role});
        length += merge.values[r].size() - Tokens[r].size();
        at += Tokens[r].size() - 1;
    }
    if (length > limit) {
        tooLong = true;
        return std::nullopt;
    }
    QString out(length, Qt::Uninitialized);
    auto* to = reinterpret_cast<char16_t*>(out.data());
    const auto copy = [&to](const char16_t* from, qsizetype count) {
        std::copy_n(from, count, to);
        to += count;
    };
    qsizetype from = 0;
    for (const Hit& hit : hits) {
        const auto r = static_cast<size_t>(hit.role);
        copy(data + from, hit.at - from);
        copy(reinterpret_cast<const char16_t*>(merge.values[r].constData()), merge.values[r].size());
        from = hit.at + Tokens[r].size();
    }
    copy(data + from, size - from);
    return out;
}

} // namespace

QString mergeTokens(QString text, const MergeValues& merge)
{
    return *mergeTokensWithin(std::move(text), merge, std::numeric_limits<qsizetype>::max());
}

std::optional<QString> mergeTokensWithin(QString text, const MergeValues& merge, qsizetype limit)
{
    if (text.size() > limit) {
        return std::nullopt;
    }
    bool tooLong = false;
    if (std::optional<QString> merged = mergeInOnePass(text, merge, limit, tooLong)) {
        return merged;
    }
    if (tooLong) {
        return std::nullopt;
    }
    // One token after the other: a value holding a later token is replaced in turn, while
    // QString::replace never rescans what it has just put in for the same token. Each step is
    // measured before it is taken: values that bring in tokens again can grow the text without
    // bound.
    for (int i = 0; i < RoleCount; ++i) {
        const QString& token = Tokens[static_cast<size_t>(i)];
        const QString& value = merge.values[static_cast<size_t>(i)];
        if (value.size() > token.size()) {
            const qsizetype hits = text.count(token, Qt::CaseSensitive);
            if (hits > (limit - text.size()) / (value.size() - token.size())) {
                return std::nullopt;
            }
        }
        text.replace(token, value, Qt::CaseSensitive);
    }
    return text;
}
