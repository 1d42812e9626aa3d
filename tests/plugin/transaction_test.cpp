// Plug-in transactions driven by the stand-in host over real embedded Firebird databases: the change files'
// contents, savepoints, empty and rolled-back transactions, threads, injected blob faults, commit order and a
// host killed in the middle of a transaction.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <set>
#include <thread>

#include "core/crc.h"
#include "core/exceptions.h"
#include "platform/replhost/replhost.h"
#include "tests/plugin/cdc_fixture.h"
#include "tests/support/support.h"

namespace {

using cdctest::Decode;
using cdctest::FilesWithSuffix;
using platform::HostSession;
using platform::HostTransaction;
using platform::ReplHost;

// Gives each test its own folder, source database, loaded plug-in and open session. Change files
// appear in out_, so a test compares what the plug-in wrote there with what the database holds.
// SavepointTable uses only the database and loads a plug-in of its own for each case.
class CdcTransaction : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = dir_.File("source.fdb");
    out_ = dir_.File("out");
    ReplHost::CreateDatabase(db_);
    host_ = std::make_unique<ReplHost>(cdctest::PluginPath(), cdctest::WriteConfig(dir_.Path(), out_));
    // A fatal failure here makes gtest skip the test body, so tests may use session_ without a
    // null check. TearDown still runs, and resetting an empty pointer does nothing.
    ASSERT_NE(host_->Plugin(), nullptr) << host_->StartResult().text;
    session_ = std::make_unique<HostSession>(*host_, db_);
    // PAD exists to make rows large: 7,000 characters in it push a transaction past the block size
    // after a few rows. InsertT1 leaves it null, which is why Rec ends in [PAD +null].
    session_->Execute("CREATE TABLE T1 (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20), PAD VARCHAR(8000))");
    session_->Execute("CREATE SEQUENCE GEN1");
  }
  // The session was built on the host, so it has to go first.
  void TearDown() override {
    session_.reset();
    host_.reset();
  }
  std::vector<std::string> Final() { return FilesWithSuffix(out_, ".fbl"); }
  // For tests that expect exactly one published file. It uses EXPECT because gtest's ASSERT macros
  // cannot be used in a function that returns a value; with no file it returns an empty list, so
  // the caller's own size check fails instead of files[0] being read out of range.
  std::vector<std::string> DecodeOnly() {
    auto files = Final();
    EXPECT_EQ(files.size(), 1u);
    return files.empty() ? std::vector<std::string>{} : Decode(out_ + "/" + files[0]);
  }
  static std::string InsertT1(int id) {
    return "INSERT INTO T1 (ID, NAME) VALUES (" + std::to_string(id) + ", 'n" + std::to_string(id) + "')";
  }
  static std::string Where(int id) { return "ID = " + std::to_string(id); }
  // The decoded form of the row InsertT1 writes, so the two must change together. Rec(3) gives "I
  // T1 [ID +9s0:3] [NAME +3c0:'n3'] [PAD +null]".
  static std::string Rec(int id) {
    return "I T1 [ID +9s0:" + std::to_string(id) + "] [NAME +3c0:'n" + std::to_string(id) + "'] [PAD +null]";
  }

  testsupport::TempDir dir_;
  std::string db_, out_;
  std::unique_ptr<ReplHost> host_;
  std::unique_ptr<HostSession> session_;
};

// Runs one row through insert and update and an all-null row through insert and delete, then a
// sequence change, and compares every decoded record. Old values carry a minus and new ones a
// plus.
TEST_F(CdcTransaction, EveryTypeNullsBlobsAndSequence) {
  session_->Execute(
      "CREATE TABLE T_ALL (ID INTEGER NOT NULL PRIMARY KEY, S SMALLINT, I INTEGER, BI BIGINT, N NUMERIC(18,4), "
      "N9 NUMERIC(9,2), F FLOAT, D DOUBLE PRECISION, DT DATE, TM TIME, TS TIMESTAMP, "
      "C CHAR(5) CHARACTER SET WIN1252, CO CHAR(4) CHARACTER SET OCTETS, V VARCHAR(20) CHARACTER SET UTF8, "
      "B BLOB SUB_TYPE TEXT, BB BLOB SUB_TYPE BINARY, BO BOOLEAN)");
  HostTransaction tx(*session_);
  ASSERT_NE(tx.Plugin(), nullptr) << tx.StartResult().text;
  EXPECT_EQ(tx.Insert("T_ALL", "ID = 1",
                      "INSERT INTO T_ALL VALUES (1, 7, 5, 9000000000, 12345.6789, 1.25, 1.5, 2.25, DATE '2024-01-02', "
                      "TIME '12:34:56', TIMESTAMP '2024-01-02 12:34:56', 'ab', x'61000000', 'hello', 'text blob', "
                      "LPAD(CAST('' AS BLOB SUB_TYPE BINARY), 71680, 'abcdefg'), TRUE)")
                .code,
            0);
  EXPECT_EQ(tx.Insert("T_ALL", "ID = 2", "INSERT INTO T_ALL (ID) VALUES (2)").code, 0);
  EXPECT_EQ(tx.Update("T_ALL", "ID = 1", "UPDATE T_ALL SET I = 6, B = 'new text' WHERE ID = 1").code, 0);
  EXPECT_EQ(tx.Delete("T_ALL", "ID = 2", "DELETE FROM T_ALL WHERE ID = 2").code, 0);
  int64_t value = 0;
  EXPECT_EQ(tx.Sequence("GEN1", 5, &value).code, 0);
  EXPECT_EQ(value, 5);
  ASSERT_EQ(tx.Commit().code, 0);

  // LPAD fills from the first letter of its pattern, so the blob is "abcdefg" repeated; 10,240
  // copies give exactly 71,680 bytes. That is more than the 65,535 bytes one Firebird segment can
  // hold, so the blob cannot be read in a single piece.
  std::string big;
  while (big.size() < 71680) big += "abcdefg";
  big.resize(71680);
  char crc[16];
  snprintf(crc, sizeof crc, "%08x", repl::Crc32C(big.data(), big.size()));
  std::string bb = "17:71680 bytes/" + std::string(crc);
  // Numerics appear as the unscaled integer with its scale: 12345.6789 is 123456789 at -4. Times
  // count ten-thousandths of a second: 12:34:56 is 45,296 seconds, hence 452960000. An update
  // lists unchanged columns too, with both values, but blobs show only the new value, and a delete
  // names them without one.
  std::vector<std::string> expected = {
      "I T_ALL [ID +9s0:1] [S +8s0:7] [I +9s0:5] [BI +19s0:9000000000] [N +19s-4:123456789] [N9 +9s-2:125] "
      "[F +11d:1.5] [D +12d:2.25] [DT +14:60311] [TM +15:452960000] [TS +16:60311,452960000] [C +1c53:'ab'] "
      "[CO +1c1:'a'] [V +3c4:'hello'] [B +17:'text blob'] [BB +" +
          bb + "] [BO +21:1]",
      "I T_ALL [ID +9s0:2] [S +null] [I +null] [BI +null] [N +null] [N9 +null] [F +null] [D +null] [DT +null] "
      "[TM +null] [TS +null] [C +null] [CO +null] [V +null] [B +null] [BB +null] [BO +null]",
      "U T_ALL [ID -9s0:1 +9s0:1] [S -8s0:7 +8s0:7] [I -9s0:5 +9s0:6] [BI -19s0:9000000000 +19s0:9000000000] "
      "[N -19s-4:123456789 +19s-4:123456789] [N9 -9s-2:125 +9s-2:125] [F -11d:1.5 +11d:1.5] "
      "[D -12d:2.25 +12d:2.25] [DT -14:60311 +14:60311] [TM -15:452960000 +15:452960000] "
      "[TS -16:60311,452960000 +16:60311,452960000] [C -1c53:'ab' +1c53:'ab'] [CO -1c1:'a' +1c1:'a'] "
      "[V -3c4:'hello' +3c4:'hello'] [B +17:'new text'] [BB +" +
          bb + "] [BO -21:1 +21:1]",
      "D T_ALL [ID -9s0:2] [S -null] [I -null] [BI -null] [N -null] [N9 -null] [F -null] [D -null] [DT -null] "
      "[TM -null] [TS -null] [C -null] [CO -null] [V -null] [B] [BB] [BO -null]",
      "S GEN1 19s0:5",
      "{",
  };
  std::vector<std::string> got = DecodeOnly();
  // Must stop the test on a mismatch, because the loop below indexes got by the length of
  // expected.
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(got[i], expected[i]) << "record " << i;
  EXPECT_EQ(session_->tally.outstanding.load(), 0);
  EXPECT_EQ(session_->tally.released_after_close.load(), 0);
  // Two blobs for the insert of row 1 and two for its update, BB being written again although it
  // did not change. The null blobs of row 2 and the deletes add none.
  EXPECT_EQ(session_->tally.opened.load(), 4);
}

// Savepoint sequences: I<n> inserts row n, S<n> starts savepoint n, R<n> rolls back to it, L<n> releases it,
// r tells the plug-in alone to roll back to savepoint 0 (no entry left: back to the header).
TEST_F(CdcTransaction, SavepointTable) {
  // The rows are numbered within the case and must stay between 1 and 9, because base moves on by
  // ten per case and the query below looks at base to base + 9.
  struct Case {
    const char* ops;
    std::vector<int> rows;  // inserts that stay in the file, in order
  } cases[] = {
      {"I1 S1 I2 S2 I3 R2", {1, 2}},
      {"I1 S1 I2 S2 I3 R2 R1", {1}},
      {"S1 I1 S2 I2 R2 I3 R1", {}},
      {"I1 S1 I2 L1 I3", {1, 2, 3}},
      {"I1 S1 I2 S2 I3 L1 I4", {1, 2, 3, 4}},
      {"S1 I1 S2 I2 S3 I3 R2", {1}},
      {"I1 S1 I2 r", {}},
      // A savepoint stays alive after a rollback to it, as in SQL: a second rollback returns to it again.
      {"I1 S1 I2 R1 I3 R1 I4", {1, 4}},
      {"S1 I1 R1 I2 R1", {}},
      {"I1 S1 I2 S2 I3 R2 I4 R1 I5", {1, 5}},
      {"I1 S1 I2 R1 I3 L1 I4", {1, 3, 4}},
  };
  // All cases insert into the same T1 and most of them commit rows, so each case shifts its IDs to
  // keep the primary key unique: I2 in the third case inserts ID 22.
  int base = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ops);
    // A folder and host per case, so the listing below sees only this case's files. The
    // declaration order matters: the transaction is destroyed first, then the session, the host
    // and the folder.
    testsupport::TempDir out;
    ReplHost host(cdctest::PluginPath(), cdctest::WriteConfig(out.Path(), out.File("o")));
    HostSession session(host, db_);
    HostTransaction tx(session);
    std::string ops = c.ops;
    for (size_t p = 0; p < ops.size();) {
      char op = ops[p];
      size_t end = ops.find(' ', p);
      if (end == std::string::npos) end = ops.size();
      // A letter without digits, such as r, gives 0; std::stoi would throw on the empty string.
      int n = end > p + 1 ? std::stoi(ops.substr(p + 1, end - p - 1)) : 0;
      p = end + 1;
      if (op == 'I') {
        ASSERT_EQ(tx.Insert("T1", Where(base + n), InsertT1(base + n)).code, 0);
      }
      if (op == 'S') tx.Savepoint(n);
      if (op == 'R') tx.RollbackToSavepoint(n);
      if (op == 'L') tx.ReleaseSavepoint(n);
      // Goes past the host's own savepoints, so the database keeps rows 1 and 2 of that case while
      // the plug-in drops both records and publishes nothing.
      if (op == 'r') tx.Plugin()->rollbackSavepoint(0);
    }
    ASSERT_EQ(tx.Commit().code, 0);
    // The database kept exactly the rows the file must carry (unless the plug-in alone was told to roll back).
    std::vector<std::vector<std::string>> kept;
    for (int r : c.rows) kept.push_back({std::to_string(base + r)});
    // The search is case-sensitive, so the R of an ordinary rollback does not skip this check.
    if (ops.find('r') == std::string::npos) {
      EXPECT_EQ(session.Query("SELECT ID FROM T1 WHERE ID BETWEEN " + std::to_string(base) + " AND " +
                              std::to_string(base + 9) + " ORDER BY ID"),
                kept);
    }
    std::vector<std::string> files = FilesWithSuffix(out.File("o"), ".fbl");
    if (c.rows.empty()) {
      // Lists the whole folder rather than the .fbl files alone, so a leftover temporary file
      // fails the case too.
      EXPECT_TRUE(cdctest::ListFolder(out.File("o")).empty());
    } else {
      ASSERT_EQ(files.size(), 1u);
      std::vector<std::string> expected;
      for (int r : c.rows) expected.push_back(Rec(base + r));
      expected.push_back("{");
      EXPECT_EQ(Decode(out.File("o") + "/" + files[0]), expected);
    }
    base += 10;
  }
}

// Covers a rollback to a point in the first block after later blocks have already reached the
// disk: the file itself has to shrink, not only the data still in memory.
TEST_F(CdcTransaction, RollbackIntoFirstOfThreeBlocksTruncates) {
  HostTransaction tx(*session_);
  tx.Savepoint(1);
  ASSERT_EQ(tx.Insert("T1", Where(1), InsertT1(1)).code, 0);
  tx.Savepoint(2);
  for (int i = 2; i < 16; ++i) {  // 14 rows of 7,000 bytes: three blocks and more
    ASSERT_EQ(
        tx.Insert("T1", Where(i), "INSERT INTO T1 VALUES (" + std::to_string(i) + ", 'x', LPAD('', 7000, 'p'))").code,
        0);
  }
  std::vector<std::string> tmp = FilesWithSuffix(out_, ".tmp");
  ASSERT_EQ(tmp.size(), 1u);
  struct stat st;
  ASSERT_EQ(stat((out_ + "/" + tmp[0]).c_str(), &st), 0);
  // The padding alone is 14 * 7,000 = 98,000 bytes, 304 short of the 98,304 wanted here. The
  // remaining record bytes make up the difference, so shorter pads or fewer rows would break this
  // check.
  EXPECT_GE(st.st_size, 3 * 32768);
  tx.RollbackToSavepoint(2);
  ASSERT_EQ(tx.Commit().code, 0);
  std::vector<std::string> files = Final();
  ASSERT_EQ(files.size(), 1u);
  ASSERT_EQ(stat((out_ + "/" + files[0]).c_str(), &st), 0);
  // Only row 1 and the commit record remain, so a size of one block or more would mean that the
  // old tail was not cut off.
  EXPECT_LT(st.st_size, 32768);
  EXPECT_EQ(Decode(out_ + "/" + files[0]), (std::vector<std::string>{Rec(1), "{"}));
  EXPECT_TRUE(FilesWithSuffix(out_, ".tmp").empty());
}

TEST_F(CdcTransaction, EmptyAndRolledBackTransactionsLeaveNoFile) {
  {
    HostTransaction tx(*session_);
    EXPECT_EQ(tx.Commit().code, 0);
  }
  {
    HostTransaction tx(*session_);
    ASSERT_EQ(tx.Insert("T1", Where(1), InsertT1(1)).code, 0);
    tx.Rollback();
  }
  {
    HostTransaction tx(*session_);
    tx.Savepoint(1);
    ASSERT_EQ(tx.Insert("T1", Where(2), InsertT1(2)).code, 0);
    tx.RollbackToSavepoint(1);
    // A transaction emptied by its savepoint still commits successfully; it just has nothing to
    // publish.
    EXPECT_EQ(tx.Commit().code, 0);
  }
  {
    HostTransaction tx(*session_);  // a large transaction whose file exists, then rolled back
    for (int i = 3; i < 12; ++i) {
      ASSERT_EQ(
          tx.Insert("T1", Where(i), "INSERT INTO T1 VALUES (" + std::to_string(i) + ", 'x', LPAD('', 7000, 'p'))").code,
          0);
    }
    // Nine rows of 7,000 bytes exceed one block of 32,768, so a file is already on disk. Without
    // this check the rollback below might pass with nothing to remove.
    EXPECT_EQ(FilesWithSuffix(out_, ".tmp").size(), 1u);
    tx.Rollback();
  }
  // One check at the end serves all four transactions, since anything left by an earlier one would
  // still be listed.
  EXPECT_TRUE(cdctest::ListFolder(out_).empty());
}

TEST_F(CdcTransaction, InjectedBlobFaultsLeaveNoFile) {
  session_->Execute("CREATE TABLE TB (ID INTEGER NOT NULL PRIMARY KEY, B BLOB SUB_TYPE BINARY)");
  struct Case {
    const char* name;
    // In the cases below the first value makes openBlob fail, the second is the number of
    // getSegment calls that succeed before one fails, with -1 for no such fault, and the last
    // makes close fail.
    platform::BlobFaults faults;
  } cases[] = {
      {"openBlob error", {1, -1, false}},
      {"getSegment fails after 1", {0, 1, false}},
      {"getSegment fails at once", {0, 0, false}},
      {"close error", {0, -1, true}},
  };
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The faults and the tally belong to the session, so each case starts with fresh ones. The
    // plug-in is shared, so each later case also runs on an instance that has already met a
    // failure.
    HostSession session(*host_, db_);
    session.faults = c.faults;
    HostTransaction tx(session);
    ++id;
    platform::PluginResult r =
        tx.Insert("TB", "ID = " + std::to_string(id),
                  "INSERT INTO TB VALUES (" + std::to_string(id) + ", LPAD(CAST('' AS BLOB), 71680, 'z'))");
    EXPECT_EQ(r.code, 335544382) << r.text;
    // A server does not commit a transaction whose replication failed; and if it tries, the plug-in refuses.
    EXPECT_NE(tx.Commit().code, 0);
    EXPECT_TRUE(cdctest::ListFolder(out_).empty());
    // Read while tx is still in scope, so what the failed insert took must be given back before
    // the transaction object is destroyed.
    EXPECT_EQ(session.tally.outstanding.load(), 0);
    EXPECT_EQ(session.tally.released_after_close.load(), 0);
  }
}

TEST_F(CdcTransaction, NamesSortInCommitOrder) {
  HostTransaction a(*session_);
  HostTransaction b(*session_);
  // The test rests on this: b has the higher number but commits first, so names sorted by
  // transaction number would put the files in the wrong order.
  ASSERT_LT(a.Number(), b.Number());
  ASSERT_EQ(a.Insert("T1", Where(1), InsertT1(1)).code, 0);
  ASSERT_EQ(b.Insert("T1", Where(2), InsertT1(2)).code, 0);
  ASSERT_EQ(b.Commit().code, 0);
  ASSERT_EQ(a.Commit().code, 0);
  std::vector<std::string> files = Final();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(Decode(out_ + "/" + files[0]).front(), Rec(2));  // b committed first
  EXPECT_EQ(Decode(out_ + "/" + files[1]).front(), Rec(1));
  char number[32];
  snprintf(number, sizeof number, "_%16.16llx.fbl", static_cast<unsigned long long>(b.Number()));
  // Sixteen characters of commit key, then an underscore, sixteen hexadecimal digits of the
  // transaction number and ".fbl", 21 in all. The key stands first, so sorting by name sorts by
  // commit.
  EXPECT_EQ(files[0].size(), 16u + 21u);
  EXPECT_EQ(files[0].substr(16), number);
}

TEST_F(CdcTransaction, EightThreadsOnOnePlugin) {
  constexpr int kThreads = 8, kTransactions = 15;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // An exception that leaves a thread function ends the whole test program, so it is turned
      // into a test failure here.
      try {
        HostSession session(*host_, db_);
        for (int k = 0; k < kTransactions; ++k) {
          HostTransaction tx(session);
          for (int r = 0; r < 3; ++r) {
            // Keeps IDs distinct across threads: thread 0 uses 1000 to 1142 and thread 7 uses 8000
            // to 8142. More than 100 transactions per thread would run into the next thread's
            // range.
            int id = 1000 * (t + 1) + 10 * k + r;
            if (tx.Insert("T1", Where(id), InsertT1(id)).code != 0) failures++;
          }
          if (tx.Commit().code != 0) failures++;
        }
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
        failures++;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  std::vector<std::string> files = Final();
  ASSERT_EQ(files.size(), static_cast<size_t>(kThreads * kTransactions));
  std::set<int> ids;
  for (const std::string& f : files) {
    std::vector<std::string> recs = Decode(out_ + "/" + f);
    ASSERT_EQ(recs.size(), 4u);
    EXPECT_EQ(recs.back(), "{");
    // Takes the number behind the first "+9s0:", which is the ID column; std::stoi stops at the
    // closing bracket.
    for (int r = 0; r < 3; ++r) ids.insert(std::stoi(recs[r].substr(recs[r].find("+9s0:") + 5)));
  }
  // 8 * 15 * 3 = 360 distinct IDs: as each file holds three inserts, a record that was lost or
  // written twice would leave the set smaller.
  EXPECT_EQ(ids.size(), static_cast<size_t>(kThreads * kTransactions * 3));
  EXPECT_TRUE(FilesWithSuffix(out_, ".tmp").empty());
}

// Runs the host tool as a separate process, because the kill must end the host without any cleanup
// and leave the test alive to look at the folder.
TEST(CdcCrash, KilledHostLeavesOnlyATemporaryFileReportedAtNextStart) {
  testsupport::TempDir dir;
  std::string db = dir.File("crash.fdb"), out = dir.File("out"), config = cdctest::WriteConfig(dir.Path(), out);
  std::string script =
      "EXEC CREATE TABLE T1 (ID INTEGER NOT NULL PRIMARY KEY, PAD VARCHAR(8000))\n"
      "BEGIN\nINSERT T1 | ID = 1 | INSERT INTO T1 VALUES (1, 'a')\nCOMMIT\nBEGIN\n";
  // Ten rows of 7,000 bytes are more than two blocks, so part of the open transaction is on disk
  // when the kill comes.
  for (int i = 2; i < 12; ++i) {
    script += "INSERT T1 | ID = " + std::to_string(i) + " | INSERT INTO T1 VALUES (" + std::to_string(i) +
              ", LPAD('', 7000, 'k'))\n";
  }
  // The COMMIT behind KILL must not be reached; if the kill failed, it would publish a second file
  // and the checks below would notice.
  script += "KILL\nCOMMIT\n";
  testsupport::ProcessOptions options;
  options.input = script;
  testsupport::ProcessResult r = testsupport::RunProcess(
      {cdctest::ReplhostPath(), "--plugin", cdctest::PluginPath(), "--config", config, "--database", db, "--create"},
      options);
  ASSERT_EQ(r.signal, 9) << r.err;
  std::vector<std::string> tmp = FilesWithSuffix(out, ".tmp");
  ASSERT_EQ(tmp.size(), 1u);
  EXPECT_EQ(FilesWithSuffix(out, ".fbl").size(), 1u);  // only the committed first transaction
  struct stat st;
  ASSERT_EQ(stat((out + "/" + tmp[0]).c_str(), &st), 0);
  EXPECT_GE(st.st_size, 32768);
  EXPECT_THROW(Decode(out + "/" + tmp[0]), repl::ReplException);  // no commit record: "Unexpected EOF"

  std::string syslog = dir.File("syslog.txt");
  // Set before the host is created, because the report is expected from the plug-in's start. The
  // same config points it at the folder the killed run left behind.
  testsupport::ScopedEnv env("YORVMIRROR_CDC_SYSLOG", syslog);
  ReplHost host(cdctest::PluginPath(), config);
  ASSERT_NE(host.Plugin(), nullptr);
  std::string report = testsupport::ReadFile(syslog);
  EXPECT_NE(report.find(tmp[0]), std::string::npos) << report;
  EXPECT_TRUE(testsupport::FileExists(out + "/" + tmp[0]));  // kept, not deleted
}

}  // namespace
