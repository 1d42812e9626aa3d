// Tokenizer, constraint parser and type descriptions of the stand-in's SQL texts.
#include "platform/oci/sqltext.h"

#include <cctype>
#include <cstdlib>

namespace platform::oci::sql {

namespace {
// The cast to unsigned char matters because toupper is undefined for negative values, which a
// plain char holds for bytes from 0x80 up on platforms where char is signed.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}
// Bytes with the high bit set count as letters, so a name holding multi-byte UTF-8 characters
// stays one token instead of breaking into operators.
bool IdStart(char c) { return isalpha(static_cast<unsigned char>(c)) || c == '_' || (c & 0x80); }
bool IdPart(char c) { return IdStart(c) || isdigit(static_cast<unsigned char>(c)) || c == '$' || c == '#'; }
}  // namespace

// One pass that picks a branch by the character at i. Each branch moves j past its token, at least
// one character, so the loop ends. Order matters: comments and placeholders are tested before the
// operator branch, which takes whatever is left.
std::vector<Token> Tokenize(const std::string& t) {
  std::vector<Token> out;
  size_t i = 0, n = t.size();
  while (i < n) {
    char c = t[i];
    size_t j = i;
    if (isspace(static_cast<unsigned char>(c))) {
      while (j < n && isspace(static_cast<unsigned char>(t[j]))) ++j;
      out.push_back({Tok::kSpace, t.substr(i, j - i), ""});
    } else if (c == '-' && i + 1 < n && t[i + 1] == '-') {
      while (j < n && t[j] != '\n') ++j;
      out.push_back({Tok::kSpace, " ", ""});
    } else if (c == '/' && i + 1 < n && t[i + 1] == '*') {
      j = t.find("*/", i + 2);
      j = j == std::string::npos ? n : j + 2;
      out.push_back({Tok::kSpace, " ", ""});
    } else if (c == '\'') {
      ++j;
      while (j < n) {
        if (t[j] == '\'') {
          // A doubled quote is an escaped quote inside the literal, so both are stepped over; a
          // single one closes it. For 'it''s' the text keeps all seven characters and the name
          // becomes it's.
          if (j + 1 < n && t[j + 1] == '\'') {
            j += 2;
            continue;
          }
          ++j;
          break;
        }
        ++j;
      }
      std::string body = t.substr(i + 1, j - i - 2);
      std::string value;
      for (size_t k = 0; k < body.size(); ++k) {
        value += body[k];
        if (body[k] == '\'' && k + 1 < body.size() && body[k + 1] == '\'') ++k;
      }
      out.push_back({Tok::kString, t.substr(i, j - i), value});
    } else if (c == '"') {
      j = t.find('"', i + 1);
      j = j == std::string::npos ? n : j + 1;
      out.push_back({Tok::kQuoted, t.substr(i, j - i), t.substr(i + 1, j - i - 2)});
    } else if (c == ':' && i + 1 < n && (IdStart(t[i + 1]) || isdigit(static_cast<unsigned char>(t[i + 1])))) {
      // A colon starts a placeholder only before a letter, underscore or digit, so := falls
      // through to the operators. Both :id and :ID get the name ID, and :1 gets the name 1.
      j = i + 1;
      while (j < n && IdPart(t[j])) ++j;
      out.push_back({Tok::kPlaceholder, t.substr(i, j - i), Upper(t.substr(i + 1, j - i - 1))});
    } else if (IdStart(c)) {
      while (j < n && IdPart(t[j])) ++j;
      out.push_back({Tok::kIdent, t.substr(i, j - i), Upper(t.substr(i, j - i))});
    } else if (isdigit(static_cast<unsigned char>(c)) || (c == '.' && i + 1 < n && isdigit((unsigned char)t[i + 1]))) {
      while (j < n && (isalnum(static_cast<unsigned char>(t[j])) || t[j] == '.')) ++j;
      out.push_back({Tok::kNumber, t.substr(i, j - i), ""});
    } else {
      j = i + 1;
      // Joins the two-character operators ||, <=, <>, >=, != and := into one token; any other
      // symbol stands alone.
      if (j < n && ((c == '|' && t[j] == '|') || (c == '<' && (t[j] == '=' || t[j] == '>')) ||
                    (c == '>' && t[j] == '=') || (c == '!' && t[j] == '=') || (c == ':' && t[j] == '=')))
        ++j;
      out.push_back({Tok::kOp, t.substr(i, j - i), t.substr(i, j - i)});
    }
    i = j;
  }
  return out;
}

std::vector<Token> Words(const std::string& text) {
  std::vector<Token> w;
  for (Token& t : Tokenize(text))
    if (t.type != Tok::kSpace) w.push_back(std::move(t));
  return w;
}

namespace {

// Matches unquoted identifiers only, so a column quoted as "CHECK" is not taken for the keyword.
// The word must be given in upper case, as token names are.
bool Is(const Token& t, const char* word) { return t.type == Tok::kIdent && t.name == word; }

// The items of the outermost parenthesis after position `from`, split at top-level commas.
std::vector<std::vector<Token>> Items(const std::vector<Token>& w, size_t from, size_t* end) {
  // With no opening parenthesis the result is empty and *end is left unset. Otherwise there is at
  // least one item, possibly an empty one, and *end is the index of the closing parenthesis, or
  // w.size() when it is absent.
  std::vector<std::vector<Token>> items;
  size_t i = from;
  while (i < w.size() && w[i].text != "(") ++i;
  if (i == w.size()) return items;
  int depth = 0;
  items.emplace_back();
  for (++i; i < w.size(); ++i) {
    const std::string& x = w[i].text;
    if (w[i].type == Tok::kOp && x == "(") ++depth;
    if (w[i].type == Tok::kOp && x == ")") {
      // Depth counts only the nested parentheses, so a closing one at depth 0 ends the list. The
      // comma in NUMBER(10,2) is met at depth 1 and stays inside its item.
      if (depth == 0) break;
      --depth;
    }
    if (depth == 0 && w[i].type == Tok::kOp && x == ",") {
      items.emplace_back();
      continue;
    }
    items.back().push_back(w[i]);
  }
  if (end) *end = i;
  return items;
}

// Reads the names between the next parentheses and leaves *i just after the closing one. When no
// opening parenthesis follows, *i ends up beyond it.size(), so callers must compare with < before
// indexing again.
std::vector<std::string> NameList(const std::vector<Token>& it, size_t* i) {
  std::vector<std::string> names;
  while (*i < it.size() && it[*i].text != "(") ++*i;
  for (++*i; *i < it.size() && it[*i].text != ")"; ++*i)
    if (it[*i].type == Tok::kIdent || it[*i].type == Tok::kQuoted) names.push_back(it[*i].name);
  if (*i < it.size()) ++*i;
  return names;
}

// Joins the texts of the tokens in [from, to) with single spaces, so the spacing of the source is
// not kept: n>0 becomes n > 0.
std::string Join(const std::vector<Token>& it, size_t from, size_t to) {
  std::string s;
  for (size_t k = from; k < to && k < it.size(); ++k) s += (s.empty() ? "" : " ") + it[k].text;
  return s;
}

// Constraints written in one item, starting at `i`; `column` is the column of an inline constraint.
void ReadConstraints(const std::vector<Token>& it, size_t i, const std::string& column, TableDef* def) {
  std::string name;
  while (i < it.size()) {
    if (Is(it[i], "CONSTRAINT") && i + 1 < it.size()) {
      // The name is held until the next constraint is recorded and then cleared, so an unnamed one
      // after it gets an empty name.
      name = it[i + 1].name;
      i += 2;
      continue;
    }
    Constraint c;
    c.name = name;
    if (Is(it[i], "PRIMARY") || Is(it[i], "UNIQUE")) {
      c.type = Is(it[i], "PRIMARY") ? 'P' : 'U';
      // PRIMARY KEY is two words and UNIQUE one. A table-level constraint comes with an empty
      // column and takes its columns from the parentheses; an inline one applies to the column it
      // is written on.
      i += Is(it[i], "PRIMARY") ? 2 : 1;
      if (column.empty() || (i < it.size() && it[i].text == "("))
        c.columns = NameList(it, &i);
      else
        c.columns = {column};
    } else if (Is(it[i], "FOREIGN") || Is(it[i], "REFERENCES")) {
      c.type = 'R';
      if (Is(it[i], "FOREIGN")) {
        i += 2;
        c.columns = NameList(it, &i);
      } else {
        c.columns = {column};
      }
      while (i < it.size() && !Is(it[i], "REFERENCES")) ++i;
      ++i;
      if (i < it.size()) c.ref_table = it[i].name;
      ++i;
      // For REFERENCES s.t the first name read is S; the dot shows it was a schema, so T replaces
      // it and the schema is dropped. Without a column list ref_columns stays empty.
      if (i + 1 < it.size() && it[i].text == ".") c.ref_table = it[i + 1].name, i += 2;
      if (i < it.size() && it[i].text == "(") c.ref_columns = NameList(it, &i);
      if (i + 2 < it.size() && Is(it[i], "ON") && Is(it[i + 1], "DELETE")) {
        if (Is(it[i + 2], "CASCADE")) {
          c.on_delete = "CASCADE";
          i += 3;
        } else if (i + 3 < it.size() && Is(it[i + 2], "SET") && Is(it[i + 3], "NULL")) {
          c.on_delete = "SET NULL";
          i += 4;
        }
      }
    } else if (Is(it[i], "CHECK")) {
      c.type = 'C';
      size_t start = i + 1;
      int depth = 0;
      // Walks to the parenthesis that matches the first one, so nested ones belong to the
      // condition. CHECK (a IN (1,2)) gives a IN ( 1 , 2 ), without the outer pair.
      for (++i; i < it.size(); ++i) {
        if (it[i].text == "(") ++depth;
        if (it[i].text == ")" && --depth == 0) break;
      }
      c.condition = Join(it, start + 1, i);
      ++i;
    } else {
      ++i;
      continue;
    }
    def->constraints.push_back(c);
    name.clear();
  }
}

}  // namespace

// Each item of the outer parentheses is either a table-level constraint, known by its first word,
// or a column definition with its inline constraints. Both kinds of constraint end up in the same
// list, in the order written.
TableDef ParseCreateTable(const std::string& create_sql) {
  TableDef def;
  std::vector<Token> w = Words(create_sql);
  for (auto& it : Items(w, 0, nullptr)) {
    if (it.empty()) continue;
    if (Is(it[0], "CONSTRAINT") || Is(it[0], "PRIMARY") || Is(it[0], "UNIQUE") || Is(it[0], "FOREIGN") ||
        Is(it[0], "CHECK")) {
      ReadConstraints(it, 0, "", &def);
      continue;
    }
    Column col;
    col.name = it[0].name;  // an unquoted name as Oracle keeps it: upper-cased
    size_t i = 1;
    // The type is every word up to the first one that opens a constraint, default or collation, so
    // types of several words are kept whole.
    while (i < it.size() && (it[i].type == Tok::kIdent || it[i].type == Tok::kQuoted) && !Is(it[i], "CONSTRAINT") &&
           !Is(it[i], "NOT") && !Is(it[i], "NULL") && !Is(it[i], "PRIMARY") && !Is(it[i], "UNIQUE") &&
           !Is(it[i], "REFERENCES") && !Is(it[i], "CHECK") && !Is(it[i], "DEFAULT") && !Is(it[i], "COLLATE")) {
      col.type += (col.type.empty() ? "" : " ") + it[i].name;
      ++i;
      // The length part is appended without spaces, so varchar2 (10, 1) becomes VARCHAR2(10,1).
      // DescribeType relies on this: it expects the comma directly after the first number.
      if (i < it.size() && it[i].text == "(") {
        size_t k = i;
        while (k < it.size() && it[k].text != ")") ++k;
        for (size_t m = i; m <= k && m < it.size(); ++m)
          col.type += it[m].type == Tok::kIdent ? it[m].name : it[m].text;
        i = k + 1;
      }
    }
    // Scans the rest of the item and not just the next token, because a DEFAULT clause may stand
    // before NOT NULL.
    for (size_t k = i; k + 1 < it.size(); ++k)
      if (Is(it[k], "NOT") && Is(it[k + 1], "NULL")) col.not_null = true;
    for (size_t k = i; k + 1 < it.size(); ++k)
      if (Is(it[k], "PRIMARY") && Is(it[k + 1], "KEY")) col.not_null = true;
    ReadConstraints(it, i, col.name, &def);
    def.columns.push_back(col);
  }
  // Primary key columns are implicitly NOT NULL. This runs after all items are read, since a
  // table-level key may be written before the columns it names.
  for (Constraint& c : def.constraints)
    if (c.type == 'P')
      for (Column& col : def.columns)
        for (const std::string& k : c.columns)
          if (Upper(col.name) == Upper(k)) col.not_null = true;
  return def;
}

TypeInfo DescribeType(const std::string& declared) {
  TypeInfo t;
  std::string d = Upper(declared);
  std::string base = d.substr(0, d.find('('));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  int a = 0, b = 0;
  bool has_a = false, has_b = false;
  size_t p = d.find('(');
  if (p != std::string::npos) {
    char* end = nullptr;
    a = static_cast<int>(strtol(d.c_str() + p + 1, &end, 10));
    // False when no digits follow the parenthesis, so the default length of the type applies.
    has_a = end != d.c_str() + p + 1;
    if (end && *end == ',') {
      b = static_cast<int>(strtol(end + 1, nullptr, 10));
      has_b = true;
    }
  }
  // Number columns are stored under a text spelling of their type (NUMBER_TEXT(10,2), WHOLE_TEXT for INTEGER).
  if (base.size() > 5 && base.compare(base.size() - 5, 5, "_TEXT") == 0) {
    base.resize(base.size() - 5);
    if (base == "WHOLE") base = "INTEGER";
  }
  t.oracle_name = base;
  t.national = base == "NCHAR" || base == "NVARCHAR2" || base == "NCLOB";
  if (base == "VARCHAR2" || base == "VARCHAR" || base == "NVARCHAR2" || base == "TEXT") {
    t.sqlt = 1;
    t.size = static_cast<unsigned short>(has_a ? a : 4000);
    // For text types a second number of 1 marks character length semantics: VARCHAR2(10,1) gives
    // size 10 with char_used set, VARCHAR2(10) the same size without it.
    t.char_used = (has_b && b == 1) || base == "NVARCHAR2";
    t.char_size = t.size;
  } else if (base == "CHAR" || base == "NCHAR") {
    t.sqlt = 96;
    t.size = static_cast<unsigned short>(has_a ? a : 1);
    t.char_used = (has_b && b == 1) || base == "NCHAR";
    t.char_size = t.size;
  } else if (base == "NUMBER" || base == "INTEGER" || base == "INT" || base == "FLOAT" || base == "DECIMAL" ||
             base == "NUMERIC" || base == "SMALLINT") {
    t.sqlt = 2;
    t.size = 22;
    t.precision = has_a ? a : 0;
    // NUMBER(10,2) has scale 2 and NUMBER(10) scale 0, while a bare NUMBER gets precision 0 and
    // scale -127, which is how Oracle describes a number without a fixed scale.
    t.scale = has_b ? b : ((base == "INTEGER" || base == "INT" || base == "SMALLINT") ? 0 : (has_a ? 0 : -127));
    t.oracle_name = base == "FLOAT" ? "FLOAT" : "NUMBER";
  } else if (base == "DATE") {
    t.sqlt = 12;
    t.size = 7;
  } else if (base == "RAW") {
    t.sqlt = 23;
    t.size = static_cast<unsigned short>(has_a ? a : 2000);
  } else if (base == "BINARY_FLOAT") {
    t.sqlt = 100;
    t.size = 4;
  } else if (base == "BINARY_DOUBLE" || base == "REAL" || base == "DOUBLE") {
    t.sqlt = 101;
    t.size = 8;
  } else if (base == "LONG") {
    // Oracle's LONG: character data of up to 2 GB, described with no size.
    t.sqlt = 8;
    t.size = 0;
  } else if (base == "CLOB" || base == "NCLOB") {
    t.sqlt = 112;
    t.size = 4000;
  } else if (base == "BLOB") {
    t.sqlt = 113;
    t.size = 4000;
  } else if (base == "TIMESTAMP") {
    t.sqlt = 187;
    t.size = 11;
  } else if (base == "TIMESTAMP_TZ") {
    t.sqlt = 188;
    t.size = 13;
    // The declared spelling is a single word with an underscore, so the name set from base above
    // is replaced by Oracle's own.
    t.oracle_name = "TIMESTAMP WITH TIME ZONE";
  } else if (base == "TIMESTAMP_LTZ") {
    t.sqlt = 232;
    t.size = 11;
    t.oracle_name = "TIMESTAMP WITH LOCAL TIME ZONE";
  } else if (base == "INTERVAL_YM") {
    t.sqlt = 189;
    t.size = 5;
    t.oracle_name = "INTERVAL YEAR TO MONTH";
  } else if (base == "INTERVAL_DS") {
    t.sqlt = 190;
    t.size = 11;
    t.oracle_name = "INTERVAL DAY TO SECOND";
  } else {
    // An unrecognised or empty type is described as a 4000-byte string and keeps its declared name
    // in oracle_name.
    t.sqlt = 1;
    t.size = 4000;
  }
  return t;
}

}  // namespace platform::oci::sql
