// Oracle row triggers over SQLite. Two forms are run, those a capture setup needs:
//
//   CREATE [OR REPLACE] TRIGGER name {AFTER|BEFORE} INSERT [OR UPDATE] [OR DELETE] ON [owner.]table FOR EACH ROW
//   [WHEN (condition)] [DECLARE var type; ...] BEGIN statements END;
//
// with statements made of "var:=expression;", "IF condition THEN statements END IF;", "INSERT INTO t(cols)
// VALUES(expressions);" and, in a BEFORE INSERT trigger, "SELECT expression INTO :NEW.col FROM DUAL;" or
// ":NEW.col:=expression;". Expressions take :NEW.col and :OLD.col (NEW.col in WHEN), INSERTING, UPDATING,
// DELETING, USER, CASE, TO_CHAR with the formats 'TM', 'YYYY-MM-DD HH24:MI:SS' and 'YYYY-MM-DD HH24:MI:SS.FF9',
// seq.NEXTVAL, and || with Oracle's rule that NULL is an empty text there (and an empty result is NULL).
//
// SQLite triggers fire for one event and cannot change NEW: each event becomes its own SQLite trigger
// "<name>/<EVENT>", and a BEFORE INSERT trigger that sets :NEW columns becomes one that inserts the row again
// with those columns set and drops the original (it acts on rows inserted with those columns NULL).
#include "platform/oci/trigger.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <vector>

#include "platform/oci/number_core.h"
#include "platform/oci/oci_internal.h"
#include "platform/oci/sqltext.h"
#include "platform/oci/values.h"

namespace platform::oci {

using sql::Tok;
using sql::Token;

namespace {

// Changes only the ASCII letters a to z, so the bytes of multi-byte characters pass through
// untouched.
std::string Up(std::string s) {
  for (char& ch : s)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
  return s;
}
// Makes a SQL string literal by doubling each single quote: it's becomes 'it''s'. Texts that go
// into generated SQL as values pass through here.
std::string Lit(const std::string& s) {
  std::string q = "'";
  for (char ch : s) q += ch == '\'' ? std::string("''") : std::string(1, ch);
  return q + "'";
}
// Makes a quoted SQL identifier by doubling inner double quotes, so a"b becomes "a""b".
// MergeTriggerParts undoes this doubling when it reads table names back out of stored trigger
// text.
std::string Id(const std::string& s) {
  std::string q = "\"";
  for (char ch : s) q += ch == '"' ? std::string("\"\"") : std::string(1, ch);
  return q + "\"";
}
// Matches unquoted identifiers only: a quoted "END" has type kQuoted, so it can serve as a name
// without ending a block.
bool Word(const Token& t, const char* w) { return t.type == Tok::kIdent && t.name == w; }
bool Name(const Token& t) { return t.type == Tok::kIdent || t.type == Tok::kQuoted; }

// Refusal of a text the stand-in does not run.
struct Refused {
  // Oracle's error number without the ORA- prefix; CreateOracleTrigger hands it to Fail together
  // with the text.
  int code;
  std::string text;
};
// Leaves by exception from any depth of the parser or the translator. CreateOracleTrigger catches
// it before it has run any SQL that changes the schema, so a refused text leaves an existing
// trigger of that name in place.
[[noreturn]] void Refuse(const std::string& what) {
  throw Refused{6550, "line 1, column 1: PLS-00103: the stand-in runs only capture triggers: " + what};
}

// Expr::Terms checks a format against this list when the trigger is created, and ToCharFunction
// has one branch for each entry when it fires. A new format needs both. The entries are upper case
// because the text is passed through Up before it is compared.
const char* kToCharFormats[] = {"TM", "YYYY-MM-DD HH24:MI:SS", "YYYY-MM-DD HH24:MI:SS.FF9"};

struct Action {
  enum Kind { kInsert, kSetNew } kind = kInsert;
  // A copy of the whole IF stack at the point of the statement. The list is joined with AND later,
  // so a statement inside two IFs runs only when both conditions hold.
  std::vector<std::vector<Token>> conditions;  // enclosing IF conditions
  std::string table;                           // insert
  std::vector<std::string> columns;            // insert: its columns; set-new: the one column
  std::vector<std::vector<Token>> values;      // insert: its values; set-new: the one value
};

// The parsed trigger, still as tokens: nothing is translated here because the same expression
// gives different SQL for each event. A variable with an empty token list is declared but
// unassigned and reads as NULL.
struct Trigger {
  std::string owner, name, table;
  bool before = false;
  std::vector<std::string> events;  // INSERT, UPDATE, DELETE
  std::vector<Token> when;
  std::map<std::string, std::vector<Token>> vars;  // declared variables; their last assignment
  std::vector<Action> actions;
};

// A cursor over the token list that moves forward only. Take tests and consumes, Expect demands,
// and every mismatch leaves through Refuse, so callers have no error returns to check.
class Parser {
 public:
  explicit Parser(std::vector<Token> w) : w_(std::move(w)) {}
  const Token& Peek(size_t k = 0) const {
    // Past the end this token stands in. Its type and empty text match no word, name or operator,
    // so lookahead needs no bounds check by the caller.
    static const Token kEnd{Tok::kSpace, "", ""};
    return pos_ + k < w_.size() ? w_[pos_ + k] : kEnd;
  }
  bool AtEnd() const { return pos_ >= w_.size(); }
  // Accepts either a keyword or an operator with this text, and moves on only when it matches.
  // That lets callers use it for optional parts such as OR REPLACE.
  bool Take(const char* word) {
    if (Word(Peek(), word) || (Peek().type == Tok::kOp && Peek().text == word)) return ++pos_, true;
    return false;
  }
  void Expect(const char* word) {
    if (!Take(word)) Refuse(std::string("expected ") + word + " at \"" + Peek().text + "\"");
  }
  std::string TakeName() {
    // Tests the token type alone, so a keyword is also accepted as a name here. Callers must
    // therefore test for keywords before they ask for a name.
    if (!Name(Peek())) Refuse("expected a name at \"" + Peek().text + "\"");
    return w_[pos_++].name;
  }
  // Tokens up to (not including) one of the stop words at depth 0.
  std::vector<Token> Until(std::initializer_list<const char*> stops) {
    // The stop token is left in place, so each caller follows with Expect for it. Stops inside
    // parentheses do not count: for "f(a;b);" with the stop ";" the result is everything up to the
    // last semicolon.
    std::vector<Token> out;
    int depth = 0;
    while (!AtEnd()) {
      const Token& t = Peek();
      if (depth == 0)
        for (const char* s : stops)
          if (Word(t, s) || (t.type == Tok::kOp && t.text == s)) return out;
      if (t.text == "(") ++depth;
      if (t.text == ")") --depth;
      out.push_back(t);
      ++pos_;
    }
    Refuse("the text ends early");
  }
  // A parenthesised list of comma-separated token lists.
  std::vector<std::vector<Token>> List() {
    Expect("(");
    // Starts with one empty item, so "()" yields a single empty list and not zero lists. A column
    // list written that way is then refused because its item is not one name.
    std::vector<std::vector<Token>> items(1);
    int depth = 0;
    while (!AtEnd()) {
      const Token& t = w_[pos_++];
      // The opening parenthesis was consumed before the count began, so the list's own closing one
      // is met at depth 0. For "(A, F(B,C))" the inner comma is at depth 1 and the result is two
      // items.
      if (t.text == ")" && depth == 0) return items;
      if (t.text == "," && depth == 0) {
        items.emplace_back();
        continue;
      }
      if (t.text == "(") ++depth;
      if (t.text == ")") --depth;
      items.back().push_back(t);
    }
    Refuse("a list is not closed");
  }

  // Appends one Action per INSERT or :NEW assignment, in source order, and calls itself for the
  // body of an IF. With in_if it consumes "END IF;"; at the top level it stops before END, which
  // Parse then expects. ELSE and ELSIF begin no known statement, so they end in the refusal at the
  // bottom.
  void Statements(Trigger& trg, std::vector<std::vector<Token>>& conds, bool in_if) {
    while (true) {
      if (AtEnd()) Refuse("END expected");
      if (Word(Peek(), "END")) {
        if (in_if) {
          ++pos_;
          Expect("IF");
          Expect(";");
        }
        return;
      }
      if (Take("IF")) {
        // The condition is on the shared stack only while the IF body is parsed. Without the pop
        // afterwards, the statements that follow END IF would inherit it.
        conds.push_back(Until({"THEN"}));
        Expect("THEN");
        Statements(trg, conds, true);
        conds.pop_back();
        continue;
      }
      if (Take("INSERT")) {
        Expect("INTO");
        Action a;
        a.conditions = conds;
        a.table = TakeName();
        if (Peek().text == ".") ++pos_, a.table = TakeName();  // own schema only, checked later
        for (auto& col : List()) {
          if (col.size() != 1 || !Name(col[0])) Refuse("a column list of names expected");
          a.columns.push_back(col[0].name);
        }
        Expect("VALUES");
        a.values = List();
        // From here on columns[k] receives values[k]; the SQL built later writes both lists in
        // order and relies on equal lengths.
        if (a.values.size() != a.columns.size()) throw Refused{6550, "line 1, column 1: PL/SQL: ORA-00913: too many values"};
        Expect(";");
        trg.actions.push_back(a);
        continue;
      }
      if (Take("SELECT")) {
        // SELECT ... INTO :NEW.col and the direct assignment further down both become a kSetNew
        // action with one column and one value, so later steps see no difference between them.
        std::vector<Token> value = Until({"INTO"});
        Expect("INTO");
        if (Peek().type != Tok::kPlaceholder || Peek().name != "NEW" || Peek(1).text != ".")
          Refuse("SELECT ... INTO takes only :NEW.column");
        pos_ += 2;
        Action a;
        a.kind = Action::kSetNew;
        a.conditions = conds;
        a.columns.push_back(TakeName());
        a.values.push_back(value);
        Expect("FROM");
        if (TakeName() != "DUAL") Refuse("SELECT ... INTO reads only FROM DUAL");
        Expect(";");
        trg.actions.push_back(a);
        continue;
      }
      if (Peek().type == Tok::kPlaceholder && Peek().name == "NEW" && Peek(1).text == ".") {
        // Skips the :NEW placeholder and the dot, which are separate tokens, and leaves the cursor
        // on the column name.
        pos_ += 2;
        Action a;
        a.kind = Action::kSetNew;
        a.conditions = conds;
        a.columns.push_back(TakeName());
        Expect(":=");
        a.values.push_back(Until({";"}));
        Expect(";");
        trg.actions.push_back(a);
        continue;
      }
      if (Peek().type == Tok::kIdent && Peek(1).text == ":=") {
        std::string var = Peek().name;
        pos_ += 2;
        if (!trg.vars.count(var)) throw Refused{6550, "line 1, column 1: PLS-00201: identifier '" + var + "' must be declared"};
        // Stores the expression's tokens, not a value. Expr puts them in place of the variable
        // wherever its name occurs, and a later assignment replaces an earlier one.
        trg.vars[var] = Until({";"});
        Expect(";");
        continue;
      }
      Refuse("no statement starts with \"" + Peek().text + "\"");
    }
  }

 private:
  std::vector<Token> w_;
  size_t pos_ = 0;
};

// Reads the text strictly from left to right and fills a Trigger, or throws Refused. The session
// user is needed to fill in a missing schema name and to turn down a foreign one.
Trigger Parse(const Conn& c, const std::string& text) {
  Parser p(sql::Words(text));
  Trigger t;
  p.Expect("CREATE");
  if (p.Take("OR")) p.Expect("REPLACE");
  p.Expect("TRIGGER");
  t.owner = c.user;
  t.name = p.TakeName();
  // Whether the first name was the schema is known only once a dot follows: for "APP.T1" the name
  // read first moves to owner and T1 becomes the trigger's name.
  if (p.Peek().text == ".") {
    p.Take(".");
    t.owner = t.name;
    t.name = p.TakeName();
  }
  if (p.Take("BEFORE"))
    t.before = true;
  else if (!p.Take("AFTER"))
    Refuse("only BEFORE and AFTER row triggers");
  do {
    std::string e = p.TakeName();
    if (e != "INSERT" && e != "UPDATE" && e != "DELETE") Refuse("the event " + e);
    // Refused because the generated SQLite trigger carries no column list and would fire on
    // updates of every column.
    if (Word(p.Peek(), "OF")) Refuse("UPDATE OF columns");
    t.events.push_back(e);
  } while (p.Take("OR"));
  p.Expect("ON");
  std::string owner = c.user;
  t.table = p.TakeName();
  if (p.Peek().text == ".") {
    p.Take(".");
    owner = t.table;
    t.table = p.TakeName();
  }
  // The owner of the trigger and the owner of the table are checked separately, since either may
  // be written with a schema of its own.
  if (owner != c.user || t.owner != c.user)
    throw Refused{1031, "insufficient privileges: the stand-in makes triggers only on the session user's own tables"};
  p.Expect("FOR");
  p.Expect("EACH");
  p.Expect("ROW");
  if (p.Take("WHEN")) {
    // List would demand the parenthesis as well; testing first gives a clearer message. A comma at
    // the top level of the condition makes more than one item and is refused below.
    if (p.Peek().text != "(") Refuse("WHEN takes a condition in parentheses");
    auto items = p.List();
    if (items.size() != 1) Refuse("WHEN takes one condition");
    t.when = items[0];
  }
  if (p.Take("DECLARE")) {
    while (!Word(p.Peek(), "BEGIN")) {
      std::string var = p.TakeName();
      // The declared type is skipped up to the semicolon. The variable is entered with no tokens,
      // which both marks it as declared for Statements and makes it read as NULL until it is
      // assigned.
      p.Until({";"});
      p.Expect(";");
      t.vars[var] = {};
    }
  }
  p.Expect("BEGIN");
  std::vector<std::vector<Token>> conds;
  p.Statements(t, conds, false);
  p.Expect("END");
  // A name after END is optional and is not compared with the trigger's name. The final semicolon
  // is optional too.
  if (!p.AtEnd() && Name(p.Peek())) p.TakeName();
  p.Take(";");
  if (!p.AtEnd()) Refuse("text after the trigger's END");
  // Setting :NEW is carried out by inserting the row again, which has a meaning only before an
  // insert. With a second event in the list even a BEFORE trigger is turned down.
  for (const Action& a : t.actions)
    if (a.kind == Action::kSetNew && !(t.before && t.events.size() == 1 && t.events[0] == "INSERT"))
      throw Refused{4084, "cannot change NEW values for this trigger type"};
  return t;
}

// The translation of the trigger's expressions for one event, with the compile errors found on the way.
class Expr {
 public:
  // One object serves one event, because :NEW, :OLD and INSERTING translate differently for each.
  // The trigger, both column sets and the error list are kept by reference or pointer and must
  // outlive the object; errors may be null, and then bad columns go unreported.
  Expr(const Trigger& t, const std::string& event, const std::set<std::string>& columns,
       const std::set<std::string>& numbers, std::vector<std::string>* errors)
      : t_(t), event_(event), columns_(columns), numbers_(numbers), errors_(errors) {}

  // in_when allows NEW.col and OLD.col without the colon, the form used in a WHEN condition. In
  // the body those names get no special treatment.
  std::string Of(const std::vector<Token>& w, bool in_when = false) { return Range(w, 0, w.size(), in_when); }

 private:
  // Tokens that bind more loosely than ||. Splitting at them first keeps a chain to one operand:
  // in ":NEW.A||'x' = :OLD.B" only the left side of "=" is a chain. The comma separates function
  // arguments in the same way.
  static bool Boundary(const Token& t) {
    static const char* kWords[] = {"AND", "OR", "NOT", "THEN", "WHEN", "ELSE", "END", "CASE", "IS", "LIKE",
                                   "IN", "BETWEEN", "ESCAPE"};
    if (t.type == Tok::kIdent)
      for (const char* k : kWords)
        if (t.name == k) return true;
    static const char* kOps[] = {"=", "<>", "!=", "<", ">", "<=", ">=", ","};
    if (t.type == Tok::kOp)
      for (const char* k : kOps)
        if (t.text == k) return true;
    return false;
  }

  // Tokens [a, b): segments between boundary tokens, each segment's || chain with Oracle's NULL rule.
  std::string Range(const std::vector<Token>& w, size_t a, size_t b, bool in_when) {
    std::string out;
    size_t seg = a;
    int depth = 0;
    // Runs one step past the last token so that the final segment is written as well. The end flag
    // is tested before each access because w[b] may not exist.
    for (size_t i = a; i <= b; ++i) {
      bool end = i == b;
      if (!end && w[i].text == "(") ++depth;
      if (!end && w[i].text == ")") --depth;
      if (end || (depth == 0 && Boundary(w[i]))) {
        out += Segment(w, seg, i, in_when);
        if (!end) out += " " + (w[i].type == Tok::kIdent ? w[i].name : w[i].text) + " ";
        seg = i + 1;
      }
    }
    return out;
  }

  // SQLite's || gives NULL when either side is NULL, so each part is wrapped. ":NEW.A||'-'"
  // becomes NULLIF(COALESCE((NEW."A"),'')||COALESCE(('-'),''),''): a NULL part counts as empty
  // text and an empty total turns back into NULL. A segment without || goes to Terms unwrapped.
  std::string Segment(const std::vector<Token>& w, size_t a, size_t b, bool in_when) {
    std::vector<std::pair<size_t, size_t>> parts;
    size_t start = a;
    int depth = 0;
    for (size_t i = a; i < b; ++i) {
      if (w[i].text == "(") ++depth;
      if (w[i].text == ")") --depth;
      if (depth == 0 && w[i].text == "||") parts.emplace_back(start, i), start = i + 1;
    }
    parts.emplace_back(start, b);
    if (parts.size() == 1) return Terms(w, a, b, in_when);
    std::string out = "NULLIF(";
    for (size_t k = 0; k < parts.size(); ++k)
      out += (k ? "||" : "") + std::string("COALESCE((") + Terms(w, parts[k].first, parts[k].second, in_when) + "),'')";
    return out + ",'')";
  }

  std::string Row(const std::string& which, const std::string& column) {
    // An unknown column is recorded and the translation goes on, so one CREATE can report several
    // errors. The check comes before the NULL shortcut below, so it applies whatever the event is.
    if (!columns_.count(column) && errors_)
      errors_->push_back("PLS-00049: bad bind variable '" + which + "." + column + "'");
    // Oracle reads the missing side of an insert or delete as NULL, while SQLite rejects a
    // reference to it. One trigger text can therefore be translated for all its events.
    if ((which == "NEW" && event_ == "DELETE") || (which == "OLD" && event_ == "INSERT")) return "NULL";
    // A NUMBER column keeps its digits as text: it compares by value only under the stand-in's collation.
    if (numbers_.count(column)) return "(" + which + "." + Id(column) + " COLLATE " + kNumberCollation + ")";
    return which + "." + Id(column);
  }

  // Translates a run of tokens that has no boundary word or || at its own level. The cases are
  // tried in order and each ends with continue, so special forms must stay above the general ones.
  // A case that covers several tokens moves i to its last one, and the loop adds the final step.
  std::string Terms(const std::vector<Token>& w, size_t a, size_t b, bool in_when) {
    std::string out;
    for (size_t i = a; i < b; ++i) {
      const Token& t = w[i];
      // Looks ahead only up to b, so a form is never pieced together from tokens of the next
      // segment.
      auto next = [&](size_t k) -> const Token* { return i + k < b ? &w[i + k] : nullptr; };
      if (!out.empty()) out += " ";
      if (t.type == Tok::kPlaceholder && (t.name == "NEW" || t.name == "OLD") && next(1) && next(1)->text == "." &&
          next(2) && Name(*next(2))) {
        out += Row(t.name, next(2)->name);
        i += 2;
        continue;
      }
      // Reached by placeholders that are not a complete :NEW.col or :OLD.col. NULL keeps the
      // expression well formed while the recorded error decides the outcome.
      if (t.type == Tok::kPlaceholder) {
        if (errors_) errors_->push_back("PLS-00049: bad bind variable '" + t.name + "'");
        out += "NULL";
        continue;
      }
      if (in_when && t.type == Tok::kIdent && (t.name == "NEW" || t.name == "OLD") && next(1) &&
          next(1)->text == "." && next(2) && Name(*next(2))) {
        out += Row(t.name, next(2)->name);
        i += 2;
        continue;
      }
      if (t.type == Tok::kIdent && next(1) && next(1)->text == "." && next(2) &&
          (Word(*next(2), "NEXTVAL") || Word(*next(2), "CURRVAL"))) {
        // The last argument tells NEXTVAL (1) from CURRVAL (0). For a trigger of APP, "S1.NEXTVAL"
        // becomes yorv_seq('APP','S1',1).
        out += "yorv_seq(" + Lit(t_.owner) + "," + Lit(t.name) + "," + (next(2)->name == "NEXTVAL" ? "1" : "0") + ")";
        i += 2;
        continue;
      }
      if (t.type == Tok::kIdent && t.name == "TO_CHAR" && next(1) && next(1)->text == "(") {
        size_t close = Close(w, i + 1, b);
        auto args = Args(w, i + 2, close);
        // The format must be a single string literal, so that it can be checked now and not when
        // the trigger fires. With one argument there is nothing to check, and ToCharFunction takes
        // 'TM' as its default.
        if (args.size() >= 2) {
          const std::vector<Token>& f = args[1];
          bool known = false;
          if (f.size() == 1 && f[0].type == Tok::kString)
            for (const char* k : kToCharFormats) known = known || Up(f[0].name) == k;
          if (!known) Refuse("TO_CHAR takes only the formats 'TM', 'YYYY-MM-DD HH24:MI:SS' and 'YYYY-MM-DD HH24:MI:SS.FF9'");
        }
        out += "yorv_to_char(";
        for (size_t k = 0; k < args.size(); ++k) out += (k ? "," : "") + Range(args[k], 0, args[k].size(), in_when);
        out += ")";
        i = close;
        continue;
      }
      if (t.text == "(") {
        size_t close = Close(w, i, b);
        // Goes back to Range because the inside of the parentheses may hold its own AND, commas or
        // || chains, which the outer pass skipped by depth.
        out += "(" + Range(w, i + 1, close, in_when) + ")";
        i = close;
        continue;
      }
      if (t.type == Tok::kIdent) {
        if (t.name == "INSERTING" || t.name == "UPDATING" || t.name == "DELETING") {
          // Five letters are enough to pair the words: INSERTING and INSERT both begin with INSER.
          // The event is fixed for each SQLite trigger, so the test becomes a constant.
          out += t.name.substr(0, 5) == event_.substr(0, 5) ? "(1=1)" : "(1=0)";
          continue;
        }
        if (t.name == "USER" && !(next(1) && next(1)->text == ".")) {
          out += "yorv_user()";
          continue;
        }
        auto v = t_.vars.find(t.name);
        if (v != t_.vars.end()) {
          if (v->second.empty()) {
            out += "NULL";
          } else {
            // Variables are expanded by substitution, so "v:=v||'x';" would expand for ever. Nine
            // nested expansions are allowed and the tenth is refused, which also limits honest
            // chains of variables that refer to one another.
            if (depth_ > 8) Refuse("a variable refers to itself");
            ++depth_;
            out += "(" + Range(v->second, 0, v->second.size(), in_when) + ")";
            --depth_;
          }
          continue;
        }
      }
      // Numbers as texts: a NUMBER column's text then compares with them by value under its collation.
      if (t.type == Tok::kNumber) {
        out += Lit(t.text);
        continue;
      }
      // A string is quoted afresh from its value; other tokens, such as operators and function
      // names, are copied as written.
      out += t.type == Tok::kString ? Lit(t.name) : t.text;
    }
    return out;
  }

  // w[open] must be the opening parenthesis itself. The result is the index of its partner, looked
  // for only before b.
  static size_t Close(const std::vector<Token>& w, size_t open, size_t b) {
    int depth = 0;
    for (size_t i = open; i < b; ++i) {
      if (w[i].text == "(") ++depth;
      if (w[i].text == ")" && --depth == 0) return i;
    }
    Refuse("a parenthesis is not closed");
  }
  // Takes the tokens between the parentheses, without them, and splits at top-level commas only,
  // so a nested call stays within one argument.
  static std::vector<std::vector<Token>> Args(const std::vector<Token>& w, size_t a, size_t b) {
    std::vector<std::vector<Token>> args(1);
    int depth = 0;
    for (size_t i = a; i < b; ++i) {
      if (w[i].text == "(") ++depth;
      if (w[i].text == ")") --depth;
      if (depth == 0 && w[i].text == ",") {
        args.emplace_back();
        continue;
      }
      args.back().push_back(w[i]);
    }
    return args;
  }

  const Trigger& t_;
  std::string event_;
  const std::set<std::string>& columns_;
  const std::set<std::string>& numbers_;
  std::vector<std::string>* errors_;
  int depth_ = 0;
};

// The columns of a table of the session's own file, upper-cased; false when there is no such table.
bool TableColumns(sqlite3* db, const std::string& table, std::vector<std::string>* cols,
                  std::set<std::string>* numbers = nullptr) {
  char* q = sqlite3_mprintf("SELECT name, type FROM pragma_table_info(%Q, 'main')", table.c_str());
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, q, -1, &st, nullptr);
  sqlite3_free(q);
  cols->clear();
  while (st && sqlite3_step(st) == SQLITE_ROW) {
    cols->push_back(Up(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))));
    if (numbers && IsNumberColumn(reinterpret_cast<const char*>(sqlite3_column_text(st, 1))))
      numbers->insert(cols->back());
  }
  sqlite3_finalize(st);
  return !cols->empty();
}

std::vector<std::string> Parts(sqlite3* db, const std::string& name) {
  std::vector<std::string> parts;
  sqlite3_stmt* st = nullptr;
  // Finds a trigger stored under the exact name, SQLite's own form, or the parts "<name>/<EVENT>".
  // The rest after the slash may hold no further slash: for T, "T/INSERT" matches but "T/A/INSERT"
  // does not, as it belongs to the trigger "T/A". Comparing with substr and not LIKE keeps _ and %
  // in names literal.
  sqlite3_prepare_v2(db,
                     "SELECT name FROM main.sqlite_master WHERE type='trigger' AND (name=?1 OR "
                     "(substr(name,1,length(?1)+1)=?1||'/' AND instr(substr(name,length(?1)+2),'/')=0))",
                     -1, &st, nullptr);
  sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
  while (st && sqlite3_step(st) == SQLITE_ROW) parts.push_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  return parts;
}

// Clears the recorded errors of one trigger of the session user. It is called once a create or
// drop has gone through, so errors of an earlier text do not remain in USER_ERRORS.
void ForgetErrors(Conn* c, const std::string& name) {
  char* q = sqlite3_mprintf("DELETE FROM trigger_errors WHERE owner=%Q AND name=%Q", c->user.c_str(), name.c_str());
  Exec(c->cat, q);
  sqlite3_free(q);
}

void UserFunction(sqlite3_context* ctx, int, sqlite3_value**) {
  // The session is the user data given at registration, so the name is read anew at each call and
  // the Conn must live as long as the function is registered.
  auto* c = static_cast<Conn*>(sqlite3_user_data(ctx));
  sqlite3_result_text(ctx, c->user.c_str(), -1, SQLITE_TRANSIENT);
}

// TO_CHAR of a stored value with one of the formats the translation lets through.
void ToCharFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  sqlite3_value* v = argv[0];
  if (sqlite3_value_type(v) == SQLITE_NULL) return sqlite3_result_null(ctx);
  std::string fmt = argc > 1 && sqlite3_value_text(argv[1]) ? Up(reinterpret_cast<const char*>(sqlite3_value_text(argv[1]))) : "TM";
  const char* raw = reinterpret_cast<const char*>(sqlite3_value_text(v));
  std::string text = raw ? raw : "";
  if (fmt == "TM") {
    char point = '.';
    // The optional third argument is an NLS setting. The first character after the first quote is
    // the decimal point: NLS_NUMERIC_CHARACTERS=',.' gives a comma. Without that setting the point
    // stays '.'.
    if (argc > 2 && sqlite3_value_text(argv[2])) {
      std::string nls = Up(reinterpret_cast<const char*>(sqlite3_value_text(argv[2])));
      size_t at = nls.find("NLS_NUMERIC_CHARACTERS");
      size_t q = at == std::string::npos ? std::string::npos : nls.find('\'', at);
      if (q != std::string::npos && q + 1 < nls.size()) point = nls[q + 1];
    }
    num::Dec d;
    // Only a value stored as floating point goes through a double. Others are parsed from their
    // text, so a long NUMBER kept as text does not lose digits on the way.
    num::Status s = sqlite3_value_type(v) == SQLITE_FLOAT ? num::FromDouble(sqlite3_value_double(v), &d)
                                                           : num::ParseFree(text, '.', &d);
    if (s != num::Status::kOk) return sqlite3_result_error(ctx, "ORA-01722: invalid number", -1);
    std::string out = num::ToTextMinimum(d, point);
    return sqlite3_result_text(ctx, out.c_str(), -1, SQLITE_TRANSIENT);
  }
  static const std::regex kStamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d+)?.*)");
  // The match guarantees at least 19 characters in fixed positions, which the substr calls below
  // rely on. The pattern allows a fraction and further text, such as a time zone, after the
  // seconds.
  if (!std::regex_match(text, kStamp)) return sqlite3_result_error(ctx, "ORA-01722: invalid number", -1);
  if (fmt == "YYYY-MM-DD HH24:MI:SS") {
    std::string out = text.substr(0, 19);
    return sqlite3_result_text(ctx, out.c_str(), -1, SQLITE_TRANSIENT);
  }
  if (fmt == "YYYY-MM-DD HH24:MI:SS.FF9") {
    // Keeps the digits directly after the point and makes them exactly nine: ".12+02:00" gives
    // "120000000" and no fraction gives nine zeros. Digits beyond the ninth are cut off, not
    // rounded.
    std::string frac = text.size() > 20 && text[19] == '.' ? text.substr(20) : "";
    size_t digits = 0;
    while (digits < frac.size() && isdigit(static_cast<unsigned char>(frac[digits]))) ++digits;
    frac = frac.substr(0, digits);
    frac.resize(9, '0');
    std::string out = text.substr(0, 19) + "." + frac;
    return sqlite3_result_text(ctx, out.c_str(), -1, SQLITE_TRANSIENT);
  }
  sqlite3_result_error(ctx, "ORA-01821: date format not recognized", -1);
}

}  // namespace

bool IsOracleTrigger(const std::string& text) {
  // Works on tokens, so the words inside a string literal do not count. A bare NEW.col is no sign
  // of Oracle's form, since SQLite writes it the same way. FOR EACH ROW is valid in both, and a
  // text with it is treated as Oracle's.
  std::vector<Token> w = sql::Words(text);
  for (size_t i = 0; i < w.size(); ++i) {
    if (Word(w[i], "DECLARE")) return true;
    if (w[i].type == Tok::kPlaceholder && (w[i].name == "NEW" || w[i].name == "OLD")) return true;
    if (i + 2 < w.size() && Word(w[i], "FOR") && Word(w[i + 1], "EACH") && Word(w[i + 2], "ROW")) return true;
  }
  return false;
}

// Parses, translates once per event, then swaps the stored triggers in one savepoint. Two kinds of
// failure are kept apart: Refused ends the call with nothing changed, while compile errors are
// collected and the trigger is still stored, in a form that fails when fired.
sword CreateOracleTrigger(Conn* c, const std::string& text, ErrorSink* err) {
  Trigger t;
  try {
    t = Parse(*c, text);
  } catch (const Refused& r) {
    return Fail(err, r.code, r.text);
  }
  std::vector<std::string> cols;
  std::set<std::string> numbers;
  if (!TableColumns(c->db, t.table, &cols, &numbers)) return Fail(err, 942, "table or view does not exist");
  std::set<std::string> columns(cols.begin(), cols.end());
  std::vector<std::string> errors;
  std::vector<std::string> parts_sql;
  try {
    for (const std::string& event : t.events) {
      Expr x(t, event, columns, numbers, &errors);
      std::string when = t.when.empty() ? "" : "(" + x.Of(t.when, true) + ")";
      std::string body;
      std::map<std::string, std::string> set_new;
      for (const Action& a : t.actions) {
        std::string cond;
        // Each condition gets its own parentheses so that an OR inside one cannot spread over the
        // joining AND: "A OR B" and "C" give (A OR B) AND (C).
        for (const auto& k : a.conditions) cond += (cond.empty() ? "(" : " AND (") + x.Of(k) + ")";
        if (a.kind == Action::kSetNew) {
          if (!columns.count(a.columns[0])) errors.push_back("PLS-00049: bad bind variable 'NEW." + a.columns[0] + "'");
          if (!cond.empty()) throw Refused{6550, "line 1, column 1: PLS-00103: the stand-in sets :NEW columns only unconditionally"};
          set_new[a.columns[0]] = x.Of(a.values[0]);
          continue;
        }
        std::vector<std::string> target;
        if (!TableColumns(c->db, a.table, &target)) {
          errors.push_back("PL/SQL: ORA-00942: table or view does not exist");
          continue;
        }
        std::set<std::string> tcols(target.begin(), target.end());
        body += "INSERT INTO " + Id(a.table) + "(";
        for (size_t k = 0; k < a.columns.size(); ++k) {
          if (!tcols.count(a.columns[k])) errors.push_back("PL/SQL: ORA-00904: \"" + a.columns[k] + "\": invalid identifier");
          body += (k ? "," : "") + Id(a.columns[k]);
        }
        // SELECT is used in place of VALUES because it can take the WHERE that carries the IF
        // conditions. When they do not hold, the statement inserts no row.
        body += ") SELECT ";
        for (size_t k = 0; k < a.values.size(); ++k) body += (k ? "," : "") + x.Of(a.values[k]);
        if (!cond.empty()) body += " WHERE " + cond;
        body += ";";
      }
      if (!set_new.empty()) {
        // Insert the row again with the columns set, and drop the original.
        std::string names, values, guard;
        // Lists every column of the table, so those the trigger does not set keep the value from
        // the original row.
        for (const std::string& col : cols) {
          names += (names.empty() ? "" : ",") + Id(col);
          auto s = set_new.find(col);
          values += (values.empty() ? "" : ",") + (s != set_new.end() ? "(" + s->second + ")" : "NEW." + Id(col));
        }
        // The guard also ends the repetition: the row inserted again has these columns filled, so
        // as long as the values are not NULL it does not meet the WHEN condition a second time.
        for (const auto& [col, value] : set_new) guard += (guard.empty() ? "" : " AND ") + ("NEW." + Id(col) + " IS NULL");
        when = when.empty() ? "(" + guard + ")" : when + " AND (" + guard + ")";
        // The order matters. RAISE(IGNORE) ends the trigger program and skips the original insert
        // while keeping the changes already made, so the new row and the other statements have to
        // come before it.
        body = "INSERT INTO " + Id(t.table) + "(" + names + ") VALUES(" + values + ");" + body + "SELECT RAISE(IGNORE);";
      }
      // SQLite needs at least one statement between BEGIN and END, and a body of nothing but
      // variable assignments produces none.
      if (body.empty()) body = "SELECT 1;";
      parts_sql.push_back("CREATE TRIGGER main." + Id(t.name + "/" + event) + (t.before ? " BEFORE " : " AFTER ") +
                          event + " ON " + Id(t.table) + " FOR EACH ROW" + (when.empty() ? "" : " WHEN " + when) +
                          " BEGIN " + body + " END");
    }
  } catch (const Refused& r) {
    return Fail(err, r.code, r.text);
  }
  {
    // Each event's translation meets the same errors: each is told once.
    std::vector<std::string> once;
    for (const std::string& e : errors)
      if (std::find(once.begin(), once.end(), e) == once.end()) once.push_back(e);
    errors.swap(once);
  }
  if (!errors.empty()) {
    // Oracle keeps a trigger that does not compile; firing it fails.
    parts_sql.clear();
    // The replacement has the same names and events but no WHEN and no reference to a column, so
    // it can be created whatever was wrong with the text. RAISE(ABORT) makes each triggering
    // statement fail.
    for (const std::string& event : t.events)
      parts_sql.push_back("CREATE TRIGGER main." + Id(t.name + "/" + event) + (t.before ? " BEFORE " : " AFTER ") +
                          event + " ON " + Id(t.table) + " FOR EACH ROW BEGIN SELECT RAISE(ABORT," +
                          Lit("ORA-04098: trigger '" + t.owner + "." + t.name +
                              "' is invalid and failed re-validation") +
                          "); END");
  }
  // CREATE OR REPLACE and CREATE alike replace: Oracle's CREATE without OR REPLACE of an existing name answers
  // ORA-04081, which the capture setup never meets.
  std::string script = "SAVEPOINT yorv_trigger;";
  // The old parts are looked up by name and not taken from the new event list, so a part for an
  // event that the new text no longer names is dropped too.
  for (const std::string& part : Parts(c->db, t.name)) script += "DROP TRIGGER main." + Id(part) + ";";
  for (const std::string& s : parts_sql) script += s + ";";
  std::string msg;
  if (Exec(c->db, script, &msg) != SQLITE_OK) {
    // ROLLBACK TO undoes the changes but leaves the savepoint open; RELEASE is needed to close it.
    // The old trigger is then back in place.
    Exec(c->db, "ROLLBACK TO yorv_trigger; RELEASE yorv_trigger");
    return Fail(err, 6550, "line 1, column 1: PLS-00103: " + msg);
  }
  Exec(c->db, "RELEASE yorv_trigger");
  ForgetErrors(c, t.name);
  if (errors.empty()) return OCI_SUCCESS;
  int seq = 0;
  for (const std::string& e : errors) {
    // The sequence counts from 1 in the order the errors were found. Line and position are always
    // stored as 1, since token positions are not tracked here.
    char* q = sqlite3_mprintf("INSERT INTO trigger_errors VALUES (%Q, %Q, %d, 1, 1, %Q)", c->user.c_str(),
                              t.name.c_str(), ++seq, e.c_str());
    Exec(c->cat, q);
    sqlite3_free(q);
  }
  // Called to put ORA-24344 in the error sink; its own result is dropped because the caller must
  // see success with info, not an error.
  Fail(err, 24344, "success with compilation error");
  return OCI_SUCCESS_WITH_INFO;
}

sword DropTrigger(Conn* c, const std::string& name, ErrorSink* err) {
  std::vector<std::string> parts = Parts(c->db, name);
  if (parts.empty()) return Fail(err, 4080, "trigger '" + name + "' does not exist");
  std::string script;
  // An Oracle trigger may have up to one SQLite trigger for each of its events, and all of them go
  // in one script.
  for (const std::string& part : parts) script += "DROP TRIGGER main." + Id(part) + ";";
  std::string msg;
  if (Exec(c->db, script, &msg) != SQLITE_OK) return Fail(err, 4080, "trigger '" + name + "' does not exist");
  ForgetErrors(c, name);
  return OCI_SUCCESS;
}

void SetUpTriggers(Conn* c) {
  // The session is passed as user data for UserFunction. Only yorv_to_char below is marked
  // deterministic, since its result depends on nothing but its arguments.
  sqlite3_create_function(c->db, "yorv_user", 0, SQLITE_UTF8, c, UserFunction, nullptr, nullptr);
  sqlite3_create_function(c->db, "yorv_to_char", -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, ToCharFunction,
                          nullptr, nullptr);
  Exec(c->cat,
       "CREATE TABLE IF NOT EXISTS trigger_errors(owner TEXT, name TEXT, sequence INTEGER, line INTEGER,"
       " position INTEGER, text TEXT)");
  // The user name is written into the view as a literal because SQLite allows no bound parameters
  // in a view definition. USER_ERRORS is therefore tied to the user at the time of this call.
  std::string u = Lit(c->user);
  Exec(c->db,
       "CREATE TEMP VIEW ALL_ERRORS AS SELECT owner AS OWNER, name AS NAME, 'TRIGGER' AS TYPE, sequence AS SEQUENCE,"
       " line AS LINE, position AS POSITION, text AS TEXT, 'ERROR' AS ATTRIBUTE FROM yorv_cat.trigger_errors;"
       "CREATE TEMP VIEW USER_ERRORS AS SELECT NAME, TYPE, SEQUENCE, LINE, POSITION, TEXT, ATTRIBUTE FROM ALL_ERRORS"
       " WHERE OWNER=" +
           u + ";");
}

// Expects temp.yorv_triggers, yorv_objects and yorv_dependencies to exist and be filled. The order
// of the steps counts: names lose their event suffix before duplicates are removed, since only
// then are the parts alike, and before the INVALID update, since trigger_errors holds names
// without a suffix.
void MergeTriggerParts(Conn* c) {
  // Tables each part's body writes.
  static const std::regex kWrites(R"re(INSERT INTO "((?:[^"]|"")+)")re");
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(c->db, "INSERT INTO temp.yorv_dependencies VALUES (?1,?2,'TRIGGER',?1,?3,'TABLE')", -1, &ins,
                     nullptr);
  for (size_t i = 0; i < c->schemas.size(); ++i) {
    // The first schema is read as "main"; the others are read under their own names. The owner
    // stored with each dependency comes from the schemas list in both cases.
    std::string db = i == 0 ? "main" : c->schemas[i];
    char* q = sqlite3_mprintf("SELECT name, sql FROM \"%w\".sqlite_master WHERE type='trigger' AND instr(name,'/')>0",
                              db.c_str());
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(c->db, q, -1, &st, nullptr);
    sqlite3_free(q);
    while (st && sqlite3_step(st) == SQLITE_ROW) {
      std::string name = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      std::string body = sqlite3_column_text(st, 1) ? reinterpret_cast<const char*>(sqlite3_column_text(st, 1)) : "";
      // Cuts at the last slash, so a trigger whose own name holds one keeps it: "A/B/INSERT" gives
      // "A/B".
      name = name.substr(0, name.rfind('/'));
      // Reads the tables back from the SQL that CreateOracleTrigger generated, so this pattern
      // must follow the way it writes INSERT INTO and Id. A table written twice or by several
      // parts gives repeated rows, which the last step removes.
      for (auto m = std::sregex_iterator(body.begin(), body.end(), kWrites); m != std::sregex_iterator(); ++m) {
        std::string table = (*m)[1].str();
        // Turns each doubled quote back into one. The search goes on behind the quote that was
        // kept, so four in a row become two.
        for (size_t k = table.find("\"\""); k != std::string::npos; k = table.find("\"\"", k + 1)) table.erase(k, 1);
        sqlite3_bind_text(ins, 1, c->schemas[i].c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 3, table.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(ins);
        sqlite3_reset(ins);
      }
    }
    sqlite3_finalize(st);
  }
  sqlite3_finalize(ins);
  // Copies the column layout of yorv_triggers, so the merged rows can go back with SELECT * in the
  // same order. It is emptied because the table may remain from an earlier call. The statements
  // after it merge by owner, name and table: T1/INSERT and T1/DELETE become one row T1 with
  // "INSERT OR DELETE", and the sorted subquery supplies the events in that order.
  Exec(c->db,
       "CREATE TEMP TABLE IF NOT EXISTS yorv_parts AS SELECT * FROM temp.yorv_triggers WHERE 0;"
       "DELETE FROM temp.yorv_parts;");
  // Part names end in "/INSERT", "/UPDATE" or "/DELETE": seven characters.
  Exec(c->db,
       "INSERT INTO temp.yorv_parts SELECT OWNER, substr(TRIGGER_NAME,1,length(TRIGGER_NAME)-7), TABLE_NAME,"
       " group_concat(TRIGGERING_EVENT,' OR '), TRIGGER_TYPE, STATUS, min(TRIGGER_BODY) FROM"
       " (SELECT * FROM temp.yorv_triggers WHERE substr(TRIGGER_NAME,-7) IN ('/INSERT','/UPDATE','/DELETE')"
       " ORDER BY CASE substr(TRIGGER_NAME,-6) WHEN 'INSERT' THEN 1 WHEN 'UPDATE' THEN 2 ELSE 3 END)"
       " GROUP BY OWNER, substr(TRIGGER_NAME,1,length(TRIGGER_NAME)-7), TABLE_NAME;"
       "DELETE FROM temp.yorv_triggers WHERE substr(TRIGGER_NAME,-7) IN ('/INSERT','/UPDATE','/DELETE');"
       "INSERT INTO temp.yorv_triggers SELECT * FROM temp.yorv_parts;"
       "UPDATE temp.yorv_objects SET OBJECT_NAME=substr(OBJECT_NAME,1,length(OBJECT_NAME)-7) WHERE"
       " OBJECT_TYPE='TRIGGER' AND substr(OBJECT_NAME,-7) IN ('/INSERT','/UPDATE','/DELETE');"
       "UPDATE temp.yorv_dependencies SET NAME=substr(NAME,1,length(NAME)-7) WHERE TYPE='TRIGGER' AND"
       " substr(NAME,-7) IN ('/INSERT','/UPDATE','/DELETE');"
       "DELETE FROM temp.yorv_objects WHERE rowid NOT IN (SELECT min(rowid) FROM temp.yorv_objects GROUP BY OWNER,"
       " OBJECT_NAME, OBJECT_TYPE);"
       "DELETE FROM temp.yorv_dependencies WHERE rowid NOT IN (SELECT min(rowid) FROM temp.yorv_dependencies GROUP BY"
       " OWNER, NAME, TYPE, REFERENCED_OWNER, REFERENCED_NAME, REFERENCED_TYPE);"
       "UPDATE temp.yorv_objects SET STATUS='INVALID' WHERE OBJECT_TYPE='TRIGGER' AND EXISTS (SELECT 1 FROM"
       " yorv_cat.trigger_errors e WHERE e.owner=temp.yorv_objects.OWNER AND e.name=temp.yorv_objects.OBJECT_NAME);");
}

}  // namespace platform::oci
