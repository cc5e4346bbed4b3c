#pragma once

#include <QString>

#include <array>
#include <cstddef>

// The nine roles a source column can play, in the order of the window and the project file.
enum class Role { To = 0, From, FirstName, LastName, Other1, Other2, Other3, Other4, Other5 };
inline constexpr int RoleCount = 9;

// The column name mapped to each role; an empty name means the role is not mapped.
struct FieldMap
{
    std::array<QString, RoleCount> columns;

    QString& operator[](Role r) { return columns[static_cast<size_t>(r)]; }
    const QString& operator[](Role r) const { return columns[static_cast<size_t>(r)]; }
    bool operator==(const FieldMap&) const = default;
};
