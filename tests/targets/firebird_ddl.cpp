/*
 * Takes a Firebird CREATE TABLE apart by plain text search and brings number texts into the
 * suite's row format. ReadFirebirdTable cuts out what stands between the outer parentheses,
 * SplitTopLevel divides it into definitions, and each becomes a table constraint or, through
 * ReadColumn, a column. Keywords are looked for in upper-case copies, while constraints are cut
 * from the text as written, so literals in them keep their case. No function keeps state between
 * calls.
 */
#include "tests/targets/firebird_ddl.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace testsupport {

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string Trim(const std::string& text) {
  const size_t a = text.find_first_not_of(" \t\n");
  if (a == std::string::npos) return "";
  return text.substr(a, text.find_last_not_of(" \t\n") - a + 1);
}

std::vector<std::string> SplitTopLevel(const std::string& text) {
  std::vector<std::string> parts;
  int depth = 0;
  bool quoted = false;
  std::string part;
  for (char c : text) {
    // A doubled quote inside a literal flips this twice and so leaves the state as it was.
    if (c == '\'') quoted = !quoted;
    if (!quoted && c == '(') ++depth;
    if (!quoted && c == ')') --depth;
    // The comma in NUMERIC(18,4) comes at depth 1 and stays in its part.
    if (!quoted && depth == 0 && c == ',') {
      parts.push_back(Trim(part));
      part.clear();
    } else {
      part += c;
    }
  }
  // A blank remainder adds no part, so empty text gives an empty list; an empty part before a
  // comma is kept.
  if (!Trim(part).empty()) parts.push_back(Trim(part));
  return parts;
}

namespace {

FirebirdColumn ReadColumn(const std::string& definition) {
  FirebirdColumn column;
  const size_t space = definition.find(' ');
  column.name = Upper(definition.substr(0, space));
  const std::string rest = space == std::string::npos ? "" : Trim(definition.substr(space));
  const std::string upper = Upper(rest);
  // The type ends where the column's constraints begin (a word found at `at` of " " + upper starts at `at` of
  // upper).
  const std::string padded = " " + upper;
  size_t end = upper.size();
  for (const char* word : {" NOT NULL", " PRIMARY KEY", " DEFAULT", " UNIQUE", " REFERENCES", " CONSTRAINT", " CHECK"})
    if (const size_t at = padded.find(word); at != std::string::npos) end = std::min(end, at);
  column.type = Trim(upper.substr(0, end));
  // Upper works byte by byte and keeps the length, so an offset found in upper also fits rest.
  column.tail = Trim(rest.substr(std::min(end, rest.size())));
  const std::string& type = column.type;
  const size_t open = type.find('('), close = type.find(')');
  column.size = open == std::string::npos ? "" : type.substr(open + 1, close - open - 1);
  // NUMERIC(18,4) gives kind NUMERIC, size "18,4" and scale 4. Without a space or parenthesis both
  // positions are npos and the whole type is the kind.
  column.kind = type.substr(0, std::min(type.find(' '), open));
  if (type.find("OCTETS") != std::string::npos) column.kind += " OCTETS";
  column.no_charset = type.find("CHARACTER SET NONE") != std::string::npos;
  if (column.kind == "BLOB" && (type.find("TEXT") != std::string::npos || type.find("SUB_TYPE 1") != std::string::npos))
    column.kind += " TEXT";
  const size_t comma = column.size.find(',');
  column.scale = comma == std::string::npos ? 0 : atoi(column.size.c_str() + comma + 1);
  return column;
}

}  // namespace

FirebirdTable ReadFirebirdTable(const std::string& ddl) {
  // The first opening and the last closing parenthesis enclose the list, whatever is nested
  // between them.
  const size_t open = ddl.find('('), close = ddl.rfind(')');
  if (open == std::string::npos || close == std::string::npos) throw std::runtime_error("not a CREATE TABLE: " + ddl);
  const std::string head = Trim(ddl.substr(0, open));
  FirebirdTable table;
  // Without a space, npos + 1 wraps to 0 and the whole head is the name.
  table.name = Upper(head.substr(head.rfind(' ') + 1));
  for (const std::string& part : SplitTopLevel(ddl.substr(open + 1, close - open - 1))) {
    const std::string upper = Upper(part);
    // Only the start of a part counts: a column's own PRIMARY KEY follows its name and stays with
    // the column.
    if (upper.rfind("PRIMARY KEY", 0) == 0 || upper.rfind("CONSTRAINT", 0) == 0 || upper.rfind("FOREIGN KEY", 0) == 0 ||
        upper.rfind("UNIQUE", 0) == 0 || upper.rfind("CHECK", 0) == 0)
      table.constraints.push_back(part);
    else
      table.columns.push_back(ReadColumn(part));
  }
  return table;
}

// Both outputs are left untouched when the result is false.
bool ReadAddedConstraint(const std::string& sql, std::string* table, std::string* constraint) {
  const std::string upper = Upper(Trim(sql));
  if (upper.rfind("ALTER TABLE", 0) != 0 || upper.find(" ADD CONSTRAINT ") == std::string::npos) return false;
  *table = Upper(Trim(sql.substr(11, upper.find(" ADD ") - 11)));
  *constraint = Trim(sql.substr(upper.find(" ADD ") + 5));
  return true;
}

std::string FirebirdDecimalText(const std::string& text, int scale) {
  std::string value = text;
  const bool negative = !value.empty() && value[0] == '-';
  if (negative) value.erase(0, 1);
  if (value.empty() || value[0] == '.') value = "0" + value;
  size_t point = value.find('.');
  // At scale 2, "7" becomes "7." and then "7.00"; decimals beyond the scale are kept, not rounded.
  if (scale > 0) {
    if (point == std::string::npos) value += ".", point = value.size() - 1;
    const size_t decimals = value.size() - point - 1;
    if (decimals < static_cast<size_t>(scale)) value.append(scale - decimals, '0');
  }
  return (negative ? "-" : "") + value;
}

std::string FirebirdFloatText(const std::string& text, bool single) {
  char buffer[64];
  // strtof rounds to single precision first, so 0.1 shows as 0.100000001.
  if (single)
    snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(strtof(text.c_str(), nullptr)));
  else
    snprintf(buffer, sizeof buffer, "%.17g", strtod(text.c_str(), nullptr));
  return buffer;
}

}  // namespace testsupport
