#include "sources/SheetCells.h"

#include <QDataStream>
#include <QIODevice>

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <utility>

TEST(SheetCells, TheUsedAreaAndCellsInAnyOrder)
{
    SheetCells cells;
    // Cells as readers give them: mostly row by row, some out of order, one given twice.
    ASSERT_TRUE(cells.set(5, 3, QStringLiteral("c")));
    ASSERT_TRUE(cells.set(2, 4, QStringLiteral("a")));
    ASSERT_TRUE(cells.set(2, 2, std::nullopt)); // an error result: part of the area, no text
    ASSERT_TRUE(cells.set(5, 3, QStringLiteral("later")));
    ASSERT_TRUE(cells.set(3, 6, QString()));
    cells.finish();
    EXPECT_EQ(cells.rows(), 4u); // rows 2 to 5
    EXPECT_EQ(cells.columns(), 5u); // columns 2 to 6
    EXPECT_EQ(cells.value(0, 2), std::optional<QString>(QStringLiteral("a")));
    EXPECT_EQ(cells.value(0, 0), std::nullopt);
    EXPECT_EQ(cells.value(1, 4), std::optional<QString>(QString()));
    EXPECT_EQ(cells.value(3, 1), std::optional<QString>(QStringLiteral("later")));
    EXPECT_EQ(cells.value(2, 1), std::nullopt); // an empty row inside the area
    EXPECT_EQ(cells.value(9, 9), std::nullopt);

    // What the reader process hands over reads back the same.
    auto back = SheetCells::decode(cells.encode());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->rows(), cells.rows());
    EXPECT_EQ(back->columns(), cells.columns());
    for (quint32 r = 0; r < cells.rows(); ++r) {
        for (quint32 c = 0; c < cells.columns(); ++c) {
            EXPECT_EQ(back->value(r, c), cells.value(r, c)) << r << "," << c;
        }
    }
    EXPECT_FALSE(SheetCells::decode(cells.encode().left(20)));
    EXPECT_FALSE(SheetCells::decode(QByteArray("\x00\x00\x00\x01\x00\x00\x00\x01\x00\x00\x00\x05", 12)));
}

TEST(SheetCells, CellsPutLaterReplaceEarlierOnes)
{
    SheetCells first;
    first.set(0, 0, QStringLiteral("1"));
    first.set(0, 1, QStringLiteral("old"));
    SheetCells second;
    second.set(0, 1, std::nullopt);
    second.finish();
    first.addLater(second);
    first.finish();
    EXPECT_EQ(first.value(0, 0), std::optional<QString>(QStringLiteral("1")));
    EXPECT_EQ(first.value(0, 1), std::nullopt);
    EXPECT_EQ(first.columns(), 2u);
}

TEST(SheetCells, AnEmptySheetHasNoArea)
{
    SheetCells cells;
    cells.finish();
    EXPECT_EQ(cells.rows(), 0u);
    EXPECT_EQ(cells.columns(), 0u);
}

namespace {
// One value put in rows row .. row + rows - 1 and columns col .. col + cols - 1.
struct Block
{
    quint32 row;
    quint32 rows;
    quint32 col;
    quint32 cols;
    std::optional<QString> value;
};

struct BlocksCase
{
    const char* name;
    std::vector<Block> blocks; // in the order they are put
};

class SheetCellsBlocks : public ::testing::TestWithParam<BlocksCase>
{
};

// The cells a sheet should hold, each position with the last value put there.
using Expected = std::map<std::pair<quint32, quint32>, std::optional<QString>>;

void expectCells(const SheetCells& got, const Expected& expected)
{
    if (expected.empty()) {
        EXPECT_EQ(got.rows(), 0u);
        EXPECT_EQ(got.columns(), 0u);
        return;
    }
    const quint32 firstRow = expected.begin()->first.first;
    const quint32 lastRow = expected.rbegin()->first.first;
    quint32 firstCol = expected.begin()->first.second;
    quint32 lastCol = firstCol;
    for (const auto& [at, value] : expected) {
        firstCol = std::min(firstCol, at.second);
        lastCol = std::max(lastCol, at.second);
    }
    ASSERT_EQ(got.rows(), lastRow - firstRow + 1);
    ASSERT_EQ(got.columns(), lastCol - firstCol + 1);
    // One row and one column past the area as well, which are empty.
    for (quint32 r = 0; r <= got.rows(); ++r) {
        for (quint32 c = 0; c <= got.columns(); ++c) {
            const auto e = expected.find({firstRow + r, firstCol + c});
            EXPECT_EQ(got.value(r, c), e == expected.end() ? std::nullopt : e->second) << r << "," << c;
        }
    }
}
} // namespace

// A block reads as its cells put one by one in the same order, whatever the order of the blocks,
// and reads back the same after the hand-over.
TEST_P(SheetCellsBlocks, ReadAsTheirCellsPutOneByOne)
{
    SheetCells blocks;
    SheetCells single;
    Expected expected;
    for (const Block& b : GetParam().blocks) {
        ASSERT_TRUE(blocks.setBlock(b.row, b.rows, b.col, b.cols, b.value));
        for (quint32 r = b.row; r < b.row + b.rows; ++r) {
            for (quint32 c = b.col; c < b.col + b.cols; ++c) {
                ASSERT_TRUE(single.set(r, c, b.value));
                expected[{r, c}] = b.value;
            }
        }
    }
    blocks.finish();
    single.finish();
    expectCells(blocks, expected);
    expectCells(single, expected);
    auto back = SheetCells::decode(blocks.encode());
    ASSERT_TRUE(back);
    expectCells(*back, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SheetCellsBlocks,
    ::testing::Values(
        BlocksCase {"InOrder",
                    {{1, 1, 2, 1, QStringLiteral("head")},
                     {1, 1, 3, 3, QStringLiteral("wide")},
                     {2, 4, 2, 2, QStringLiteral("block")},
                     {2, 4, 5, 1, std::nullopt},
                     {9, 1, 4, 1, QString()}}},
        // Rows and columns left out inside the area; the first column is not the first row's.
        BlocksCase {"GapsAndALaterFirstColumn",
                    {{0, 2, 4, 2, QStringLiteral("a")},
                     {0, 2, 8, 1, QStringLiteral("b")},
                     {5, 3, 1, 1, QStringLiteral("c")},
                     {11, 1, 6, 4, QStringLiteral("d")}}},
        BlocksCase {"RowsGivenBackwards",
                    {{6, 2, 0, 3, QStringLiteral("late")},
                     {3, 2, 1, 1, QStringLiteral("mid")},
                     {0, 1, 2, 2, QStringLiteral("first")}}},
        // A later value replaces an earlier one in every cell the two share.
        BlocksCase {"OverlapsLaterWins",
                    {{0, 4, 0, 4, QStringLiteral("under")},
                     {1, 2, 1, 2, QStringLiteral("over")},
                     {3, 1, 3, 1, std::nullopt},
                     {2, 1, 2, 5, QStringLiteral("right")}}},
        BlocksCase {"SameFirstRowOtherSpans",
                    {{2, 3, 0, 1, QStringLiteral("three")},
                     {2, 1, 1, 1, QStringLiteral("one")},
                     {2, 2, 2, 1, QStringLiteral("two")}}},
        BlocksCase {"ColumnsBackwardsInOneRow", {{0, 2, 5, 2, QStringLiteral("x")}, {0, 2, 0, 3, QStringLiteral("y")}}},
        BlocksCase {
            "SingleCells",
            {{4, 1, 1, 1, QStringLiteral("p")}, {4, 1, 3, 1, QStringLiteral("q")}, {2, 1, 3, 1, QStringLiteral("r")}}},
        BlocksCase {"Nothing", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SheetCells, EveryCellOfABlockCountsTowardsTheBound)
{
    // Exactly the bound, kept as one block: the far corner holds the value.
    SheetCells cells;
    ASSERT_TRUE(cells.setBlock(10, 2'000'000, 3, 5, QStringLiteral("v")));
    EXPECT_TRUE(cells.full());
    EXPECT_FALSE(cells.set(0, 0, QStringLiteral("one more")));
    EXPECT_FALSE(cells.setBlock(0, 1, 0, 1, QStringLiteral("one more")));
    cells.finish();
    EXPECT_EQ(cells.rows(), 2'000'000u);
    EXPECT_EQ(cells.columns(), 5u);
    EXPECT_EQ(cells.value(1'999'999, 4), std::optional<QString>(QStringLiteral("v")));
    EXPECT_EQ(cells.value(2'000'000, 4), std::nullopt);
    // What is handed over holds the block once.
    const QByteArray bytes = cells.encode();
    EXPECT_LT(bytes.size(), 100);
    auto back = SheetCells::decode(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->value(1'999'999, 4), std::optional<QString>(QStringLiteral("v")));
    EXPECT_EQ(back->value(0, 0), std::optional<QString>(QStringLiteral("v")));

    // A block past the bound, or past the last position, puts nothing.
    SheetCells over;
    ASSERT_TRUE(over.set(0, 0, QStringLiteral("kept")));
    EXPECT_FALSE(over.setBlock(1, 1'000'000, 0, 10, QStringLiteral("too many")));
    EXPECT_FALSE(over.setBlock(1, 100'000, 0, 100'000, QStringLiteral("far too many")));
    EXPECT_FALSE(over.setBlock(0xFFFFFFF0u, 100, 0, 1, QStringLiteral("past the last row")));
    EXPECT_FALSE(over.setBlock(0, 1, 0xFFFFFFFFu, 1, QStringLiteral("past the last column")));
    EXPECT_FALSE(over.full());
    over.finish();
    EXPECT_EQ(over.rows(), 1u);
    EXPECT_EQ(over.columns(), 1u);
    EXPECT_EQ(over.value(0, 0), std::optional<QString>(QStringLiteral("kept")));
}

namespace {
struct EncodedCell
{
    quint32 col;
    quint32 span;
};
struct EncodedRows
{
    quint32 row;
    quint32 span;
    std::vector<EncodedCell> cells;
};
struct DecodeCase
{
    const char* name;
    quint32 rows;
    quint32 cols;
    std::vector<EncodedRows> entries;
    bool valid;
};

class SheetCellsDecode : public ::testing::TestWithParam<DecodeCase>
{
};
} // namespace

// What the program is handed is checked before any value is looked up in it: the blocks stand in
// order, apart and inside the area, and hold no more cells than a sheet may.
TEST_P(SheetCellsDecode, AcceptsOnlyOrderedBlocksInsideTheArea)
{
    const DecodeCase& c = GetParam();
    QByteArray bytes;
    QDataStream s(&bytes, QIODevice::WriteOnly);
    s << c.rows << c.cols << static_cast<quint32>(c.entries.size());
    for (const EncodedRows& e : c.entries) {
        s << e.row << e.span << static_cast<quint32>(e.cells.size());
        for (const EncodedCell& cell : e.cells) {
            s << cell.col << cell.span << true << QStringLiteral("v");
        }
    }
    auto sheet = SheetCells::decode(bytes);
    ASSERT_EQ(sheet.has_value(), c.valid);
    if (c.valid) {
        // Every position a block covers holds its value, every other one is empty.
        for (quint32 r = 0; r < c.rows; ++r) {
            for (quint32 col = 0; col < c.cols; ++col) {
                bool covered = false;
                for (const EncodedRows& e : c.entries) {
                    for (const EncodedCell& cell : e.cells) {
                        covered = covered
                            || (r >= e.row && r < e.row + e.span && col >= cell.col && col < cell.col + cell.span);
                    }
                }
                EXPECT_EQ(sheet->value(r, col).has_value(), covered) << r << "," << col;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SheetCellsDecode,
    ::testing::Values(DecodeCase {"Blocks", 6, 5, {{0, 2, {{0, 1}, {2, 3}}}, {3, 3, {{1, 2}}}}, true},
                      DecodeCase {"RowsOverlap", 6, 5, {{0, 2, {{0, 1}}}, {1, 1, {{3, 1}}}}, false},
                      DecodeCase {"RowsBackwards", 6, 5, {{3, 1, {{0, 1}}}, {0, 1, {{0, 1}}}}, false},
                      DecodeCase {"RowsPastTheArea", 6, 5, {{4, 3, {{0, 1}}}}, false},
                      DecodeCase {"NoRows", 6, 5, {{2, 0, {{0, 1}}}}, false},
                      DecodeCase {"ColumnsOverlap", 6, 5, {{0, 1, {{0, 3}, {2, 1}}}}, false},
                      DecodeCase {"ColumnsBackwards", 6, 5, {{0, 1, {{3, 1}, {1, 1}}}}, false},
                      DecodeCase {"ColumnsPastTheArea", 6, 5, {{0, 1, {{3, 3}}}}, false},
                      DecodeCase {"NoColumns", 6, 5, {{0, 1, {{1, 0}}}}, false},
                      DecodeCase {"MoreCellsThanASheetHolds", 4'000, 4'000, {{0, 4'000, {{0, 4'000}}}}, false}),
    [](const auto& info) { return std::string(info.param.name); });
