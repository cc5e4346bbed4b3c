#pragma once

#include <QString>
#include <QStringList>

// The column names of a sheet or text file whose first row names the columns. Saved projects map
// columns by these names, so the rule never changes and every listing and every record lookup
// uses the same names: a blank header cell is named F and its column number (from 1); then, from
// left to right, a name that an earlier column or any header cell already holds gets the smallest
// number from 1 appended that makes it unique ("RED", "RED", "RED1" become "RED", "RED2", "RED1").
// Names compare exactly, as the record lookup compares them first.
QStringList distinctColumnNames(const QStringList& header);

// The names of a source read without a header row: F1, F2, … for `count` columns.
QStringList numberedColumnNames(int count);
