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
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/exceptions.h"
#include "drivers/fib/ib_client.h"
#include "editor/capture_common.h"
#include "editor/configuration.h"
#include "editor/databases.h"
#include "editor/record_words.h"
#include "editor/records.h"

namespace editor {

namespace {

constexpr const char* kTag = "IBD";
constexpr int kNoSuchTable = -204;
// Longest name the engine keeps for a trigger.
constexpr size_t kMaxTriggerName = 31;
// As the Firebird capture: a lock held by another attachment fails the command after ten seconds.
const char kTPB[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed, isc_tpb_rec_version, isc_tpb_wait,
                     isc_tpb_lock_timeout, 1, 10};

const repl::FBClientEntries& Client() { return repl::IBClient(); }

uint16_t DialectOf(const TIBDatabase& db) { return static_cast<uint16_t>(db.Dialect > 0 ? db.Dialect : 1); }

[[noreturn]] void Throw(TIBDatabase& db) { repl::ThrowIBStatus(db.Status, kTag); }

ISC_STATUS Check(TIBDatabase& db, ISC_STATUS status) {
  if (status != 0 && status != 100) Throw(db);
  return status;
}

int SqlCode(TIBDatabase& db) { return static_cast<int>(Client().isc_sqlcode(db.Status)); }

ISC_STATUS Immediate(TIBDatabase& db, const std::string& sql) {
  return Client().isc_dsql_execute_immediate(db.Status, &db.Attachment, &db.Transaction, 0, sql.c_str(),
                                             DialectOf(db), nullptr);
}

void MustRun(TIBDatabase& db, const std::string& sql) { Check(db, Immediate(db, sql)); }

void FreeStatement(isc_stmt_handle& statement) noexcept {
  if (!statement) return;
  ISC_STATUS_ARRAY status = {};
  Client().isc_dsql_free_statement(status, &statement, DSQL_drop);
  statement = 0;
}

// Drops a statement handle when the scope is left, however.
struct StatementScope {
  isc_stmt_handle& handle;
  ~StatementScope() { FreeStatement(handle); }
};

// A one-row select of integer columns through a statement of its own (NULL or no row reads as `preset`); the
// client's result, 100 for no row.
ISC_STATUS IntegerRow(TIBDatabase& db, const std::string& sql, std::vector<int32_t>& values, int32_t preset) {
  const size_t n = values.size();
  std::vector<char> area(XSQLDA_LENGTH(n));
  auto* out = reinterpret_cast<XSQLDA*>(area.data());
  out->version = SQLDA_VERSION1;
  out->sqln = static_cast<short>(n);
  out->sqld = static_cast<short>(n);
  std::vector<short> nulls(n, 0);
  for (size_t i = 0; i < n; ++i) {
    values[i] = preset;
    XSQLVAR& var = out->sqlvar[i];
    var.sqltype = SQL_LONG + 1;
    var.sqllen = sizeof(int32_t);
    var.sqlscale = 0;
    var.sqldata = reinterpret_cast<ISC_SCHAR*>(&values[i]);
    var.sqlind = &nulls[i];
  }
  isc_stmt_handle statement = 0;
  StatementScope scope{statement};
  ISC_STATUS status = Client().isc_dsql_allocate_statement(db.Status, &db.Attachment, &statement);
  if (status) return status;
  status = Client().isc_dsql_prepare(db.Status, &db.Transaction, &statement, 0, sql.c_str(), DialectOf(db), nullptr);
  if (status) return status;
  status = Client().isc_dsql_execute2(db.Status, &db.Transaction, &statement, DialectOf(db), nullptr, out);
  if (status != 0 && (status == 100 || db.Status[1] == isc_stream_eof)) {
    for (size_t i = 0; i < n; ++i) values[i] = preset;
    return 100;
  }
  for (size_t i = 0; i < n; ++i) {
    if (nulls[i]) values[i] = preset;
  }
  return status;
}

int32_t SelectInteger(TIBDatabase& db, const std::string& sql, int32_t preset) {
  std::vector<int32_t> values(1);
  Check(db, IntegerRow(db, sql, values, preset));
  return values[0];
}

// The number of rows the executed statement deleted.
int64_t DeletedRows(TIBDatabase& db, isc_stmt_handle* statement) {
  char request = isc_info_sql_records;
  char answer[64] = {};
  Check(db, Client().isc_dsql_sql_info(db.Status, statement, 1, &request, sizeof answer, answer));
  if (answer[0] != isc_info_sql_records) return 0;
  size_t pos = 3;  // the item, then the 2-byte length of the whole cluster
  while (pos + 3 <= sizeof answer && answer[pos] != isc_info_end) {
    int code = static_cast<unsigned char>(answer[pos]);
    auto len = static_cast<size_t>(
        Client().isc_portable_integer(reinterpret_cast<const ISC_UCHAR*>(answer + pos + 1), 2));
    if (pos + 3 + len > sizeof answer) break;
    if (code == isc_info_req_delete_count) {
      return Client().isc_portable_integer(reinterpret_cast<const ISC_UCHAR*>(answer + pos + 3),
                                           static_cast<short>(len));
    }
    pos += 3 + len;
  }
  return 0;
}

// A DELETE in the open transaction that counts its rows; throws on any failure.
int64_t CountingDelete(TIBDatabase& db, const std::string& sql) {
  isc_stmt_handle statement = 0;
  StatementScope scope{statement};
  Check(db, Client().isc_dsql_allocate_statement(db.Status, &db.Attachment, &statement));
  Check(db, Client().isc_dsql_prepare(db.Status, &db.Transaction, &statement, 0, sql.c_str(), DialectOf(db), nullptr));
  Check(db, Client().isc_dsql_execute(db.Status, &db.Transaction, &statement, DialectOf(db), nullptr));
  return DeletedRows(db, &statement);
}

void StartCaptureTransaction(TIBDatabase& db) {
  if (Client().isc_start_transaction(db.Status, &db.Transaction, 1, &db.Attachment,
                                     static_cast<unsigned short>(sizeof kTPB), kTPB) != 0) {
    db.Transaction = 0;
    Throw(db);
  }
}

void CommitCaptureTransaction(TIBDatabase& db) {
  Check(db, Client().isc_commit_transaction(db.Status, &db.Transaction));
  db.Transaction = 0;
}

void RollbackCaptureTransaction(TIBDatabase& db) noexcept {
  if (!db.Transaction) return;
  ISC_STATUS_ARRAY status = {};
  if (Client().isc_rollback_transaction(status, &db.Transaction) != 0) repl::ShowIBStatus(status, "IBD::RSO");
  db.Transaction = 0;
}

// A name as the engine stores it, in the dialect the statements run in.
std::string StoredName(const TIBDatabase& db, const std::string& name) {
  return editor::StoredName(DialectOf(db), name);
}

bool OtherUser(const TIBDatabase& db, const SchemaInfo& schema) {
  return !schema.UserName.empty() && !EqualsNoCase(schema.UserName, db.AdminUser.c_str());
}

// The log tables, the separator table, the sequence trigger and their grants, in the open transaction.
void CreateLogObjects(TIBDatabase& db, const SchemaInfo& schema) {
  const std::string size = std::to_string(db.KeySize);
  const std::string columns =
      "REPLNO INTEGER NOT NULL,PUBDBNO INTEGER NOT NULL,SUBDBNO INTEGER NOT NULL,SEQNO INTEGER NOT NULL,RELATIONNO "
      "INTEGER NOT NULL,REPTYPE CHAR(1) CHARACTER SET NONE,OLDKEY VARCHAR(" +
      size + ") CHARACTER SET OCTETS,NEWKEY VARCHAR(" + size +
      ") CHARACTER SET OCTETS,SEP CHAR(1) CHARACTER SET NONE,FORCECOUNT INTEGER DEFAULT 0,";
  MustRun(db, "CREATE TABLE REPL_LOG (" + columns + "CONSTRAINT REPL$LOG_PK PRIMARY KEY (REPLNO,PUBDBNO,SUBDBNO,SEQNO))");
  Immediate(db, "CREATE GENERATOR REPL_GENERATOR");  // an existing generator stays
  MustRun(db,
          "CREATE TRIGGER REPL$GEN_SEQNO FOR REPL_LOG BEFORE INSERT AS BEGIN NEW.SEQNO = GEN_ID(REPL_GENERATOR,1); "
          "END");
  // An engine of structure 12 and newer wants USAGE on the generator for the trigger, or every insert of a user
  // who does not own the generator fails.
  if (db.OdsVersion >= 12) MustRun(db, "GRANT USAGE ON GENERATOR REPL_GENERATOR TO TRIGGER REPL$GEN_SEQNO");
  const bool other_user = OtherUser(db, schema);
  if (other_user) MustRun(db, "GRANT ALL ON REPL_LOG TO USER " + db.SchemaUser);
  MustRun(db, "CREATE TABLE MANUAL_LOG (" + columns +
                  "ERROR_CODE INTEGER,ERROR_MSG VARCHAR(256) CHARACTER SET NONE,CONSTRAINT REPL$MANUAL_LOG_PK "
                  "PRIMARY KEY (REPLNO,PUBDBNO,SUBDBNO,SEQNO))");
  if (other_user) MustRun(db, "GRANT ALL ON MANUAL_LOG TO USER " + db.SchemaUser);
  MustRun(db,
          "CREATE TABLE REPL_SEPARATOR(REPLNO INTEGER NOT NULL,PUBDBNO INTEGER NOT NULL,SUBDBNO INTEGER NOT "
          "NULL,RELATIONNO INTEGER NOT NULL,RELATIONNAME VARCHAR(100) NOT NULL,SEP CHAR(1) CHARACTER SET NONE,PRIMARY "
          "KEY (REPLNO,PUBDBNO,SUBDBNO,RELATIONNO))");
  MustRun(db, "GRANT SELECT,REFERENCES ON REPL_SEPARATOR TO PUBLIC");
}

// ---- key texts ----

// Refuses a table whose key text can be longer than the log table's key columns: the capture trigger's insert
// would fail, or cut the key, at the moment the application writes such a row.
void CheckKeyWidth(TIBDatabase& db, const RelationInfo& table, const std::vector<std::string>& keys) {
  std::vector<int32_t> width(1);
  const ISC_STATUS status = IntegerRow(db,
                                       "SELECT F.RDB$FIELD_LENGTH FROM RDB$RELATION_FIELDS R JOIN RDB$FIELDS F ON "
                                       "F.RDB$FIELD_NAME=R.RDB$FIELD_SOURCE WHERE R.RDB$RELATION_NAME='REPL_LOG' AND "
                                       "R.RDB$FIELD_NAME='NEWKEY'",
                                       width, db.KeySize);
  Check(db, status);
  const std::string relation = StoredName(db, table.SourceName);
  int32_t total = keys.empty() ? 0 : static_cast<int32_t>(keys.size()) - 1;  // the separators
  for (const std::string& key : keys) {
    std::vector<int32_t> column(3);
    const ISC_STATUS found =
        IntegerRow(db,
                   "SELECT F.RDB$FIELD_TYPE,F.RDB$FIELD_LENGTH,F.RDB$FIELD_SCALE FROM RDB$RELATION_FIELDS R JOIN "
                   "RDB$FIELDS F ON F.RDB$FIELD_NAME=R.RDB$FIELD_SOURCE WHERE R.RDB$RELATION_NAME=" +
                       SqlLiteral(relation) + " AND R.RDB$FIELD_NAME=" + SqlLiteral(StoredName(db, key)),
                   column, 0);
    Check(db, found);
    if (found == 100) {
      repl::RaiseError(kNoTag, "Key field %s is not a column of table %s", key.c_str(), table.SourceName.c_str());
    }
    const int32_t key_width = KeyTextWidth(column[0], column[1], column[2]);
    if (key_width < 0) {
      repl::RaiseError(kNoTag, "Key field %s of table %s has a type that cannot be part of a key", key.c_str(),
                       table.SourceName.c_str());
    }
    total += key_width;
  }
  if (total > width[0]) {
    repl::RaiseError(kNoTag,
                     "Key of table %s can be %d bytes long, more than the %d bytes of the log table's key "
                     "columns (KEY_SIZE)",
                     table.SourceName.c_str(), total, width[0]);
  }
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

void OnRemoveTableTriggers(RelationInfo& table, void* database) {
  static_cast<TIBDatabase*>(database)->DropTableTriggers(table);
}

// One text parameter of a descriptor.
void TextParameter(XSQLVAR& var, const std::string& text) {
  var.sqltype = SQL_TEXT;
  var.sqlscale = 0;
  var.sqlsubtype = 0;
  var.sqllen = static_cast<short>(text.size());
  var.sqldata = const_cast<char*>(text.data());
  var.sqlind = nullptr;
}

}  // namespace

TIBDatabase::~TIBDatabase() {
  FreeStatement(ExistsStatement);
  FreeStatement(SeparatorInsert);
  FreeStatement(TriggerNames);
  RollbackCaptureTransaction(*this);
  Detach();
}

void TIBDatabase::Attach() {
  std::string dpb(1, static_cast<char>(isc_dpb_version1));
  auto add = [&](char item, const std::string& value) {
    if (value.empty()) return;
    if (value.size() > 255) repl::RaiseError(kNoTag, "Too long connection parameter (at most 255 characters)");
    dpb += item;
    dpb += static_cast<char>(value.size());
    dpb += value;
  };
  add(isc_dpb_user_name, AdminUser);
  add(isc_dpb_password, AdminPassword);
  add(isc_dpb_lc_ctype, Charset);
  add(isc_dpb_sql_role_name, Role);
  Attachment = 0;
  if (Client().isc_attach_database(Status, 0, ConnectionString.c_str(), &Attachment, static_cast<short>(dpb.size()),
                                   dpb.data()) != 0) {
    Attachment = 0;
    Throw(*this);
  }
  const char items[] = {isc_info_db_sql_dialect, isc_info_ods_version, isc_info_end};
  char answer[512] = {};
  if (Client().isc_database_info(Status, &Attachment, sizeof items, items, sizeof answer, answer) != 0) {
    ISC_STATUS_ARRAY status = {};
    std::memcpy(status, Status, sizeof status);
    Detach();
    std::memcpy(Status, status, sizeof status);
    Throw(*this);
  }
  int32_t database_dialect = 1;
  for (size_t pos = 0; pos + 3 <= sizeof answer && answer[pos] != isc_info_end;) {
    const int item = static_cast<unsigned char>(answer[pos]);
    auto len = static_cast<size_t>(
        Client().isc_portable_integer(reinterpret_cast<const ISC_UCHAR*>(answer + pos + 1), 2));
    if (pos + 3 + len > sizeof answer) break;
    auto value = static_cast<int32_t>(
        Client().isc_portable_integer(reinterpret_cast<const ISC_UCHAR*>(answer + pos + 3), static_cast<short>(len)));
    if (item == isc_info_db_sql_dialect) database_dialect = value;
    if (item == isc_info_ods_version) OdsVersion = value;
    pos += 3 + len;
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
  if (!Attachment) return;
  FreeStatement(ExistsStatement);
  if (Client().isc_detach_database(Status, &Attachment) != 0) {
    std::printf("Interbase detach error\n");
    repl::ShowIBStatus(Status, kTag);
  }
  Attachment = 0;
}

bool TIBDatabase::TriggerExists(const std::string& name, const std::string& table) {
  char in_area[XSQLDA_LENGTH(2)] = {};
  auto* in = reinterpret_cast<XSQLDA*>(in_area);
  in->version = SQLDA_VERSION1;
  in->sqln = 2;
  in->sqld = 2;
  TextParameter(in->sqlvar[0], name);
  TextParameter(in->sqlvar[1], table);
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
  const uint16_t dialect = DialectOf(*this);
  if (OdsVersion <= 10) {
    Check(*this, Client().isc_dsql_execute(Status, &Transaction, &ExistsStatement, dialect, in));
    const ISC_STATUS fetched = Client().isc_dsql_fetch(Status, &ExistsStatement, dialect, out);
    if (fetched != 0 && fetched != 100) {
      ISC_STATUS_ARRAY status = {};
      Client().isc_dsql_free_statement(status, &ExistsStatement, DSQL_close);
      Throw(*this);
    }
    Check(*this, Client().isc_dsql_free_statement(Status, &ExistsStatement, DSQL_close));
    if (fetched == 100) return false;
  } else {
    const ISC_STATUS r = Client().isc_dsql_execute2(Status, &Transaction, &ExistsStatement, dialect, in, out);
    if (r != 0 && (r == 100 || Status[1] == isc_stream_eof)) return false;
    Check(*this, r);
  }
  return !found_null && found != 0;
}

ISC_STATUS TIBDatabase::DropTrigger(const std::string& name) { return Immediate(*this, "DROP TRIGGER " + name); }

void TIBDatabase::CreateSystemObjects(SchemaInfo& schema, TargetInfo* target, RelationInfo* table, bool force) {
  const std::string scope = "REPLNO=" + std::to_string(schema.Number) +
                            (target ? " AND SUBDBNO=" + std::to_string(target->Database) : "") +
                            (target && table ? " AND RELATIONNO=" + std::to_string(table->Number) : "");
  TargetConditionScope conditions;
  if (!Attachment) Attach();
  SchemaUser = schema.UserName.empty() ? std::string() : TSQLDatabase::QuoteName(schema.UserName.c_str());
  StartCaptureTransaction(*this);
  try {
    int64_t log_rows = 0;
    int64_t manual_rows = 0;
    bool create = false;
    {
      isc_stmt_handle statement = 0;
      StatementScope statement_scope{statement};
      const std::string sql = "DELETE FROM REPL_LOG WHERE " + scope;
      Check(*this, Client().isc_dsql_allocate_statement(Status, &Attachment, &statement));
      const ISC_STATUS prepared =
          Client().isc_dsql_prepare(Status, &Transaction, &statement, 0, sql.c_str(), DialectOf(*this), nullptr);
      if (prepared != 0 && prepared != 100) {
        if (SqlCode(*this) != kNoSuchTable) Throw(*this);
        create = true;
      } else if (prepared == 0) {
        Check(*this, Client().isc_dsql_execute(Status, &Transaction, &statement, DialectOf(*this), nullptr));
        log_rows = DeletedRows(*this, &statement);
        // The rollback keeps the rows.
        if (log_rows != 0 && !force) Fail("There are pending replications");
      }
    }
    if (create) {
      CreateLogObjects(*this, schema);
    } else {
      manual_rows = CountingDelete(*this, "DELETE FROM MANUAL_LOG WHERE " + scope);
      MustRun(*this, "DELETE FROM REPL_SEPARATOR WHERE " + scope);
    }
    CommitCaptureTransaction(*this);
    ReportDeleted(log_rows, manual_rows);

    GatherTargetConditions(*this, schema.Number, target);
    SchemaSeparator = schema.Separator;

    StartCaptureTransaction(*this);
    Check(*this, Client().isc_dsql_allocate_statement(Status, &Attachment, &SeparatorInsert));
    Check(*this, Client().isc_dsql_prepare(
                     Status, &Transaction, &SeparatorInsert, 0,
                     "INSERT INTO REPL_SEPARATOR(REPLNO,PUBDBNO,SUBDBNO,RELATIONNO,RELATIONNAME,SEP) VALUES (?,?,?,?,?,?)",
                     DialectOf(*this), nullptr));
    if (!ExistsStatement) {
      Check(*this, Client().isc_dsql_allocate_statement(Status, &Attachment, &ExistsStatement));
      Check(*this, Client().isc_dsql_prepare(Status, &Transaction, &ExistsStatement, 0,
                                             "SELECT 1 FROM RDB$DATABASE WHERE EXISTS(SELECT * FROM RDB$TRIGGERS WHERE "
                                             "RDB$TRIGGER_NAME=? AND RDB$RELATION_NAME=?)",
                                             DialectOf(*this), nullptr));
    }
    CreateScopeTriggers(*this, schema.Number, target, table);
    Check(*this, Client().isc_dsql_free_statement(Status, &SeparatorInsert, DSQL_drop));
    SeparatorInsert = 0;
    CommitCaptureTransaction(*this);
  } catch (...) {
    FreeStatement(SeparatorInsert);
    RollbackCaptureTransaction(*this);
    throw;
  }
}

void TIBDatabase::CreateTableTriggers(RelationInfo& table) {
  const TableCapture capture = PrepareTableCapture(*this, table, SchemaSeparator);
  const TargetCondition* target_forms = capture.target_forms;

  const bool any = table.Operations.find_first_of("IUD") != std::string::npos;
  if (any) {
    if (capture.keys.empty()) {
      repl::RaiseError(kNoTag, "Table %s has no key fields: its changes cannot be captured", table.SourceName.c_str());
    }
    CheckKeyWidth(*this, table, capture.keys);
  }
  const std::string quoted_table = QuoteName(table.SourceName.c_str());
  const std::string stored_table = StoredName(*this, table.SourceName);
  const std::string where = "\n WHERE REPLNO=" + std::to_string(table.Schema) + " AND PUBDBNO=" +
                            std::to_string(Number) + " AND SUBDBNO=" + std::to_string(table.Target) +
                            " AND RELATIONNO=" + std::to_string(table.Number);
  const std::string empty;
  struct Operation {
    char letter;
    const char* event;
  };
  for (const Operation op : {Operation{'I', "INSERT"}, Operation{'U', "UPDATE"}, Operation{'D', "DELETE"}}) {
    const std::string name = TriggerName(table, op.letter, Number);
    if (table.Operations.find(op.letter) == std::string::npos) {
      DropTrigger(name);  // a trigger that is not there is no error
      continue;
    }
    const bool exists = TriggerExists(name, stored_table);
    std::string sql = exists ? "ALTER TRIGGER " + name + " ACTIVE"
                             : "CREATE TRIGGER " + name + " FOR " + quoted_table + " AFTER " + op.event +
                                   " POSITION 32760";
    std::string condition;
    std::string insert;
    if (op.letter == 'I') {
      condition = JoinConditions(target_forms ? target_forms->NewForm : empty, capture.new_form);
      insert =
          "INSERT INTO REPL_LOG(REPLNO,PUBDBNO,SUBDBNO,RELATIONNO,REPTYPE,NEWKEY,SEP)SELECT "
          "REPLNO,PUBDBNO,SUBDBNO,RELATIONNO,'I'," +
          NewKeyExpression + ",SEP FROM REPL_SEPARATOR" + where;
    } else if (op.letter == 'U') {
      condition = JoinConditions(target_forms ? target_forms->Combined : empty, capture.combined);
      insert =
          "INSERT INTO REPL_LOG(REPLNO,PUBDBNO,SUBDBNO,RELATIONNO,REPTYPE,OLDKEY,NEWKEY,SEP)SELECT "
          "REPLNO,PUBDBNO,SUBDBNO,RELATIONNO,'U'," +
          OldKeyExpression + "," + NewKeyExpression + ",SEP FROM REPL_SEPARATOR" + where;
    } else {
      condition = JoinConditions(target_forms ? target_forms->OldForm : empty, capture.old_form);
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
    MustRun(*this, sql);
    if (!exists) MustRun(*this, "GRANT INSERT ON REPL_LOG TO TRIGGER " + name);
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
  Check(*this, Client().isc_dsql_execute(Status, &Transaction, &SeparatorInsert, DialectOf(*this), in));
  // The server reads the source table as the schema's user. Without a schema user there is nobody to grant to.
  if (!SchemaUser.empty()) MustRun(*this, "GRANT SELECT ON " + quoted_table + " TO USER " + SchemaUser);
}

void TIBDatabase::DropTableTriggers(const RelationInfo& table) {
  const std::string db = std::to_string(Number);
  const std::string pattern = "REPL$" + std::to_string(table.Target) + "\\_" + std::to_string(table.Number) + "\\__\\_" +
                              std::to_string(table.Schema) + "\\_" + db + "%";
  const std::string stored_table = StoredName(*this, table.SourceName);
  char in_area[XSQLDA_LENGTH(2)] = {};
  auto* in = reinterpret_cast<XSQLDA*>(in_area);
  in->version = SQLDA_VERSION1;
  in->sqln = 2;
  in->sqld = 2;
  TextParameter(in->sqlvar[0], pattern);
  TextParameter(in->sqlvar[1], stored_table);
  char name[256 + 2] = {};
  short name_null = 0;
  char out_area[XSQLDA_LENGTH(1)] = {};
  auto* out = reinterpret_cast<XSQLDA*>(out_area);
  out->version = SQLDA_VERSION1;
  out->sqln = 1;
  out->sqld = 1;
  out->sqlvar[0].sqltype = SQL_VARYING + 1;
  out->sqlvar[0].sqllen = 256;
  out->sqlvar[0].sqldata = name;
  out->sqlvar[0].sqlind = &name_null;
  Check(*this, Client().isc_dsql_execute(Status, &Transaction, &TriggerNames, DialectOf(*this), in));
  // Only this table's three names: the pattern's last "%" would also take the triggers of database 40 for 4.
  std::vector<std::string> expected;
  for (char op : {'I', 'U', 'D'}) expected.push_back(TriggerName(table, op, Number));
  std::vector<std::string> names;
  for (;;) {
    const ISC_STATUS status = Client().isc_dsql_fetch(Status, &TriggerNames, DialectOf(*this), out);
    if (status == 100) break;
    if (status != 0) {
      ISC_STATUS_ARRAY close_status = {};
      Client().isc_dsql_free_statement(close_status, &TriggerNames, DSQL_close);
      Throw(*this);
    }
    if (name_null) continue;
    uint16_t length = 0;
    std::memcpy(&length, name, sizeof length);
    std::string text(name + 2, std::min<size_t>(length, 256));
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    if (std::find(expected.begin(), expected.end(), text) != expected.end()) names.push_back(text);
  }
  Check(*this, Client().isc_dsql_free_statement(Status, &TriggerNames, DSQL_close));
  for (const std::string& trigger : names) {
    const std::string quoted = QuoteName(trigger.c_str());
    MustRun(*this, "REVOKE INSERT ON REPL_LOG FROM TRIGGER " + quoted);
    MustRun(*this, "DROP TRIGGER " + quoted);
  }
}

void TIBDatabase::RemoveSystemObjects(int32_t schema, int32_t target, int32_t table) {
  if (!Attachment) Attach();
  const std::string scope = RemovalScope(schema, target, table);
  const std::string where = scope.empty() ? "" : " WHERE " + scope;
  try {
    StartCaptureTransaction(*this);
    const ISC_STATUS separators = Immediate(*this, "DELETE FROM REPL_SEPARATOR" + where);
    if (separators != 0) {
      if (separators != 100 && SqlCode(*this) != kNoSuchTable) Throw(*this);
      CommitCaptureTransaction(*this);
      return;
    }
    Check(*this, Client().isc_dsql_allocate_statement(Status, &Attachment, &TriggerNames));
    Check(*this, Client().isc_dsql_prepare(Status, &Transaction, &TriggerNames, 0,
                                           "SELECT RDB$TRIGGER_NAME FROM rdb$triggers WHERE RDB$TRIGGER_NAME LIKE ? "
                                           "ESCAPE '\\' AND RDB$RELATION_NAME=?",
                                           DialectOf(*this), nullptr));
    if (table != 0) {
      std::unique_ptr<RelationInfo> record = Store().LoadRelationByNumber(schema, target, table);
      DropTableTriggers(*record);
    } else {
      Store().EnumerateRelations(OnRemoveTableTriggers, this, schema, target == 0 ? -1 : target);
    }
    Check(*this, Client().isc_dsql_free_statement(Status, &TriggerNames, DSQL_drop));
    TriggerNames = 0;
    CommitCaptureTransaction(*this);

    StartCaptureTransaction(*this);
    const int64_t log_rows = CountingDelete(*this, "DELETE FROM REPL_LOG" + where);
    const int64_t manual_rows = CountingDelete(*this, "DELETE FROM MANUAL_LOG" + where);
    if (SelectInteger(*this, "SELECT count(*) FROM REPL_SEPARATOR", 999) <= 0) {
      MustRun(*this, "DROP TABLE REPL_LOG");
      MustRun(*this, "DROP TABLE MANUAL_LOG");
      MustRun(*this, "DROP TABLE REPL_SEPARATOR");
    }
    CommitCaptureTransaction(*this);
    ReportDeleted(log_rows, manual_rows);
  } catch (...) {
    FreeStatement(TriggerNames);
    RollbackCaptureTransaction(*this);
    throw;
  }
}

}  // namespace editor
