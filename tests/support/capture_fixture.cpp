/*
 * Composes the DDL of the capture log, its numbering trigger and the per-table capture triggers,
 * and runs it through an FbSession. CreateCaptureObjects comes first, because each capture trigger
 * inserts into REPL$LOG and is granted rights on it. CaptureTriggerText only builds text and
 * touches no database; CreateCaptureTrigger executes that text in the session's dialect and adds
 * the grant. The dialect decides both the quoting of names and the type of SEQNO.
 */
#include "tests/support/capture_fixture.h"

#include <cstring>

#include "core/exceptions.h"
#include "drivers/fib/fb_client.h"
#include "drivers/fib/sqlda.h"

namespace testsupport {

namespace {

// Quotes only where the editor does: a name of upper-case letters, digits (not first), '_' and '$' goes as it is.
std::string Quote(const std::string& name, int dialect) {
  // Below dialect 3 double quotes do not delimit identifiers, so the name has to go in bare.
  if (dialect < 3) return name;
  bool plain = !name.empty() && !(name[0] >= '0' && name[0] <= '9');
  for (char c : name) plain = plain && ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$');
  if (plain) return name;
  std::string q = "\"";
  // An embedded quote is doubled: A"b becomes "A""b".
  for (char c : name) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

// The result goes between apostrophes in the trigger text, so an apostrophe as separator has to be
// doubled there.
std::string SqlChar(char c) { return c == '\'' ? "''" : std::string(1, c); }

// Replaces every colon outside quoted text by the row prefix.
std::string ConditionForm(const std::string& condition, const char* prefix) {
  std::string out;
  // Holds the quote character that is open, or 0 outside quoted text. With the prefix NEW. the
  // condition :QTY>5 AND NAME<>'a:b' becomes NEW.QTY>5 AND NAME<>'a:b'. A doubled quote closes and
  // reopens at once, so the text after it still counts as quoted.
  char quote = 0;
  for (char c : condition) {
    if (quote) {
      if (c == quote) quote = 0;
      out += c;
    } else if (c == '\'' || c == '"') {
      quote = c;
      out += c;
    } else if (c == ':') {
      out += prefix;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

void CreateCaptureObjects(FbSession& db, int key_size, const std::string& schema_user) {
  const std::string seq_type = db.Dialect() > 2 ? "BIGINT" : "INTEGER";
  const std::string ks = std::to_string(key_size);
  db.Execute(
      "CREATE TABLE REPL$LOG (REPLNO INTEGER NOT NULL,SUBDBNO INTEGER NOT NULL,RELATIONNO INTEGER NOT NULL,"
      "SEQNO " +
      seq_type + " NOT NULL,REPTYPE CHAR(1) CHARACTER SET NONE,OLDKEY VARCHAR(" + ks +
      ") CHARACTER SET OCTETS,NEWKEY VARCHAR(" + ks +
      ") CHARACTER SET OCTETS,SEP CHAR(1) CHARACTER SET NONE,FORCECOUNT INTEGER DEFAULT 0,"
      "CONSTRAINT REPL$LOG_PK PRIMARY KEY (REPLNO,SUBDBNO,SEQNO))");
  try {
    db.Execute("CREATE GENERATOR REPL$GENERATOR");
  } catch (const repl::ReplException&) {
    // an existing generator stays
  }
  // Overwrites whatever SEQNO an insert brings, which is why the capture triggers can leave that
  // NOT NULL key column out.
  db.Execute(
      "CREATE TRIGGER REPL$GEN_SEQNO FOR REPL$LOG BEFORE INSERT AS BEGIN NEW.SEQNO = "
      "GEN_ID(REPL$GENERATOR,1); END");
  db.Execute("GRANT USAGE ON GENERATOR REPL$GENERATOR TO TRIGGER REPL$GEN_SEQNO");
  // Compared without regard to case, so "sysdba" needs no grants either; an empty user gets none.
  const bool other_user = !schema_user.empty() && strcasecmp(schema_user.c_str(), "SYSDBA") != 0;
  if (other_user) db.Execute("GRANT SELECT,DELETE ON REPL$LOG TO USER " + schema_user);
  // No trigger here numbers this table, so an insert has to supply its own SEQNO.
  db.Execute(
      "CREATE TABLE REPL$MANUAL_LOG (REPLNO INTEGER NOT NULL,SUBDBNO INTEGER NOT NULL,RELATIONNO INTEGER NOT "
      "NULL,SEQNO " +
      seq_type + " NOT NULL,REPTYPE CHAR(1) CHARACTER SET NONE,OLDKEY VARCHAR(" + ks +
      ") CHARACTER SET OCTETS,NEWKEY VARCHAR(" + ks +
      ") CHARACTER SET OCTETS,SEP CHAR(1) CHARACTER SET NONE,FORCECOUNT INTEGER DEFAULT 0,ERROR_CODE "
      "INTEGER,ERROR_MSG VARCHAR(256) CHARACTER SET NONE,CONSTRAINT REPL$MANUAL_LOG_PK PRIMARY KEY "
      "(REPLNO,SUBDBNO,SEQNO))");
  if (other_user) db.Execute("GRANT ALL ON REPL$MANUAL_LOG TO USER " + schema_user);
}

std::string CaptureTriggerText(const CaptureTable& t, int dialect) {
  const std::string sep = SqlChar(t.separator);
  std::string new_key, old_key;
  // Several keys become one concatenation: ID and POS with ';' give NEW.ID||';'||NEW.POS, and the
  // same with OLD.
  for (const std::string& k : t.keys) {
    if (!new_key.empty()) {
      new_key += "||'" + sep + "'||";
      old_key += "||'" + sep + "'||";
    }
    new_key += "NEW." + Quote(k, dialect);
    old_key += "OLD." + Quote(k, dialect);
  }
  const bool has_i = t.ops.find('I') != std::string::npos;
  const bool has_u = t.ops.find('U') != std::string::npos;
  const bool has_d = t.ops.find('D') != std::string::npos;
  std::string events, c_op, new_value = new_key, old_value = old_key, condition;
  const int count = has_i + has_u + has_d;
  std::string new_form = ConditionForm(t.condition, "NEW."), old_form = ConditionForm(t.condition, "OLD.");
  // With field references the row is logged when its new or its old version meets the condition,
  // so an update that moves a row out of the condition is still captured. A condition without a
  // colon reads the same in both forms and is used once.
  std::string combined =
      t.condition.find(':') != std::string::npos ? "(" + new_form + ") OR (" + old_form + ")" : t.condition;
  if (count == 1 && has_i) {
    events = "INSERT";
    c_op = "C_OP='I';\n";
    // A trigger for inserts alone has no OLD row to refer to, so the old key is the literal NULL;
    // the delete branch does the same with NEW.
    old_value = "NULL";
    condition = new_form;
  } else if (count == 1 && has_u) {
    events = "UPDATE";
    c_op = "C_OP='U';\n";
    condition = combined;
  } else if (count == 1 && has_d) {
    events = "DELETE";
    c_op = "C_OP='D';\n";
    new_value = "NULL";
    condition = old_form;
  } else {
    // The words come in this fixed order whatever the order of the letters: "DU" gives UPDATE OR
    // DELETE. In a trigger for several events Firebird accepts both OLD and NEW and gives NULL for
    // the side that does not exist, so the key expressions stay as they are.
    for (auto [on, word] : {std::pair{has_i, "INSERT"}, {has_u, "UPDATE"}, {has_d, "DELETE"}})
      if (on) events += (events.empty() ? "" : " OR ") + std::string(word);
    c_op = "C_OP=CASE WHEN (INSERTING) THEN 'I' WHEN (UPDATING) THEN 'U' WHEN (DELETING) THEN 'D' END;\n";
    condition = combined;
  }
  const std::string name =
      "REPL$" + std::to_string(t.schema) + "_" + std::to_string(t.target) + "_" + std::to_string(t.table);
  std::string sql = "CREATE OR ALTER TRIGGER " + name + " FOR " + Quote(t.name, dialect) + " ACTIVE\n";
  // Triggers of the same event run in ascending position, so this one comes after those with lower
  // numbers.
  sql += "AFTER " + events + " POSITION 32760 AS\n";
  sql += "DECLARE VARIABLE C_OP CHAR(1)='?';\n";
  sql += "BEGIN\n";
  // Changes made by the user REPL are not logged.
  sql += "IF (USER<>'REPL') THEN BEGIN\n";
  if (!condition.empty()) sql += "IF (" + condition + ") THEN BEGIN\n";
  sql += c_op;
  sql += " INSERT INTO REPL$LOG(REPLNO,SUBDBNO,RELATIONNO,REPTYPE,NEWKEY,OLDKEY,SEP)\n";
  sql += " VALUES(" + std::to_string(t.schema) + "," + std::to_string(t.target) + "," + std::to_string(t.table) +
         ",:C_OP," + new_value + "," + old_value + ",'" + sep + "');\n";
  // Closes the block that the same test opened above; the two tests must stay alike or the BEGIN
  // and END no longer match.
  if (!condition.empty()) sql += "END\n";
  sql += "END\n";
  sql += "END";
  return sql;
}

void CreateCaptureTrigger(FbSession& db, const CaptureTable& t) {
  db.Execute(CaptureTriggerText(t, db.Dialect()));
  // The name has to be put together just as in CaptureTriggerText, for example REPL$1_2_3 for
  // schema 1, target 2, table 3.
  db.Execute("GRANT INSERT ON REPL$LOG TO TRIGGER REPL$" + std::to_string(t.schema) + "_" + std::to_string(t.target) +
             "_" + std::to_string(t.table));
}

}  // namespace testsupport
