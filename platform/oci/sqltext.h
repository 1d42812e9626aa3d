// The SQL texts of the stand-in: a tokenizer for Oracle SQL, the translation into SQLite SQL (placeholders,
// sequences, the own schema, SYSDATE), and the constraint list of a stored CREATE TABLE.
#pragma once

#include <string>
#include <vector>

namespace platform::oci::sql {

enum class Tok { kSpace, kIdent, kQuoted, kString, kNumber, kPlaceholder, kOp };

struct Token {
  Tok type;
  std::string text;  // as written
  std::string name;  // identifiers: upper-cased (unquoted) or exact (quoted); placeholders: the name after ':'
};

std::vector<Token> Tokenize(const std::string& text);

// Non-space tokens only.
std::vector<Token> Words(const std::string& text);

struct Constraint {
  std::string name;
  char type = 'C';  // P primary key, U unique, R foreign key, C check
  std::vector<std::string> columns;
  std::string ref_table;
  std::vector<std::string> ref_columns;
  std::string on_delete;  // a foreign key's ON DELETE rule: "CASCADE", "SET NULL", or "" for none (NO ACTION)
  std::string condition;
};

// Column definitions and constraints of a CREATE TABLE text.
struct Column {
  std::string name;
  std::string type;  // as declared, upper-cased, e.g. VARCHAR2(10,1)
  bool not_null = false;
};
struct TableDef {
  std::vector<Column> columns;
  std::vector<Constraint> constraints;
};
TableDef ParseCreateTable(const std::string& create_sql);

// Oracle's view of a declared column type.
struct TypeInfo {
  unsigned short sqlt = 1;       // VARCHAR2 1, NUMBER 2, DATE 12, RAW 23, CHAR 96, ...
  unsigned short size = 0;       // bytes (strings, raws), 22 for NUMBER, 7 for DATE
  unsigned short char_size = 0;  // the declared length of a text column, in characters or bytes as declared
  bool char_used = false;        // character length semantics (always for NCHAR and NVARCHAR2)
  bool national = false;         // NCHAR, NVARCHAR2, NCLOB: the national character set (form SQLCS_NCHAR)
  int precision = 0;
  int scale = 0;
  std::string oracle_name;  // VARCHAR2, NUMBER, ...
};
TypeInfo DescribeType(const std::string& declared);

}  // namespace platform::oci::sql
