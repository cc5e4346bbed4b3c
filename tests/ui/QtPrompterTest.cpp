/*
 * Checks how QtPrompter::qtFilter() turns bar-separated pairs of description and patterns into
 * Qt's filter string, where entries are joined by two semicolons and patterns stand in parentheses
 * with spaces between them.
 */
#include "ui/QtPrompter.h"

#include <gtest/gtest.h>

namespace {

struct FilterCase
{
    const char* name;
    const char* program;
    const char* qt;
};

void PrintTo(const FilterCase& c, std::ostream* os)
{
    *os << c.name;
}

class FileFilterTest : public ::testing::TestWithParam<FilterCase>
{
};

TEST_P(FileFilterTest, BarsBecomeQtFilters)
{
    EXPECT_EQ(QtPrompter::qtFilter(QString::fromUtf8(GetParam().program)), QString::fromUtf8(GetParam().qt));
}

// Two cases fix the edges: a string without bars comes back unchanged, and a last description with
// no pattern after it, "Odd", is left out while the pair before it is kept.
INSTANTIATE_TEST_SUITE_P(
    Filters, FileFilterTest,
    ::testing::Values(FilterCase {"OnePair", "Access Database (*.mdb)|*.mdb", "Access Database (*.mdb)"},
                      // Every file, also one whose name has no dot.
                      FilterCase {"AllFilesMatchNamesWithoutADot",
                                  "Text Files (*.txt)|*.txt|CSV Files (*.csv)|*.csv|All Files (*.*)|*.*",
                                  "Text Files (*.txt);;CSV Files (*.csv);;All Files (*)"},
                      FilterCase {"SeveralPatternsInTheDescription",
                                  "Excel Files (*.xls;*.xlsx;*.ods)|*.xls;*.xlsx;*.ods",
                                  "Excel Files (*.xls *.xlsx *.ods)"},
                      FilterCase {"PatternsNotInTheDescription", "Pictures|*.png;*.jpg", "Pictures (*.png *.jpg)"},
                      FilterCase {"AQtFilterStaysAsItIs", "Images (*.png);;All (*)", "Images (*.png);;All (*)"},
                      FilterCase {"ADescriptionWithoutPatternIsDropped", "Text (*.txt)|*.txt|Odd", "Text (*.txt)"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
