// The capture objects of an InterBase source database, as the editor makes and drops them: the log table REPL_LOG
// that the capture triggers fill and the server reads and empties (the rows of every publishing database, told
// apart by PUBDBNO), the manual log MANUAL_LOG, the separator table REPL_SEPARATOR from which each capture
// trigger takes the numbers and separator of its rows, the generator REPL_GENERATOR with the sequence trigger
// REPL$GEN_SEQNO, and up to three capture triggers per replicated table. The tables, columns and texts here are
// what the server's InterBase source driver reads.
//
// Every operation runs in transactions of its own and leaves none open: a failure rolls its transaction back (a
// failing rollback is only reported, "IBD::RSO") and passes the error on. Client failures throw with "IBD". The
// InterBase client has no immediate select, so every one-value query prepares a statement of its own.
#include <ibase.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/exceptions.h"
#include "editor/capture_common.h"
#include "editor/configuration.h"
#include "editor/databases.h"
#include "editor/fib_capture.h"
#include "editor/record_words.h"
#include "editor/records.h"

namespace editor {

namespace {

constexpr int kNoSuchTable = -204;
// Longest name the engine keeps for a trigger.
constexpr size_t kMaxTriggerName = 31;

TFIBCaptureLink Link(TIBDatabase& db) { return TFIBCaptureLink(db); }

// A DELETE in the open transaction that counts its rows; throws on any failure.
int64_t CountingDelete(TFIBCaptureLink& link, const std::string& sql) {
  int64_t deleted = 0;
  link.Check(link.CountingDelete(sql, deleted));
  return deleted;
}

// A name as the engine stores it, in the dialect the statements run in.
std::string StoredName(const TFIBCaptureLink& link, const std::string& name) {
  return editor::StoredName(link.Dialect(), name);
}

bool OtherUser(const TIBDatabase& db, const SchemaInfo& schema) {
  return !schema.UserName.empty() && !EqualsNoCase(schema.UserName, db.AdminUser.c_str());
}

// The log tables, the separator table, the sequence trigger and their grants, in the open transaction.
void CreateLogObjects(TFIBCaptureLink& link, const TIBDatabase& db, const SchemaInfo& schema) {
  const std::string size = std::to_string(db.KeySize);
  const std::string columns =
      "REPLNO INTEGER NOT NULL,PUBDBNO INTEGER NOT NULL,SUBDBNO INTEGER NOT NULL,SEQNO INTEGER NOT NULL,RELATIONNO "
      "INTEGER NOT NULL,REPTYPE CHAR(1) CHARACTER SET NONE,OLDKEY VARCHAR(" +
      size + ") CHARACTER SET OCTETS,NEWKEY VARCHAR(" + size +
      ") CHARACTER SET OCTETS,SEP CHAR(1) CHARACTER SET NONE,FORCECOUNT INTEGER DEFAULT 0,";
  link.MustRun("CREATE TABLE REPL_LOG (" + columns +
               "CONSTRAINT REPL$LOG_PK PRIMARY KEY (REPLNO,PUBDBNO,SUBDBNO,SEQNO))");
  link.Immediate("CREATE GENERATOR REPL_GENERATOR");  // an existing generator stays
  link.MustRun(
      "CREATE TRIGGER REPL$GEN_SEQNO FOR REPL_LOG BEFORE INSERT AS BEGIN NEW.SEQNO = GEN_ID(REPL_GENERATOR,1); "
      "END");
  // InterBase has no rights on generators: every user may draw from one, and GRANT USAGE is not its SQL.
  const bool other_user = OtherUser(db, schema);
  if (other_user) link.MustRun("GRANT ALL ON REPL_LOG TO USER " + db.SchemaUser);
  link.MustRun("CREATE TABLE MANUAL_LOG (" + columns +
               "ERROR_CODE INTEGER,ERROR_MSG VARCHAR(256) CHARACTER SET NONE,CONSTRAINT REPL$MANUAL_LOG_PK "
               "PRIMARY KEY (REPLNO,PUBDBNO,SUBDBNO,SEQNO))");
  if (other_user) link.MustRun("GRANT ALL ON MANUAL_LOG TO USER " + db.SchemaUser);
  link.MustRun(
      "CREATE TABLE REPL_SEPARATOR(REPLNO INTEGER NOT NULL,PUBDBNO INTEGER NOT NULL,SUBDBNO INTEGER NOT "
      "NULL,RELATIONNO INTEGER NOT NULL,RELATIONNAME VARCHAR(100) NOT NULL,SEP CHAR(1) CHARACTER SET NONE,PRIMARY "
      "KEY (REPLNO,PUBDBNO,SUBDBNO,RELATIONNO))");
  link.MustRun("GRANT SELECT,REFERENCES ON REPL_SEPARATOR TO PUBLIC");
}

// The name of one operation's capture trigger: target, table, operation, schema, source database.
std::string TriggerName(const RelationInfo& table, char op, int32_t database) {
  char name[64];
  std::snprintf(name, sizeof name, "REPL$%d_%d_%c_%d_%d", table.Target, table.Number, op, table.Schema, database);
  if (std::strlen(name) > kMaxTriggerName) {
    repl::RaiseError(kNoTag, "Capture trigger name %s is longer than %zu characters", name, kMaxTriggerName);
  }
  return name;
}

// Whether a trigger of that name exists on that table (names as the engine stores them), through the kept
// existence query.
bool TriggerExists(TIBDatabase& db, const std::string& name, const std::string& table) {
  TFIBCaptureLink link = Link(db);
  repl::TStatementHandle& exists = db.Session->exists;
  TTextParameters in(name, table);
  int32_t found = 0;
  short found_null = 0;
  char out_area[XSQLDA_LENGTH(1)] = {};
  auto* out = reinterpret_cast<XSQLDA*>(out_area);
  out->version = SQLDA_VERSION1;
  out->sqln = 1;
  out->sqld = 1;
  out->sqlvar[0].sqltype = SQL_LONG + 1;
  out->sqlvar[0].sqllen = sizeof found;
  out->sqlvar[0].sqldata = reinterpret_cast<char*>(&found);
  out->sqlvar[0].sqlind = &found_null;
  // The execute and fetch calls take the descriptor version, not the dialect.
  const uint16_t version = SQLDA_VERSION1;
  if (db.OdsVersion <= 10) {
    link.Check(
        link.Client().isc_dsql_execute(link.Status(), link.Transaction(), exists.get(), version, in.Descriptor()));
    const ISC_STATUS fetched = link.Client().isc_dsql_fetch(link.Status(), exists.get(), version, out);
    if (fetched != 0 && fetched != 100) {
      ISC_STATUS_ARRAY status = {};
      exists.CloseCursor(status);
      link.Throw();
    }
    link.Check(exists.CloseCursor(link.Status()));
    if (fetched == 100) return false;
  } else {
    const ISC_STATUS r =
        link.Client().isc_dsql_execute2(link.Status(), link.Transaction(), exists.get(), version, in.Descriptor(), out);
    if (r != 0 && (r == 100 || link.Status()[1] == isc_stream_eof)) return false;
    link.Check(r);
  }
  return !found_null && found != 0;
}

// "DROP TRIGGER <name>" in the open transaction; the client's result, which callers may ignore.
ISC_STATUS DropTrigger(TIBDatabase& db, const std::string& name) { return Link(db).Immediate("DROP TRIGGER " + name); }

void OnRemoveTableTriggers(RelationInfo& table, void* database) {
  static_cast<TIBDatabase*>(database)->DropTableTriggers(table);
}

}  // namespace

TDatabase* CreateIBDatabase() { return new TIBDatabase(); }

TIBDatabase::TIBDatabase() : TFIBDatabase(DBMS_INTERBASE, InterBaseCaptureClient()) {}

TIBDatabase::~TIBDatabase() {
  Session->exists.Free();
  Session->separator_insert.Free();
  Session->trigger_names.Free();
  Link(*this).RollbackTransaction();
  Detach();
}

void TIBDatabase::Attach() {
  TFIBCaptureLink link = Link(*this);
  link.Connect();
  int32_t database_dialect = 1;
  if (link.DatabaseInfo(database_dialect, OdsVersion) != 0) {
    ISC_STATUS_ARRAY status = {};
    std::memcpy(status, Session->status, sizeof status);
    Detach();
    std::memcpy(Session->status, status, sizeof status);
    link.Throw();
  }
  if (Dialect == 0) {
    Dialect = database_dialect;
  } else if (Dialect > database_dialect) {
    std::printf("Warning: invalid SQL dialect is reset to %d", database_dialect);
    std::fflush(stdout);
    Dialect = database_dialect;
  }
}

void TIBDatabase::Detach() {
  if (!Session->attachment) return;
  Session->exists.Free();
  Link(*this).Detach();
}

void TIBDatabase::CreateSystemObjects(SchemaInfo& schema, TargetInfo* target, RelationInfo* table, bool force) {
  const std::string scope = "REPLNO=" + std::to_string(schema.Number) +
                            (target ? " AND SUBDBNO=" + std::to_string(target->Database) : "") +
                            (target && table ? " AND RELATIONNO=" + std::to_string(table->Number) : "");
  TargetConditionScope conditions;
  if (!Session->attachment) Attach();
  TFIBCaptureLink link = Link(*this);
  SchemaUser = schema.UserName.empty() ? std::string() : TSQLDatabase::QuoteName(schema.UserName.c_str());
  TCaptureTransaction transaction(link);
  try {
    int64_t log_rows = 0;
    int64_t manual_rows = 0;
    bool create = false;
    {
      repl::TStatementHandle statement(link.Client());
      const std::string sql = "DELETE FROM REPL_LOG WHERE " + scope;
      link.Check(statement.Allocate(link.Status(), Session->attachment));
      const ISC_STATUS prepared = link.Client().isc_dsql_prepare(link.Status(), link.Transaction(), statement.get(), 0,
                                                                 sql.c_str(), link.Dialect(), nullptr);
      if (prepared != 0 && prepared != 100) {
        if (link.SqlCode() != kNoSuchTable) link.Throw();
        create = true;
      } else if (prepared == 0) {
        link.Check(link.Client().isc_dsql_execute(link.Status(), link.Transaction(), statement.get(), SQLDA_VERSION1,
                                                  nullptr));
        // Every row the delete took is counted: a row an application commits meanwhile is either counted here
        // (and the rollback keeps it) or not touched at all.
        log_rows = link.DeletedRows(statement);
        if (log_rows != 0 && !force) Fail("There are pending replications");
      }
    }
    if (create) {
      // The log tables are new: no trigger can have written into them yet, so they are committed on their own,
      // and the triggers are made in a transaction of their own below.
      CreateLogObjects(link, *this, schema);
      transaction.Commit();
      transaction.Start();
    } else {
      // The separator rows are deleted and written again in the same transaction as the triggers: until it
      // commits, every application change is still logged by the triggers and separator rows as they were, and
      // a failure rolls back to them.
      manual_rows = CountingDelete(link, "DELETE FROM MANUAL_LOG WHERE " + scope);
      link.MustRun("DELETE FROM REPL_SEPARATOR WHERE " + scope);
    }

    GatherTargetConditions(*this, schema.Number, target);
    SchemaSeparator = schema.Separator;

    link.Prepare(Session->separator_insert,
                 "INSERT INTO REPL_SEPARATOR(REPLNO,PUBDBNO,SUBDBNO,RELATIONNO,RELATIONNAME,SEP) VALUES (?,?,?,?,?,?)");
    if (!Session->exists) {
      link.Prepare(Session->exists,
                   "SELECT 1 FROM RDB$DATABASE WHERE EXISTS(SELECT * FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME=? AND "
                   "RDB$RELATION_NAME=?)");
    }
    CreateScopeTriggers(*this, schema.Number, target, table);
    link.Check(link.Client().isc_dsql_free_statement(link.Status(), Session->separator_insert.get(), DSQL_drop));
    Session->separator_insert.Forget();
    transaction.Commit();
    ReportDeleted(log_rows, manual_rows);
  } catch (...) {
    Session->separator_insert.Free();
    throw;
  }
}

void TIBDatabase::CreateTableTriggers(RelationInfo& table) {
  TFIBCaptureLink link = Link(*this);
  const TableCapture capture = PrepareTableCapture(*this, table, SchemaSeparator);

  const bool any = table.Operations.find_first_of("IUD") != std::string::npos;
  if (any) link.CheckCaptureKeys("REPL_LOG", link.Dialect(), table, capture.keys);
  const std::string quoted_table = QuoteName(table.SourceName.c_str());
  const std::string stored_table = StoredName(link, table.SourceName);
  const std::string where = "\n WHERE REPLNO=" + std::to_string(table.Schema) +
                            " AND PUBDBNO=" + std::to_string(Number) + " AND SUBDBNO=" + std::to_string(table.Target) +
                            " AND RELATIONNO=" + std::to_string(table.Number);
  struct Operation {
    char letter;
    const char* event;
  };
  for (const Operation op : {Operation{'I', "INSERT"}, Operation{'U', "UPDATE"}, Operation{'D', "DELETE"}}) {
    const std::string name = TriggerName(table, op.letter, Number);
    if (table.Operations.find(op.letter) == std::string::npos) {
      DropTrigger(*this, name);  // a trigger that is not there is no error
      continue;
    }
    const bool exists = TriggerExists(*this, name, stored_table);
    std::string sql = exists ? "ALTER TRIGGER " + name + " ACTIVE"
                             : "CREATE TRIGGER " + name + " FOR " + quoted_table + " AFTER " + op.event +
                                   " POSITION 32760";
    const std::string condition = capture.ConditionFor(op.letter);
    std::string insert;
    if (op.letter == 'I') {
      insert =
          "INSERT INTO REPL_LOG(REPLNO,PUBDBNO,SUBDBNO,RELATIONNO,REPTYPE,NEWKEY,SEP)SELECT "
          "REPLNO,PUBDBNO,SUBDBNO,RELATIONNO,'I'," +
          NewKeyExpression + ",SEP FROM REPL_SEPARATOR" + where;
    } else if (op.letter == 'U') {
      insert =
          "INSERT INTO REPL_LOG(REPLNO,PUBDBNO,SUBDBNO,RELATIONNO,REPTYPE,OLDKEY,NEWKEY,SEP)SELECT "
          "REPLNO,PUBDBNO,SUBDBNO,RELATIONNO,'U'," +
          OldKeyExpression + "," + NewKeyExpression + ",SEP FROM REPL_SEPARATOR" + where;
    } else {
      insert =
          "INSERT INTO REPL_LOG(REPLNO,PUBDBNO,SUBDBNO,RELATIONNO,REPTYPE,OLDKEY,SEP)SELECT "
          "REPLNO,PUBDBNO,SUBDBNO,RELATIONNO,'D'," +
          OldKeyExpression + ",SEP FROM REPL_SEPARATOR" + where;
    }
    sql += " AS\nBEGIN\nIF(USER<>'REPL') THEN BEGIN\n";
    if (!condition.empty()) sql += "IF(" + condition + ") THEN BEGIN\n";
    sql += insert;
    sql += ";END\n";
    if (!condition.empty()) sql += "END\n";
    sql += "END";
    link.MustRun(sql);
    if (!exists) link.MustRun("GRANT INSERT ON REPL_LOG TO TRIGGER " + name);
  }

  // The table's separator row, which the triggers read.
  int32_t numbers[4] = {table.Schema, Number, table.Target, table.Number};
  char separator = Separator;
  char in_area[XSQLDA_LENGTH(6)] = {};
  auto* in = reinterpret_cast<XSQLDA*>(in_area);
  in->version = SQLDA_VERSION1;
  in->sqln = 6;
  in->sqld = 6;
  for (int i = 0; i < 4; ++i) {
    XSQLVAR& var = in->sqlvar[i];
    var.sqltype = SQL_LONG;
    var.sqllen = 4;
    var.sqldata = reinterpret_cast<char*>(&numbers[i]);
  }
  TextParameter(in->sqlvar[4], table.SourceName);
  in->sqlvar[5].sqltype = SQL_TEXT;
  in->sqlvar[5].sqllen = 1;
  in->sqlvar[5].sqldata = &separator;
  link.Check(link.Client().isc_dsql_execute(link.Status(), link.Transaction(), Session->separator_insert.get(),
                                            SQLDA_VERSION1, in));
  // The server reads the source table as the schema's user. Without a schema user there is nobody to grant to.
  if (!SchemaUser.empty()) link.MustRun("GRANT SELECT ON " + quoted_table + " TO USER " + SchemaUser);
}

void TIBDatabase::DropTableTriggers(const RelationInfo& table) {
  TFIBCaptureLink link = Link(*this);
  const std::string db = std::to_string(Number);
  const std::string pattern = "REPL$" + std::to_string(table.Target) + "\\_" + std::to_string(table.Number) + "\\__\\_" +
                              std::to_string(table.Schema) + "\\_" + db + "%";
  const std::string stored_table = StoredName(link, table.SourceName);
  TTextParameters in(pattern, stored_table);
  TNameColumn name;
  repl::TStatementHandle& trigger_names = Session->trigger_names;
  link.Check(link.Client().isc_dsql_execute(link.Status(), link.Transaction(), trigger_names.get(), SQLDA_VERSION1,
                                            in.Descriptor()));
  // Only this table's three names: the pattern's last "%" would also take the triggers of database 40 for 4.
  std::vector<std::string> expected;
  for (char op : {'I', 'U', 'D'}) expected.push_back(TriggerName(table, op, Number));
  std::vector<std::string> names;
  for (;;) {
    const ISC_STATUS status =
        link.Client().isc_dsql_fetch(link.Status(), trigger_names.get(), SQLDA_VERSION1, name.Descriptor());
    if (status == 100) break;
    if (status != 0) {
      ISC_STATUS_ARRAY close_status = {};
      trigger_names.CloseCursor(close_status);
      link.Throw();
    }
    if (name.Null()) continue;
    const std::string text = name.Text();
    if (std::find(expected.begin(), expected.end(), text) != expected.end()) names.push_back(text);
  }
  link.Check(trigger_names.CloseCursor(link.Status()));
  for (const std::string& trigger : names) {
    const std::string quoted = QuoteName(trigger.c_str());
    link.MustRun("REVOKE INSERT ON REPL_LOG FROM TRIGGER " + quoted);
    link.MustRun("DROP TRIGGER " + quoted);
  }
}

// A table is captured while its separator row exists; without the separator table nothing is.
bool TIBDatabase::HasCaptureObjects(int32_t schema, int32_t target, int32_t table) {
  if (!Session->attachment) Attach();
  TFIBCaptureLink link = Link(*this);
  TCaptureTransaction transaction(link);
  int32_t rows = 0;
  const ISC_STATUS status =
      link.IntegerQuery("SELECT count(*) FROM REPL_SEPARATOR" + RemovalWhere(schema, target, table), rows, 0);
  if (status != 0 && status != 100) {
    if (link.SqlCode() != kNoSuchTable) link.Throw();
    rows = 0;
  }
  transaction.Commit();
  return rows > 0;
}

void TIBDatabase::RemoveSystemObjects(int32_t schema, int32_t target, int32_t table) {
  if (!Session->attachment) Attach();
  TFIBCaptureLink link = Link(*this);
  const std::string where = RemovalWhere(schema, target, table);
  int64_t log_rows = 0;
  int64_t manual_rows = 0;
  // The separator rows, the triggers and the log rows of the scope go in one transaction: a failure leaves
  // capture as it was.
  TCaptureTransaction transaction(link);
  try {
    const ISC_STATUS separators = link.Immediate("DELETE FROM REPL_SEPARATOR" + where);
    if (separators != 0) {
      if (separators != 100 && link.SqlCode() != kNoSuchTable) link.Throw();
      transaction.Commit();
      return;
    }
    link.Prepare(Session->trigger_names,
                 "SELECT RDB$TRIGGER_NAME FROM rdb$triggers WHERE RDB$TRIGGER_NAME LIKE ? ESCAPE '\\' AND "
                 "RDB$RELATION_NAME=?");
    if (table != 0) {
      std::unique_ptr<RelationInfo> record = Store().LoadRelationByNumber(schema, target, table);
      DropTableTriggers(*record);
    } else {
      Store().EnumerateRelations(OnRemoveTableTriggers, this, schema, target == 0 ? -1 : target);
    }
    link.Check(link.Client().isc_dsql_free_statement(link.Status(), Session->trigger_names.get(), DSQL_drop));
    Session->trigger_names.Forget();
    log_rows = CountingDelete(link, "DELETE FROM REPL_LOG" + where);
    manual_rows = CountingDelete(link, "DELETE FROM MANUAL_LOG" + where);
    transaction.Commit();
  } catch (...) {
    Session->trigger_names.Free();
    throw;
  }
  ReportDeleted(log_rows, manual_rows);

  try {
    // Dropping a table waits for every attachment that has it in use; the command fails instead.
    TCaptureTransaction dropping(link, TCaptureTransaction::kNoWait);
    int32_t separator_rows = 999;
    link.Check(link.IntegerQuery("SELECT count(*) FROM REPL_SEPARATOR", separator_rows, 999));
    if (separator_rows <= 0) {
      link.MustRun("DROP TABLE REPL_LOG");
      link.MustRun("DROP TABLE MANUAL_LOG");
      link.MustRun("DROP TABLE REPL_SEPARATOR");
    }
    dropping.Commit();
  } catch (const repl::ReplException& e) {
    throw TCaptureTablesLeft(
        kNoTag, std::string("the log tables REPL_LOG, MANUAL_LOG and REPL_SEPARATOR were left: ") + e.Message());
  }
}

}  // namespace editor
