/*
 * Compares two tables cell by cell and prints rows as text for the failure messages.
 */
#include "tests/support/same_rows.h"

#include <gtest/gtest.h>

namespace testsupport {

std::string RowLines(const TableRows& rows) {
  std::string text;
  for (const auto& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) text += (i ? "|" : "") + (row[i] ? *row[i] : std::string("<null>"));
    text += "\n";
  }
  return text;
}

void ExpectSameRows(const TableRows& source, const TableRows& target) {
  // A failed ASSERT leaves this function, so the loops below can index both tables alike; the
  // calling test goes on.
  ASSERT_EQ(source.size(), target.size()) << "source:\n" << RowLines(source) << "target:\n" << RowLines(target);
  for (size_t r = 0; r < source.size(); ++r) {
    ASSERT_EQ(source[r].size(), target[r].size()) << "row " << r;
    for (size_t c = 0; c < source[r].size(); ++c) {
      const auto& s = source[r][c];
      const auto& t = target[r][c];
      EXPECT_EQ(s.has_value(), t.has_value()) << "row " << r << " column " << c;
      // Two NULLs count as equal, and a NULL against a value was reported just above, so only two
      // present values are compared.
      if (s && t) {
        EXPECT_EQ(s->size(), t->size()) << "row " << r << " column " << c;
        if (s->size() <= 200)
          EXPECT_EQ(*s, *t) << "row " << r << " column " << c;
        else
          EXPECT_TRUE(*s == *t) << "row " << r << " column " << c << " (" << s->size() << " bytes) differs";
      }
    }
  }
}

}  // namespace testsupport
