// Statements of the stand-in: prepare, execute with iterations, fetch, binds and defines; the translation of
// Oracle SQL into SQLite SQL, the DDL the stand-in keeps in its catalog (users, sequences, procedures), the
// anonymous block that moves a sequence, procedure calls, the dictionary views and Oracle's error codes.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <regex>
#include <strings.h>

#include "platform/oci/sqltext.h"
#include "platform/oci/tier2.h"
#include "platform/oci/trigger.h"
#include "platform/oci/values.h"

namespace platform::oci {

using sql::Tok;
using sql::Token;

sword CreateUser(sqlite3* cat, const std::string& user, const std::string& password, ErrorSink* err);

namespace {

// The function of the length checks in CREATE TABLE: a file with such columns needs it to be written by another
// SQLite client, as it needs the collations to be queried.
constexpr char kLengthFunction[] = "yorv_text_fits";

enum class Kind { kSelect, kDml, kDdl, kBlock, kCall, kCommit, kRollback, kSavepoint, kNoop };

struct BindH {
  Slot slot;
  ub4 maxarr = 0;
  ub4* curele = nullptr;
};
struct DefineH {
  Slot slot;
};

struct Stmt : Object {
  using Object::Object;
  ~Stmt() override {
    ForgetSelectList();
    if (st != nullptr) sqlite3_finalize(st);
  }
  // The select-list parameters handed out by OCIParamGet live until the next execute or prepare.
  void ForgetSelectList() {
    for (Param* p : select_list) {
      Unenroll(p);
      p->env = nullptr;
      delete p;
    }
    select_list.clear();
    described = false;
  }
  std::vector<Param*> select_list;
  bool described = false;  // select_list is filled for the current execute
  bool executed = false;   // a SELECT was executed since the last prepare
  bool has_row = false;    // the cursor stands on a fetched row
  std::string text;
  Kind kind = Kind::kNoop;
  std::shared_ptr<Conn> conn;
  sqlite3_stmt* st = nullptr;
  std::string target;  // the table a DML statement changes, for constraint names
  std::map<ub4, std::unique_ptr<BindH>> binds;
  std::map<ub4, std::unique_ptr<DefineH>> defines;
  ub4 row_count = 0;
  bool cursor = false;
  bool translated = false;
  std::set<std::string> named;  // other users the text names as qualifiers
  std::set<std::string> spelled;  // the names the text spells (see Conn::spelled)
};

std::string Upper(std::string s) {
  for (char& ch : s)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
  return s;
}

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char ch : s) q += ch == '\'' ? std::string("''") : std::string(1, ch);
  return q + "'";
}
std::string QuoteId(const std::string& s) {
  std::string q = "\"";
  for (char ch : s) q += ch == '"' ? std::string("\"\"") : std::string(1, ch);
  return q + "\"";
}

bool IsName(const Token& t) { return t.type == Tok::kIdent || t.type == Tok::kQuoted; }

Kind KindOf(const std::vector<Token>& w) {
  if (w.empty()) return Kind::kNoop;
  const std::string& k = w[0].name;
  if (k == "SELECT" || k == "WITH") return Kind::kSelect;
  if (k == "INSERT" || k == "UPDATE" || k == "DELETE" || k == "MERGE") return Kind::kDml;
  if (k == "BEGIN" || k == "DECLARE") return Kind::kBlock;
  if (k == "CALL") return Kind::kCall;
  if (k == "COMMIT") return Kind::kCommit;
  // ROLLBACK TO [SAVEPOINT] name undoes the work since the savepoint alone.
  if (k == "ROLLBACK") return w.size() > 1 && w[1].name == "TO" ? Kind::kSavepoint : Kind::kRollback;
  if (k == "SAVEPOINT") return Kind::kSavepoint;
  if (k == "SET") return Kind::kNoop;  // SET ROLE: roles are accepted
  return Kind::kDdl;
}

// Oracle SQL -> SQLite SQL. Placeholders become ?1, ?2 ... in order of occurrence (unless `keep_named`); the own
// schema becomes main; SEQ.NEXTVAL and SEQ.CURRVAL become calls of the sequence function; SYSDATE and
// SYSTIMESTAMP the local clock in the stored forms.
std::string Translate(const Conn& c, const std::string& text, bool keep_named, int* placeholders) {
  std::vector<Token> t = sql::Tokenize(text);
  std::vector<size_t> idx;  // non-space token positions
  for (size_t i = 0; i < t.size(); ++i)
    if (t[i].type != Tok::kSpace) idx.push_back(i);
  std::vector<std::string> out(t.size());
  for (size_t i = 0; i < t.size(); ++i) out[i] = t[i].text;
  int n = 0;
  auto at = [&](size_t k) -> const Token* { return k < idx.size() ? &t[idx[k]] : nullptr; };
  for (size_t k = 0; k < idx.size(); ++k) {
    Token& tok = t[idx[k]];
    if (tok.type == Tok::kPlaceholder) {
      if (!keep_named) out[idx[k]] = "?" + std::to_string(++n);
      continue;
    }
    if (tok.type == Tok::kNumber) {
      // SQLite reads a literal of more digits than a double keeps as a rounded double; as text it keeps every
      // digit, and a NUMBER column compares it by value.
      int digits = 0;
      bool leading = true;
      for (char ch : tok.text) {
        if (ch == 'e' || ch == 'E') break;
        if (ch < '0' || ch > '9') continue;
        if (leading && ch == '0') continue;
        leading = false;
        ++digits;
      }
      if (digits > 15) {
        // A minus that is a sign, not a subtraction, goes into the text too: SQLite would negate the text as a
        // double.
        const Token* minus = k > 0 ? at(k - 1) : nullptr;
        const Token* before = k > 1 ? at(k - 2) : nullptr;
        const bool sign = minus != nullptr && minus->type == Tok::kOp && minus->text == "-" &&
                          (before == nullptr || (before->type == Tok::kOp && before->text != ")") ||
                           (before->type == Tok::kIdent &&
                            (before->name == "SELECT" || before->name == "VALUES" || before->name == "WHERE" ||
                             before->name == "AND" || before->name == "OR" || before->name == "NOT" ||
                             before->name == "WHEN" || before->name == "THEN" || before->name == "ELSE" ||
                             before->name == "SET" || before->name == "BY" || before->name == "IN" ||
                             before->name == "BETWEEN" || before->name == "IS" || before->name == "CASE")));
        if (sign) out[idx[k - 1]].clear();
        out[idx[k]] = Quote((sign ? "-" : "") + tok.text);
      }
      continue;
    }
    if (tok.type == Tok::kString && tok.name.empty() && tok.text == "''") {
      // A text literal of length zero is NULL in Oracle; next to || it is the empty text that || makes of NULL.
      const bool concatenated = (k > 0 && at(k - 1)->text == "||") || (at(k + 1) && at(k + 1)->text == "||");
      if (!concatenated) out[idx[k]] = "NULL";
      continue;
    }
    if (!IsName(tok)) continue;
    const Token* d1 = at(k + 1);
    const Token* n1 = at(k + 2);
    const Token* d2 = at(k + 3);
    const Token* n2 = at(k + 4);
    auto seq_word = [](const Token* x) {
      return x && x->type == Tok::kIdent && (x->name == "NEXTVAL" || x->name == "CURRVAL");
    };
    if (d1 && d1->text == "." && n1 && IsName(*n1) && d2 && d2->text == "." && seq_word(n2)) {
      out[idx[k]] =
          "yorv_seq(" + Quote(tok.name) + "," + Quote(n1->name) + "," +
          (n2->name == "NEXTVAL" ? (tok.name == c.user ? "1" : "3") : (tok.name == c.user ? "0" : "2")) + ")";
      for (size_t m = idx[k] + 1; m <= idx[k + 4]; ++m) out[m].clear();
      k += 4;
      continue;
    }
    if (d1 && d1->text == "." && seq_word(n1)) {
      out[idx[k]] =
          "yorv_seq(" + Quote(c.user) + "," + Quote(tok.name) + "," + (n1->name == "NEXTVAL" ? "1" : "0") + ")";
      for (size_t m = idx[k] + 1; m <= idx[k + 2]; ++m) out[m].clear();
      k += 2;
      continue;
    }
    bool qualified_before = k > 0 && at(k - 1)->text == ".";
    if (d1 && d1->text == "." && !qualified_before && tok.name == c.user && n1 && IsName(*n1)) {
      out[idx[k]] = "main";
      continue;
    }
    if (tok.type == Tok::kIdent && !qualified_before && !(d1 && d1->text == ".")) {
      if (tok.name == "SYSDATE") out[idx[k]] = "strftime('%Y-%m-%d %H:%M:%S','now','localtime')";
      if (tok.name == "SYSTIMESTAMP") out[idx[k]] = "(strftime('%Y-%m-%d %H:%M:%f','now','localtime')||'000000')";
      if (tok.name == "NVL" && d1 && d1->text == "(") out[idx[k]] = "ifnull";
    }
  }
  if (placeholders) *placeholders = n;
  std::string s;
  for (const std::string& x : out) s += x;
  return s;
}

// The names a statement spells: unquoted ones as Oracle folds them (upper case), quoted ones exactly.
std::set<std::string> SpelledNames(const std::string& text) {
  std::set<std::string> spelled;
  for (const Token& t : sql::Words(text))
    if (IsName(t)) spelled.insert(t.name);
  return spelled;
}

// The other users that a statement names as qualifiers ("HR".T, hr.t): only their objects may be reached.
std::set<std::string> NamedSchemas(const Conn& c, const std::string& text) {
  std::vector<Token> w = sql::Words(text);
  std::set<std::string> named;
  for (size_t k = 0; k + 1 < w.size(); ++k) {
    if (!IsName(w[k]) || w[k + 1].text != "." || (k > 0 && w[k - 1].text == ".")) continue;
    for (size_t i = 1; i < c.schemas.size(); ++i)
      if (c.schemas[i] == w[k].name) named.insert(w[k].name);
  }
  return named;
}

// ---- Object privileges ----
// A user reaches another user's table or sequence only with an object privilege the owner granted it (or
// PUBLIC): SELECT, INSERT, UPDATE, DELETE on a table, SELECT (NEXTVAL, CURRVAL) and ALTER on a sequence. What a
// trigger or a view does runs with its owner's rights, so the session needs nothing for that.

bool Granted(const Conn& c, const std::string& owner, const std::string& object, const char* privilege) {
  if (owner == c.user) return true;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(c.cat,
                     "SELECT 1 FROM grants WHERE owner=?1 AND object=?2 AND (?3 IS NULL OR privilege=?3) AND "
                     "grantee IN (?4, 'PUBLIC')",
                     -1, &st, nullptr);
  sqlite3_bind_text(st, 1, owner.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 2, object.c_str(), -1, SQLITE_TRANSIENT);
  if (privilege != nullptr) sqlite3_bind_text(st, 3, privilege, -1, SQLITE_STATIC);
  sqlite3_bind_text(st, 4, c.user.c_str(), -1, SQLITE_TRANSIENT);
  const bool found = st != nullptr && sqlite3_step(st) == SQLITE_ROW;
  sqlite3_finalize(st);
  return found;
}

// 0 when the session may use `object` of `owner` for `privilege`; else the Oracle error code: an object the
// session holds no privilege on does not exist for it (ORA-00942, ORA-02289 for a sequence); one it holds
// another privilege on answers ORA-01031.
int Refusal(const Conn& c, const std::string& owner, const std::string& object, const char* privilege,
            int unseen_code) {
  if (Granted(c, owner, object, privilege)) return 0;
  return Granted(c, owner, object, nullptr) ? 1031 : unseen_code;
}

// SQLite finds a table that the user's own file lacks in any attached file; Oracle looks a name without a
// qualifier up in the user's own schema only (then public synonyms, which the stand-in has none of). While a
// user's statement is prepared or run, a direct access to another user's file that the statement did not name
// is denied, which answers ORA-00942. Views and triggers reach what their own text names.
int ResolveNames(void* p, int action, const char* a1, const char* a2, const char* db, const char* inner) {
  auto* c = static_cast<Conn*>(p);
  if (!c->resolving || inner != nullptr) return SQLITE_OK;
  if (action == SQLITE_READ && db == nullptr && a1 != nullptr) {
    // Judged after the prepare: see WholeReadsResolve. SQLite may report such a name as the statement wrote it,
    // unquoted ones too: it is looked up as Oracle folds it.
    std::string name = a1;
    if (c->spelled.count(name) == 0)
      for (const std::string& s : c->spelled)
        if (strcasecmp(s.c_str(), a1) == 0) name = s;
    c->whole_reads.push_back(name);
    return SQLITE_OK;
  }
  if (action == SQLITE_READ && db != nullptr && a1 != nullptr && a2 != nullptr && *a2 != 0)
    c->column_reads.push_back({db, a1, a2});
  if ((action == SQLITE_READ || action == SQLITE_UPDATE || action == SQLITE_INSERT || action == SQLITE_DELETE) &&
      a1 != nullptr && strncmp(a1, "sqlite_", 7) != 0) {
    // Oracle finds a table or column only by its exact name. SQLite reports the names it resolved as stored; one
    // the statement spells only in another letter case was reached by a name that Oracle would not resolve.
    // A stored name the statement does not spell at all was reached through * and stands.
    const bool column = action == SQLITE_READ || action == SQLITE_UPDATE;
    for (int k = 0; k < (column ? 2 : 1); ++k) {
      const char* stored = k == 0 ? a1 : a2;
      if (stored == nullptr || *stored == 0 || c->spelled.count(stored) != 0) continue;
      for (const std::string& s : c->spelled)
        if (strcasecmp(s.c_str(), stored) == 0) {
          c->denied = k == 0 ? 942 : 904;
          c->inexact = s;
          return SQLITE_DENY;
        }
    }
  }
  const char* file = action == SQLITE_ALTER_TABLE ? a1 : db;
  if (file == nullptr || strcmp(file, "main") == 0 || strcmp(file, "temp") == 0 || strcmp(file, "yorv_cat") == 0)
    return SQLITE_OK;
  if (c->named.count(file) == 0) {
    c->denied = 0;  // a name the statement does not qualify: not found, whatever was refused before
    return SQLITE_DENY;
  }
  const char* privilege = action == SQLITE_INSERT   ? "INSERT"
                          : action == SQLITE_UPDATE ? "UPDATE"
                          : action == SQLITE_DELETE ? "DELETE"
                          : action == SQLITE_READ   ? "SELECT"
                                                    : nullptr;
  if (privilege == nullptr || a1 == nullptr || strncmp(a1, "sqlite_", 7) == 0) return SQLITE_OK;
  const int refusal = Refusal(*c, file, a1, privilege, 942);
  if (refusal == 0) return SQLITE_OK;
  c->denied = refusal;
  return SQLITE_DENY;
}

bool HasTable(Conn* c, const std::string& file, const std::string& table) {
  char* q = sqlite3_mprintf("SELECT 1 FROM \"%w\".sqlite_master WHERE type IN ('table','view') AND name=%Q",
                            file.c_str(), table.c_str());
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(c->db, q, -1, &st, nullptr);
  sqlite3_free(q);
  bool found = st != nullptr && sqlite3_step(st) == SQLITE_ROW;
  sqlite3_finalize(st);
  return found;
}

// A table read without any of its columns is reported to the authorizer without its file: it resolves when the
// user's own schema (or the session's views) has it, or a user the statement names has it.
bool WholeReadsResolve(Conn* c) {
  for (const std::string& table : c->whole_reads) {
    if (HasTable(c, "main", table) || HasTable(c, "temp", table)) continue;
    bool found = false;
    for (const std::string& user : c->named)
      found = found || (HasTable(c, user, table) && Granted(*c, user, table, "SELECT"));
    if (!found) return false;
  }
  return true;
}

// ---- Oracle errors from SQLite's ----

struct TableRef {
  std::string schema, table, sql;
};

bool FindTable(Conn* c, const std::string& table, TableRef* ref) {
  for (size_t i = 0; i < c->schemas.size(); ++i) {
    std::string db = i == 0 ? "main" : c->schemas[i];
    char* q =
        sqlite3_mprintf("SELECT name, sql FROM \"%w\".sqlite_master WHERE type='table' AND name=%Q",
                        db.c_str(), table.c_str());
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(c->db, q, -1, &st, nullptr);
    sqlite3_free(q);
    bool found = st && sqlite3_step(st) == SQLITE_ROW;
    if (found) {
      ref->schema = c->schemas[i];
      ref->table = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      const unsigned char* s = sqlite3_column_text(st, 1);
      ref->sql = s ? reinterpret_cast<const char*>(s) : "";
    }
    sqlite3_finalize(st);
    if (found) return true;
  }
  return false;
}

std::vector<TableRef> AllTables(Conn* c) {
  std::vector<TableRef> all;
  for (size_t i = 0; i < c->schemas.size(); ++i) {
    std::string db = i == 0 ? "main" : c->schemas[i];
    char* q = sqlite3_mprintf(
        "SELECT name, sql FROM \"%w\".sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%%' ORDER BY name",
        db.c_str());
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(c->db, q, -1, &st, nullptr);
    sqlite3_free(q);
    while (st && sqlite3_step(st) == SQLITE_ROW) {
      const unsigned char* s = sqlite3_column_text(st, 1);
      all.push_back({c->schemas[i], reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                     s ? reinterpret_cast<const char*>(s) : ""});
    }
    sqlite3_finalize(st);
  }
  return all;
}

bool SameCols(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

// The key constraint a foreign key refers to, as Oracle pairs them: the referred table's primary key when the
// foreign key names no columns of it, else its primary or unique key over the columns it names, in their order or
// another (a table holds no two such keys over one set of columns). Null when the referred table has none.
const sql::Constraint* ReferredKey(const sql::Constraint& fk, const sql::TableDef& referred) {
  for (const sql::Constraint& k : referred.constraints) {
    if (fk.ref_columns.empty()) {
      if (k.type == 'P') return &k;
      continue;
    }
    if ((k.type != 'P' && k.type != 'U') || k.columns.size() != fk.ref_columns.size()) continue;
    std::vector<std::string> have, named;
    for (const std::string& col : k.columns) have.push_back(Upper(col));
    for (const std::string& col : fk.ref_columns) named.push_back(Upper(col));
    std::sort(have.begin(), have.end());
    std::sort(named.begin(), named.end());
    if (have == named) return &k;
  }
  return nullptr;
}

std::vector<std::string> Split(const std::string& s, const std::string& sep) {
  std::vector<std::string> parts;
  size_t p = 0;
  while (true) {
    size_t q = s.find(sep, p);
    parts.push_back(s.substr(p, q == std::string::npos ? std::string::npos : q - p));
    if (q == std::string::npos) break;
    p = q + sep.size();
  }
  return parts;
}

sword MapError(Conn* c, ErrorSink* err, int rc, const std::string& msg, Kind kind, const std::string& target,
               const std::string& longest) {
  if (msg.rfind("ORA-", 0) == 0 && msg.size() > 11) {
    int code = atoi(msg.c_str() + 4);
    return Fail(err, code, msg.substr(11));
  }
  int prim = rc & 0xff;
  if (rc == SQLITE_CONSTRAINT_PRIMARYKEY || rc == SQLITE_CONSTRAINT_UNIQUE) {
    // "UNIQUE constraint failed: T.C1, T.C2"
    std::string list = msg.substr(msg.find(':') + 2);
    std::vector<std::string> cols;
    std::string table;
    for (std::string& part : Split(list, ", ")) {
      size_t dot = part.find('.');
      table = part.substr(0, dot);
      cols.push_back(part.substr(dot + 1));
    }
    TableRef ref;
    std::string name = "SYS_C000000";
    if (FindTable(c, table, &ref))
      for (const sql::Constraint& k : sql::ParseCreateTable(ref.sql).constraints)
        if ((k.type == 'P' || k.type == 'U') && SameCols(k.columns, cols)) name = k.name;
    return Fail(err, 1,
                "unique constraint (" + (ref.schema.empty() ? c->user : ref.schema) + "." + name + ") violated");
  }
  if (rc == SQLITE_CONSTRAINT_NOTNULL) {
    std::string tc = msg.substr(msg.find(':') + 2);
    size_t dot = tc.find('.');
    TableRef ref;
    FindTable(c, tc.substr(0, dot), &ref);
    return Fail(err, 1400,
                "cannot insert NULL into (\"" + (ref.schema.empty() ? c->user : ref.schema) + "\".\"" +
                    tc.substr(0, dot) + "\".\"" + tc.substr(dot + 1) + "\")");
  }
  if (rc == SQLITE_CONSTRAINT_FOREIGNKEY) {
    // Statements report their constraint through StatementError; this is the fallback without a statement.
    std::string owner = c->user, name = "SYS_C000000";
    TableRef ref;
    if (!target.empty() && FindTable(c, target, &ref)) {
      owner = ref.schema;
      for (const sql::Constraint& k : sql::ParseCreateTable(ref.sql).constraints)
        if (k.type == 'R') {
          name = k.name;
          break;
        }
    }
    (void)kind;
    return Fail(err, 2291, "integrity constraint (" + owner + "." + name + ") violated - parent key not found");
  }
  if (rc == SQLITE_CONSTRAINT_CHECK) {
    std::string name = msg.substr(msg.find(':') + 2);
    if (name.rfind("YORV$LEN$", 0) == 0) {
      // YORV$LEN$<table>$<column>$<max>
      std::vector<std::string> p = Split(name, "$");
      if (p.size() >= 5) {
        TableRef ref;
        FindTable(c, p[2], &ref);
        // The length check kept what it measured; a column checked the older way (length() alone, in a file made
        // before) has only the longest bound text to go by.
        std::string actual = longest.empty() ? "" : "actual: " + longest + ", ";
        std::string maximum = p[4];
        if (c->length_failed) {
          actual = "actual: " + std::to_string(c->length_actual) + ", ";
          maximum = std::to_string(c->length_maximum);
          c->length_failed = false;
        }
        return Fail(err, 12899,
                    "value too large for column \"" + (ref.schema.empty() ? c->user : ref.schema) + "\".\"" + p[2] +
                        "\".\"" + p[3] + "\" (" + actual + "maximum: " + maximum + ")");
      }
    }
    return Fail(err, 2290, "check constraint (" + c->user + "." + name + ") violated");
  }
  if (prim == SQLITE_AUTH) {
    const int denied = c->denied;
    c->denied = 0;
    if (denied == 1031) return Fail(err, 1031, "insufficient privileges");
    if (denied == 904) return Fail(err, 904, "\"" + c->inexact + "\": invalid identifier");
    return Fail(err, 942, "table or view does not exist");
  }
  if (msg.rfind("no such table", 0) == 0 || msg.rfind("unknown database", 0) == 0 || msg.rfind("no such view", 0) == 0)
    return Fail(err, 942, "table or view does not exist");
  if (msg.rfind("no such column: ", 0) == 0)
    return Fail(err, 904, "\"" + Upper(msg.substr(16)) + "\": invalid identifier");
  if (msg.find("already exists") != std::string::npos)
    return Fail(err, 955, "name is already used by an existing object");
  if (msg.rfind("duplicate column name", 0) == 0) return Fail(err, 1430, "column being added already exists in table");
  if (prim == SQLITE_BUSY || prim == SQLITE_LOCKED)
    return Fail(err, 54, "resource busy and acquire with NOWAIT specified or timeout expired");
  if (msg.find("syntax error") != std::string::npos || msg.find("incomplete input") != std::string::npos)
    return Fail(err, 900, "invalid SQL statement (" + msg + ")");
  return Fail(err, 604, "error occurred at recursive SQL level 1 (" + msg + ")");
}

}  // namespace

sword SqlFail(Conn* c, ErrorSink* err, int rc, const std::string&) {
  return MapError(c, err, rc, sqlite3_errmsg(c->db), Kind::kDml, "", "");
}

namespace {

// A DELETE that breaks a foreign key reports the child's constraint (ORA-02292); SQLite's message does not tell
// which statement kind failed, so the statement's first word decides.
sword StatementError(Stmt* s, ErrorSink* err, int rc, const std::string& longest) {
  Conn* c = s->conn.get();
  std::string msg = sqlite3_errmsg(c->db);
  if (rc == SQLITE_CONSTRAINT_FOREIGNKEY) {
    std::vector<Token> w = sql::Words(s->text);
    bool del = !w.empty() && w[0].name == "DELETE";
    TableRef ref;
    std::string owner = c->user, name = "SYS_C000000";
    if (FindTable(c, s->target, &ref)) owner = ref.schema;
    if (del || (!w.empty() && w[0].name == "UPDATE" && !ref.table.empty() && [&] {
          for (const sql::Constraint& k : sql::ParseCreateTable(ref.sql).constraints)
            if (k.type == 'R') return false;
          return true;
        }())) {
      for (const TableRef& t : AllTables(c))
        for (const sql::Constraint& k : sql::ParseCreateTable(t.sql).constraints)
          if (k.type == 'R' && Upper(k.ref_table) == Upper(ref.table) && name == "SYS_C000000")
            name = k.name, owner = t.schema;
      return Fail(err, 2292, "integrity constraint (" + owner + "." + name + ") violated - child record found");
    }
    for (const sql::Constraint& k : sql::ParseCreateTable(ref.sql).constraints)
      if (k.type == 'R') {
        name = k.name;
        break;
      }
    return Fail(err, 2291, "integrity constraint (" + owner + "." + name + ") violated - parent key not found");
  }
  return MapError(c, err, rc, msg, s->kind, s->target, longest);
}

// ---- The catalog: sequences, constraint names ----

int64_t NextCounter(Conn* c, const char* name) {
  Exec(c->cat, "BEGIN IMMEDIATE");
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(
      c->cat,
      "INSERT INTO counters(name, value) VALUES (?1, 1) ON CONFLICT(name) DO UPDATE SET value=value+1 RETURNING value",
      -1, &st, nullptr);
  sqlite3_bind_text(st, 1, name, -1, SQLITE_STATIC);
  int64_t v = 0;
  if (sqlite3_step(st) == SQLITE_ROW) v = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  Exec(c->cat, "COMMIT");
  return v;
}

// A sequence as Oracle keeps it: `next` is the number the next NEXTVAL hands out and `last` is LAST_NUMBER, the
// number written to disk. NEXTVAL with the cache used up (`next` has reached `last`) places the next CACHE
// numbers (one without a cache) in the cache and writes the number after them as LAST_NUMBER, so that with a
// cache LAST_NUMBER is above the numbers used and without one it is the next number.
struct SeqRow {
  int64_t last = 0, inc = 1, minv = 1, maxv = 0, cache = 0, next = 0;
  bool cycle = false;
};

bool ReadSeq(sqlite3* cat, const std::string& owner, const std::string& name, SeqRow* r) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(cat,
                     "SELECT last_number, increment_by, min_value, max_value, cycle_flag, cache_size, "
                     "coalesce(next_value, last_number) FROM sequences WHERE owner=?1 AND name=?2",
                     -1, &st, nullptr);
  sqlite3_bind_text(st, 1, owner.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 2, name.c_str(), -1, SQLITE_TRANSIENT);
  bool ok = sqlite3_step(st) == SQLITE_ROW;
  if (ok) {
    r->last = sqlite3_column_int64(st, 0);
    r->inc = sqlite3_column_int64(st, 1);
    r->minv = sqlite3_column_int64(st, 2);
    r->maxv = sqlite3_column_int64(st, 3);
    r->cycle = sqlite3_column_text(st, 4) && sqlite3_column_text(st, 4)[0] == 'Y';
    r->cache = sqlite3_column_int64(st, 5);
    r->next = sqlite3_column_int64(st, 6);
  }
  sqlite3_finalize(st);
  return ok;
}

void WriteSeq(sqlite3* cat, const std::string& owner, const std::string& name, const SeqRow& r) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(cat,
                     "UPDATE sequences SET last_number=?3, next_value=?4, increment_by=?5, min_value=?6, "
                     "max_value=?7, cycle_flag=?8, cache_size=?9 WHERE owner=?1 AND name=?2",
                     -1, &st, nullptr);
  sqlite3_bind_text(st, 1, owner.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 2, name.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(st, 3, r.last);
  sqlite3_bind_int64(st, 4, r.next);
  sqlite3_bind_int64(st, 5, r.inc);
  sqlite3_bind_int64(st, 6, r.minv);
  sqlite3_bind_int64(st, 7, r.maxv);
  sqlite3_bind_text(st, 8, r.cycle ? "Y" : "N", -1, SQLITE_STATIC);
  sqlite3_bind_int64(st, 9, r.cache);
  sqlite3_step(st);
  sqlite3_finalize(st);
}

int64_t Clamp(__int128 v) {
  if (v > INT64_MAX) return INT64_MAX;
  if (v < INT64_MIN) return INT64_MIN;
  return static_cast<int64_t>(v);
}

// Draws the next number of a sequence in the catalog's own transaction, so that a rollback never gives it back.
bool DrawSeq(Conn* c, const std::string& owner, const std::string& name, int64_t* value, std::string* error) {
  if (Exec(c->cat, "BEGIN IMMEDIATE") != SQLITE_OK) {
    *error = "ORA-00054: resource busy and acquire with NOWAIT specified or timeout expired";
    return false;
  }
  SeqRow r;
  if (!ReadSeq(c->cat, owner, name, &r)) {
    Exec(c->cat, "ROLLBACK");
    *error = "ORA-02289: sequence does not exist";
    return false;
  }
  const bool up = r.inc > 0;
  int64_t v = r.next;
  if ((up && v > r.maxv) || (!up && v < r.minv)) {
    if (!r.cycle) {
      Exec(c->cat, "ROLLBACK");
      *error = "ORA-08004: sequence " + name + ".NEXTVAL " + (up ? "exceeds MAXVALUE" : "goes below MINVALUE") +
               " and cannot be instantiated";
      return false;
    }
    v = up ? r.minv : r.maxv;
    r.last = v;
  }
  if (up ? v >= r.last : v <= r.last) {
    // The cache is used up: place the next numbers in it, never past the end of the sequence.
    __int128 high = static_cast<__int128>(v) + static_cast<__int128>(r.inc) * (r.cache > 1 ? r.cache : 1);
    if (up && high > static_cast<__int128>(r.maxv) + r.inc) high = static_cast<__int128>(r.maxv) + r.inc;
    if (!up && high < static_cast<__int128>(r.minv) + r.inc) high = static_cast<__int128>(r.minv) + r.inc;
    r.last = Clamp(high);
  }
  r.next = Clamp(static_cast<__int128>(v) + r.inc);
  WriteSeq(c->cat, owner, name, r);
  Exec(c->cat, "COMMIT");
  *value = v;
  c->currval[owner + "." + name] = std::to_string(v);
  return true;
}

// yorv_text_fits(value, measure, maximum, byte_cap): whether a value fits its column (see LengthCheck). `measure`
// is 'B' (bytes), 'C' (characters) or 'U' (UTF-16 code units); a `byte_cap` other than 0 bounds the bytes too.
// A value that does not fit leaves its measure, or its bytes when those are over the cap, in the session for
// the error text.
void TextFitsFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_int(ctx, 1);
    return;
  }
  const unsigned char* text = sqlite3_value_type(argv[0]) == SQLITE_BLOB
                                  ? static_cast<const unsigned char*>(sqlite3_value_blob(argv[0]))
                                  : sqlite3_value_text(argv[0]);
  const unsigned long long bytes = static_cast<unsigned long long>(sqlite3_value_bytes(argv[0]));
  const unsigned char* measure = sqlite3_value_text(argv[1]);
  const char unit = measure != nullptr ? static_cast<char>(measure[0]) : 'B';
  unsigned long long length = bytes;
  if (unit != 'B') {
    length = 0;
    for (unsigned long long i = 0; i < bytes; ++i) {
      const unsigned char b = text[i];
      if ((b & 0xC0) != 0x80) ++length;      // the first byte of a character
      if (unit == 'U' && b >= 0xF0) ++length;  // four bytes of UTF-8: a surrogate pair in UTF-16
    }
  }
  const auto maximum = static_cast<unsigned long long>(sqlite3_value_int64(argv[2]));
  const auto cap = static_cast<unsigned long long>(sqlite3_value_int64(argv[3]));
  const bool over_length = length > maximum, over_cap = cap != 0 && bytes > cap;
  if (over_length || over_cap) {
    auto* c = static_cast<Conn*>(sqlite3_user_data(ctx));
    c->length_failed = true;
    c->length_actual = over_length ? length : bytes;
    c->length_maximum = over_length ? maximum : cap;
  }
  sqlite3_result_int(ctx, over_length || over_cap ? 0 : 1);
}

void SeqFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto* c = static_cast<Conn*>(sqlite3_user_data(ctx));
  std::string owner = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  std::string name = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
  // Modes 2 and 3: a user's statement names another user's sequence, which needs the SELECT privilege on it;
  // the triggers' own calls (0, 1) run with their owner's rights.
  const int mode = sqlite3_value_int(argv[2]);
  if (mode >= 2) {
    SeqRow unused;
    const int refusal = ReadSeq(c->cat, owner, name, &unused) ? Refusal(*c, owner, name, "SELECT", 2289) : 2289;
    if (refusal == 1031) return sqlite3_result_error(ctx, "ORA-01031: insufficient privileges", -1);
    if (refusal != 0) return sqlite3_result_error(ctx, "ORA-02289: sequence does not exist", -1);
  }
  if (mode == 1 || mode == 3) {
    int64_t v = 0;
    std::string error;
    if (!DrawSeq(c, owner, name, &v, &error)) return sqlite3_result_error(ctx, error.c_str(), -1);
    return sqlite3_result_int64(ctx, v);
  }
  auto it = c->currval.find(owner + "." + name);
  if (it == c->currval.end()) {
    std::string e = "ORA-08002: sequence " + name + ".CURRVAL is not yet defined in this session";
    return sqlite3_result_error(ctx, e.c_str(), -1);
  }
  sqlite3_result_int64(ctx, atoll(it->second.c_str()));
}

// "[schema.]name" of a DDL statement at words[i]; advances i.
void ObjectName(const Conn& c, const std::vector<Token>& w, size_t* i, std::string* owner, std::string* name) {
  *owner = c.user;
  *name = *i < w.size() ? w[*i].name : "";
  if (*i + 2 < w.size() && w[*i + 1].text == ".") {
    *owner = w[*i].name;
    *name = w[*i + 2].name;
    *i += 3;
  } else {
    ++*i;
  }
}

int64_t NumberAfter(const std::vector<Token>& w, size_t i, int64_t def) {
  if (i >= w.size()) return def;
  bool neg = false;
  if (w[i].text == "-") neg = true, ++i;
  if (i >= w.size() || w[i].type != Tok::kNumber) return def;
  return atoll(w[i].text.c_str()) * (neg ? -1 : 1);
}

sword CreateSequence(Conn* c, const std::vector<Token>& w, size_t i, ErrorSink* err) {
  std::string owner, name;
  ObjectName(*c, w, &i, &owner, &name);
  int64_t start = 0, inc = 1, minv = 1, maxv = INT64_MAX / 2, cache = 20;
  bool has_start = false, has_min = false, cycle = false;
  for (; i < w.size(); ++i) {
    const std::string& k = w[i].name;
    if (k == "START") start = NumberAfter(w, i + 2, 1), has_start = true;
    if (k == "INCREMENT") inc = NumberAfter(w, i + 2, 1);
    if (k == "MINVALUE") minv = NumberAfter(w, i + 1, 1), has_min = true;
    if (k == "MAXVALUE") maxv = NumberAfter(w, i + 1, maxv);
    if (k == "NOCACHE") cache = 0;
    if (k == "CACHE") cache = NumberAfter(w, i + 1, 20);
    if (k == "CYCLE") cycle = true;
  }
  if (inc == 0) return Fail(err, 4002, "INCREMENT must be a non-zero integer");
  if (inc < 0 && !has_min) minv = -(INT64_MAX / 2);
  if (inc < 0 && maxv == INT64_MAX / 2) maxv = -1;
  if (!has_start) start = inc > 0 ? minv : maxv;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(c->cat,
                     "INSERT INTO sequences(owner, name, last_number, increment_by, min_value, max_value, cycle_flag, "
                     "cache_size, next_value) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?3)",
                     -1, &st, nullptr);
  sqlite3_bind_text(st, 1, owner.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 2, name.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(st, 3, start);
  sqlite3_bind_int64(st, 4, inc);
  sqlite3_bind_int64(st, 5, minv);
  sqlite3_bind_int64(st, 6, maxv);
  sqlite3_bind_text(st, 7, cycle ? "Y" : "N", -1, SQLITE_STATIC);
  sqlite3_bind_int64(st, 8, cache);
  int rc = sqlite3_step(st);
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) return Fail(err, 955, "name is already used by an existing object");
  return OCI_SUCCESS;
}

// ALTER SEQUENCE changes only the numbers to come: the cached numbers are given up, and the next NEXTVAL is
// the last number handed out plus the new increment (before the first NEXTVAL, START WITH minus the old
// increment plus the new one, so that numbers are skipped). LAST_NUMBER is then the next number.
sword AlterSequence(Conn* c, const std::vector<Token>& w, size_t i, const std::string& owner, const std::string& name,
                    ErrorSink* err) {
  if (Exec(c->cat, "BEGIN IMMEDIATE") != SQLITE_OK)
    return Fail(err, 54, "resource busy and acquire with NOWAIT specified or timeout expired");
  SeqRow r;
  const int refusal = ReadSeq(c->cat, owner, name, &r) ? Refusal(*c, owner, name, "ALTER", 2289) : 2289;
  if (refusal != 0) {
    Exec(c->cat, "ROLLBACK");
    return refusal == 1031 ? Fail(err, 1031, "insufficient privileges") : Fail(err, 2289, "sequence does not exist");
  }
  SeqRow n = r;
  for (; i < w.size(); ++i) {
    const std::string& k = w[i].name;
    if (k == "INCREMENT") n.inc = NumberAfter(w, i + 2, 0);
    if (k == "NOCACHE") n.cache = 0;
    if (k == "CACHE") n.cache = NumberAfter(w, i + 1, 20);
    if (k == "CYCLE") n.cycle = true;
    if (k == "NOCYCLE") n.cycle = false;
    if (k == "MAXVALUE") n.maxv = NumberAfter(w, i + 1, n.maxv);
    if (k == "MINVALUE") n.minv = NumberAfter(w, i + 1, n.minv);
  }
  if (n.inc == 0) {
    Exec(c->cat, "ROLLBACK");
    return Fail(err, 4002, "INCREMENT must be a non-zero integer");
  }
  // Oracle: the absolute of INCREMENT BY must be less than MAXVALUE minus MINVALUE.
  const __int128 span = static_cast<__int128>(n.maxv) - n.minv;
  if ((n.inc > 0 ? static_cast<__int128>(n.inc) : -static_cast<__int128>(n.inc)) >= span) {
    Exec(c->cat, "ROLLBACK");
    return Fail(err, 4005, "INCREMENT must be less than MAXVALUE minus MINVALUE");
  }
  const int64_t used = Clamp(static_cast<__int128>(r.next) - r.inc);
  if (n.inc > 0 && n.maxv < used) {
    Exec(c->cat, "ROLLBACK");
    return Fail(err, 4009, "MAXVALUE cannot be made to be less than the current value");
  }
  n.next = Clamp(static_cast<__int128>(used) + n.inc);
  n.last = n.next;
  WriteSeq(c->cat, owner, name, n);
  Exec(c->cat, "COMMIT");
  return OCI_SUCCESS;
}

sword DropFromCatalog(Conn* c, const char* table, const std::string& owner, const std::string& name, ErrorSink* err,
                      sb4 code, const std::string& text) {
  char* q = sqlite3_mprintf("DELETE FROM %s WHERE owner=%Q AND name=%Q", table, owner.c_str(), name.c_str());
  Exec(c->cat, q);
  sqlite3_free(q);
  if (sqlite3_changes(c->cat) == 0) return Fail(err, code, text);
  return OCI_SUCCESS;
}

// CREATE TABLE: Oracle's type spellings become single SQLite type names (VARCHAR2(10 CHAR) -> VARCHAR2(10,1),
// TIMESTAMP WITH TIME ZONE -> TIMESTAMP_TZ, INTERVAL DAY TO SECOND -> INTERVAL_DS ...), every unnamed key
// constraint gets an Oracle-style SYS_C name, and every VARCHAR2(n) gets a CHECK whose name tells ORA-12899.
// Oracle's limits on a declared column type (MAX_STRING_SIZE=STANDARD, the default): VARCHAR2 4000 bytes,
// NVARCHAR2 4000 bytes (2000 characters of the default national character set AL16UTF16), CHAR and RAW 2000
// bytes, NCHAR 2000 bytes (1000 characters); NUMBER precision 1 to 38 and scale -84 to 127. The sizes are
// `p1` ("n" or "p,s"). Empty when the type is within them, else the error.
std::string TypeLimitError(const std::string& base, const std::string& p1) {
  if (p1.empty()) return "";
  const size_t comma = p1.find(',');
  const long long n = atoll(p1.c_str());
  long long max = 0;
  if (base == "VARCHAR2" || base == "VARCHAR") max = 4000;
  if (base == "NVARCHAR2") max = 2000;
  if (base == "CHAR" || base == "RAW") max = 2000;
  if (base == "NCHAR") max = 1000;
  if (max != 0 && n > max) return "ORA-00910: specified length too long for its datatype";
  if (max != 0 && n < 1) return "ORA-01723: zero-length columns are not allowed";
  if (base == "NUMBER" || base == "DECIMAL" || base == "NUMERIC") {
    if (n < 1 || n > 38) return "ORA-01727: numeric precision specifier is out of range (1 to 38)";
    if (comma != std::string::npos) {
      const long long scale = atoll(p1.c_str() + comma + 1);
      if (scale < -84 || scale > 127) return "ORA-01728: numeric scale specifier is out of range (-84 to 127)";
    }
  }
  return "";
}

// The CHECK that makes a value longer than its text or RAW column fail with ORA-12899 (see MapError); empty for
// other types. Oracle measures a column in its length semantics: bytes (RAW, and text declared in bytes),
// characters (text declared `n CHAR`, which must still fit the type's bytes: 4000 for VARCHAR2, 2000 for CHAR), or
// for NCHAR and NVARCHAR2 the code units of the national character set AL16UTF16, where a character beyond the
// Basic Multilingual Plane (four bytes of UTF-8) takes two.
std::string LengthCheck(const std::string& table, const std::string& column, const std::string& base,
                        const std::string& p1, const std::string& semantics) {
  if (!(base == "VARCHAR2" || base == "VARCHAR" || base == "NVARCHAR2" || base == "CHAR" || base == "NCHAR" ||
        base == "RAW"))
    return "";
  std::string n = p1.empty() ? (base == "CHAR" || base == "NCHAR" ? "1" : base == "RAW" ? "2000" : "4000") : p1;
  const bool national = base[0] == 'N';
  const bool chars = semantics == "CHAR" && !national;
  const char* measure = national ? "'U'" : chars ? "'C'" : "'B'";
  const char* byte_cap = !chars ? "0" : base == "CHAR" ? "2000" : "4000";
  return "CONSTRAINT \"YORV$LEN$" + table + "$" + column + "$" + n + "\" CHECK (" + kLengthFunction + "(" +
         QuoteId(column) + "," + measure + "," + n + "," + byte_cap + "))";
}

// Oracle names are at most 128 bytes (COMPATIBLE 12.2 and later; 30 before).
constexpr size_t kMaxIdentifierBytes = 128;
const char kIdentifierTooLong[] = "ORA-00972: identifier is too long";
// A LONG column is stored under this type: text affinity, described as LONG (sqltext.cpp strips the suffix).
const char kLongType[] = "LONG_TEXT";
const char kOneLong[] = "ORA-01754: a table may contain only one column of type LONG";

// Whether the table (in the schema file `db`) has a column of type LONG.
bool HasLongColumn(sqlite3* db, const std::string& file, const std::string& table) {
  char* q = sqlite3_mprintf("SELECT 1 FROM pragma_table_info(%Q, %Q) WHERE upper(type) = %Q", table.c_str(),
                            file.c_str(), kLongType);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, q, -1, &st, nullptr);
  sqlite3_free(q);
  const bool found = st != nullptr && sqlite3_step(st) == SQLITE_ROW;
  sqlite3_finalize(st);
  return found;
}

std::string RewriteCreateTable(Conn* c, const std::vector<Token>& w, size_t name_at, const std::string& table,
                               std::string* error) {
  if (table.size() > kMaxIdentifierBytes) *error = kIdentifierTooLong;
  std::vector<std::string> out;
  size_t i = 0;
  // Unquoted names are upper-cased, as Oracle stores them: describe and the dictionary report them so.
  for (; i < w.size() && w[i].text != "("; ++i)
    out.push_back(i >= name_at && w[i].type == Tok::kIdent ? QuoteId(w[i].name) : w[i].text);
  if (i == w.size()) {  // CREATE TABLE ... AS SELECT
    std::string s;
    for (const Token& t : w) s += t.text + " ";
    return s;
  }
  out.push_back("(");
  ++i;
  int depth = 0;
  bool item_start = true;
  std::string column;
  std::string pending_check;
  bool named = false;
  int long_columns = 0;
  auto flush_item = [&]() {
    if (!pending_check.empty()) out.push_back(pending_check);
    pending_check.clear();
  };
  for (; i < w.size(); ++i) {
    const Token& t = w[i];
    if (t.type == Tok::kOp && t.text == "(") ++depth;
    if (t.type == Tok::kOp && t.text == ")") {
      if (depth == 0) {
        flush_item();
        for (; i < w.size(); ++i) out.push_back(w[i].text);
        break;
      }
      --depth;
    }
    if (depth == 0 && t.type == Tok::kOp && t.text == ",") {
      flush_item();
      out.push_back(",");
      item_start = true;
      continue;
    }
    if (item_start) {
      item_start = false;
      named = false;
      column.clear();
      if (!(t.name == "CONSTRAINT" || t.name == "PRIMARY" || t.name == "UNIQUE" || t.name == "FOREIGN" ||
            t.name == "CHECK") &&
          IsName(t)) {
        column = t.name;
        if (column.size() > kMaxIdentifierBytes && error->empty()) *error = kIdentifierTooLong;
        out.push_back(QuoteId(t.name));
        // The type.
        size_t j = i + 1;
        if (j < w.size() && w[j].type == Tok::kIdent) {
          std::string base = w[j].name;
          std::string size, semantics;
          size_t k = j + 1;
          auto read_parens = [&](std::string* num) {
            if (k < w.size() && w[k].text == "(") {
              ++k;
              while (k < w.size() && w[k].text != ")") {
                if (w[k].type == Tok::kNumber)
                  *num += (num->empty() ? "" : ",") + std::string(w[k - 1].text == "-" ? "-" : "") + w[k].text;
                if (w[k].name == "CHAR") semantics = "CHAR";
                ++k;
              }
              ++k;
            }
          };
          std::string p1, p2;
          read_parens(&p1);
          if (error->empty()) *error = TypeLimitError(base, p1);
          std::string type;
          if (base == "TIMESTAMP" && k + 2 < w.size() && w[k].name == "WITH") {
            bool local = w[k + 1].name == "LOCAL";
            type = local ? "TIMESTAMP_LTZ" : "TIMESTAMP_TZ";
            k += local ? 4 : 3;
          } else if (base == "INTERVAL" && k < w.size()) {
            bool ym = w[k].name == "YEAR";
            ++k;
            read_parens(&p1);
            if (k < w.size() && w[k].name == "TO") k += 2;
            read_parens(&p2);
            type = ym ? "INTERVAL_YM" : "INTERVAL_DS";
            p1.clear();
          } else if (base == "NUMBER" || base == "DECIMAL" || base == "NUMERIC" || base == "FLOAT" ||
                     base == "INTEGER" || base == "INT" || base == "SMALLINT") {
            // Exact decimal text ordered by value: see IsNumberColumn.
            bool whole = base == "INTEGER" || base == "INT" || base == "SMALLINT";
            type = (whole ? std::string("WHOLE") : base) + "_TEXT";
            if (!p1.empty() && !whole) type += "(" + p1 + ")";
            type += " COLLATE " + std::string(kNumberCollation);
          } else if (base == "LONG" && !(k < w.size() && w[k].name == "RAW")) {
            // Text affinity under a name that describes as LONG; Oracle allows one such column in a table.
            type = kLongType;
            if (++long_columns > 1 && error->empty()) *error = kOneLong;
          } else {
            type = base;
            if (!p1.empty()) type += "(" + p1 + (semantics == "CHAR" ? ",1" : "") + ")";
            if (base == "CHAR" || base == "NCHAR") type += " COLLATE " + std::string(kCharCollation);
            pending_check = LengthCheck(table, column, base, p1, semantics);
          }
          out.push_back(type);
          i = k - 1;
        }
        continue;
      }
    }
    if (t.name == "CONSTRAINT") named = true;
    if (depth == 0 && !named &&
        (t.name == "PRIMARY" || t.name == "UNIQUE" || t.name == "FOREIGN" ||
         (t.name == "REFERENCES" && !column.empty()))) {
      char buf[32];
      snprintf(buf, sizeof buf, "CONSTRAINT SYS_C%06lld ", static_cast<long long>(NextCounter(c, "constraint")));
      out.push_back(buf);
    }
    if (depth == 0 && (t.name == "PRIMARY" || t.name == "UNIQUE" || t.name == "REFERENCES" || t.name == "CHECK"))
      named = false;
    out.push_back(t.type == Tok::kIdent && t.name == "SYSDATE" ? "(strftime('%Y-%m-%d %H:%M:%S','now','localtime'))"
                                                               : t.text);
  }
  std::string s;
  for (const std::string& x : out) s += x + " ";
  return s;
}

// CREATE [OR REPLACE] PROCEDURE [s.]p (a IN type, b OUT type, ...) AS|IS BEGIN <SQLite statements> END;
sword CreateProcedure(Conn* c, const std::vector<Token>& w, size_t i, const std::string& text, ErrorSink* err,
                      bool replace) {
  std::string owner, name;
  ObjectName(*c, w, &i, &owner, &name);
  struct Arg {
    std::string name, type, mode;
  };
  std::vector<Arg> args;
  if (i < w.size() && w[i].text == "(") {
    ++i;
    Arg a;
    int depth = 0;
    for (; i < w.size(); ++i) {
      if (w[i].text == "(") {
        ++depth;
        a.type += "(";
        continue;
      }
      if (w[i].text == ")") {
        if (depth == 0) break;
        --depth;
        a.type += ")";
        continue;
      }
      if (depth == 0 && w[i].text == ",") {
        args.push_back(a);
        a = Arg();
        continue;
      }
      if (a.name.empty())
        a.name = w[i].name;
      else if (a.type.empty() && (w[i].name == "IN" || w[i].name == "OUT" || w[i].name == "NOCOPY"))
        a.mode += (a.mode.empty() ? "" : " ") + w[i].name;
      else
        a.type += (a.type.empty() || depth > 0 ? "" : " ") + w[i].text;
    }
    if (!a.name.empty()) args.push_back(a);
  }
  std::string up = Upper(text);
  size_t begin = std::string::npos;
  for (size_t k = i; k < w.size(); ++k)
    if (w[k].name == "BEGIN") {
      // Find the keyword's place in the text: the first BEGIN after the argument list.
      size_t close = text.find(')');
      begin = up.find("BEGIN", close == std::string::npos ? 0 : close);
      break;
    }
  size_t end = up.rfind("END");
  if (begin == std::string::npos || end == std::string::npos || end < begin)
    return Fail(err, 6550, "line 1, column 1: PLS-00103: Encountered the symbol \"end-of-file\"");
  std::string body = text.substr(begin + 5, end - begin - 5);
  Exec(c->cat, "BEGIN IMMEDIATE");
  if (replace) {
    char* q = sqlite3_mprintf(
        "DELETE FROM procedures WHERE owner=%Q AND name=%Q; DELETE FROM arguments WHERE owner=%Q AND name=%Q",
        owner.c_str(), name.c_str(), owner.c_str(), name.c_str());
    Exec(c->cat, q);
    sqlite3_free(q);
  }
  char* q = sqlite3_mprintf("INSERT INTO procedures(owner, name, body) VALUES (%Q, %Q, %Q)", owner.c_str(),
                            name.c_str(), body.c_str());
  int rc = Exec(c->cat, q);
  sqlite3_free(q);
  if (rc != SQLITE_OK) {
    Exec(c->cat, "ROLLBACK");
    return Fail(err, 955, "name is already used by an existing object");
  }
  for (size_t k = 0; k < args.size(); ++k) {
    std::string mode = args[k].mode.find("OUT") == std::string::npos  ? "IN"
                       : args[k].mode.find("IN") == std::string::npos ? "OUT"
                                                                      : "IN/OUT";
    q = sqlite3_mprintf("INSERT INTO arguments VALUES (%Q, %Q, %d, %Q, %Q, %Q)", owner.c_str(), name.c_str(),
                        static_cast<int>(k + 1), args[k].name.c_str(), Upper(args[k].type).c_str(), mode.c_str());
    Exec(c->cat, q);
    sqlite3_free(q);
  }
  Exec(c->cat, "COMMIT");
  return OCI_SUCCESS;
}

sword Begin(Conn* c, ErrorSink* err) {
  if (c->in_tx) return OCI_SUCCESS;
  int rc = Exec(c->db, "BEGIN");
  if (rc != SQLITE_OK) return MapError(c, err, rc, sqlite3_errmsg(c->db), Kind::kDml, "", "");
  c->in_tx = true;
  return OCI_SUCCESS;
}

// SAVEPOINT name and ROLLBACK TO [SAVEPOINT] name, as Oracle has them: a savepoint is set in the open transaction
// (the statement opens one, as any statement does), a rollback to it undoes the work done since and keeps it, and
// every savepoint set after it is gone; a name set again moves the savepoint (a rollback goes to the newer one).
// A rollback to a savepoint that the transaction does not hold fails with ORA-01086, and the transaction goes on.
// Oracle has no RELEASE. The transaction's end ends its savepoints.
sword RunSavepoint(Stmt* s, Session* ses, ErrorSink* err) {
  Conn* c = ses->conn.get();
  const std::vector<Token> w = sql::Words(s->text);
  const bool set = w[0].name == "SAVEPOINT";
  size_t at = set ? 1 : 2;
  if (!set && at < w.size() && w[at].type == Tok::kIdent && w[at].name == "SAVEPOINT") ++at;
  if (at >= w.size() || !IsName(w[at]) || at + 1 != w.size()) return Fail(err, 900, "invalid SQL statement");
  const std::string name = w[at].name;
  const std::string never = "savepoint '" + name + "' never established in this session or is invalid";
  if (!set) {
    if (!c->in_tx) return Fail(err, 1086, never);
    // SQLite keeps a savepoint it rolls back to, as Oracle does.
    if (Exec(c->db, "ROLLBACK TO " + QuoteId(name)) != SQLITE_OK) return Fail(err, 1086, never);
    return OCI_SUCCESS;
  }
  if (sword rc = Begin(c, err); rc != OCI_SUCCESS) return rc;
  // SQLite keeps a name set twice twice, and a rollback goes to the newer: where Oracle moves it, the same point.
  const int rc = Exec(c->db, "SAVEPOINT " + QuoteId(name));
  if (rc != SQLITE_OK) return MapError(c, err, rc, sqlite3_errmsg(c->db), Kind::kDml, "", "");
  return OCI_SUCCESS;
}

// Dictionary views over SQLite's catalog, filled when a statement names one.
const char* const kDictionaryTables[] = {
    "ALL_CONSTRAINTS",  "ALL_CONS_COLUMNS", "ALL_TABLES",        "ALL_TAB_COLUMNS",   "ALL_OBJECTS", "ALL_TRIGGERS",
    "ALL_DEPENDENCIES", "ALL_VIEWS",        "USER_CONSTRAINTS",  "USER_CONS_COLUMNS", "USER_TABLES", "USER_TAB_COLUMNS",
    "USER_OBJECTS",     "USER_TRIGGERS",    "USER_DEPENDENCIES", "USER_VIEWS"};

void RefreshDictionary(Conn* c) {
  Exec(c->db,
       "DELETE FROM temp.yorv_constraints; DELETE FROM temp.yorv_cons_columns; DELETE FROM temp.yorv_tab_columns;"
       "DELETE FROM temp.yorv_objects; DELETE FROM temp.yorv_triggers; DELETE FROM temp.yorv_dependencies;");
  sqlite3_stmt* ins_c = nullptr;
  sqlite3_stmt* ins_cc = nullptr;
  sqlite3_stmt* ins_col = nullptr;
  sqlite3_stmt* ins_obj = nullptr;
  sqlite3_stmt* ins_trg = nullptr;
  sqlite3_stmt* ins_dep = nullptr;
  sqlite3_prepare_v2(c->db, "INSERT INTO temp.yorv_constraints VALUES (?1,?2,?3,?4,?5,?6,'ENABLED',?7,?8)", -1,
                     &ins_c, nullptr);
  sqlite3_prepare_v2(c->db, "INSERT INTO temp.yorv_cons_columns VALUES (?1,?2,?3,?4,?5)", -1, &ins_cc, nullptr);
  sqlite3_prepare_v2(c->db, "INSERT INTO temp.yorv_tab_columns VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9)", -1, &ins_col,
                     nullptr);
  sqlite3_prepare_v2(c->db, "INSERT INTO temp.yorv_objects VALUES (?1,?2,?3,'VALID')", -1, &ins_obj, nullptr);
  sqlite3_prepare_v2(c->db, "INSERT INTO temp.yorv_triggers VALUES (?1,?2,?3,?4,?5,'ENABLED',?6)", -1, &ins_trg,
                     nullptr);
  sqlite3_prepare_v2(c->db, "INSERT INTO temp.yorv_dependencies VALUES (?1,?2,?3,?4,?5,?6)", -1, &ins_dep, nullptr);
  auto text = [](sqlite3_stmt* st, int i, const std::string& v) {
    sqlite3_bind_text(st, i, v.c_str(), -1, SQLITE_TRANSIENT);
  };
  auto run = [](sqlite3_stmt* st) {
    sqlite3_step(st);
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
  };
  std::vector<TableRef> tables = AllTables(c);
  std::vector<sql::TableDef> defs;
  for (const TableRef& t : tables) defs.push_back(sql::ParseCreateTable(t.sql));
  for (size_t ti = 0; ti < tables.size(); ++ti) {
    const TableRef& t = tables[ti];
    const sql::TableDef& def = defs[ti];
    text(ins_obj, 1, t.schema), text(ins_obj, 2, t.table), text(ins_obj, 3, "TABLE"), run(ins_obj);
    int id = 0;
    for (const sql::Column& col : def.columns) {
      sql::TypeInfo ti = sql::DescribeType(col.type);
      text(ins_col, 1, t.schema), text(ins_col, 2, t.table), text(ins_col, 3, col.name),
          text(ins_col, 4, ti.oracle_name);
      sqlite3_bind_int(ins_col, 5, ti.size);
      if (ti.sqlt == 2 && ti.precision > 0) sqlite3_bind_int(ins_col, 6, ti.precision);
      if (ti.sqlt == 2 && ti.scale != -127) sqlite3_bind_int(ins_col, 7, ti.scale);
      text(ins_col, 8, col.not_null ? "N" : "Y");
      sqlite3_bind_int(ins_col, 9, ++id);
      run(ins_col);
    }
    for (const sql::Constraint& k : def.constraints) {
      if (k.name.rfind("YORV$", 0) == 0) continue;
      std::string r_owner, r_name;
      if (k.type == 'R') {
        r_owner = t.schema;
        for (size_t pi = 0; pi < tables.size(); ++pi)
          if (tables[pi].schema == t.schema && Upper(tables[pi].table) == Upper(k.ref_table))
            if (const sql::Constraint* key = ReferredKey(k, defs[pi])) r_name = key->name;
      }
      text(ins_c, 1, t.schema), text(ins_c, 2, k.name), text(ins_c, 3, std::string(1, k.type)), text(ins_c, 4, t.table);
      if (!r_owner.empty()) text(ins_c, 5, r_owner);
      if (!r_name.empty()) text(ins_c, 6, r_name);
      if (!k.condition.empty()) text(ins_c, 7, k.condition);
      // DELETE_RULE: CASCADE, SET NULL or NO ACTION for a foreign key, NULL for the other kinds.
      if (k.type == 'R') text(ins_c, 8, k.on_delete.empty() ? "NO ACTION" : k.on_delete);
      run(ins_c);
      for (size_t p = 0; p < k.columns.size(); ++p) {
        text(ins_cc, 1, t.schema), text(ins_cc, 2, k.name), text(ins_cc, 3, t.table), text(ins_cc, 4, k.columns[p]);
        sqlite3_bind_int(ins_cc, 5, static_cast<int>(p + 1));
        run(ins_cc);
      }
    }
  }
  for (size_t i = 0; i < c->schemas.size(); ++i) {
    std::string db = i == 0 ? "main" : c->schemas[i];
    char* q = sqlite3_mprintf(
        "SELECT type, name, tbl_name, sql FROM \"%w\".sqlite_master WHERE type IN ('view','trigger')", db.c_str());
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(c->db, q, -1, &st, nullptr);
    sqlite3_free(q);
    while (st && sqlite3_step(st) == SQLITE_ROW) {
      std::string type = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      std::string name = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
      std::string tbl = reinterpret_cast<const char*>(sqlite3_column_text(st, 2));
      std::string body = sqlite3_column_text(st, 3) ? reinterpret_cast<const char*>(sqlite3_column_text(st, 3)) : "";
      text(ins_obj, 1, c->schemas[i]), text(ins_obj, 2, name), text(ins_obj, 3, Upper(type)), run(ins_obj);
      if (type == "trigger") {
        std::string up = Upper(body);
        std::string timing = up.find(" BEFORE ") != std::string::npos    ? "BEFORE"
                             : up.find(" INSTEAD ") != std::string::npos ? "INSTEAD OF"
                                                                         : "AFTER";
        std::string events;
        for (const char* e : {"INSERT", "UPDATE", "DELETE"}) {
          size_t on = up.find(" ON ");
          size_t at = up.find(e);
          if (at != std::string::npos && (on == std::string::npos || at < on))
            events += (events.empty() ? "" : " OR ") + std::string(e);
        }
        text(ins_trg, 1, c->schemas[i]), text(ins_trg, 2, name), text(ins_trg, 3, tbl), text(ins_trg, 4, events);
        text(ins_trg, 5, timing + " EACH ROW"), text(ins_trg, 6, body);
        run(ins_trg);
        text(ins_dep, 1, c->schemas[i]), text(ins_dep, 2, name), text(ins_dep, 3, "TRIGGER");
        text(ins_dep, 4, c->schemas[i]), text(ins_dep, 5, tbl), text(ins_dep, 6, "TABLE");
        run(ins_dep);
      }
    }
    sqlite3_finalize(st);
  }
  MergeTriggerParts(c);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(c->cat, "SELECT owner, name FROM procedures", -1, &st, nullptr);
  while (st && sqlite3_step(st) == SQLITE_ROW) {
    text(ins_obj, 1, reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    text(ins_obj, 2, reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
    text(ins_obj, 3, "PROCEDURE");
    run(ins_obj);
  }
  sqlite3_finalize(st);
  for (sqlite3_stmt* s : {ins_c, ins_cc, ins_col, ins_obj, ins_trg, ins_dep}) sqlite3_finalize(s);
}

bool NamesDictionary(const std::vector<Token>& w) {
  for (const Token& t : w)
    if (t.type == Tok::kIdent)
      for (const char* d : kDictionaryTables)
        if (t.name == d) return true;
  return false;
}

// ---- Execution ----

// The column list of INSERT INTO t (c1, c2 ...), which SQLite matches without regard to case and reports to no
// authorizer: a listed name that is not one of t's columns exactly but one in another letter case, else empty.
std::string InexactInsertColumn(Conn* c, const std::string& text) {
  std::vector<Token> w = sql::Words(text);
  if (w.size() < 4 || w[0].name != "INSERT" || w[1].name != "INTO") return "";
  std::string owner, name;
  size_t k = 2;
  ObjectName(*c, w, &k, &owner, &name);
  if (k >= w.size() || w[k].text != "(") return "";
  const std::string db = owner == c->user ? "main" : owner;
  std::set<std::string> columns;
  char* q = sqlite3_mprintf("SELECT name FROM pragma_table_info(%Q, %Q)", name.c_str(), db.c_str());
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(c->db, q, -1, &st, nullptr);
  sqlite3_free(q);
  while (st && sqlite3_step(st) == SQLITE_ROW) columns.insert(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  for (++k; k < w.size() && w[k].text != ")"; ++k) {
    if (!IsName(w[k]) || columns.count(w[k].name) != 0) continue;
    for (const std::string& col : columns)
      if (strcasecmp(col.c_str(), w[k].name.c_str()) == 0) return w[k].name;
  }
  return "";
}

// Whether the statement compares a LONG column (it names one after a WHERE): Oracle allows a LONG in the select
// list and the SET and VALUES of DML, never in a condition (ORA-00997).
bool ComparesLong(Conn* c, const std::string& text) {
  std::set<std::string> longs;
  for (const Conn::ColumnRead& r : c->column_reads) {
    const char* type = nullptr;
    if (sqlite3_table_column_metadata(c->db, r.file.c_str(), r.table.c_str(), r.column.c_str(), &type, nullptr,
                                      nullptr, nullptr, nullptr) == SQLITE_OK &&
        type != nullptr && strcasecmp(type, kLongType) == 0)
      longs.insert(r.column);
  }
  if (longs.empty()) return false;
  bool in_condition = false;
  for (const Token& t : sql::Words(text)) {
    if (t.type == Tok::kIdent && t.name == "WHERE") in_condition = true;
    else if (in_condition && IsName(t) && longs.count(t.name) != 0) return true;
  }
  return false;
}

sword Reprepare(Stmt* s, Session* ses, ErrorSink* err, int* placeholders) {
  if (s->st != nullptr && s->conn == ses->conn) return OCI_SUCCESS;
  if (s->st != nullptr) sqlite3_finalize(s->st), s->st = nullptr;
  s->conn = ses->conn;
  Conn* c = s->conn.get();
  std::string q = Translate(*c, s->text, false, placeholders);
  s->named = NamedSchemas(*c, s->text);
  s->spelled = SpelledNames(s->text);
  int rc;
  {
    Resolving names(c, s->named, s->spelled);
    rc = sqlite3_prepare_v2(c->db, q.c_str(), -1, &s->st, nullptr);
  }
  if (rc == SQLITE_OK && !WholeReadsResolve(c)) {
    sqlite3_finalize(s->st);
    s->st = nullptr;
    return Fail(err, 942, "table or view does not exist");
  }
  if (rc != SQLITE_OK) return MapError(c, err, sqlite3_extended_errcode(c->db), sqlite3_errmsg(c->db), s->kind, "", "");
  if (const std::string inexact = InexactInsertColumn(c, s->text); !inexact.empty()) {
    sqlite3_finalize(s->st);
    s->st = nullptr;
    return Fail(err, 904, "\"" + inexact + "\": invalid identifier");
  }
  if (ComparesLong(c, s->text)) {
    sqlite3_finalize(s->st);
    s->st = nullptr;
    return Fail(err, 997, "illegal use of LONG datatype");
  }
  return OCI_SUCCESS;
}

sword BindRow(Stmt* s, ub4 row, OCIError* errhp, std::string* longest) {
  sqlite3_reset(s->st);
  sqlite3_clear_bindings(s->st);
  int n = sqlite3_bind_parameter_count(s->st);
  size_t longest_len = 0;
  for (int p = 1; p <= n; ++p) {
    auto it = s->binds.find(static_cast<ub4>(p));
    if (it == s->binds.end()) return Fail(Sink(errhp), 1008, "not all variables bound");
    SqlVal v;
    sword rc = ReadSlot(it->second->slot.Element(row), s->env, errhp, &v);
    if (rc != OCI_SUCCESS) return rc;
    if (v.kind == SqlVal::kText && v.s.size() > longest_len) {
      longest_len = v.s.size();
      *longest = std::to_string(v.s.size());
    }
    v.BindTo(s->st, p);
  }
  return OCI_SUCCESS;
}

// Fetches up to `rows` rows into the defines. OCI_NO_DATA when the first is missing.
sword FetchRows(Stmt* s, OCIError* errhp, ub4 rows) {
  ErrorSink* err = Sink(errhp);
  bool info = false;
  ub4 got = 0;
  for (ub4 r = 0; r < rows; ++r) {
    if (!s->cursor) break;
    int rc;
    {
      Resolving names(s->conn.get(), s->named, s->spelled);
      rc = sqlite3_step(s->st);
    }
    s->has_row = rc == SQLITE_ROW;
    if (rc == SQLITE_DONE) {
      s->cursor = false;
      sqlite3_reset(s->st);
      break;
    }
    if (rc != SQLITE_ROW) {
      s->cursor = false;
      sword e = StatementError(s, err, sqlite3_errcode(s->conn->db), "");
      sqlite3_reset(s->st);
      return e;
    }
    int cols = sqlite3_column_count(s->st);
    for (auto& [pos, d] : s->defines) {
      if (pos < 1 || static_cast<int>(pos) > cols) return Fail(err, 1007, "variable not in select list");
      bool cut = false;
      int col = static_cast<int>(pos) - 1;
      SqlVal v = SqlVal::Column(s->st, col);
      if (IsNumberColumn(sqlite3_column_decltype(s->st, col))) v = NumberColumnValue(v);
      v = CharColumnValue(sqlite3_column_decltype(s->st, col), v);
      sword w = WriteSlot(d->slot.Element(r), s->env, errhp, v, &cut);
      if (w != OCI_SUCCESS) return w;
      MarkNationalLob(d->slot.Element(r), sqlite3_column_decltype(s->st, col), v);
      info = info || cut;
    }
    ++got;
    ++s->row_count;
  }
  if (got < rows) {
    Fail(err, 1403, "no data found");
    return OCI_NO_DATA;
  }
  if (info) {
    Fail(err, 24345, "A truncation or null fetch error occurred");
    return OCI_SUCCESS_WITH_INFO;
  }
  return OCI_SUCCESS;
}

// ---- The select list of an executed query (implicit describe) ----

// The items of the outermost select list of an Oracle query, as word lists; empty when there is no such list.
std::vector<std::vector<Token>> SelectItems(const std::string& text) {
  std::vector<Token> w = sql::Words(text);
  std::vector<std::vector<Token>> items;
  size_t i = 0;
  while (i < w.size() && w[i].name != "SELECT") ++i;
  if (i == w.size()) return items;
  ++i;
  if (i < w.size() && (w[i].name == "DISTINCT" || w[i].name == "ALL" || w[i].name == "UNIQUE")) ++i;
  int depth = 0;
  items.emplace_back();
  for (; i < w.size(); ++i) {
    const Token& t = w[i];
    if (t.text == "(") ++depth;
    if (t.text == ")") --depth;
    if (depth == 0 && t.type == Tok::kIdent && (t.name == "FROM" || t.name == "INTO")) break;
    if (depth == 0 && t.text == ",") {
      items.emplace_back();
      continue;
    }
    items.back().push_back(t);
  }
  return items;
}

bool IsWord(const Token& t, const char* w) { return t.type == Tok::kIdent && t.name == w; }

// Oracle's name of a select-list item: its alias, the column it names, or the expression without blanks.
std::string ItemName(const std::vector<Token>& item) {
  size_t n = item.size();
  if (n == 0) return "";
  const Token& last = item[n - 1];
  if (n >= 2 && IsName(last)) {
    const Token& before = item[n - 2];
    bool alias = IsWord(before, "AS") || IsName(before) || before.text == ")" || before.type == Tok::kNumber ||
                 before.type == Tok::kString;
    if (alias && before.text != ".") return last.name;
  }
  bool reference = IsName(item[0]);
  for (size_t k = 1; k < n && reference; ++k) reference = (k % 2 == 1) ? item[k].text == "." : IsName(item[k]);
  if (reference && n % 2 == 1) return last.name;
  std::string s;
  for (const Token& t : item) s += t.type == Tok::kIdent ? t.name : t.text;
  return s;
}

// The type Oracle gives an expression that names no column; empty when nothing tells it.
std::string ExpressionType(const std::vector<Token>& item) {
  if (item.empty()) return "";
  const Token& f = item[0];
  if (item.size() == 1 && f.type == Tok::kNumber) return "NUMBER";
  if (item.size() == 1 && f.type == Tok::kString) return "CHAR(" + std::to_string(f.name.size()) + ")";
  for (const Token& t : item)
    if (IsWord(t, "NEXTVAL") || IsWord(t, "CURRVAL")) return "NUMBER";
  if (IsWord(f, "SYSDATE")) return "DATE";
  if (IsWord(f, "SYSTIMESTAMP")) return "TIMESTAMP_TZ";
  for (const char* fn : {"COUNT", "SUM", "AVG", "LENGTH", "INSTR", "ABS", "MOD", "ROUND", "TRUNC", "SIGN", "CEIL",
                         "FLOOR", "POWER", "SQRT"})
    if (IsWord(f, fn) && item.size() > 1 && item[1].text == "(") return "NUMBER";
  return "";
}

void DescribeSelectList(Stmt* s) {
  s->ForgetSelectList();
  s->described = true;
  sqlite3_stmt* st = s->st;
  int cols = sqlite3_column_count(st);
  std::vector<std::vector<Token>> items = SelectItems(s->text);
  bool by_item = static_cast<int>(items.size()) == cols;
  for (int i = 0; i < cols; ++i) {
    auto* p = new Param(OCI_DTYPE_PARAM, s->env);
    p->descriptor = true;
    p->implicit = true;
    p->ptype = OCI_PTYPE_COL;
    s->select_list.push_back(p);
    Enroll(p);
    const char* origin = sqlite3_column_origin_name(st, i);
    const char* declared = sqlite3_column_decltype(st, i);
    std::vector<Token> none;
    const std::vector<Token>& item = by_item ? items[i] : none;
    if (by_item)
      p->name = ItemName(item);
    else
      p->name = origin != nullptr ? origin : Upper(sqlite3_column_name(st, i));
    std::string type = declared != nullptr ? declared : "";
    if (type.empty()) type = ExpressionType(item);
    if (type.empty() && s->has_row) {
      int kind = sqlite3_column_type(st, i);
      if (kind == SQLITE_INTEGER || kind == SQLITE_FLOAT) type = "NUMBER";
      if (kind == SQLITE_BLOB) type = "RAW(2000)";
    }
    if (type.empty()) type = "VARCHAR2(4000)";
    FillColumn(p, type);
    p->is_null = 1;
    const char* table = sqlite3_column_table_name(st, i);
    const char* db = sqlite3_column_database_name(st, i);
    if (origin != nullptr && table != nullptr) {
      int not_null = 0, pk = 0, autoinc = 0;
      if (sqlite3_table_column_metadata(s->conn->db, db, table, origin, nullptr, nullptr, &not_null, &pk, &autoinc) ==
              SQLITE_OK &&
          (not_null || pk))
        p->is_null = 0;
    }
  }
}

// The block that moves a sequence up to a value: the stand-in recognises it and runs its loop itself.
sword RunSequenceBlock(Stmt* s, Session* ses, OCIError* errhp) {
  static const std::regex kBlock(
      R"re(declare\s+loops\s+number;\s*dummy\s+number;\s*begin\s+select\s+\(:\w+-last_number\)/increment_by\s+into\s+loops\s+from\s+all_sequences\s+where\s+sequence_owner='([^']*)'\s+and\s+sequence_name='([^']*)';\s*while\s+loops>0\s+loop\s+select\s+"([^"]*)"\."([^"]*)"\.nextval\s+into\s+dummy\s+from\s+dual;\s*loops\s*:=\s*loops-1;\s*end\s+loop;\s*end;?\s*)re",
      std::regex::icase);
  std::smatch m;
  ErrorSink* err = Sink(errhp);
  if (!std::regex_match(s->text, m, kBlock))
    return Fail(err, 6550, "line 1, column 1: PLS-00201: the stand-in runs no PL/SQL but the sequence block");
  auto it = s->binds.find(1);
  if (it == s->binds.end()) return Fail(err, 1008, "not all variables bound");
  SqlVal v;
  if (ReadSlot(it->second->slot, s->env, errhp, &v) != OCI_SUCCESS) return OCI_ERROR;
  Conn* c = ses->conn.get();
  SeqRow r;
  if (!ReadSeq(c->cat, m[1].str(), m[2].str(), &r)) return Fail(err, 1403, "no data found");
  if (const int refusal = Refusal(*c, m[3].str(), m[4].str(), "SELECT", 2289); refusal != 0)
    return refusal == 1031 ? Fail(err, 1031, "insufficient privileges") : Fail(err, 2289, "sequence does not exist");
  double target = v.kind == SqlVal::kInt ? static_cast<double>(v.i) : v.kind == SqlVal::kReal ? v.d : 0;
  double loops = (target - static_cast<double>(r.last)) / static_cast<double>(r.inc);
  while (loops > 0) {
    int64_t drawn;
    std::string error;
    if (!DrawSeq(c, m[3].str(), m[4].str(), &drawn, &error))
      return MapError(c, err, SQLITE_ERROR, error, Kind::kBlock, "", "");
    loops -= 1;
  }
  s->row_count = 1;
  return OCI_SUCCESS;
}

// CALL "S"."P"(:a, :b, ...): the procedure's body runs with its arguments; the last SELECT that returns a row
// gives the OUT arguments, in their order.
sword RunCall(Stmt* s, Session* ses, OCIError* errhp) {
  ErrorSink* err = Sink(errhp);
  Conn* c = ses->conn.get();
  std::vector<Token> w = sql::Words(s->text);
  size_t i = 1;
  std::string owner, name;
  ObjectName(*c, w, &i, &owner, &name);
  // The call's arguments: placeholders by occurrence, or literals.
  struct CallArg {
    int placeholder = 0;  // 1-based position, 0 for a literal
    SqlVal literal;
  };
  std::vector<CallArg> call;
  int ph = 0;
  if (i < w.size() && w[i].text == "(") {
    for (++i; i < w.size() && w[i].text != ")"; ++i) {
      if (w[i].text == ",") continue;
      CallArg a;
      if (w[i].type == Tok::kPlaceholder) {
        a.placeholder = ++ph;
      } else if (w[i].type == Tok::kString) {
        a.literal.kind = w[i].name.empty() ? SqlVal::kNull : SqlVal::kText;
        a.literal.s = w[i].name;
      } else if (w[i].type == Tok::kNumber) {
        a.literal.kind = SqlVal::kReal;
        a.literal.d = atof(w[i].text.c_str());
      }
      call.push_back(a);
    }
  }
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(c->cat, "SELECT body FROM procedures WHERE owner=?1 AND name=?2", -1, &st, nullptr);
  sqlite3_bind_text(st, 1, owner.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 2, name.c_str(), -1, SQLITE_TRANSIENT);
  if (sqlite3_step(st) != SQLITE_ROW) {
    sqlite3_finalize(st);
    return Fail(err, 6550, "line 1, column 7: PLS-00201: identifier '" + owner + "." + name + "' must be declared");
  }
  std::string body = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  sqlite3_finalize(st);
  struct ArgDef {
    std::string name, mode;
  };
  std::vector<ArgDef> defs;
  sqlite3_prepare_v2(c->cat, "SELECT argument_name, in_out FROM arguments WHERE owner=?1 AND name=?2 ORDER BY position",
                     -1, &st, nullptr);
  sqlite3_bind_text(st, 1, owner.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 2, name.c_str(), -1, SQLITE_TRANSIENT);
  while (sqlite3_step(st) == SQLITE_ROW)
    defs.push_back({reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                    reinterpret_cast<const char*>(sqlite3_column_text(st, 1))});
  sqlite3_finalize(st);
  if (defs.size() != call.size())
    return Fail(err, 6550, "line 1, column 7: PLS-00306: wrong number or types of arguments in call to '" + name + "'");
  std::map<std::string, SqlVal> values;
  for (size_t k = 0; k < defs.size(); ++k) {
    SqlVal v = call[k].literal;
    if (call[k].placeholder > 0 && defs[k].mode != "OUT") {
      auto b = s->binds.find(static_cast<ub4>(call[k].placeholder));
      if (b == s->binds.end()) return Fail(err, 1008, "not all variables bound");
      if (ReadSlot(b->second->slot, s->env, errhp, &v) != OCI_SUCCESS) return OCI_ERROR;
    }
    if (defs[k].mode == "OUT") v = SqlVal();
    values[Upper(defs[k].name)] = v;
  }
  if (Begin(c, err) != OCI_SUCCESS) return OCI_ERROR;
  std::string sqltext = Translate(*c, body, true, nullptr);
  const char* tail = sqltext.c_str();
  std::vector<SqlVal> outs;
  while (tail && *tail) {
    sqlite3_stmt* bs = nullptr;
    int rc = sqlite3_prepare_v2(c->db, tail, -1, &bs, &tail);
    if (rc != SQLITE_OK) return MapError(c, err, rc, sqlite3_errmsg(c->db), Kind::kCall, "", "");
    if (bs == nullptr) continue;
    for (int p = 1; p <= sqlite3_bind_parameter_count(bs); ++p) {
      const char* pn = sqlite3_bind_parameter_name(bs, p);
      if (pn == nullptr) continue;
      auto v = values.find(Upper(pn + 1));
      if (v != values.end()) v->second.BindTo(bs, p);
    }
    bool select = sqlite3_column_count(bs) > 0;
    rc = sqlite3_step(bs);
    if (rc == SQLITE_ROW && select) {
      outs.clear();
      for (int col = 0; col < sqlite3_column_count(bs); ++col) outs.push_back(SqlVal::Column(bs, col));
      while (rc == SQLITE_ROW) rc = sqlite3_step(bs);
    }
    if (rc != SQLITE_DONE) {
      std::string target;
      sword e = MapError(c, err, sqlite3_extended_errcode(c->db), sqlite3_errmsg(c->db), Kind::kCall, target, "");
      sqlite3_finalize(bs);
      return e;
    }
    sqlite3_finalize(bs);
  }
  size_t o = 0;
  bool cut_any = false;
  for (size_t k = 0; k < defs.size(); ++k) {
    if (defs[k].mode == "IN" || call[k].placeholder == 0) continue;
    SqlVal v = o < outs.size() ? outs[o] : SqlVal();
    ++o;
    auto b = s->binds.find(static_cast<ub4>(call[k].placeholder));
    if (b == s->binds.end()) continue;
    Slot slot = b->second->slot;
    sb2 ind = 0;
    if (slot.ind == nullptr) slot.ind = &ind;  // an OUT bind without an indicator takes a NULL silently
    bool cut = false;
    if (WriteSlot(slot, s->env, errhp, v, &cut) != OCI_SUCCESS) return OCI_ERROR;
    cut_any = cut_any || cut;
  }
  s->row_count = 1;
  (void)cut_any;
  return OCI_SUCCESS;
}

// GRANT privilege[, ...] ON [owner.]object TO user[, ...] and REVOKE ... FROM: object privileges, kept in the
// catalog. ALL [PRIVILEGES] is every one the stand-in checks. Only the owner grants; a grantee is a user or PUBLIC.
sword RunObjectGrant(Conn* c, const std::vector<Token>& w, ErrorSink* err) {
  const bool grant = w[0].name == "GRANT";
  std::vector<std::string> privileges;
  size_t i = 1;
  for (; i < w.size() && !(w[i].type == Tok::kIdent && w[i].name == "ON"); ++i) {
    if (w[i].text == "(") {  // UPDATE (columns): the whole table here
      while (i < w.size() && w[i].text != ")") ++i;
      continue;
    }
    if (w[i].type != Tok::kIdent || w[i].name == "PRIVILEGES") continue;
    if (w[i].name == "ALL") {
      privileges.insert(privileges.end(), {"SELECT", "INSERT", "UPDATE", "DELETE", "ALTER"});
    } else if (w[i].name == "SELECT" || w[i].name == "INSERT" || w[i].name == "UPDATE" || w[i].name == "DELETE" ||
               w[i].name == "ALTER" || w[i].name == "READ" || w[i].name == "REFERENCES" ||
               w[i].name == "INDEX" || w[i].name == "EXECUTE") {
      privileges.push_back(w[i].name == "READ" ? "SELECT" : w[i].name);
    } else {
      return Fail(err, 990, "missing or invalid privilege");
    }
  }
  if (privileges.empty() || i + 1 >= w.size()) return Fail(err, 990, "missing or invalid privilege");
  ++i;
  std::string owner, name;
  ObjectName(*c, w, &i, &owner, &name);
  SeqRow unused;
  const bool table = HasTable(c, owner == c->user ? "main" : owner, name);
  if (!table && !ReadSeq(c->cat, owner, name, &unused)) return Fail(err, 942, "table or view does not exist");
  if (owner != c->user)
    return Granted(*c, owner, name, nullptr) ? Fail(err, 1031, "insufficient privileges")
                                             : Fail(err, 942, "table or view does not exist");
  if (i >= w.size() || w[i].name != (grant ? "TO" : "FROM")) return Fail(err, 900, "invalid SQL statement");
  std::vector<std::string> grantees;
  for (++i; i < w.size() && w[i].name != "WITH"; ++i) {
    if (w[i].text == ",") continue;
    const std::string user = w[i].name;
    if (user != "PUBLIC") {
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(c->cat, "SELECT 1 FROM users WHERE name=?1", -1, &st, nullptr);
      sqlite3_bind_text(st, 1, user.c_str(), -1, SQLITE_TRANSIENT);
      const bool known = st != nullptr && sqlite3_step(st) == SQLITE_ROW;
      sqlite3_finalize(st);
      if (!known) return Fail(err, 1917, "user or role '" + user + "' does not exist");
    }
    grantees.push_back(user);
  }
  if (grantees.empty()) return Fail(err, 987, "missing or invalid username(s)");
  for (const std::string& grantee : grantees)
    for (const std::string& privilege : privileges) {
      char* q = sqlite3_mprintf(grant ? "INSERT OR IGNORE INTO grants VALUES (%Q, %Q, %Q, %Q)"
                                      : "DELETE FROM grants WHERE owner=%Q AND object=%Q AND privilege=%Q AND "
                                        "grantee=%Q",
                                owner.c_str(), name.c_str(), privilege.c_str(), grantee.c_str());
      Exec(c->cat, q);
      sqlite3_free(q);
    }
  return OCI_SUCCESS;
}

// The text with the words at `at` (positions among the non-space tokens) written as quoted exact names: a name
// that SQLite stores as spelled is kept as Oracle keeps it, an unquoted one upper-cased.
std::string QuoteWords(const std::string& text, const std::set<size_t>& at) {
  std::string out;
  size_t word = 0;
  for (const Token& t : sql::Tokenize(text)) {
    if (t.type == Tok::kSpace) {
      out += t.text;
      continue;
    }
    out += at.count(word++) != 0 && IsName(t) ? QuoteId(t.name) : t.text;
  }
  return out;
}

// The text with the word at `at` (a position among the non-space tokens) replaced.
std::string ReplaceWord(const std::string& text, size_t at, const std::string& with) {
  std::string out;
  size_t word = 0;
  for (const Token& t : sql::Tokenize(text)) {
    if (t.type == Tok::kSpace) {
      out += t.text;
      continue;
    }
    out += word++ == at ? with : t.text;
  }
  return out;
}

// The error that refuses a new table `owner`.`table` (of definition `def`) for a foreign key that finds no key to
// refer to, 0 when every one finds its key: Oracle refuses one naming columns that are no primary or unique key of
// the referred table (ORA-02270), and one naming none where that table has no primary key (ORA-02268). A referred
// table that does not exist yet is not judged here.
int ForeignKeyRefusal(Conn* c, const std::string& owner, const std::string& table, const sql::TableDef& def) {
  std::vector<TableRef> tables;
  for (const sql::Constraint& k : def.constraints) {
    if (k.type != 'R') continue;
    const int refusal = k.ref_columns.empty() ? 2268 : 2270;
    if (Upper(k.ref_table) == Upper(table)) {
      if (!ReferredKey(k, def)) return refusal;
      continue;
    }
    if (tables.empty()) tables = AllTables(c);
    for (const TableRef& t : tables)
      if (t.schema == owner && Upper(t.table) == Upper(k.ref_table) && !ReferredKey(k, sql::ParseCreateTable(t.sql)))
        return refusal;
  }
  return 0;
}

sword RunDdl(Stmt* s, Session* ses, OCIError* errhp) {
  ErrorSink* err = Sink(errhp);
  Conn* c = ses->conn.get();
  std::vector<Token> w = sql::Words(s->text);
  // DDL commits what the session did before it, as in Oracle.
  if (EndTransaction(ses, err, true) != OCI_SUCCESS) return OCI_ERROR;
  size_t i = 1;
  bool replace = false;
  if (w.size() > 3 && w[0].name == "CREATE" && w[1].name == "OR" && w[2].name == "REPLACE") replace = true, i = 3;
  std::string what = i < w.size() ? w[i].name : "";
  std::string verb = w[0].name;
  if ((verb == "GRANT" || verb == "REVOKE") && std::any_of(w.begin(), w.end(), [](const Token& t) {
        return t.type == Tok::kIdent && t.name == "ON";
      }))
    return RunObjectGrant(c, w, err);
  if (verb == "GRANT" || verb == "REVOKE" || (verb == "CREATE" && what == "ROLE") ||
      (verb == "ALTER" && what == "USER") || (verb == "CREATE" && what == "SYNONYM") || (verb == "COMMENT"))
    return OCI_SUCCESS;  // system privileges and roles are accepted: every user may log on and create objects
  if (verb == "CREATE" && what == "USER" && i + 4 < w.size() && w[i + 2].name == "IDENTIFIED" &&
      w[i + 3].name == "BY") {
    std::string user = Upper(w[i + 1].name);
    std::string password =
        w[i + 4].type == Tok::kQuoted || w[i + 4].type == Tok::kString ? w[i + 4].name : w[i + 4].text;
    if (CreateUser(c->cat, user, password, err) != OCI_SUCCESS) return OCI_ERROR;
    char* q = sqlite3_mprintf("ATTACH DATABASE %Q AS \"%w\"; PRAGMA \"%w\".journal_mode=WAL",
                              (c->folder + "/" + user + ".sqlite").c_str(), user.c_str(), user.c_str());
    Exec(c->db, q);
    sqlite3_free(q);
    c->schemas.push_back(user);
    return OCI_SUCCESS;
  }
  if (verb == "CREATE" && what == "SEQUENCE") return CreateSequence(c, w, i + 1, err);
  if (verb == "DROP" && what == "SEQUENCE") {
    std::string owner, name;
    size_t k = i + 1;
    ObjectName(*c, w, &k, &owner, &name);
    return DropFromCatalog(c, "sequences", owner, name, err, 2289, "sequence does not exist");
  }
  if (verb == "ALTER" && what == "SEQUENCE") {
    std::string owner, name;
    size_t k = i + 1;
    ObjectName(*c, w, &k, &owner, &name);
    return AlterSequence(c, w, k, owner, name, err);
  }
  if (verb == "CREATE" && what == "TRIGGER" && IsOracleTrigger(s->text)) return CreateOracleTrigger(c, s->text, err);
  if (verb == "DROP" && what == "TRIGGER" && i + 1 < w.size()) {
    std::string owner, name;
    size_t k = i + 1;
    ObjectName(*c, w, &k, &owner, &name);
    return DropTrigger(c, name, err);
  }
  if (verb == "CREATE" && what == "PROCEDURE") return CreateProcedure(c, w, i + 1, s->text, err, replace);
  if (verb == "DROP" && what == "PROCEDURE") {
    std::string owner, name;
    size_t k = i + 1;
    ObjectName(*c, w, &k, &owner, &name);
    sword rc = DropFromCatalog(c, "procedures", owner, name, err, 4043, "object " + name + " does not exist");
    char* q = sqlite3_mprintf("DELETE FROM arguments WHERE owner=%Q AND name=%Q", owner.c_str(), name.c_str());
    Exec(c->cat, q);
    sqlite3_free(q);
    return rc;
  }
  std::string text = s->text;
  while (!text.empty() && (text.back() == ';' || isspace(static_cast<unsigned char>(text.back())))) text.pop_back();
  if (verb == "TRUNCATE" && what == "TABLE") {
    text = "DELETE FROM";
    for (size_t k = i + 1; k < w.size(); ++k) text += " " + w[k].text;
  } else if (verb == "CREATE" && what == "TABLE") {
    std::string owner, name;
    size_t k = i + 1;
    ObjectName(*c, w, &k, &owner, &name);
    std::string limit;
    text = RewriteCreateTable(c, w, i + 1, name, &limit);
    if (!limit.empty()) return MapError(c, err, SQLITE_ERROR, limit, Kind::kDdl, "", "");
    if (const int refusal = ForeignKeyRefusal(c, owner, name, sql::ParseCreateTable(s->text)))
      return Fail(err, refusal,
                  refusal == 2268 ? "referenced table does not have a primary key"
                                  : "no matching unique or primary key for this column-list");
  } else if (verb == "CREATE" && (what == "VIEW" || what == "INDEX" || what == "UNIQUE")) {
    // The new object's own name, [owner.]name, is kept as Oracle keeps it.
    size_t k = i + (what == "UNIQUE" ? 2 : 1);
    if (k + 2 < w.size() && w[k + 1].text == ".")
      k += 2;
    text = QuoteWords(text, {k});
  } else if (verb == "ALTER" && what == "TABLE") {
    // ALTER TABLE t ADD column type(n): the same limits and length check as a column of CREATE TABLE.
    std::string owner, name;
    size_t k = i + 1;
    ObjectName(*c, w, &k, &owner, &name);
    if (k + 2 < w.size() && w[k].name == "ADD" && IsName(w[k + 1]) && w[k + 2].type == Tok::kIdent) {
      text = QuoteWords(text, {k + 1});
      const std::string column = w[k + 1].name, base = w[k + 2].name;
      std::string p1, semantics;
      size_t j = k + 3;
      if (j < w.size() && w[j].text == "(")
        for (++j; j < w.size() && w[j].text != ")"; ++j) {
          if (w[j].type == Tok::kNumber) p1 += (p1.empty() ? "" : ",") + w[j].text;
          if (w[j].name == "CHAR") semantics = "CHAR";
        }
      if (column.size() > kMaxIdentifierBytes)
        return MapError(c, err, SQLITE_ERROR, kIdentifierTooLong, Kind::kDdl, "", "");
      const std::string limit = TypeLimitError(base, p1);
      if (!limit.empty()) return MapError(c, err, SQLITE_ERROR, limit, Kind::kDdl, "", "");
      const std::string check = LengthCheck(name, column, base, p1, semantics);
      if (!check.empty()) text += " " + check;
      if (base == "LONG" && !(k + 3 < w.size() && w[k + 3].name == "RAW")) {
        const std::string file = owner.empty() || owner == c->user ? "main" : owner;
        if (HasLongColumn(c->db, file, name)) return MapError(c, err, SQLITE_ERROR, kOneLong, Kind::kDdl, "", "");
        text = ReplaceWord(text, k + 2, kLongType);
      }
    }
  }
  std::string q = Translate(*c, text, false, nullptr);
  std::string msg;
  int rc;
  {
    Resolving names(c, NamedSchemas(*c, text), SpelledNames(text));
    rc = Exec(c->db, q, &msg);
  }
  if (rc != SQLITE_OK) return MapError(c, err, sqlite3_extended_errcode(c->db), msg, Kind::kDdl, "", "");
  return OCI_SUCCESS;
}

sword Execute(Stmt* s, Session* ses, OCIError* errhp, ub4 iters, ub4 rowoff, ub4 mode) {
  ErrorSink* err = Sink(errhp);
  Conn* c = ses->conn.get();
  s->row_count = 0;
  s->ForgetSelectList();
  s->has_row = false;
  if (s->cursor && s->st) sqlite3_reset(s->st), s->cursor = false;
  switch (s->kind) {
    case Kind::kNoop:
      return OCI_SUCCESS;
    case Kind::kCommit:
      return EndTransaction(ses, err, true);
    case Kind::kRollback:
      return EndTransaction(ses, err, false);
    case Kind::kSavepoint:
      return RunSavepoint(s, ses, err);
    case Kind::kDdl:
      if (iters != 1) return Fail(err, 24333, "zero iteration count");
      s->conn = ses->conn;
      return RunDdl(s, ses, errhp);
    case Kind::kBlock:
      return RunSequenceBlock(s, ses, errhp);
    case Kind::kCall: {
      sword rc = RunCall(s, ses, errhp);
      if (rc == OCI_SUCCESS && (mode & OCI_COMMIT_ON_SUCCESS)) rc = EndTransaction(ses, err, true);
      return rc;
    }
    case Kind::kSelect: {
      std::vector<Token> w = sql::Words(s->text);
      if (NamesDictionary(w)) RefreshDictionary(c);
      if (Reprepare(s, ses, err, nullptr) != OCI_SUCCESS) return OCI_ERROR;
      if (mode & OCI_DESCRIBE_ONLY) {  // the select list only: no binds needed, no cursor opened
        s->executed = true;
        return OCI_SUCCESS;
      }
      std::string longest;
      sword rc = BindRow(s, 0, errhp, &longest);
      if (rc != OCI_SUCCESS) return rc;
      s->cursor = true;
      s->executed = true;
      if (iters == 0) return OCI_SUCCESS;
      rc = FetchRows(s, errhp, iters);
      if (rc == OCI_NO_DATA && s->row_count > 0) rc = OCI_SUCCESS;
      return rc;
    }
    case Kind::kDml: {
      if (iters == 0) return Fail(err, 24333, "zero iteration count");
      if (Reprepare(s, ses, err, nullptr) != OCI_SUCCESS) return OCI_ERROR;
      if (Begin(c, err) != OCI_SUCCESS) return OCI_ERROR;
      for (ub4 r = rowoff; r < iters; ++r) {
        std::string longest;
        sword rc = BindRow(s, r, errhp, &longest);
        if (rc != OCI_SUCCESS) return rc;
        int step;
        {
          Resolving names(c, s->named, s->spelled);
          step = sqlite3_step(s->st);
        }
        if (step != SQLITE_DONE && step != SQLITE_ROW) {
          sword e = StatementError(s, err, sqlite3_extended_errcode(c->db), longest);
          sqlite3_reset(s->st);
          return e;
        }
        s->row_count += static_cast<ub4>(sqlite3_changes(c->db));
        sqlite3_reset(s->st);
      }
      if (mode & OCI_COMMIT_ON_SUCCESS) return EndTransaction(ses, err, true);
      return OCI_SUCCESS;
    }
  }
  return OCI_SUCCESS;
}

std::string TargetOf(const std::vector<Token>& w) {
  for (size_t i = 0; i + 1 < w.size(); ++i) {
    if ((w[i].name == "INTO" || w[i].name == "UPDATE" || w[i].name == "FROM") && IsName(w[i + 1])) {
      if (i + 3 < w.size() && w[i + 2].text == ".") return w[i + 3].name;
      return w[i + 1].name;
    }
  }
  return "";
}

}  // namespace

Object* NewStatement(Env* env) { return new Stmt(OCI_HTYPE_STMT, env); }

sword StmtAttrGet(Object* o, void* attributep, ub4* sizep, ub4 attrtype, ErrorSink* err) {
  auto* s = static_cast<Stmt*>(o);
  if (attributep == nullptr) return OCI_ERROR;
  if (attrtype == OCI_ATTR_ROW_COUNT) {
    memcpy(attributep, &s->row_count, sizeof(ub4));
    if (sizep) *sizep = sizeof(ub4);
    return OCI_SUCCESS;
  }
  if (attrtype == 18 /* OCI_ATTR_PARAM_COUNT */) {
    if (s->kind != Kind::kSelect || !s->executed || s->st == nullptr) {
      ub4 zero = 0;
      memcpy(attributep, &zero, sizeof zero);
      if (sizep) *sizep = sizeof zero;
      return OCI_SUCCESS;
    }
    if (!s->described) DescribeSelectList(s);
    ub4 n = static_cast<ub4>(s->select_list.size());
    memcpy(attributep, &n, sizeof n);
    if (sizep) *sizep = sizeof n;
    return OCI_SUCCESS;
  }
  if (attrtype == 24 /* OCI_ATTR_STMT_TYPE */) {
    ub2 t = s->kind == Kind::kSelect  ? 1
            : s->kind == Kind::kBlock ? 8
            : s->kind == Kind::kCall  ? 10
            : s->kind == Kind::kDdl   ? 5
                                      : 2;
    memcpy(attributep, &t, sizeof t);
    return OCI_SUCCESS;
  }
  return Fail(err, 24315, "illegal attribute type");
}

sword StmtParamGet(Object* o, ErrorSink* err, void** parmdpp, ub4 pos) {
  auto* s = static_cast<Stmt*>(o);
  ClearErrors(err);
  if (s->text.empty()) return Fail(err, 24337, "statement handle not prepared");
  if (s->kind == Kind::kSelect && !s->executed) return Fail(err, 24338, "statement handle not executed");
  if (s->kind == Kind::kSelect && s->st != nullptr && !s->described) DescribeSelectList(s);
  if (pos < 1 || pos > s->select_list.size()) return Fail(err, 24334, "no descriptor for this position");
  *parmdpp = s->select_list[pos - 1];
  return OCI_SUCCESS;
}

sword SetUpSession(Conn* c, ErrorSink* err) {
  sqlite3_create_function(c->db, "yorv_seq", 3, SQLITE_UTF8, c, SeqFunction, nullptr, nullptr);
  sqlite3_create_function(c->db, kLengthFunction, 4, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, c,
                          TextFitsFunction, nullptr, nullptr);
  sqlite3_set_authorizer(c->db, ResolveNames, c);
  sqlite3_create_collation_v2(c->db, kNumberCollation, SQLITE_UTF8, nullptr, CompareNumberTexts, nullptr);
  sqlite3_create_collation_v2(c->db, kCharCollation, SQLITE_UTF8, nullptr, CompareBlankPadded, nullptr);
  std::string u = Quote(c->user);
  std::string sql =
      "CREATE TEMP VIEW DUAL AS SELECT 'X' AS DUMMY;"
      "CREATE TEMP VIEW ALL_SEQUENCES AS SELECT owner AS SEQUENCE_OWNER, name AS SEQUENCE_NAME, min_value AS MIN_VALUE,"
      " max_value AS MAX_VALUE, increment_by AS INCREMENT_BY, cycle_flag AS CYCLE_FLAG, 'N' AS ORDER_FLAG,"
      " cache_size AS CACHE_SIZE, last_number AS LAST_NUMBER FROM yorv_cat.sequences;"
      "CREATE TEMP VIEW USER_SEQUENCES AS SELECT SEQUENCE_NAME, MIN_VALUE, MAX_VALUE, INCREMENT_BY, CYCLE_FLAG,"
      " ORDER_FLAG, CACHE_SIZE, LAST_NUMBER FROM ALL_SEQUENCES WHERE SEQUENCE_OWNER=" +
      u +
      ";"
      "CREATE TEMP VIEW ALL_USERS AS SELECT name AS USERNAME FROM yorv_cat.users;"
      "CREATE TEMP VIEW ALL_PROCEDURES AS SELECT owner AS OWNER, name AS OBJECT_NAME, 'PROCEDURE' AS OBJECT_TYPE FROM "
      "yorv_cat.procedures;"
      "CREATE TEMP VIEW ALL_ARGUMENTS AS SELECT owner AS OWNER, name AS OBJECT_NAME, argument_name AS ARGUMENT_NAME,"
      " position AS POSITION, data_type AS DATA_TYPE, in_out AS IN_OUT FROM yorv_cat.arguments;"
      "CREATE TEMP TABLE yorv_constraints(OWNER, CONSTRAINT_NAME, CONSTRAINT_TYPE, TABLE_NAME, R_OWNER, "
      "R_CONSTRAINT_NAME, STATUS, SEARCH_CONDITION, DELETE_RULE);"
      "CREATE TEMP TABLE yorv_cons_columns(OWNER, CONSTRAINT_NAME, TABLE_NAME, COLUMN_NAME, POSITION);"
      "CREATE TEMP TABLE yorv_tab_columns(OWNER, TABLE_NAME, COLUMN_NAME, DATA_TYPE, DATA_LENGTH, DATA_PRECISION, "
      "DATA_SCALE, NULLABLE, COLUMN_ID);"
      "CREATE TEMP TABLE yorv_objects(OWNER, OBJECT_NAME, OBJECT_TYPE, STATUS);"
      "CREATE TEMP TABLE yorv_triggers(OWNER, TRIGGER_NAME, TABLE_NAME, TRIGGERING_EVENT, TRIGGER_TYPE, STATUS, "
      "TRIGGER_BODY);"
      "CREATE TEMP TABLE yorv_dependencies(OWNER, NAME, TYPE, REFERENCED_OWNER, REFERENCED_NAME, REFERENCED_TYPE);"
      "CREATE TEMP VIEW ALL_CONSTRAINTS AS SELECT * FROM temp.yorv_constraints;"
      "CREATE TEMP VIEW ALL_CONS_COLUMNS AS SELECT * FROM temp.yorv_cons_columns;"
      "CREATE TEMP VIEW ALL_TAB_COLUMNS AS SELECT * FROM temp.yorv_tab_columns;"
      "CREATE TEMP VIEW ALL_OBJECTS AS SELECT * FROM temp.yorv_objects;"
      "CREATE TEMP VIEW ALL_TABLES AS SELECT OWNER, OBJECT_NAME AS TABLE_NAME FROM temp.yorv_objects WHERE "
      "OBJECT_TYPE='TABLE';"
      "CREATE TEMP VIEW ALL_VIEWS AS SELECT OWNER, OBJECT_NAME AS VIEW_NAME FROM temp.yorv_objects WHERE "
      "OBJECT_TYPE='VIEW';"
      "CREATE TEMP VIEW ALL_TRIGGERS AS SELECT * FROM temp.yorv_triggers;"
      "CREATE TEMP VIEW ALL_DEPENDENCIES AS SELECT * FROM temp.yorv_dependencies;"
      "CREATE TEMP VIEW USER_CONSTRAINTS AS SELECT * FROM temp.yorv_constraints WHERE OWNER=" +
      u +
      ";"
      "CREATE TEMP VIEW USER_CONS_COLUMNS AS SELECT * FROM temp.yorv_cons_columns WHERE OWNER=" +
      u +
      ";"
      "CREATE TEMP VIEW USER_TAB_COLUMNS AS SELECT TABLE_NAME, COLUMN_NAME, DATA_TYPE, DATA_LENGTH, DATA_PRECISION, "
      "DATA_SCALE, NULLABLE, COLUMN_ID FROM temp.yorv_tab_columns WHERE OWNER=" +
      u +
      ";"
      "CREATE TEMP VIEW USER_OBJECTS AS SELECT OBJECT_NAME, OBJECT_TYPE, STATUS FROM temp.yorv_objects WHERE OWNER=" +
      u +
      ";"
      "CREATE TEMP VIEW USER_TABLES AS SELECT TABLE_NAME FROM ALL_TABLES WHERE OWNER=" +
      u +
      ";"
      "CREATE TEMP VIEW USER_VIEWS AS SELECT VIEW_NAME FROM ALL_VIEWS WHERE OWNER=" +
      u +
      ";"
      "CREATE TEMP VIEW USER_TRIGGERS AS SELECT TRIGGER_NAME, TABLE_NAME, TRIGGERING_EVENT, TRIGGER_TYPE, STATUS, "
      "TRIGGER_BODY FROM temp.yorv_triggers WHERE OWNER=" +
      u +
      ";"
      "CREATE TEMP VIEW USER_DEPENDENCIES AS SELECT NAME, TYPE, REFERENCED_OWNER, REFERENCED_NAME, REFERENCED_TYPE "
      "FROM temp.yorv_dependencies WHERE OWNER=" +
      u + ";";
  std::string msg;
  if (Exec(c->db, sql, &msg) != SQLITE_OK) return Fail(err, 1034, "ORACLE not available (" + msg + ")");
  SetUpTriggers(c);
  return OCI_SUCCESS;
}

}  // namespace platform::oci

using namespace platform::oci;

extern "C" {

sword OCIStmtPrepare(OCIStmt* stmtp, OCIError* errhp, const OraText* stmt, ub4 stmt_len, ub4, ub4) {
  auto* s = As<Stmt>(stmtp, OCI_HTYPE_STMT);
  ErrorSink* err = Sink(errhp);
  if (s == nullptr || err == nullptr) return OCI_INVALID_HANDLE;
  return Guard(err, [&]() -> sword {
    if (stmt == nullptr || stmt_len == 0) return Fail(err, 900, "invalid SQL statement");
    if (s->st) sqlite3_finalize(s->st), s->st = nullptr;
    s->text.assign(reinterpret_cast<const char*>(stmt), stmt_len);
    std::vector<Token> w = sql::Words(s->text);
    s->kind = KindOf(w);
    s->target = TargetOf(w);
    s->binds.clear();
    s->defines.clear();
    s->row_count = 0;
    s->cursor = false;
    s->executed = false;
    s->has_row = false;
    s->ForgetSelectList();
    return OCI_SUCCESS;
  });
}

sword OCIStmtExecute(OCISvcCtx* svchp, OCIStmt* stmtp, OCIError* errhp, ub4 iters, ub4 rowoff, const OCISnapshot*,
                     OCISnapshot*, ub4 mode) {
  auto* s = As<Stmt>(stmtp, OCI_HTYPE_STMT);
  ErrorSink* err = Sink(errhp);
  if (s == nullptr || err == nullptr || As<SvcCtx>(svchp, OCI_HTYPE_SVCCTX) == nullptr) return OCI_INVALID_HANDLE;
  return Guard(err, [&]() -> sword {
    ClearErrors(err);
    Session* ses = SessionOf(svchp, err);
    if (ses == nullptr) return OCI_ERROR;
    if (s->text.empty()) return Fail(err, 24337, "statement handle not prepared");
    BreakableCall call(ses->conn.get());
    return call.Ended(Execute(s, ses, errhp, iters, rowoff, mode), err);
  });
}

sword OCIStmtFetch2(OCIStmt* stmthp, OCIError* errhp, ub4 nrows, ub2, sb4, ub4) {
  auto* s = As<Stmt>(stmthp, OCI_HTYPE_STMT);
  ErrorSink* err = Sink(errhp);
  if (s == nullptr || err == nullptr) return OCI_INVALID_HANDLE;
  return Guard(err, [&]() -> sword {
    ClearErrors(err);
    if (s->conn && (s->conn->lost || ServerDown(s->conn->folder))) {
      s->conn->lost = true;
      return Lost(err);
    }
    if (nrows == 0) {
      if (s->st) sqlite3_reset(s->st);
      s->cursor = false;
      return OCI_SUCCESS;
    }
    if (s->kind != Kind::kSelect || s->st == nullptr) return Fail(err, 24338, "statement handle not executed");
    if (!s->cursor) return Fail(err, 1002, "fetch out of sequence");
    BreakableCall call(s->conn.get());
    return call.Ended(FetchRows(s, errhp, nrows), err);
  });
}

sword OCIBindByPos(OCIStmt* stmtp, OCIBind** bindpp, OCIError* errhp, ub4 position, void* valuep, sb4 value_sz, ub2 dty,
                   void* indp, ub2* alenp, ub2* rcodep, ub4 maxarr_len, ub4* curelep, ub4) {
  auto* s = As<Stmt>(stmtp, OCI_HTYPE_STMT);
  ErrorSink* err = Sink(errhp);
  if (s == nullptr || err == nullptr) return OCI_INVALID_HANDLE;
  return Guard(err, [&]() -> sword {
    if (position == 0) return Fail(err, 1036, "illegal variable name/number");
    auto b = std::make_unique<BindH>();
    b->slot.valuep = valuep;
    b->slot.value_sz = value_sz;
    b->slot.dty = dty;
    b->slot.ind = static_cast<sb2*>(indp);
    b->slot.len = alenp;
    b->slot.rcode = rcodep;
    b->maxarr = maxarr_len;
    b->curele = curelep;
    if (bindpp) *bindpp = reinterpret_cast<OCIBind*>(b.get());
    s->binds[position] = std::move(b);
    return OCI_SUCCESS;
  });
}

sword OCIDefineByPos(OCIStmt* stmtp, OCIDefine** defnpp, OCIError* errhp, ub4 position, void* valuep, sb4 value_sz,
                     ub2 dty, void* indp, ub2* rlenp, ub2* rcodep, ub4) {
  auto* s = As<Stmt>(stmtp, OCI_HTYPE_STMT);
  ErrorSink* err = Sink(errhp);
  if (s == nullptr || err == nullptr) return OCI_INVALID_HANDLE;
  return Guard(err, [&]() -> sword {
    if (position == 0) return Fail(err, 1007, "variable not in select list");
    auto d = std::make_unique<DefineH>();
    d->slot.valuep = valuep;
    d->slot.value_sz = value_sz;
    d->slot.dty = dty;
    d->slot.ind = static_cast<sb2*>(indp);
    d->slot.len = rlenp;
    d->slot.rcode = rcodep;
    if (defnpp) *defnpp = reinterpret_cast<OCIDefine*>(d.get());
    s->defines[position] = std::move(d);
    return OCI_SUCCESS;
  });
}

}  // extern "C"
