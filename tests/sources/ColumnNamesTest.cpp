/*
 * Checks how header cells become unique column names and how columns without a header row are
 * numbered. Each case gives a header and the expected names.
 */
#include "sources/ColumnNames.h"

#include <QSet>

#include <gtest/gtest.h>

namespace {
struct NamesCase
{
    const char* name;
    QStringList header;
    QStringList expected;
};

class DistinctColumnNames : public ::testing::TestWithParam<NamesCase>
{
};

QStringList list(std::initializer_list<const char*> names)
{
    QStringList l;
    for (const char* n : names) {
        l << QString::fromUtf8(n);
    }
    return l;
}
} // namespace

TEST_P(DistinctColumnNames, FollowTheOneRule)
{
    const NamesCase& c = GetParam();
    const QStringList names = distinctColumnNames(c.header);
    EXPECT_EQ(names, c.expected);
    EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), names.size()); // every name once
    EXPECT_EQ(distinctColumnNames(c.header), names); // the same on every run
}

// A number is added only if the result is no other column's name, later ones included: in RED,
// RED, RED1 the second RED cannot become RED1 and becomes RED2. With x1 and x2 both taken, the
// second x becomes x3. A blank is named F plus its position and then takes part like a written
// name, so a blank before a column headed F1 gets F1 and that column becomes F11.
INSTANTIATE_TEST_SUITE_P(
    Cases, DistinctColumnNames,
    ::testing::Values(NamesCase {"Unique", list({"Email", "Name"}), list({"Email", "Name"})},
                      NamesCase {"TheIssueExample", list({"RED", "RED", "RED1"}), list({"RED", "RED2", "RED1"})},
                      NamesCase {"ThreeTimes", list({"A", "A", "A"}), list({"A", "A1", "A2"})},
                      NamesCase {"BlankBecomesFAndItsNumber", list({"a", "", "c"}), list({"a", "F2", "c"})},
                      NamesCase {"BlankBesideTheSameFName", list({"F2", ""}), list({"F2", "F21"})},
                      NamesCase {"AnFNameLaterKeepsIt", list({"", "F1"}), list({"F1", "F11"})},
                      NamesCase {"CaseCountsAsDifferent", list({"Red", "RED"}), list({"Red", "RED"})},
                      NamesCase {"NumberedNameTakenFurtherOn", list({"x", "x", "x1", "x2"}),
                                 list({"x", "x3", "x1", "x2"})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NumberedColumnNames, AreF1ToFn)
{
    EXPECT_EQ(numberedColumnNames(3), list({"F1", "F2", "F3"}));
    // Zero columns are allowed and give an empty list.
    EXPECT_TRUE(numberedColumnNames(0).isEmpty());
}
