// The suite's tables are written in Firebird's SQL; the adapters of the other engines read each CREATE TABLE
// into its columns (name, type, size, scale and the constraints behind the type) and the table's constraints,
// and give each column the type of their engine. The reading is the same for every engine and lives here.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

std::string Upper(std::string text);
// Without leading and trailing blanks, tabs and line ends.
std::string Trim(const std::string& text);
// The parts of a list split at the commas outside parentheses and quotes, each trimmed.
std::vector<std::string> SplitTopLevel(const std::string& text);

// One column of a Firebird CREATE TABLE.
struct FirebirdColumn {
  std::string name;  // upper case
  std::string type;  // the whole type, upper case: "VARCHAR(10) CHARACTER SET UTF8"
  // The type's first word, followed by " OCTETS" for a character set OCTETS and by " TEXT" for a text BLOB:
  // "NUMERIC", "CHAR OCTETS", "BLOB TEXT".
  std::string kind;
  bool no_charset = false;  // CHARACTER SET NONE: a text whose bytes have no character set
  std::string size;         // what stands between the type's parentheses ("18,4"), or ""
  int scale = 0;            // the number after the comma of the size
  std::string tail;         // the column's constraints as written ("NOT NULL PRIMARY KEY")
};

struct FirebirdTable {
  std::string name;  // upper case
  std::vector<FirebirdColumn> columns;
  std::vector<std::string> constraints;  // the table constraints as written
};

// Throws std::runtime_error for a text that is no CREATE TABLE.
FirebirdTable ReadFirebirdTable(const std::string& ddl);

// For "ALTER TABLE <name> ADD CONSTRAINT ...": true, with the table's name (upper case) and the constraint
// ("CONSTRAINT ..."); false for any other statement.
bool ReadAddedConstraint(const std::string& sql, std::string* table, std::string* constraint);

// Values read back from another engine in the suite's one row format, which is the Firebird engine's text:
// a decimal with a leading zero and `scale` decimals at least ("-0.50" for "-.5" at scale 2), a floating-point
// value in its shortest exact text (9 digits for a single, 17 for a double).
std::string FirebirdDecimalText(const std::string& text, int scale);
std::string FirebirdFloatText(const std::string& text, bool single);

}  // namespace testsupport
