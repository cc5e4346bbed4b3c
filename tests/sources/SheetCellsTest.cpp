#include "sources/SheetCells.h"

#include <gtest/gtest.h>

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
