// The Firebird client binding over the real client library, and without it.
#include "drivers/fib/fb_client.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/exceptions.h"
#include "core/log.h"
#include "tests/support/fb_session.h"
#include "tests/support/support.h"

namespace {

using namespace repl;
using testsupport::FbSession;

// Runs in a child process of its own, where no earlier test has loaded the client.
TEST(FBClientAbsent, Child) {
  // The parent test sets this variable; it both marks the process as the child and names the log
  // file the parent reads afterwards.
  const char* log = getenv("YORV_FB_CHILD_LOG");
  if (!log) GTEST_SKIP() << "runs only as the child of MissingLibraryThrowsThreeAndRetries";
  LogSettings settings;
  settings.FileName = log;
  SetValues(settings);
  // Two attempts, because a failed load must not be remembered: the second call has to try the
  // library again and throw again.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      LoadFBClient();
      FAIL() << "a missing library loaded";
    } catch (int kind) {
      // The loader throws a plain int, so only a handler for int catches it; an exception of
      // another type would leave the loop and fail the test.
      EXPECT_EQ(kind, 3);
    }
  }
  EXPECT_FALSE(FBClientLoaded());
  CloseLogFile();
}

TEST(FBClientAbsent, MissingLibraryThrowsThreeAndRetries) {
  testsupport::TempDir dir;
  std::string missing = dir.File("libfbclient-missing.so.2");
  std::string log = dir.File("server.log");
  testsupport::ProcessOptions options;
  options.env["YORVMIRROR_FBCLIENT"] = missing;
  options.env["YORV_FB_CHILD_LOG"] = log;
  // Starts this same program again with a filter for one test, so nothing in the new process can
  // have loaded the client before it.
  auto r = testsupport::RunProcess({"/proc/self/exe", "--gtest_filter=FBClientAbsent.Child"}, options);
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  // A skipped child would also exit with 0, but googletest would then report 0 passed tests; this
  // line proves the child's body really ran.
  EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
  std::string text = testsupport::ReadFile(log);
  std::string line = missing + " load error: " + missing;
  size_t first = text.find(line);
  ASSERT_NE(first, std::string::npos) << text;
  // Searching from one character past the first hit finds only a second line, the one logged by
  // the child's second attempt.
  EXPECT_NE(text.find(line, first + 1), std::string::npos) << "the second call tried again:\n" << text;
}

TEST(FBClient, StatusChecksAndShutdownAnswers) {
  // 0 and 100 come back to the caller unchanged, while -1 throws an exception carrying the given
  // tag.
  EXPECT_EQ(CheckFBStatus(0, "t"), 0);
  EXPECT_EQ(CheckFBStatus(100, "t"), 100);
  try {
    CheckFBStatus(-1, "FBC-URS E");
    FAIL();
  } catch (const FBException& e) {
    EXPECT_STREQ(e.Tag(), "FBC-URS E");
  }
  // The mask is the same in all three calls, so the reason alone decides. Firebird takes a nonzero
  // answer to a confirmation request as a veto of the shutdown.
  EXPECT_EQ(FBShutdownCallback(-5, fb_shut_confirmation, nullptr), 1);
  EXPECT_EQ(FBShutdownCallback(-3, fb_shut_confirmation, nullptr), 0);
  EXPECT_EQ(FBShutdownCallback(-1, fb_shut_confirmation, nullptr), 0);
}

class FBClientOverDatabase : public ::testing::Test {
 protected:
  // One database serves the whole suite. The released pointer belongs to the fixture, so
  // TearDownTestSuite must delete it.
  static void SetUpTestSuite() { db_ = FbSession::Fresh("client.fdb").release(); }
  static void TearDownTestSuite() {
    delete db_;
    db_ = nullptr;
  }
  static FbSession* db_;
};
FbSession* FBClientOverDatabase::db_ = nullptr;

TEST_F(FBClientOverDatabase, EveryEntryPointResolves) {
  // No load call is needed here: the suite's open session has already bound the client.
  ASSERT_TRUE(FBClientLoaded());
  const auto& c = FBClient();
  const void* entries[] = {
      reinterpret_cast<const void*>(c.isc_attach_database),  reinterpret_cast<const void*>(c.fb_interpret),
      reinterpret_cast<const void*>(c.isc_interprete),       reinterpret_cast<const void*>(c.isc_array_put_slice),
      reinterpret_cast<const void*>(c.fb_shutdown_callback), reinterpret_cast<const void*>(c.fb_cancel_operation),
      reinterpret_cast<const void*>(c.isc_wait_for_event)};
  for (const void* e : entries) EXPECT_NE(e, nullptr);
}

TEST_F(FBClientOverDatabase, DatabaseInfoAndPing) {
  int32_t ods = 0;
  uint16_t dialect = 0;
  ASSERT_EQ(FB_GetDatabaseInfo(*db_->DBHandle(), ods, dialect), 0);
  EXPECT_EQ(ods, 12);  // Firebird 3
  EXPECT_EQ(dialect, 3);
  // FB_Ping may overwrite the handle it is given, as the dead one below shows by becoming 0, so
  // the session's own handle is passed as a copy.
  isc_db_handle live = *db_->DBHandle();
  EXPECT_EQ(FB_Ping(live), 1);
  EXPECT_EQ(live, *db_->DBHandle());
  isc_db_handle dead = 0x7ffff00;  // no attachment has this handle
  EXPECT_EQ(FB_Ping(dead), 0);
  EXPECT_EQ(dead, 0u);
  isc_db_handle none = 0;
  EXPECT_EQ(FB_Ping(none), 0);
  EXPECT_EQ(FB_GetDatabaseInfo(0x7ffff00, ods, dialect), 1);
  // Element 1 of a Firebird status vector holds the error code, and 0 there would mean success.
  EXPECT_NE(SharedFBStatus()[1], 0);
}

TEST_F(FBClientOverDatabase, StatusTextHasEveryMessageLineThenTheSqlMessage) {
  const auto& c = FBClient();
  isc_tr_handle tr = 0;
  ISC_STATUS_ARRAY status = {};
  ASSERT_EQ(c.isc_start_transaction(status, &tr, 1, db_->DBHandle(), 0, nullptr), 0);
  // The column list is missing, so the parser rejects the text before the table name matters.
  // Length 0 tells the client that the statement is null-terminated.
  ISC_STATUS r = c.isc_dsql_execute_immediate(status, db_->DBHandle(), &tr, 0, "SELECT FROM NOWHERE", 3, nullptr);
  ASSERT_NE(r, 0);
  try {
    ThrowFBStatus(status, "TEST::Throw");
    FAIL();
  } catch (const FKViolation&) {
    FAIL() << "not a foreign key";
  } catch (const ReplException& e) {
    EXPECT_STREQ(e.Kind(), "TEST::Throw");
    std::string text = e.Message();
    // rfind from position 0 matches only at the very start, so this checks the first line of the
    // text.
    EXPECT_EQ(text.rfind("Dynamic SQL Error\n", 0), 0u) << text;
    EXPECT_NE(text.find("Token unknown"), std::string::npos) << text;
    // The last line is the SQL message, without a line feed after it.
    EXPECT_NE(text.back(), '\n');
    EXPECT_NE(text.find("\nInvalid token"), std::string::npos) << text;
  }
  EXPECT_LE(FBStatusText(status).size(), 4095u);
  ShowFBStatus(status, "TEST::Show");  // logs; never throws
  c.isc_rollback_transaction(status, &tr);
}

}  // namespace
