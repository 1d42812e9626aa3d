// The capture objects of a Firebird source database, as the editor makes and drops them: the log table REPL$LOG
// that the capture triggers fill and the server reads and empties, the manual log REPL$MANUAL_LOG, the generator
// REPL$GENERATOR with the sequence trigger REPL$GEN_SEQNO, and one capture trigger REPL$<schema>_<target>_<table>
// per replicated table. The tables, columns and texts here are what the server's Firebird source driver reads.
//
// Every operation runs in transactions of its own and leaves none open: a failure rolls its transaction back
// (a failing rollback is only reported) and passes the error on. Client failures throw with the tag "FBD".
#include <ibase.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/exceptions.h"
#include "drivers/fib/fb_client.h"
#include "editor/capture_common.h"
#include "editor/configuration.h"
#include "editor/databases.h"
#include "editor/fib_capture.h"
#include "editor/record_words.h"
#include "editor/records.h"

namespace editor {

namespace {

constexpr int kNoSuchTable = -204;

TFIBCaptureLink Link(TFBDatabase& db) { return TFIBCaptureLink(db); }

// The log tables, the sequence trigger and their grants, when the log table does not exist yet.
void CreateLogObjects(TFIBCaptureLink& link, const TFBDatabase& db, const SchemaInfo& schema) {
  const std::string seqno = db.Dialect > 2 ? "BIGINT" : "INTEGER";
  const std::string size = std::to_string(db.KeySize);
  const std::string columns = "REPLNO INTEGER NOT NULL,SUBDBNO INTEGER NOT NULL,RELATIONNO INTEGER NOT NULL,SEQNO " +
                              seqno + " NOT NULL,REPTYPE CHAR(1) CHARACTER SET NONE,OLDKEY VARCHAR(" + size +
                              ") CHARACTER SET OCTETS,NEWKEY VARCHAR(" + size +
                              ") CHARACTER SET OCTETS,SEP CHAR(1) CHARACTER SET NONE,FORCECOUNT INTEGER DEFAULT 0,";
  link.MustRun("CREATE TABLE REPL$LOG (" + columns + "CONSTRAINT REPL$LOG_PK PRIMARY KEY (REPLNO,SUBDBNO,SEQNO))");
  link.Immediate("CREATE GENERATOR REPL$GENERATOR");  // an existing generator stays
  link.MustRun(
      "CREATE TRIGGER REPL$GEN_SEQNO FOR REPL$LOG BEFORE INSERT AS BEGIN NEW.SEQNO = "
      "GEN_ID(REPL$GENERATOR,1); END");
  // From Firebird 3 (structure 12) on a trigger needs USAGE on the generator it draws from, or every insert of a
  // user who does not own the generator fails.
  if (db.OdsVersion >= 12) link.MustRun("GRANT USAGE ON GENERATOR REPL$GENERATOR TO TRIGGER REPL$GEN_SEQNO");
  const bool other_user = !schema.UserName.empty() && !EqualsNoCase(schema.UserName, db.AdminUser.c_str());
  if (other_user) {
    link.MustRun("GRANT SELECT,DELETE ON REPL$LOG TO USER " + db.TSQLDatabase::QuoteName(schema.UserName.c_str()));
  }
  link.MustRun("CREATE TABLE REPL$MANUAL_LOG (" + columns +
               "ERROR_CODE INTEGER,ERROR_MSG VARCHAR(256) CHARACTER SET NONE,CONSTRAINT REPL$MANUAL_LOG_PK "
               "PRIMARY KEY (REPLNO,SUBDBNO,SEQNO))");
  if (other_user) {
    link.MustRun("GRANT ALL ON REPL$MANUAL_LOG TO USER " + db.TSQLDatabase::QuoteName(schema.UserName.c_str()));
  }
}

// A capture trigger's name "REPL$<schema>_<target>_<table>" read back into its numbers; false for any other name.
bool ParseTriggerName(const std::string& name, int32_t numbers[3]) {
  if (name.compare(0, 5, "REPL$") != 0) return false;
  size_t pos = 5;
  for (int i = 0; i < 3; ++i) {
    if (pos >= name.size() || !std::isdigit(static_cast<unsigned char>(name[pos]))) return false;
    int64_t value = 0;
    while (pos < name.size() && std::isdigit(static_cast<unsigned char>(name[pos]))) {
      value = value * 10 + (name[pos] - '0');
      if (value > INT32_MAX) return false;
      ++pos;
    }
    numbers[i] = static_cast<int32_t>(value);
    if (i < 2) {
      if (pos >= name.size() || name[pos] != '_') return false;
      ++pos;
    }
  }
  return pos == name.size();
}

// The names of the capture triggers of the scope. The LIKE pattern narrows the search; the numbers of every
// name are then matched exactly, since "REPL$1_2_9%" also matches the trigger of table 90.
std::vector<std::string> ScopeTriggers(TFBDatabase& db, int32_t schema, int32_t target, int32_t table) {
  std::string pattern = "REPL$";
  pattern += schema ? std::to_string(schema) : "%";
  pattern += "\\_";
  pattern += target ? std::to_string(target) : "%";
  pattern += "\\_";
  if (table) pattern += std::to_string(table);
  pattern += "%";

  TFIBCaptureLink link = Link(db);
  std::vector<std::string> names;
  repl::TStatementHandle statement(link.Client());
  TNameColumn name;
  link.Prepare(statement, "SELECT RDB$TRIGGER_NAME FROM rdb$triggers WHERE RDB$TRIGGER_NAME LIKE ? ESCAPE '\\'",
               name.Descriptor());
  name.Coerce();

  TTextParameters in(pattern);
  link.Check(link.Client().isc_dsql_execute(link.Status(), link.Transaction(), statement.get(), 1, in.Descriptor()));
  for (;;) {
    ISC_STATUS status = link.Client().isc_dsql_fetch(link.Status(), statement.get(), 1, name.Descriptor());
    if (status == 100) break;
    link.Check(status);
    if (name.Null()) continue;
    const std::string text = name.Text();
    int32_t numbers[3];
    if (!ParseTriggerName(text, numbers)) continue;
    if ((schema && numbers[0] != schema) || (target && numbers[1] != target) || (table && numbers[2] != table)) {
      continue;
    }
    names.push_back(text);
  }
  return names;
}

}  // namespace

TDatabase* CreateFBDatabase() {
  repl::LoadFBClient();
  return new TFBDatabase();
}

TFBDatabase::TFBDatabase() : TFIBDatabase(DBMS_FIREBIRD, FirebirdCaptureClient()) {}

TFBDatabase::~TFBDatabase() {
  Link(*this).RollbackTransaction();
  Detach();
}

void TFBDatabase::Attach() {
  TFIBCaptureLink link = Link(*this);
  link.Connect();
  if (link.DatabaseInfo(Dialect, OdsVersion) != 0) link.Throw();
}

void TFBDatabase::Detach() { Link(*this).Detach(); }

void TFBDatabase::CreateSystemObjects(SchemaInfo& schema, TargetInfo* target, RelationInfo* table, bool force) {
  std::string scope = "REPLNO=" + std::to_string(schema.Number);
  if (target) scope += " AND SUBDBNO=" + std::to_string(target->Database);
  if (target && table) scope += " AND RELATIONNO=" + std::to_string(table->Number);
  TargetConditionScope conditions;
  if (!Session->attachment) Attach();
  TFIBCaptureLink link = Link(*this);
  TCaptureTransaction transaction(link);
  bool create = false;
  int64_t log_rows = 0;
  int64_t manual_rows = 0;
  if (!force) {
    int32_t pending = 0;
    ISC_STATUS status = link.IntegerQuery(
        "SELECT 1 FROM RDB$DATABASE WHERE EXISTS(SELECT * FROM REPL$LOG WHERE " + scope + ")", pending, 0);
    if (status == 0 || status == 100) {
      if (pending != 0) Fail("There are pending replications");
    } else if (link.SqlCode() == kNoSuchTable) {
      create = true;
    } else {
      link.Throw();
    }
  }
  if (!create) {
    ISC_STATUS status = link.CountingDelete("DELETE FROM REPL$LOG WHERE " + scope, log_rows);
    // A row an application committed after the check is a change still to replicate: the delete counts every
    // row it took, and the rollback keeps them.
    if (status == 0 && log_rows != 0 && !force) Fail("There are pending replications");
    if (status == 0) {
      link.Check(link.CountingDelete("DELETE FROM REPL$MANUAL_LOG WHERE " + scope, manual_rows));
    } else if (status != 100) {
      if (link.SqlCode() != kNoSuchTable) link.Throw();
      create = true;
    }
  }
  if (create) CreateLogObjects(link, *this, schema);

  GatherTargetConditions(*this, schema.Number, target);
  SchemaSeparator = schema.Separator;
  CreateScopeTriggers(*this, schema.Number, target, table);
  transaction.Commit();
  ReportDeleted(log_rows, manual_rows);
}

void TFBDatabase::CreateTableTriggers(RelationInfo& table) {
  TFIBCaptureLink link = Link(*this);
  const TableCapture capture = PrepareTableCapture(*this, table, SchemaSeparator);

  const bool insert = table.Operations.find('I') != std::string::npos;
  const bool update = table.Operations.find('U') != std::string::npos;
  const bool remove = table.Operations.find('D') != std::string::npos;
  char name[40];
  std::snprintf(name, sizeof name, "REPL$%d_%d_%d", table.Schema, table.Target, table.Number);
  if (!insert && !update && !remove) {
    link.Immediate(std::string("DROP TRIGGER ") + name);  // a table without trigger is no error
    return;
  }
  link.CheckCaptureKeys("REPL$LOG", Dialect, table, capture.keys);

  std::string events, c_op, condition;
  std::string new_value = NewKeyExpression, old_value = OldKeyExpression;
  const int count = insert + update + remove;
  if (count == 1 && insert) {
    events = "INSERT";
    c_op = "C_OP='I';\n";
    old_value = "NULL";
    condition = capture.ConditionFor('I');
  } else if (count == 1 && update) {
    events = "UPDATE";
    c_op = "C_OP='U';\n";
    condition = capture.ConditionFor('U');
  } else if (count == 1 && remove) {
    events = "DELETE";
    c_op = "C_OP='D';\n";
    new_value = "NULL";
    condition = capture.ConditionFor('D');
  } else {
    if (insert) events = "INSERT";
    if (update) events += events.empty() ? "UPDATE" : " OR UPDATE";
    if (remove) events += events.empty() ? "DELETE" : " OR DELETE";
    c_op = "C_OP=CASE WHEN (INSERTING) THEN 'I' WHEN (UPDATING) THEN 'U' WHEN (DELETING) THEN 'D' END;\n";
    condition = capture.ConditionFor(0);
  }

  std::string sql = std::string("CREATE OR ALTER TRIGGER ") + name + " FOR " + QuoteName(table.SourceName.c_str()) +
                    " ACTIVE\n";
  sql += "AFTER " + events + " POSITION 32760 AS\n";
  sql += "DECLARE VARIABLE C_OP CHAR(1)='?';\n";
  sql += "BEGIN\n";
  sql += "IF (USER<>'REPL') THEN BEGIN\n";
  if (!condition.empty()) sql += "IF (" + condition + ") THEN BEGIN\n";
  sql += c_op;
  sql += " INSERT INTO REPL$LOG(REPLNO,SUBDBNO,RELATIONNO,REPTYPE,NEWKEY,OLDKEY,SEP)\n";
  sql += " VALUES(" + std::to_string(table.Schema) + "," + std::to_string(table.Target) + "," +
         std::to_string(table.Number) + ",:C_OP," + new_value + "," + old_value + ",'" + SqlSeparator(Separator) +
         "');\n";
  if (!condition.empty()) sql += "END\n";
  sql += "END\n";
  sql += "END";
  link.MustRun(sql);
  link.MustRun(std::string("GRANT INSERT ON REPL$LOG TO TRIGGER ") + name);
}

bool TFBDatabase::HasCaptureObjects(int32_t schema, int32_t target, int32_t table) {
  if (!Session->attachment) Attach();
  TFIBCaptureLink link = Link(*this);
  TCaptureTransaction transaction(link);
  const bool found = !ScopeTriggers(*this, schema, target, table).empty();
  transaction.Commit();
  return found;
}

void TFBDatabase::RemoveSystemObjects(int32_t schema, int32_t target, int32_t table) {
  if (!Session->attachment) Attach();
  TFIBCaptureLink link = Link(*this);
  const std::string where = RemovalWhere(schema, target, table);
  int64_t log_rows = 0;
  int64_t manual_rows = 0;
  {
    // The triggers and the log rows of the scope go in one transaction: a failure leaves both as they were.
    TCaptureTransaction transaction(link);
    for (const std::string& name : ScopeTriggers(*this, schema, target, table)) link.MustRun("DROP TRIGGER " + name);
    ISC_STATUS status = link.CountingDelete("DELETE FROM REPL$LOG" + where, log_rows);
    if (status != 0 && status != 100 && link.SqlCode() != kNoSuchTable) link.Throw();
    if (status != 0) {
      transaction.Commit();
      return;
    }
    link.Check(link.CountingDelete("DELETE FROM REPL$MANUAL_LOG" + where, manual_rows));
    transaction.Commit();
  }
  ReportDeleted(log_rows, manual_rows);

  try {
    TCaptureTransaction transaction(link);
    int32_t users = 999;
    link.Check(
        link.IntegerQuery("SELECT count(*) FROM RDB$DEPENDENCIES WHERE RDB$DEPENDED_ON_NAME='REPL$LOG'", users, 999));
    if (users <= 1) {
      link.MustRun("DROP TABLE REPL$LOG");
      link.MustRun("DROP TABLE REPL$MANUAL_LOG");
    }
    transaction.Commit();
  } catch (const repl::ReplException& e) {
    throw TCaptureTablesLeft(kNoTag, std::string("the log tables REPL$LOG and REPL$MANUAL_LOG were left: ") +
                                         e.Message());
  }
}

}  // namespace editor
