#pragma once

#include <QString>

#include <tl/expected.hpp>

// A failure as the program reports it: a provider-style error number and a readable description.
// The numbers follow the record-source providers (0x80004005 and friends, stored as signed
// 32-bit values) or the program's own codes; the description is what the error log shows.
struct Failure
{
    qint32 number = 0;
    QString description;
};

template <typename T> using Result = tl::expected<T, Failure>;

inline tl::unexpected<Failure> fail(qint32 number, QString description)
{
    return tl::unexpected<Failure>(Failure {number, std::move(description)});
}

// Provider error numbers the program produces and recognises. They are HRESULTs; stored as the
// signed 32-bit values the logs print.
namespace ErrorNumber {
inline constexpr qint32 fromHResult(quint32 h)
{
    return static_cast<qint32>(h);
}
inline constexpr qint32 LoginFailed = fromHResult(0x80040E4Du); // login or password refused
inline constexpr qint32 CannotOpen = fromHResult(0x80004005u); // the source cannot be opened
inline constexpr qint32 NoSuchTable = fromHResult(0x80040E37u); // no such table, sheet or file
inline constexpr qint32 Cancelled = fromHResult(0x80040E4Eu); // the operation was cancelled
inline constexpr qint32 FileNotFound = 53; // a file the message needs is missing
inline constexpr qint32 FileAccess = 75; // a file cannot be read or written, or its path resolved
inline constexpr qint32 InvalidArgument = 5;
} // namespace ErrorNumber
