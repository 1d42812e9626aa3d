// The editor's capture objects in real embedded Firebird source databases: the log tables, generator, sequence
// trigger and capture triggers that TFBDatabase makes and drops, the log rows its triggers write when an
// application user who does not own the tables changes rows, and the real server (`brenvald -a --go`, a child
// process) bringing the target equal from those rows. The store only answers the enumerations of the capture
// operations (targets, tables, key fields), from memory.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/exceptions.h"
#include "drivers/fib/fb_client.h"
#include "editor/configuration.h"
#include "editor/databases.h"
#include "editor/records.h"
#include "editor/state.h"
#include "tests/editor/lookup_store.h"
#include "tests/support/capture_fixture.h"
#include "tests/support/fb_session.h"
#include "tests/support/firebird_root.h"
#include "tests/support/sql_script.h"
#include "tests/support/support.h"

namespace editor::test {
namespace {

using testsupport::FbSession;
using testsupport::TempDir;

// The store of a capture command: the schema's tables with their key columns.
class CaptureStore : public LookupStore {
 public:
  struct Replicated {
    RelationInfo table;
    std::vector<std::string> keys;
  };
  std::vector<Replicated> replicated;

  void EnumerateRelations(RelationCallback callback, void* context, int32_t schema, int32_t target) override {
    for (Replicated& r : replicated) {
      if (r.table.Schema == schema && (target == -1 || r.table.Target == target)) callback(r.table, context);
    }
  }
  void EnumerateKeyFields(FieldCallback callback, void* context, int32_t schema, int32_t target,
                          int32_t table) override {
    for (const Replicated& r : replicated) {
      if (r.table.Schema != schema || r.table.Target != target || r.table.Number != table) continue;
      int32_t number = 0;
      for (const std::string& key : r.keys) callback(context, number++, key.c_str(), key.c_str());
    }
  }
};

RelationInfo Table(int32_t number, const std::string& name, const std::string& ops = "IUD") {
  RelationInfo table(1, 2);
  table.Number = number;
  table.SourceName = name;
  table.TargetName = name;
  table.Separator = ';';
  table.Operations = ops;
  return table;
}

std::string Rows(FbSession& db, const std::string& sql) {
  std::string text;
  for (const auto& row : db.Query(sql)) {
    for (const auto& field : row) text += (field ? *field : "<null>") + "|";
    text += "\n";
  }
  return text;
}

const char kLogRows[] = "SELECT RELATIONNO, REPTYPE, NEWKEY, OLDKEY, SEP FROM REPL$LOG ORDER BY SEQNO";
const char kTriggers[] =
    "SELECT TRIM(RDB$TRIGGER_NAME) FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME STARTING WITH 'REPL$' ORDER BY 1";

class CaptureTest : public testing::Test {
 protected:
  void SetUp() override {
    // The server, a child process, opens the files this process made.
    root_ = testsupport::UseFirebirdRootInProcess();
    if (!root_) GTEST_SKIP() << "the Firebird client was bound without the private root";
    repl::LoadFBClient();
    src_ = std::make_unique<FbSession>(src_path_, 3, true);
    auto store = std::make_unique<CaptureStore>();
    store_ = store.get();
    SchemaInfo schema;
    schema.Number = 1;
    schema.Name = "S1";
    schema.Source = 1;
    schema.UserName = "SYSDBA";
    schema.Separator = ';';
    store->schemata = {schema};
    store->targets = {{1, 2, ""}};
    CurrentConfiguration = store.release();
    CurrentConfigurationEnd = [](TConfiguration* s, bool) { delete s; };
  }
  void TearDown() override {
    ClearTargetConditions();
    CloseConfiguration();
  }

  std::unique_ptr<TFBDatabase> Source() {
    auto db = std::make_unique<TFBDatabase>();
    db->Number = 1;
    db->ConnectionString = src_path_;
    db->AdminUser = "SYSDBA";
    db->Charset = "UTF8";
    return db;
  }
  SchemaInfo& Schema() { return store_->schemata[0]; }

  // CREATE SYSTEM OBJECTS for the whole schema; the message of a failure, "" on success; the printed text in out.
  std::string Create(bool force = false, std::string* out = nullptr) {
    auto db = Source();
    testing::internal::CaptureStdout();
    std::string error;
    try {
      db->CreateSystemObjects(Schema(), nullptr, nullptr, force);
    } catch (const repl::ReplException& e) {
      error = e.Message();
      if (error.empty()) error = "(failed)";
    }
    std::string printed = testing::internal::GetCapturedStdout();
    if (out) *out = printed;
    return error;
  }
  std::string Remove(int32_t schema, int32_t target, int32_t table, std::string* out = nullptr) {
    auto db = Source();
    testing::internal::CaptureStdout();
    std::string error;
    try {
      db->RemoveSystemObjects(schema, target, table);
    } catch (const repl::ReplException& e) {
      error = e.Message();
      if (error.empty()) error = "(failed)";
    }
    std::string printed = testing::internal::GetCapturedStdout();
    if (out) *out = printed;
    return error;
  }

  const testsupport::FirebirdRoot* root_ = nullptr;
  TempDir dir_;
  std::string src_path_ = dir_.File("source.fdb");
  std::unique_ptr<FbSession> src_;
  CaptureStore* store_ = nullptr;
};

// Composite key of three types: the key text is the values' text forms joined by the separator.
const char kOrders[] =
    "CREATE TABLE ORDERS (ID INTEGER NOT NULL, CODE VARCHAR(8) NOT NULL, DAY_OF DATE NOT NULL, AMOUNT INTEGER,"
    " PRIMARY KEY (ID, CODE, DAY_OF))";

TEST_F(CaptureTest, ApplicationUserChangesAreLoggedAndReplicated) {
  src_->Execute(kOrders);
  src_->Execute("GRANT ALL ON ORDERS TO USER CLERK");
  store_->replicated = {{Table(1, "ORDERS"), {"ID", "CODE", "DAY_OF"}}};
  ASSERT_EQ(Create(), "");

  {
    // Not the owner: every right it uses through the triggers is the triggers' own.
    FbSession clerk(src_path_, 3, false, "UTF8", "CLERK");
    clerk.Execute("INSERT INTO ORDERS VALUES (1, 'a;b', '2024-01-31', 10)");
    clerk.Execute("INSERT INTO ORDERS VALUES (2, 'x', '2023-12-01', 20)");
    clerk.Execute("UPDATE ORDERS SET AMOUNT = 11, CODE = 'c' WHERE ID = 1");
    clerk.Execute("DELETE FROM ORDERS WHERE ID = 2");
  }
  EXPECT_EQ(Rows(*src_, kLogRows),
            "1|I|1;a;b;2024-01-31|<null>|;|\n"
            "1|I|2;x;2023-12-01|<null>|;|\n"
            "1|U|1;c;2024-01-31|1;a;b;2024-01-31|;|\n"
            "1|D|<null>|2;x;2023-12-01|;|\n");

  // The real server over it: a configuration of this pair, the target with the same table.
  src_->Execute("DELETE FROM REPL$LOG");
  {
    FbSession clerk(src_path_, 3, false, "UTF8", "CLERK");
    clerk.Execute("INSERT INTO ORDERS VALUES (3, 'k', '2022-02-02', 30)");
    clerk.Execute("UPDATE ORDERS SET AMOUNT = 12 WHERE ID = 1");
    clerk.Execute("INSERT INTO ORDERS VALUES (4, 'gone', '2022-02-03', 40)");
    clerk.Execute("DELETE FROM ORDERS WHERE ID = 4");
  }
  const std::string tgt_path = dir_.File("target.fdb"), cfg_path = dir_.File("config.fdb");
  FbSession tgt(tgt_path, 3, true);
  tgt.Execute(kOrders);
  tgt.Execute("INSERT INTO ORDERS VALUES (1, 'c', '2024-01-31', 11)");
  {
    auto cfg = testsupport::CreateConfigurationFile(cfg_path, 3);
    testsupport::RunSqlScript(*cfg, testsupport::ConfigScriptPath("Config.sql"));
    const std::string rows[] = {
        "UPDATE REPL$CONFIG SET LOGFILENAME = '" + dir_.File("repl.log") + "', LOGTOFILE = 7, FPS_TIMEOUT = 0",
        "INSERT INTO REPL$DATABASES (DBNO, DBPATH, DBNAME, PRIORITY, CHARSET, DBTYPE, KEEPCONNECTION, ADMINUSER) "
        "VALUES (1, '" +
            src_path_ + "', 'Source', 1, 'UTF8', 3, 0, 'SYSDBA')",
        "INSERT INTO REPL$DATABASES (DBNO, DBPATH, DBNAME, PRIORITY, CHARSET, DBTYPE, KEEPCONNECTION, ADMINUSER) "
        "VALUES (2, '" +
            tgt_path + "', 'Target', 1, 'UTF8', 3, 0, 'SYSDBA')",
        "INSERT INTO REPL$SCHEMATA (REPLNO, NAME, PUBDBNO, USERNAME, SORT_KEY) VALUES (1, 'S1', 1, 'SYSDBA', 0)",
        "INSERT INTO REPL$SUBSCRIBEDDB (REPLNO, DBNO, USERNAME, COMMITCOUNT, SORT_KEY) VALUES (1, 2, 'SYSDBA', 0, 0)",
        "INSERT INTO REPL$RELATIONS (REPLNO, TGTDBNO, RELATIONNO, RELATIONNAME, TARGETNAME, SEP) "
        "VALUES (1, 2, 1, 'ORDERS', 'ORDERS', 59)",
        "INSERT INTO REPL$KEYFIELDS VALUES (1, 2, 1, 0, 'ID', 'ID')",
        "INSERT INTO REPL$KEYFIELDS VALUES (1, 2, 1, 1, 'CODE', 'CODE')",
        "INSERT INTO REPL$KEYFIELDS VALUES (1, 2, 1, 2, 'DAY_OF', 'DAY_OF')",
        "INSERT INTO REPL$DATAFIELDS VALUES (1, 2, 1, 0, 'AMOUNT', 'AMOUNT')",
    };
    for (const std::string& sql : rows) testsupport::ExecuteSql(*cfg, sql);
  }
  testsupport::ProcessOptions options = testsupport::ServerProcessOptions(*root_, dir_);
  testsupport::ProcessResult r = testsupport::RunProcess(
      {testsupport::BinaryPath("server/brenvald"), "-a", "--go", "-t=Firebird", "-c=" + cfg_path, "-u=SYSDBA"}, options);
  const std::string log = testsupport::ReadFile(dir_.File("repl.log"));
  ASSERT_FALSE(r.timed_out) << log;
  EXPECT_EQ(r.exit_status, 0) << r.err << "\n" << log;
  const char kAll[] = "SELECT ID, CODE, DAY_OF, AMOUNT FROM ORDERS ORDER BY ID";
  EXPECT_EQ(Rows(tgt, kAll), Rows(*src_, kAll)) << log;
  EXPECT_EQ(Rows(tgt, kAll), "1|c|2024-01-31|12|\n3|k|2022-02-02|30|\n") << log;
  EXPECT_EQ(src_->QueryText("SELECT COUNT(*) FROM REPL$LOG"), "0") << log;
}

TEST_F(CaptureTest, PendingRowsStopCreationUnlessSilently) {
  src_->Execute("CREATE TABLE ITEMS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(10))");
  store_->replicated = {{Table(1, "ITEMS"), {"ID"}}};
  ASSERT_EQ(Create(), "");
  src_->Execute("INSERT INTO ITEMS VALUES (1, 'a')");
  src_->Execute("INSERT INTO ITEMS VALUES (2, 'b')");
  // A row of another schema is outside the scope and stays.
  src_->Execute(
      "INSERT INTO REPL$LOG (REPLNO, SUBDBNO, RELATIONNO, REPTYPE, NEWKEY, SEP) VALUES (7, 2, 1, 'I', '5', ';')");
  src_->Execute(
      "INSERT INTO REPL$MANUAL_LOG (REPLNO, SUBDBNO, RELATIONNO, SEQNO, REPTYPE, NEWKEY, SEP) "
      "VALUES (1, 2, 1, 99, 'I', '9', ';')");

  std::string out;
  EXPECT_EQ(Create(false, &out), "There are pending replications");
  EXPECT_EQ(src_->QueryText("SELECT COUNT(*) FROM REPL$LOG"), "3");
  EXPECT_EQ(src_->QueryText("SELECT COUNT(*) FROM REPL$MANUAL_LOG"), "1");

  EXPECT_EQ(Create(true, &out), "");
  EXPECT_EQ(out, "Deleted 2 pending log rows and 1 manual log rows\n");
  EXPECT_EQ(Rows(*src_, "SELECT REPLNO, NEWKEY FROM REPL$LOG"), "7|5|\n");
  EXPECT_EQ(src_->QueryText("SELECT COUNT(*) FROM REPL$MANUAL_LOG"), "0");
  // The triggers were rebuilt and still capture.
  src_->Execute("INSERT INTO ITEMS VALUES (3, 'c')");
  EXPECT_EQ(src_->QueryText("SELECT COUNT(*) FROM REPL$LOG WHERE REPLNO = 1"), "1");
}

TEST_F(CaptureTest, RemovalDropsTriggersRowsAndTables) {
  src_->Execute("CREATE TABLE ITEMS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(10))");
  store_->replicated = {{Table(1, "ITEMS"), {"ID"}}};
  ASSERT_EQ(Create(), "");
  src_->Execute("INSERT INTO ITEMS VALUES (1, 'a')");

  // Dropping the log tables waits for every other attachment that has them in use.
  src_.reset();
  std::string out;
  EXPECT_EQ(Remove(1, 0, 0, &out), "");
  src_ = std::make_unique<FbSession>(src_path_, 3, false);
  EXPECT_EQ(out, "Deleted 1 pending log rows and 0 manual log rows\n");
  EXPECT_EQ(Rows(*src_, kTriggers), "");
  EXPECT_EQ(src_->QueryText("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME STARTING WITH 'REPL$'"), "0");
  // The generator stays; the table is no longer captured.
  EXPECT_EQ(src_->QueryText("SELECT COUNT(*) FROM RDB$GENERATORS WHERE RDB$GENERATOR_NAME = 'REPL$GENERATOR'"), "1");
  src_->Execute("INSERT INTO ITEMS VALUES (2, 'b')");
  // Removing again, with nothing left to remove, is no error.
  EXPECT_EQ(Remove(0, 0, 0, &out), "");
  EXPECT_EQ(out, "");
}

TEST_F(CaptureTest, RemovalWhileAnotherAttachmentUsesTheLogFailsInsteadOfWaiting) {
  src_->Execute("CREATE TABLE ITEMS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(10))");
  store_->replicated = {{Table(1, "ITEMS"), {"ID"}}};
  ASSERT_EQ(Create(), "");
  // An application (or the server) stays attached after writing through the capture trigger.
  src_->Execute("INSERT INTO ITEMS VALUES (1, 'a')");
  // The command fails with the engine's answer after the lock time-out; it does not wait for the attachment.
  EXPECT_NE(Remove(1, 0, 0).find("object TABLE \"REPL$LOG\" is in use"), std::string::npos);
  // Once the attachment is gone, the same command removes what is left.
  src_.reset();
  EXPECT_EQ(Remove(1, 0, 0), "");
  src_ = std::make_unique<FbSession>(src_path_, 3, false);
  EXPECT_EQ(Rows(*src_, kTriggers), "");
  EXPECT_EQ(src_->QueryText("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME STARTING WITH 'REPL$'"), "0");
}

TEST_F(CaptureTest, RemovingOneTableLeavesTheTableWithALongerNumber) {
  src_->Execute("CREATE TABLE T9 (ID INTEGER NOT NULL PRIMARY KEY)");
  src_->Execute("CREATE TABLE T90 (ID INTEGER NOT NULL PRIMARY KEY)");
  store_->replicated = {{Table(9, "T9"), {"ID"}}, {Table(90, "T90"), {"ID"}}};
  ASSERT_EQ(Create(), "");
  EXPECT_EQ(Rows(*src_, kTriggers), "REPL$1_2_9|\nREPL$1_2_90|\nREPL$GEN_SEQNO|\n");

  EXPECT_EQ(Remove(1, 2, 9), "");
  EXPECT_EQ(Rows(*src_, kTriggers), "REPL$1_2_90|\nREPL$GEN_SEQNO|\n");
  src_->Execute("INSERT INTO T9 VALUES (1)");
  src_->Execute("INSERT INTO T90 VALUES (1)");
  EXPECT_EQ(Rows(*src_, "SELECT RELATIONNO FROM REPL$LOG"), "90|\n");
}

TEST_F(CaptureTest, KeyThatCannotFitTheLogIsRefused) {
  src_->Execute(
      "CREATE TABLE WIDE (NAME VARCHAR(120) CHARACTER SET NONE NOT NULL, ID INTEGER NOT NULL, PRIMARY KEY (NAME, ID))");
  src_->Execute("CREATE TABLE NARROW (ID INTEGER NOT NULL PRIMARY KEY)");
  store_->replicated = {{Table(1, "NARROW"), {"ID"}}, {Table(2, "WIDE"), {"NAME", "ID"}}};
  std::string out;
  EXPECT_EQ(Create(false, &out),
            "Key of table WIDE can be 132 bytes long, more than the 128 bytes of the log table's key columns "
            "(KEY_SIZE)");
  EXPECT_EQ(out, "Unable to create loging trigger on table .WIDE, schema 1, target database 2\n");
  // Nothing of the failed command stays.
  EXPECT_EQ(Rows(*src_, kTriggers), "");
  // With room for it the same table is accepted.
  auto db = Source();
  db->KeySize = 132;
  testing::internal::CaptureStdout();
  EXPECT_NO_THROW(db->CreateSystemObjects(Schema(), nullptr, nullptr, false));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(Rows(*src_, kTriggers), "REPL$1_2_1|\nREPL$1_2_2|\nREPL$GEN_SEQNO|\n");
  src_->Execute("INSERT INTO WIDE VALUES ('" + std::string(120, 'w') + "', -2147483648)");
  // In UTF8 a character can take four bytes: the column's width in bytes counts.
  src_->Execute("CREATE TABLE WIDER (NAME VARCHAR(40) CHARACTER SET UTF8 NOT NULL PRIMARY KEY)");
  store_->replicated.push_back({Table(3, "WIDER"), {"NAME"}});
  EXPECT_EQ(Create(true, &out),
            "Key of table WIDER can be 160 bytes long, more than the 132 bytes of the log table's key columns "
            "(KEY_SIZE)");
  EXPECT_EQ(src_->QueryText("SELECT NEWKEY FROM REPL$LOG"), std::string(120, 'w') + ";-2147483648");
}

// The tests' hand-written capture DDL makes the objects the editor makes: same columns, same trigger texts, same
// rights.
TEST_F(CaptureTest, TestFixtureMakesTheEditorsObjects) {
  const char kTable[] =
      "CREATE TABLE ITEMS (ID INTEGER NOT NULL, PART VARCHAR(8) NOT NULL, STATUS CHAR(1), PRIMARY KEY (ID, PART))";
  src_->Execute(kTable);
  RelationInfo items = Table(3, "ITEMS", "UD");
  items.Condition = ":STATUS='A:B'";
  store_->replicated = {{items, {"ID", "PART"}}};
  // The schema's user as a DBA types it: the grants go to the user REPLUSER, not to a user "repluser".
  Schema().UserName = "repluser";
  ASSERT_EQ(Create(), "");

  FbSession fixture(dir_.File("fixture.fdb"), 3, true);
  fixture.Execute(kTable);
  testsupport::CreateCaptureObjects(fixture, 128, "REPLUSER");
  testsupport::CreateCaptureTrigger(fixture, {1, 2, 3, "ITEMS", {"ID", "PART"}, ';', "UD", ":STATUS='A:B'"});

  const std::string queries[] = {
      "SELECT TRIM(R.RDB$RELATION_NAME), TRIM(R.RDB$FIELD_NAME), R.RDB$FIELD_POSITION, F.RDB$FIELD_TYPE, "
      "F.RDB$FIELD_LENGTH, F.RDB$CHARACTER_SET_ID, R.RDB$NULL_FLAG, CAST(R.RDB$DEFAULT_SOURCE AS VARCHAR(100)) "
      "FROM RDB$RELATION_FIELDS R JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = R.RDB$FIELD_SOURCE "
      "WHERE R.RDB$RELATION_NAME STARTING WITH 'REPL$' ORDER BY 1, 3",
      "SELECT TRIM(RDB$TRIGGER_NAME), TRIM(RDB$RELATION_NAME), RDB$TRIGGER_TYPE, RDB$TRIGGER_SEQUENCE, "
      "CAST(RDB$TRIGGER_SOURCE AS VARCHAR(2000)) FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME STARTING WITH 'REPL$' "
      "ORDER BY 1",
      "SELECT TRIM(RDB$USER), TRIM(RDB$RELATION_NAME), TRIM(RDB$PRIVILEGE), RDB$USER_TYPE FROM RDB$USER_PRIVILEGES "
      "WHERE RDB$USER <> 'SYSDBA' AND (RDB$RELATION_NAME STARTING WITH 'REPL$' OR RDB$USER STARTING WITH 'REPL$') "
      "ORDER BY 1, 2, 3",
      "SELECT TRIM(RDB$CONSTRAINT_NAME), TRIM(RDB$RELATION_NAME), TRIM(RDB$CONSTRAINT_TYPE) FROM "
      "RDB$RELATION_CONSTRAINTS WHERE RDB$RELATION_NAME STARTING WITH 'REPL$' AND RDB$CONSTRAINT_TYPE = 'PRIMARY KEY' "
      "ORDER BY 1",
  };
  for (const std::string& sql : queries) {
    std::string editor = Rows(*src_, sql);
    EXPECT_FALSE(editor.empty()) << sql;
    EXPECT_EQ(editor, Rows(fixture, sql)) << sql;
  }
}

// Keys whose text the trigger cannot carry are refused at CREATE OBJECTS, naming the table and the column: a key
// text NULL or not exact would not find its row again, and the server would drop the change as not found.
TEST_F(CaptureTest, KeysTheTriggerCannotCarryAreRefused) {
  src_->Execute("CREATE DOMAIN D_CODE INTEGER NOT NULL");
  const struct {
    const char* name;
    const char* table;
    const char* key;
    std::string error;
  } cases[] = {
      {"a nullable key column", "CREATE TABLE K1 (ID INTEGER, NAME VARCHAR(10))", "ID",
       "Key field ID of table K1 can be NULL: the key text of such a row would be NULL and the row could not be "
       "found again (make the column NOT NULL)"},
      {"a DOUBLE key column: 0.1e0+0.2e0 would be logged as 0.3000000000000000",
       "CREATE TABLE K2 (ID DOUBLE PRECISION NOT NULL PRIMARY KEY)", "ID",
       "Key field ID of table K2 is a floating-point column: its key text is not exact and the row could not be "
       "found again"},
      {"a FLOAT key column", "CREATE TABLE K3 (ID FLOAT NOT NULL PRIMARY KEY)", "ID",
       "Key field ID of table K3 is a floating-point column: its key text is not exact and the row could not be "
       "found again"},
      {"NOT NULL from the domain", "CREATE TABLE K4 (ID D_CODE, NAME VARCHAR(10))", "ID", ""},
      {"NUMERIC(18,4) and a multibyte text", "CREATE TABLE K5 (ID NUMERIC(18,4) NOT NULL, N VARCHAR(8) NOT NULL)",
       "ID", ""},
  };
  int32_t number = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    src_->Execute(k.table);
    const std::string name = std::string(k.table).substr(13, 2);
    store_->replicated = {{Table(++number, name), {k.key}}};
    std::string out;
    EXPECT_EQ(Create(false, &out), k.error);
    if (k.error.empty()) {
      EXPECT_EQ(out, "");
      src_->Execute("INSERT INTO " + name + " VALUES (1, 'Grüß')");
      EXPECT_EQ(src_->QueryText("SELECT NEWKEY FROM REPL$LOG WHERE RELATIONNO = " + std::to_string(number)),
                name == "K5" ? "1.0000" : "1");
      src_->Execute("DELETE FROM REPL$LOG");  // as the server does once it applied them
    } else {
      EXPECT_EQ(out, "Unable to create loging trigger on table ." + name + ", schema 1, target database 2\n");
      EXPECT_EQ(src_->QueryText("SELECT COUNT(*) FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME = 'REPL$1_2_" +
                                std::to_string(number) + "'"),
                "0");
    }
  }
}

// In dialect 1 a DATE is a timestamp whose text is "31-JAN-2024 10:20:30.0000": 25 characters with a two-digit
// hour. A DATE and a VARCHAR(102) key needs 128 bytes with its separator, one of 103 needs 129.
TEST_F(CaptureTest, ADialectOneTimestampKeyCountsTwentyFiveCharacters) {
  const std::string path = dir_.File("dialect1.fdb");
  FbSession d1(path, 1, true, "NONE");
  d1.Execute("CREATE TABLE STAMPED (D DATE NOT NULL, NAME VARCHAR(103) NOT NULL, PRIMARY KEY (D, NAME))");
  d1.Execute("CREATE TABLE FITS (D DATE NOT NULL, NAME VARCHAR(102) NOT NULL, PRIMARY KEY (D, NAME))");
  auto create = [&](const char* table, int32_t key_size) {
    store_->replicated = {{Table(1, table), {"D", "NAME"}}};
    auto db = Source();
    db->ConnectionString = path;
    db->Charset = "NONE";
    db->KeySize = key_size;
    testing::internal::CaptureStdout();
    std::string error;
    try {
      db->CreateSystemObjects(Schema(), nullptr, nullptr, true);
    } catch (const repl::ReplException& e) {
      error = e.Message();
    }
    testing::internal::GetCapturedStdout();
    return error;
  };
  EXPECT_EQ(create("STAMPED", 128),
            "Key of table STAMPED can be 129 bytes long, more than the 128 bytes of the log table's key columns "
            "(KEY_SIZE)");
  EXPECT_EQ(create("FITS", 128), "");
  const std::string name(102, 'n');
  d1.Execute("INSERT INTO FITS VALUES ('2024-01-31 10:20:30', '" + name + "')");
  EXPECT_EQ(d1.QueryText("SELECT NEWKEY FROM REPL$LOG"), "31-JAN-2024 10:20:30.0000;" + name);
}

// A removal that fails while it drops the triggers or deletes the log rows leaves capture as it was; one that
// fails dropping the log tables has ended capture and says that only the tables are left.
decltype(&::isc_dsql_execute_immediate) real_immediate = nullptr;
decltype(&::isc_dsql_prepare) real_prepare = nullptr;
std::string failing_prefix;

ISC_STATUS Injected(ISC_STATUS* status) {
  static const char kText[] = "Injected failure";
  status[0] = isc_arg_gds;
  status[1] = isc_random;
  status[2] = isc_arg_string;
  status[3] = reinterpret_cast<ISC_STATUS>(kText);
  status[4] = isc_arg_end;
  return isc_random;
}
ISC_STATUS FailingImmediate(ISC_STATUS* s, isc_db_handle* db, isc_tr_handle* tr, unsigned short length,
                                       const ISC_SCHAR* sql, unsigned short dialect, const XSQLDA* in) {
  if (std::string(sql).rfind(failing_prefix, 0) == 0) return Injected(s);
  return real_immediate(s, db, tr, length, sql, dialect, in);
}
ISC_STATUS FailingPrepare(ISC_STATUS* s, isc_tr_handle* tr, isc_stmt_handle* h, unsigned short length,
                                     const ISC_SCHAR* sql, unsigned short dialect, XSQLDA* out) {
  if (std::string(sql).rfind(failing_prefix, 0) == 0) return Injected(s);
  return real_prepare(s, tr, h, length, sql, dialect, out);
}

TEST_F(CaptureTest, RemovalFailingAtEachStepSaysWhatIsLeft) {
  src_->Execute("CREATE TABLE ITEMS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(10))");
  src_->Execute("CREATE TABLE PARTS (ID INTEGER NOT NULL PRIMARY KEY)");
  store_->replicated = {{Table(1, "ITEMS"), {"ID"}}, {Table(2, "PARTS"), {"ID"}}};
  const struct {
    const char* failing;
    std::string error;
    bool capturing;  // the triggers and the pending rows are still there
  } cases[] = {
      {"DROP TRIGGER", "Injected failure", true},
      {"DELETE FROM REPL$MANUAL_LOG", "Injected failure", true},
      {"DROP TABLE REPL$MANUAL_LOG", "the log tables REPL$LOG and REPL$MANUAL_LOG were left: Injected failure",
       false},
  };
  repl::FBClientEntries& client = repl::MutableFBClient();
  real_immediate = client.isc_dsql_execute_immediate;
  real_prepare = client.isc_dsql_prepare;
  int id = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.failing);
    ASSERT_EQ(Create(true), "");
    src_->Execute("INSERT INTO ITEMS VALUES (" + std::to_string(++id) + ", 'Ä')");
    src_.reset();  // dropping the log tables waits for every other attachment that has them in use
    failing_prefix = k.failing;
    client.isc_dsql_execute_immediate = &FailingImmediate;
    client.isc_dsql_prepare = &FailingPrepare;
    const std::string error = Remove(1, 0, 0);
    client.isc_dsql_execute_immediate = real_immediate;
    client.isc_dsql_prepare = real_prepare;
    src_ = std::make_unique<FbSession>(src_path_, 3, false);
    // The injected failure, then the engine's line for the status code.
    EXPECT_EQ(error.substr(0, error.find('\n')), k.error);
    EXPECT_EQ(Rows(*src_, kTriggers),
              k.capturing ? "REPL$1_2_1|\nREPL$1_2_2|\nREPL$GEN_SEQNO|\n" : "REPL$GEN_SEQNO|\n");
    EXPECT_EQ(src_->QueryText("SELECT COUNT(*) FROM REPL$LOG"), k.capturing ? "1" : "0");
    src_->Execute("INSERT INTO PARTS VALUES (" + std::to_string(id) + ")");
    EXPECT_EQ(src_->QueryText("SELECT COUNT(*) FROM REPL$LOG"), k.capturing ? "2" : "0");
    // Once the fault is gone the same command removes what is left.
    src_.reset();
    EXPECT_EQ(Remove(1, 0, 0), "");
    src_ = std::make_unique<FbSession>(src_path_, 3, false);
    EXPECT_EQ(Rows(*src_, kTriggers), "");
    EXPECT_EQ(src_->QueryText("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME STARTING WITH 'REPL$'"),
              "0");
  }
}

}  // namespace
}  // namespace editor::test
