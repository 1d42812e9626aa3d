// The capture objects of a Firebird source database, as the editor makes and drops them: the log table REPL$LOG
// that the capture triggers fill and the server reads and empties, the manual log REPL$MANUAL_LOG, the generator
// REPL$GENERATOR with the sequence trigger REPL$GEN_SEQNO, and one capture trigger REPL$<schema>_<target>_<table>
// per replicated table. The tables, columns and texts here are what the server's Firebird source driver reads.
//
// Every operation runs in transactions of its own and leaves none open: a failure rolls its transaction back
// (a failing rollback is only reported) and passes the error on. Client failures throw with the tag "FBD".
#include <ibase.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/exceptions.h"
#include "drivers/fib/fb_client.h"
#include "editor/capture_common.h"
#include "editor/configuration.h"
#include "editor/databases.h"
#include "editor/record_words.h"
#include "editor/records.h"

namespace editor {

namespace {

constexpr const char* kTag = "FBD";
constexpr int kNoSuchTable = -204;
// A lock held by another attachment (an application or the server using the log tables) fails the command after
// ten seconds with the engine's own answer, instead of leaving the editor waiting for as long as that lasts.
const char kTPB[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed, isc_tpb_rec_version, isc_tpb_wait,
                     isc_tpb_lock_timeout, 1, 10};

const repl::FBClientEntries& Client() { return repl::FBClient(); }

uint16_t DialectOf(const TFBDatabase& db) { return static_cast<uint16_t>(db.Dialect > 0 ? db.Dialect : 3); }

[[noreturn]] void Throw(TFBDatabase& db) { repl::ThrowFBStatus(db.Status, kTag); }

ISC_STATUS Check(TFBDatabase& db, ISC_STATUS status) {
  if (status != 0 && status != 100) Throw(db);
  return status;
}

int SqlCode(TFBDatabase& db) { return static_cast<int>(Client().isc_sqlcode(db.Status)); }

// One statement without result in the open transaction; the client's result (0, 100 or the failure's).
ISC_STATUS Immediate(TFBDatabase& db, const std::string& sql) {
  return Client().isc_dsql_execute_immediate(db.Status, &db.Attachment, &db.Transaction, 0, sql.c_str(),
                                             DialectOf(db), nullptr);
}

void MustRun(TFBDatabase& db, const std::string& sql) { Check(db, Immediate(db, sql)); }

// A singleton select of integer columns (NULL reads as `preset`); the client's result.
ISC_STATUS IntegerRow(TFBDatabase& db, const std::string& sql, std::vector<int32_t>& values, int32_t preset) {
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
  ISC_STATUS status = Client().isc_dsql_exec_immed2(db.Status, &db.Attachment, &db.Transaction, 0, sql.c_str(),
                                                    DialectOf(db), nullptr, out);
  for (size_t i = 0; i < n; ++i) {
    if (nulls[i]) values[i] = preset;
  }
  return status;
}

ISC_STATUS IntegerQuery(TFBDatabase& db, const std::string& sql, int32_t& value, int32_t preset) {
  std::vector<int32_t> values(1);
  ISC_STATUS status = IntegerRow(db, sql, values, preset);
  value = values[0];
  return status;
}

// The number of rows the prepared statement deleted.
int64_t DeletedRows(TFBDatabase& db, isc_stmt_handle* statement) {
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

// A DELETE in the open transaction, counting the rows it deleted; the client's result, with the status vector
// of a failure left in db.Status.
ISC_STATUS CountingDelete(TFBDatabase& db, const std::string& sql, int64_t& deleted) {
  deleted = 0;
  isc_stmt_handle statement = 0;
  ISC_STATUS status = Client().isc_dsql_allocate_statement(db.Status, &db.Attachment, &statement);
  if (status == 0) {
    status = Client().isc_dsql_prepare(db.Status, &db.Transaction, &statement, 0, sql.c_str(), DialectOf(db), nullptr);
  }
  if (status == 0) status = Client().isc_dsql_execute(db.Status, &db.Transaction, &statement, 1, nullptr);
  if (status == 0) {
    try {
      deleted = DeletedRows(db, &statement);
    } catch (...) {
      ISC_STATUS_ARRAY free_status = {};
      Client().isc_dsql_free_statement(free_status, &statement, DSQL_drop);
      throw;
    }
  }
  if (statement) {
    ISC_STATUS_ARRAY free_status = {};
    Client().isc_dsql_free_statement(free_status, &statement, DSQL_drop);
  }
  return status;
}

void StartCaptureTransaction(TFBDatabase& db) {
  Check(db, Client().isc_start_transaction(db.Status, &db.Transaction, 1, &db.Attachment,
                                           static_cast<unsigned short>(sizeof kTPB), kTPB));
}

void CommitCaptureTransaction(TFBDatabase& db) {
  Check(db, Client().isc_commit_transaction(db.Status, &db.Transaction));
  db.Transaction = 0;
}

// After a failure: the open transaction goes; a failing rollback is only reported.
void RollbackCaptureTransaction(TFBDatabase& db) noexcept {
  if (!db.Transaction) return;
  ISC_STATUS_ARRAY status = {};
  if (Client().isc_rollback_transaction(status, &db.Transaction) != 0) repl::ShowFBStatus(status, "FBD::RSO");
  db.Transaction = 0;
}

// The log tables, the sequence trigger and their grants, when the log table does not exist yet.
void CreateLogObjects(TFBDatabase& db, const SchemaInfo& schema) {
  const std::string seqno = db.Dialect > 2 ? "BIGINT" : "INTEGER";
  const std::string size = std::to_string(db.KeySize);
  const std::string columns = "REPLNO INTEGER NOT NULL,SUBDBNO INTEGER NOT NULL,RELATIONNO INTEGER NOT NULL,SEQNO " +
                              seqno + " NOT NULL,REPTYPE CHAR(1) CHARACTER SET NONE,OLDKEY VARCHAR(" + size +
                              ") CHARACTER SET OCTETS,NEWKEY VARCHAR(" + size +
                              ") CHARACTER SET OCTETS,SEP CHAR(1) CHARACTER SET NONE,FORCECOUNT INTEGER DEFAULT 0,";
  MustRun(db, "CREATE TABLE REPL$LOG (" + columns + "CONSTRAINT REPL$LOG_PK PRIMARY KEY (REPLNO,SUBDBNO,SEQNO))");
  Immediate(db, "CREATE GENERATOR REPL$GENERATOR");  // an existing generator stays
  MustRun(db,
          "CREATE TRIGGER REPL$GEN_SEQNO FOR REPL$LOG BEFORE INSERT AS BEGIN NEW.SEQNO = "
          "GEN_ID(REPL$GENERATOR,1); END");
  // From Firebird 3 (structure 12) on a trigger needs USAGE on the generator it draws from, or every insert of a
  // user who does not own the generator fails.
  if (db.OdsVersion >= 12) MustRun(db, "GRANT USAGE ON GENERATOR REPL$GENERATOR TO TRIGGER REPL$GEN_SEQNO");
  const bool other_user = !schema.UserName.empty() && !EqualsNoCase(schema.UserName, db.AdminUser.c_str());
  if (other_user) {
    MustRun(db, "GRANT SELECT,DELETE ON REPL$LOG TO USER " + db.TSQLDatabase::QuoteName(schema.UserName.c_str()));
  }
  MustRun(db, "CREATE TABLE REPL$MANUAL_LOG (" + columns +
                  "ERROR_CODE INTEGER,ERROR_MSG VARCHAR(256) CHARACTER SET NONE,CONSTRAINT REPL$MANUAL_LOG_PK "
                  "PRIMARY KEY (REPLNO,SUBDBNO,SEQNO))");
  if (other_user) MustRun(db, "GRANT ALL ON REPL$MANUAL_LOG TO USER " + db.TSQLDatabase::QuoteName(schema.UserName.c_str()));
}

}  // namespace

int32_t KeyTextWidth(int32_t type, int32_t length, int32_t scale) {
  const int32_t point = scale < 0 ? 1 : 0;
  switch (type) {
    case blr_short:
      return 6 + point;  // -32768
    case blr_long:
      return 11 + point;  // -2147483648
    case blr_int64:
      return 20 + point;  // -9223372036854775808
    case blr_float:
      return 15;
    case blr_double:
    case blr_d_float:
      return 23;  // -1.797693134862316e+308
    case blr_sql_date:
      return 10;  // YYYY-MM-DD
    case blr_sql_time:
      return 13;  // HH:MM:SS.ssss
    case blr_timestamp:
      return 24;
    case blr_bool:
      return 5;
    case blr_text:
    case blr_varying:
    case blr_cstring:
      return length;  // bytes, whatever the character set
    default:
      return -1;
  }
}

namespace {

// Refuses a table whose key text can be longer than the log table's key columns: the insert of the capture
// trigger would fail for such rows, or the keys would be cut, at the moment the application writes them.
void CheckKeyWidth(TFBDatabase& db, const RelationInfo& table, const std::vector<std::string>& keys) {
  int32_t width = 0;
  ISC_STATUS status = IntegerQuery(db,
                                   "SELECT F.RDB$FIELD_LENGTH FROM RDB$RELATION_FIELDS R JOIN RDB$FIELDS F ON "
                                   "F.RDB$FIELD_NAME=R.RDB$FIELD_SOURCE WHERE R.RDB$RELATION_NAME='REPL$LOG' AND "
                                   "R.RDB$FIELD_NAME='NEWKEY'",
                                   width, db.KeySize);
  Check(db, status);
  if (status == 100) width = db.KeySize;
  const std::string relation = StoredName(db.Dialect, table.SourceName);
  int32_t total = keys.empty() ? 0 : static_cast<int32_t>(keys.size()) - 1;  // the separators
  for (const std::string& key : keys) {
    std::vector<int32_t> column(3);
    status = IntegerRow(db,
                        "SELECT F.RDB$FIELD_TYPE,F.RDB$FIELD_LENGTH,F.RDB$FIELD_SCALE FROM RDB$RELATION_FIELDS R "
                        "JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME=R.RDB$FIELD_SOURCE WHERE R.RDB$RELATION_NAME=" +
                            SqlLiteral(relation) + " AND R.RDB$FIELD_NAME=" + SqlLiteral(StoredName(db.Dialect, key)),
                        column, 0);
    Check(db, status);
    if (status == 100) {
      repl::RaiseError(kNoTag, "Key field %s is not a column of table %s", key.c_str(), table.SourceName.c_str());
    }
    int32_t key_width = KeyTextWidth(column[0], column[1], column[2]);
    if (key_width < 0) {
      repl::RaiseError(kNoTag, "Key field %s of table %s has a type that cannot be part of a key", key.c_str(),
                       table.SourceName.c_str());
    }
    total += key_width;
  }
  if (total > width) {
    repl::RaiseError(kNoTag,
                     "Key of table %s can be %d bytes long, more than the %d bytes of the log table's key "
                     "columns (KEY_SIZE)",
                     table.SourceName.c_str(), total, width);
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

  std::vector<std::string> names;
  isc_stmt_handle statement = 0;
  auto free_statement = [&] {
    if (!statement) return;
    ISC_STATUS_ARRAY free_status = {};
    Client().isc_dsql_free_statement(free_status, &statement, DSQL_drop);
    statement = 0;
  };
  try {
    Check(db, Client().isc_dsql_allocate_statement(db.Status, &db.Attachment, &statement));
    char out_area[XSQLDA_LENGTH(1)] = {};
    auto* out = reinterpret_cast<XSQLDA*>(out_area);
    out->version = SQLDA_VERSION1;
    out->sqln = 1;
    Check(db, Client().isc_dsql_prepare(db.Status, &db.Transaction, &statement, 0,
                                        "SELECT RDB$TRIGGER_NAME FROM rdb$triggers WHERE RDB$TRIGGER_NAME LIKE ? "
                                        "ESCAPE '\\'",
                                        DialectOf(db), out));
    char name[256 + 2] = {};
    short name_null = 0;
    out->sqlvar[0].sqltype = SQL_VARYING + 1;
    out->sqlvar[0].sqllen = 256;
    out->sqlvar[0].sqldata = name;
    out->sqlvar[0].sqlind = &name_null;

    char in_area[XSQLDA_LENGTH(1)] = {};
    auto* in = reinterpret_cast<XSQLDA*>(in_area);
    in->version = SQLDA_VERSION1;
    in->sqln = 1;
    in->sqld = 1;
    in->sqlvar[0].sqltype = SQL_TEXT;
    in->sqlvar[0].sqllen = static_cast<short>(pattern.size());
    in->sqlvar[0].sqldata = pattern.data();
    Check(db, Client().isc_dsql_execute(db.Status, &db.Transaction, &statement, 1, in));
    for (;;) {
      ISC_STATUS status = Client().isc_dsql_fetch(db.Status, &statement, 1, out);
      if (status == 100) break;
      Check(db, status);
      if (name_null) continue;
      uint16_t length = 0;
      std::memcpy(&length, name, sizeof length);
      std::string text(name + 2, std::min<size_t>(length, 256));
      while (!text.empty() && text.back() == ' ') text.pop_back();
      int32_t numbers[3];
      if (!ParseTriggerName(text, numbers)) continue;
      if ((schema && numbers[0] != schema) || (target && numbers[1] != target) || (table && numbers[2] != table)) {
        continue;
      }
      names.push_back(text);
    }
  } catch (...) {
    free_statement();
    throw;
  }
  free_statement();
  return names;
}

}  // namespace

TFBDatabase::~TFBDatabase() {
  RollbackCaptureTransaction(*this);
  Detach();
}

void TFBDatabase::Attach() {
  std::string dpb(1, static_cast<char>(isc_dpb_version1));
  auto add = [&](char item, const std::string& value) {
    if (value.empty()) return;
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
  if (Client().isc_database_info(Status, &Attachment, sizeof items, items, sizeof answer, answer) != 0) Throw(*this);
  for (size_t pos = 0; pos + 3 <= sizeof answer && answer[pos] != isc_info_end;) {
    int item = static_cast<unsigned char>(answer[pos]);
    auto len = static_cast<size_t>(
        Client().isc_portable_integer(reinterpret_cast<const ISC_UCHAR*>(answer + pos + 1), 2));
    if (pos + 3 + len > sizeof answer) break;
    auto value = static_cast<int32_t>(
        Client().isc_portable_integer(reinterpret_cast<const ISC_UCHAR*>(answer + pos + 3), static_cast<short>(len)));
    if (item == isc_info_db_sql_dialect) Dialect = value;
    if (item == isc_info_ods_version) OdsVersion = value;
    pos += 3 + len;
  }
}

void TFBDatabase::Detach() {
  if (!Attachment) return;
  if (Client().isc_detach_database(Status, &Attachment) != 0) {
    std::printf("Firebird detach error\n");
    repl::ShowFBStatus(Status, kTag);
  }
  Attachment = 0;
}

void TFBDatabase::CreateSystemObjects(SchemaInfo& schema, TargetInfo* target, RelationInfo* table, bool force) {
  std::string scope = "REPLNO=" + std::to_string(schema.Number);
  if (target) scope += " AND SUBDBNO=" + std::to_string(target->Database);
  if (target && table) scope += " AND RELATIONNO=" + std::to_string(table->Number);
  TargetConditionScope conditions;
  if (!Attachment) Attach();
  StartCaptureTransaction(*this);
  try {
    bool create = false;
    int64_t log_rows = 0;
    int64_t manual_rows = 0;
    if (!force) {
      int32_t pending = 0;
      ISC_STATUS status =
          IntegerQuery(*this, "SELECT 1 FROM RDB$DATABASE WHERE EXISTS(SELECT * FROM REPL$LOG WHERE " + scope + ")",
                       pending, 0);
      if (status == 0 || status == 100) {
        if (pending != 0) Fail("There are pending replications");
      } else if (SqlCode(*this) == kNoSuchTable) {
        create = true;
      } else {
        Throw(*this);
      }
    }
    if (!create) {
      ISC_STATUS status = CountingDelete(*this, "DELETE FROM REPL$LOG WHERE " + scope, log_rows);
      if (status == 0) {
        Check(*this, CountingDelete(*this, "DELETE FROM REPL$MANUAL_LOG WHERE " + scope, manual_rows));
      } else if (status != 100) {
        if (SqlCode(*this) != kNoSuchTable) Throw(*this);
        create = true;
      }
    }
    if (create) CreateLogObjects(*this, schema);

    GatherTargetConditions(*this, schema.Number, target);
    SchemaSeparator = schema.Separator;
    CreateScopeTriggers(*this, schema.Number, target, table);
    CommitCaptureTransaction(*this);
    ReportDeleted(log_rows, manual_rows);
  } catch (...) {
    RollbackCaptureTransaction(*this);
    throw;
  }
}

void TFBDatabase::CreateTableTriggers(RelationInfo& table) {
  const TableCapture capture = PrepareTableCapture(*this, table, SchemaSeparator);
  const TargetCondition* target_forms = capture.target_forms;

  const bool insert = table.Operations.find('I') != std::string::npos;
  const bool update = table.Operations.find('U') != std::string::npos;
  const bool remove = table.Operations.find('D') != std::string::npos;
  char name[40];
  std::snprintf(name, sizeof name, "REPL$%d_%d_%d", table.Schema, table.Target, table.Number);
  if (!insert && !update && !remove) {
    Immediate(*this, std::string("DROP TRIGGER ") + name);  // a table without trigger is no error
    return;
  }
  if (capture.keys.empty()) {
    repl::RaiseError(kNoTag, "Table %s has no key fields: its changes cannot be captured", table.SourceName.c_str());
  }
  CheckKeyWidth(*this, table, capture.keys);

  std::string events, c_op, condition;
  std::string new_value = NewKeyExpression, old_value = OldKeyExpression;
  const int count = insert + update + remove;
  const std::string empty;
  if (count == 1 && insert) {
    events = "INSERT";
    c_op = "C_OP='I';\n";
    old_value = "NULL";
    condition = JoinConditions(target_forms ? target_forms->NewForm : empty, capture.new_form);
  } else if (count == 1 && update) {
    events = "UPDATE";
    c_op = "C_OP='U';\n";
    condition = JoinConditions(target_forms ? target_forms->Combined : empty, capture.combined);
  } else if (count == 1 && remove) {
    events = "DELETE";
    c_op = "C_OP='D';\n";
    new_value = "NULL";
    condition = JoinConditions(target_forms ? target_forms->OldForm : empty, capture.old_form);
  } else {
    if (insert) events = "INSERT";
    if (update) events += events.empty() ? "UPDATE" : " OR UPDATE";
    if (remove) events += events.empty() ? "DELETE" : " OR DELETE";
    c_op = "C_OP=CASE WHEN (INSERTING) THEN 'I' WHEN (UPDATING) THEN 'U' WHEN (DELETING) THEN 'D' END;\n";
    condition = JoinConditions(target_forms ? target_forms->Combined : empty, capture.combined);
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
  MustRun(*this, sql);
  MustRun(*this, std::string("GRANT INSERT ON REPL$LOG TO TRIGGER ") + name);
}

void TFBDatabase::RemoveSystemObjects(int32_t schema, int32_t target, int32_t table) {
  if (!Attachment) Attach();
  try {
    StartCaptureTransaction(*this);
    for (const std::string& name : ScopeTriggers(*this, schema, target, table)) MustRun(*this, "DROP TRIGGER " + name);
    CommitCaptureTransaction(*this);

    const std::string scope = RemovalScope(schema, target, table);
    const std::string where = scope.empty() ? "" : " WHERE " + scope;
    StartCaptureTransaction(*this);
    int64_t log_rows = 0;
    ISC_STATUS status = CountingDelete(*this, "DELETE FROM REPL$LOG" + where, log_rows);
    if (status != 0 && status != 100 && SqlCode(*this) != kNoSuchTable) Throw(*this);
    if (status != 0) {
      CommitCaptureTransaction(*this);
      return;
    }
    int64_t manual_rows = 0;
    Check(*this, CountingDelete(*this, "DELETE FROM REPL$MANUAL_LOG" + where, manual_rows));
    CommitCaptureTransaction(*this);
    ReportDeleted(log_rows, manual_rows);

    StartCaptureTransaction(*this);
    int32_t users = 999;
    Check(*this, IntegerQuery(*this, "SELECT count(*) FROM RDB$DEPENDENCIES WHERE RDB$DEPENDED_ON_NAME='REPL$LOG'",
                              users, 999));
    if (users <= 1) {
      MustRun(*this, "DROP TABLE REPL$LOG");
      MustRun(*this, "DROP TABLE REPL$MANUAL_LOG");
    }
    CommitCaptureTransaction(*this);
  } catch (...) {
    RollbackCaptureTransaction(*this);
    throw;
  }
}

}  // namespace editor
