// The database kinds the real server program accepts in its configuration: brenvald run once headless over a
// configuration database (built by sql/Config.sql) that registers one database of a kind. The Firebird and File
// families are registered by the program's main, and so is ODBC (its driver manager is installed here); Oracle
// and InterBase are registered once start-up has loaded their client libraries, and refused with their kind's
// name without them.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/firebird_root.h"
#include "tests/support/sql_script.h"
#include "tests/support/support.h"

namespace {

using namespace testsupport;

struct KindCase {
  const char* name;
  int kind;
  bool clients;         // the Oracle and InterBase client libraries can be loaded (the stand-ins)
  const char* refusal;  // nullptr: the kind is accepted
};

const KindCase kKinds[] = {
    {"Interbase", 0, false, "Interbase is not supported"},
    {"InterbaseWithItsClient", 0, true, nullptr},
    {"OracleWithoutItsClient", 1, false, "Oracle is not supported"},
    {"OracleWithItsClient", 1, true, nullptr},
    {"ODBC", 2, false, nullptr},
    {"Firebird", 3, false, nullptr},
    {"File", 4, false, nullptr},
};

class BrenvaldKindsTest : public ::testing::TestWithParam<KindCase> {
 protected:
  void SetUp() override {
    // Another process opens the file this one made: the private SuperClassic root makes that possible.
    root_ = UseFirebirdRootInProcess();
    if (!root_) GTEST_SKIP() << "the Firebird client was bound without the private root";
  }

  void MakeConfiguration(int kind) {
    auto db = CreateConfigurationFile(cfg_, 3);
    RunSqlScript(*db, ConfigScriptPath("Config.sql"));
    ExecuteSql(*db, "UPDATE REPL$CONFIG SET LOGFILENAME = '" + dir_.File("repl.log") + "', LOGTOFILE = 2");
    ExecuteSql(*db,
               "INSERT INTO REPL$DATABASES (DBNO, DBPATH, DBNAME, PRIORITY, CHARSET, DBTYPE, KEEPCONNECTION) "
               "VALUES (1, '" +
                   dir_.File("db") + "', 'One', 1, 'UTF8', " + std::to_string(kind) + ", 0)");
  }

  ProcessResult RunServer(bool clients) {
    ProcessOptions options;
    options.env = root_->Environment();
    options.env["PROGRAMDATA"] = dir_.Path();
    options.env["YORVMIRROR_HKLM"] = dir_.File("hklm.reg");
    options.env["YORVMIRROR_HKCU"] = dir_.File("hkcu.reg");
    options.env["YORVMIRROR_OCI"] = clients ? BinaryPath("platform/oci/libclntsh.so") : dir_.File("no-oci.so");
    // Named in either case: the InterBase tests of this program point the variable at the stand-in for their
    // own process, and a child inherits it.
    options.env["YORVMIRROR_IBCLIENT"] =
        clients ? BinaryPath("platform/ibclient/libibclient.so") : dir_.File("no-ibclient.so");
    options.env["NOTIFY_SOCKET"] = std::nullopt;
    options.timeout = std::chrono::seconds(120);
    return RunProcess({BinaryPath("server/brenvald"), "-a", "--go", "-t=Firebird", "-c=" + cfg_, "-u=SYSDBA"}, options);
  }

  const FirebirdRoot* root_ = nullptr;
  TempDir dir_;
  std::string cfg_ = dir_.File("config.fdb");
};

TEST_P(BrenvaldKindsTest, OnlyTheRegisteredFamiliesAreAccepted) {
  const KindCase& c = GetParam();
  if (c.clients && !(FileExists(BinaryPath("platform/oci/libclntsh.so")) &&
                     FileExists(BinaryPath("platform/ibclient/libibclient.so"))))
    GTEST_SKIP() << "the Oracle and InterBase stand-ins are not built";
  MakeConfiguration(c.kind);
  ProcessResult r = RunServer(c.clients);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.signal, 0);
  std::string log = ReadFile(dir_.File("repl.log")) + ReadFile(dir_.File("Yorvmirror/Replicate.log"));
  EXPECT_EQ(log.find("client is not installed"), std::string::npos) << log;
  if (c.refusal) {
    EXPECT_EQ(r.exit_status, 2) << r.err << "\n" << log;
    EXPECT_NE(log.find(c.refusal), std::string::npos) << log;
  } else {
    // The configuration loads: the one database takes part in no pair, so the run has nothing to do.
    EXPECT_EQ(r.exit_status, 0) << r.err << "\n" << log;
    EXPECT_EQ(log.find("is not supported"), std::string::npos) << log;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, BrenvaldKindsTest, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

}  // namespace
