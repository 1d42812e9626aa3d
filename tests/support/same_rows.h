// Comparing the rows of two tables (a source's and a target's, or a run's and its replay's) in a test.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// A table's rows, each value as text or NULL, in the order the query gave them.
using TableRows = std::vector<std::vector<std::optional<std::string>>>;

// The rows as "a|b|c" lines ("<null>" for NULL), for messages that show a whole table.
std::string RowLines(const TableRows& rows);

// The rows of two tables side by side, column by column, so that a difference names its place; a value over 200
// bytes is said by its size alone. Tables of other lengths are shown whole.
void ExpectSameRows(const TableRows& source, const TableRows& target);

}  // namespace testsupport
