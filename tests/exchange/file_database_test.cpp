// The File database over real folders: replay order and renames, conflicts, damaged files, stops, settings, and
// File-to-File relaying, with a recording target database.
#include "exchange/file_database.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>

#include "core/globals.h"
#include "core/oci_binding.h"
#include "core/replicate.h"
#include "exchange/read_statement.h"
#include "exchange/write_statement.h"
#include "platform/fileio.h"
#include "tests/exchange/exchange_support.h"
#include "tests/support/recording_database.h"
#include "tests/support/support.h"

using namespace repl;
using exchangetest::Blocks;
using exchangetest::Enc;
using exchangetest::RecordingTarget;
using testsupport::FileExists;
using testsupport::LogCapture;
using testsupport::TempDir;
using testsupport::WriteFile;
using Batches = std::vector<std::vector<std::string>>;

namespace {

// Record encoders for the table T (ID integer key, NAME text).
std::string Insert(int id, const std::string& name) { return exchangetest::InsertIntoT(id, name); }
std::string Update(int id, const std::string& name) {
  return Enc()
      .u8('U')
      .name("")
      .name("T")
      .name("ID")
      .u8(0xFE)
      .u8(9)
      .u16(0)
      .u32(static_cast<uint32_t>(id))
      .name("NAME")
      .u8(0xFD)
      .u8(3)
      .u8(4)
      .u16(static_cast<unsigned>(name.size()))
      .raw(name)
      .u8(0xFF)
      .b;
}
std::string Delete(int id) {
  return Enc().u8('D').name("").name("T").name("ID").u8(0xFE).u8(9).u16(0).u32(static_cast<uint32_t>(id)).u8(0xFF).b;
}
std::string ChangeFile(const std::vector<std::string>& records, int version = 4) {
  Enc e;
  e.header(static_cast<unsigned>(version));
  for (const auto& r : records) e.raw(r);
  e.u8('{');
  return Blocks(e.b, version);
}

std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// One pair: a File source on `inbound` and a recording target.
struct FileSource {
  explicit FileSource(const std::string& inbound) {
    source.Name = "IN";
    source.SetParam("Inbound folder", inbound);
    pair.Source = &source;
    pair.Target = &target;
    pair.Name = "files";
    exchangetest::AddTable(pair, "T", {"ID"}, {"NAME"});
  }
  void Run() {
    ASSERT_EQ(source.Connect("", "", ""), 0);
    source.Replicate(pair);
    source.Disconnect(true);
  }
  // As the replication run replicates a pair: what the source raises is reported as an error of the pair.
  void RunPair() {
    ASSERT_EQ(source.Connect("", "", ""), 0);
    ReplicatePair(pair);
    source.Disconnect(true);
  }
  TFileDatabase source;
  RecordingTarget target;
  REPLINFO pair;
};

// Fails the file operations `fault` answers non-zero for, for the object's life.
class ScopedFault {
 public:
  using Fault = std::function<int(platform::FileOp, const std::string&)>;
  explicit ScopedFault(Fault fault) {
    Current() = std::move(fault);
    platform::SetFileFaultHook(&Hook);
  }
  ~ScopedFault() {
    platform::SetFileFaultHook(nullptr);
    Current() = nullptr;
  }
  ScopedFault(const ScopedFault&) = delete;
  ScopedFault& operator=(const ScopedFault&) = delete;

 private:
  static Fault& Current() {
    static Fault fault;
    return fault;
  }
  static int Hook(platform::FileOp op, const std::string& path) { return Current() ? Current()(op, path) : 0; }
};

// A recording target whose next `FailCommits` commits fail, as a database's commit can (a deferred constraint, a
// lost connection).
class FailingCommitTarget : public RecordingTarget {
 public:
  void EatThis(REPLINFO& pair, TLogRow& row) override {
    if ((row.Type == ROW_FINAL_COMMIT || row.Type == ROW_COMMIT_POINT) && FailCommits > 0) {
      --FailCommits;
      Open.clear();
      throw ReplException("test", "commit refused");
    }
    RecordingTarget::EatThis(pair, row);
  }
  int FailCommits = 0;
};

// One batch of inserts into T through a File target.
void WriteBatch(TFileDatabase& target, REPLINFO& pair, const std::vector<int>& ids) {
  for (int id : ids) {
    TLogRowPtr r = NewLogRow(pair.Relations[0].get(), ROW_INSERT);
    r->Values[0].New = std::make_unique<TDecimalValue>(id, 0);
    target.EatThis(pair, *r);
  }
  TLogRow commit(ROW_FINAL_COMMIT);
  target.EatThis(pair, commit);
}

std::string Hex(uint64_t n) {
  char name[32];
  snprintf(name, sizeof name, "R%16.16llx", static_cast<unsigned long long>(n));
  return name;
}

}  // namespace

TEST(FileDatabase, ReplaysAFolderInNameOrderWithTheRenamesTwice) {
  TempDir dir;
  WriteFile(dir.File("R2.dat"), ChangeFile({Insert(3, "c"), Insert(4, "FAIL")}));
  WriteFile(dir.File("R1.dat"), ChangeFile({Insert(1, "a"), Insert(2, "b")}));
  WriteFile(dir.File("x.fbl"), ChangeFile({Insert(5, "e")}));
  WriteFile(dir.File("y.FBL"), ChangeFile({Insert(6, "f")}));
  WriteFile(dir.File("z.tmp"), ChangeFile({Insert(7, "g")}));
  WriteFile(dir.File("u.dat"), ChangeFile({Enc().u8('I').name("").name("OTHER").u8(0xFF).b}));
  WriteFile(dir.File("w.dat"), "XXXX\x04{");
  WriteFile(dir.File("ro.dat"), ChangeFile({Insert(8, "h")}));
  chmod(dir.File("ro.dat").c_str(), 0444);
  std::filesystem::create_directory(dir.File("sub.dat"));

  // A refused file stops the replay for the run: the later files wait behind it, in commit order.
  FileSource s(dir.Path());
  LogCapture log;
  s.Run();
  EXPECT_EQ(s.target.Committed, (Batches{{"I T ID=1 NAME=a", "I T ID=2 NAME=b"}}));
  EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"R2.dat.failed", "ro.dat", "sub.dat", "u.dat", "w.dat",
                                                           "x.fbl", "y.FBL", "z.tmp"}));
  EXPECT_TRUE(log.Contains("7 files gathered in ")) << log.All();
  EXPECT_TRUE(log.Contains("File " + dir.File("R1.dat") + " was successfully handled and removed")) << log.All();
  EXPECT_TRUE(log.Contains("File " + dir.File("R2.dat") + " will be tried later")) << log.All();
  EXPECT_TRUE(log.Contains("The later files of " + dir.Path() + "/ wait for the next run")) << log.All();

  s.Run();
  EXPECT_EQ(s.target.Committed.size(), 1u) << "the failed file failed again";
  EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"R2.dat.failed.bad", "ro.dat", "sub.dat", "u.dat", "w.dat",
                                                           "x.fbl", "y.FBL", "z.tmp"}));
  EXPECT_TRUE(log.Contains("Info: No further attempts of using file " + dir.File("R2.dat.failed") + " will happen"))
      << log.All();

  // Given up on, the bad file no longer holds back the rest.
  log.Clear();
  s.Run();
  // Foreign files are logged, not errors of the pair.
  EXPECT_FALSE(log.Contains("happen during execution of schema files")) << log.All();
  EXPECT_TRUE(log.Contains("Bad/unsupported format of file " + dir.File("w.dat"))) << log.All();
  EXPECT_FALSE(log.Contains("wait for the next run")) << "a file of other letters holds nothing back";
  EXPECT_EQ(s.target.Committed,
            (Batches{{"I T ID=1 NAME=a", "I T ID=2 NAME=b"}, {"I T ID=5 NAME=e"}, {"I T ID=6 NAME=f"}}));
  EXPECT_EQ(Listing(dir.Path()),
            (std::vector<std::string>{"R2.dat.failed.bad", "ro.dat", "sub.dat", "w.dat", "z.tmp"}));
}

TEST(FileDatabase, AfterApplySetting) {
  struct {
    const char* value;
    bool renamed;
  } cases[] = {{"Rename", true}, {"Delete", false}, {"rename", false}};
  for (const auto& c : cases) {
    TempDir dir;
    WriteFile(dir.File("x.dat"), ChangeFile({Insert(1, "a")}));
    WriteFile(dir.File("e.yorv"), ChangeFile({}));  // nothing to replay: disposed of at once
    FileSource s(dir.Path());
    LogCapture log;
    s.source.SetParam("After apply", c.value);
    EXPECT_EQ(log.Contains("Warning: after apply action rename is not recognized, reset to \"delete\""),
              std::string(c.value) == "rename");
    s.Run();
    EXPECT_EQ(s.target.Committed.size(), 1u);
    EXPECT_TRUE(log.Contains(c.renamed ? "File " + dir.File("x.dat") + " was successfully handled and renamed to " +
                                             dir.File("x.dat.done")
                                       : "File " + dir.File("x.dat") + " was successfully handled and removed"))
        << log.All();
    EXPECT_EQ(Listing(dir.Path()),
              c.renamed ? (std::vector<std::string>{"e.yorv.done", "x.dat.done"}) : std::vector<std::string>{})
        << c.value;
  }
}

TEST(FileDatabase, ConflictsGoToAConflictFileThatReplaysForced) {
  TempDir dir;
  WriteFile(dir.File("x.fbl"), ChangeFile({Insert(1, "a"), Update(2, "CONFLICT"), Insert(3, "c")}));
  FileSource s(dir.Path());
  s.Run();
  EXPECT_EQ(s.target.Committed, (Batches{{"I T ID=1 NAME=a", "I T ID=3 NAME=c"}}));
  ASSERT_EQ(Listing(dir.Path()), (std::vector<std::string>{"x.fbl.conflict"}));
  std::filesystem::rename(dir.File("x.fbl.conflict"), dir.File("x2.fbl"));
  s.Run();
  EXPECT_EQ(s.target.Committed.back(), (std::vector<std::string>{"U T ID<2 NAME=CONFLICT forced=2"}));
  EXPECT_EQ(Listing(dir.Path()), std::vector<std::string>{});
}

TEST(FileDatabase, DamagedFilesFailWithAClearErrorAndNothingApplied) {
  struct {
    const char* name;
    std::string damaged;  // a record with a damage behind a good one; the block checksums are right
    bool fix_crc;
  } cases[] = {
      {"huge string length", Enc().u8('I').name("").name("T").name("NAME").u8(0xFD).u8(100).u32(0x7FFFFFF0).b, true},
      {"negative string length", Enc().u8('I').name("").name("T").name("NAME").u8(0xFD).u8(100).u32(0xFFFFFFF0).b,
       true},
      {"long Oracle number",
       Enc().u8('I').name("").name("T").name("NAME").u8(0xFD).u8(170).u8(22).raw(std::string(22, 'x')).u8(0xFF).b,
       true},
      {"negative conflict skip", Enc().u8('C').u8(1).u8(1).u16(0xFFF0).b, true},
      {"long schema name", Enc().u8('I').u8(101).raw(std::string(101, 's')).b, true},
      {"long field name", Enc().u8('I').name("").name("T").u8(150).raw(std::string(150, 'f')).b, true},
      {"unknown record", "Q", true},
      {"value code 0", Enc().u8('I').name("").name("T").name("NAME").u8(0xFD).u8(0).b, true},
      {"flipped byte", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string file = ChangeFile({Insert(1, "a"), c.damaged});
    if (!c.fix_crc) file[12] ^= 1;
    WriteFile(dir.File("x.dat"), file);
    FileSource s(dir.Path());
    s.Run();
    EXPECT_TRUE(s.target.Committed.empty());
    EXPECT_EQ(s.target.Rollbacks, 1);
    EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"x.dat.failed"}));
  }
}

TEST(FileDatabase, TheReaderNamesTheDamage) {
  struct {
    std::string record;
    const char* message;
  } cases[] = {
      {Enc().u8('I').name("").name("T").name("NAME").u8(0xFD).u8(100).u32(0x7FFFFFF0).b,
       "string length 2147483632 exceeds the"},
      {Enc().u8('C').u8(1).u8(1).u16(0xFFF0).b, "negative conflict message length (-16)"},
      {Enc().u8('I').name("").name("T").name("NAME").u8(0xFD).u8(170).u8(22).b, "Oracle number of 22 bytes"},
      {Enc().u8('I').u8(101).b, "Relation schema length is invalid (101)"},
      {"", "Unexpected EOF"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    Enc e;
    e.header(4).raw(c.record);
    WriteFile(dir.File("x.dat"), Blocks(e.b, 4));
    FileSource s(dir.Path());
    int fd = open(dir.File("x.dat").c_str(), O_RDONLY);
    TFBLog reader(fd, "x.dat", false);
    reader.Skip(5);
    try {
      reader.FetchLogRow(s.pair);
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const ReplException& e) {
      EXPECT_NE(std::string(e.Message()).find(c.message), std::string::npos) << e.Message();
    }
  }
}

TEST(FileDatabase, AStopInTheMiddleLeavesTheFileToBeReplayedWhole) {
  TempDir dir;
  WriteFile(dir.File("x.dat"), ChangeFile({Insert(1, "a"), Insert(2, "b")}));
  FileSource s(dir.Path());
  s.target.OnRow = [](TLogRow&) { ExitFlag = 1; };
  s.Run();
  ExitFlag = 0;
  s.Run();  // stopped again: twice is not a failure
  ExitFlag = 0;
  EXPECT_TRUE(s.target.Committed.empty());
  EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"x.dat"}));
  s.target.OnRow = nullptr;
  s.Run();
  EXPECT_EQ(s.target.Committed, (Batches{{"I T ID=1 NAME=a", "I T ID=2 NAME=b"}}));
  EXPECT_EQ(Listing(dir.Path()), std::vector<std::string>{});
}

TEST(FileDatabase, UnsetFoldersAndTemplateAreRefused) {
  TFileDatabase db;
  REPLINFO pair;
  auto message = [](const std::function<void()>& f) -> std::string {
    try {
      f();
    } catch (const ReplException& e) {
      return std::string(e.Kind()) + ": " + e.Message();
    }
    return "no error";
  };
  EXPECT_EQ(message([&] { db.Replicate(pair); }), "TFD::CFL: Inbound folder is not set");
  exchangetest::AddTable(pair, "T", {"ID"}, {"NAME"});
  TLogRowPtr row = NewLogRow(pair.Relations[0].get(), ROW_INSERT);
  EXPECT_EQ(message([&] { db.EatThis(pair, *row); }), "TFD::ET: Outbound folder is not set");
  db.Dialect = 4711;
  EXPECT_EQ(message([&] { db.GetCols("", "T", 'T'); }), "TFD::GC: Template DB not found");
  db.Number = 4711;
  Databases().insert(Databases().begin(), std::unique_ptr<TDatabase>(new RecordingTarget()));
  Databases().front()->Number = 4711;
  EXPECT_EQ(db.GetCols("", "T", 'T'), (TNameList{"ID", "NAME"}));
  FreeDatabases();

  db.SetParam("Inbound folder", "/some/where");
  db.SetParam("Outbound folder", "/else/where/");
  EXPECT_EQ(db.InboundFolder(), "/some/where/");
  EXPECT_EQ(db.OutboundFolder(), "/else/where/");
  db.SetParam("Table auto-registration", "Enabled");
  EXPECT_TRUE(db.AutoRegistration());
  db.SetParam("Table auto-registration", "enabled");
  EXPECT_FALSE(db.AutoRegistration());
}

TEST(FileDatabase, TargetWritesOneFilePerBatchAndDiscardsRolledBackOnes) {
  TempDir dir;
  TFileDatabase db;
  db.SetParam("Outbound folder", dir.Path());
  REPLINFO pair;
  exchangetest::AddTable(pair, "T", {"ID"}, {"NAME"});
  auto row = [&](int id) {
    TLogRowPtr r = NewLogRow(pair.Relations[0].get(), ROW_INSERT);
    r->Values[0].New = std::make_unique<TDecimalValue>(id, 0);
    return r;
  };
  SetFileCounter(0x100);
  for (int id : {1, 2}) db.EatThis(pair, *row(id));
  TLogRow commit(ROW_FINAL_COMMIT), rollback(ROW_ROLLBACK);
  db.EatThis(pair, commit);
  db.EatThis(pair, *row(3));
  db.EatThis(pair, commit);
  db.EatThis(pair, *row(4));
  db.EatThis(pair, rollback);
  db.EatThis(pair, commit);  // no rows: no file
  EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"R0000000000000101.dat", "R0000000000000102.dat"}));
}

namespace {

// One run of a relay from folder to folder of the table T.
void RelayFolder(const std::string& in, const std::string& out) {
  TFileDatabase relay_in, relay_out;
  relay_in.SetParam("Inbound folder", in);
  relay_out.SetParam("Outbound folder", out);
  REPLINFO pair;
  pair.Source = &relay_in;
  pair.Target = &relay_out;
  exchangetest::AddTable(pair, "T", {"ID"}, {"NAME"});
  relay_in.Connect("", "", "");
  relay_out.Connect("", "", "");
  relay_in.Replicate(pair);
  relay_in.Disconnect(true);
  relay_out.Disconnect(true);
}

}  // namespace

TEST(FileDatabase, RelaysFilesFromFolderToFolder) {
  TempDir in, out;
  WriteFile(in.File("a.fbl"), ChangeFile({Insert(1, "a"), Insert(2, "b")}));
  WriteFile(in.File("b.fbl"), ChangeFile({Update(1, "A"), Delete(2)}));
  // Version 2 and 3 files are relayed too (positional: by target names).
  WriteFile(
      in.File("c.dat"),
      ChangeFile({Enc().u8('I').name("").name("T").u8(0).u8(120).u16(0).u64(9).u8(100).u32(1).raw("z").u8(0xFF).b}, 3));

  RelayFolder(in.Path(), out.Path());
  EXPECT_EQ(Listing(in.Path()), std::vector<std::string>{});
  EXPECT_EQ(Listing(out.Path()).size(), 3u);

  FileSource last(out.Path());
  last.Run();
  EXPECT_EQ(last.target.Committed,
            (Batches{{"I T ID=1 NAME=a", "I T ID=2 NAME=b"}, {"U T ID<1 NAME=A", "D T ID<2"}, {"I T ID=9 NAME=z"}}));
  EXPECT_EQ(Listing(out.Path()), std::vector<std::string>{});
}

// A relay carries an Oracle number as bytes: where no Oracle client is installed, the detail log must not make
// the write fail (it once did, when the line asked the client for the number's text). The relay runs in a child
// process, since a process loads the client once: the others of this program may run in one process after it.
TEST(FileDatabase, ARelayAtDetailLevelWritesAnOracleNumberWithoutAnOracleClient) {
  TempDir in, out, logs;
  // Oracle numbers as their bytes (length, exponent, base-100 digits plus one): 1234.5, and integers of 18 and 38
  // digits, 123456789012345678 and 12345678901234567890123456789012345678.
  std::vector<std::string> numbers = {std::string("\x04\xC2\x0D\x23\x33", 5)};
  for (int pairs : {9, 19}) {
    std::string n(1, static_cast<char>(pairs + 1));
    n += static_cast<char>(0xC1 + pairs - 1);
    const int digits[] = {12, 34, 56, 78, 90};
    for (int i = 0; i < pairs; ++i) n += static_cast<char>(digits[i % 5] + 1);
    numbers.push_back(n);
  }
  std::vector<std::string> records;
  for (size_t i = 0; i < numbers.size(); ++i)
    records.push_back(Enc().u8('I').name("").name("T").name("ID").u8(0xFD).u8(9).u16(0).u32(static_cast<uint32_t>(i))
                          .name("NAME").u8(0xFD).u8(170).raw(numbers[i]).u8(0xFF).b);
  WriteFile(in.File("a.dat"), ChangeFile(records));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int status = 0;
    try {
      setenv("YORVMIRROR_OCI", in.File("no-oci.so").c_str(), 1);
      LogCapture log;  // every level, the detail lines among them
      RelayFolder(in.Path(), out.Path());
      WriteFile(logs.File("log"), std::string(OciLoaded() ? "client loaded\n" : "") + log.All());
    } catch (const ReplException& e) {
      WriteFile(logs.File("log"), std::string(e.Kind()) + ": " + e.Message());
      status = 1;
    } catch (...) {  // never back into the test framework: the child would run the remaining tests
      status = 2;
    }
    _exit(status);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  const std::string log = testsupport::ReadFile(logs.File("log"));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log;
  EXPECT_EQ(Listing(in.Path()), std::vector<std::string>{}) << log;
  std::vector<std::string> written = Listing(out.Path());
  ASSERT_EQ(written.size(), 1u) << log;
  const std::string relayed = testsupport::ReadFile(out.File(written[0]));
  for (size_t i = 0; i < numbers.size(); ++i)
    EXPECT_NE(relayed.find(std::string("\xAA") + numbers[i]), std::string::npos) << "the number of row " << i;
  if (log.find("client loaded") != 0) {
    EXPECT_NE(log.find("Write number value (no Oracle client to show it) to field"), std::string::npos) << log;
  }
}

// A server whose counter ran ahead of the clock restarts with the counter where the clock is, below numbers it
// already gave out. The File target starts above every number in its folder, disposal names included: with
// "Rename" a reused name would collide with the ".done" file of the batch that had it, with "Delete" a new batch
// would sort before an older one still waiting.
TEST(FileDatabase, OutboundNumbersAreNotReusedAfterARestart) {
  struct {
    const char* after_apply;
    bool replay_between;    // the consumer replays the first life's file before the restart
    uint64_t second_start;  // the counter of the restarted server, against 1000 of the first life
  } cases[] = {{"Rename", true, 1000}, {"Delete", false, 997}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.after_apply);
    TempDir relay;
    REPLINFO writing;
    exchangetest::AddTable(writing, "T", {"ID"}, {"NAME"});
    FileSource consumer(relay.Path());
    consumer.source.SetParam("After apply", c.after_apply);
    {
      SetFileCounter(1000);  // the first life
      TFileDatabase target;
      target.SetParam("Outbound folder", relay.Path());
      WriteBatch(target, writing, {1});
    }
    if (c.replay_between) consumer.Run();
    {
      SetFileCounter(c.second_start);  // the restart
      TFileDatabase target;
      target.SetParam("Outbound folder", relay.Path());
      WriteBatch(target, writing, {2});
    }
    LogCapture log;
    consumer.Run();
    consumer.Run();
    EXPECT_EQ(consumer.target.Committed, (Batches{{"I T ID=1"}, {"I T ID=2"}})) << log.All();
    if (c.replay_between)
      EXPECT_EQ(Listing(relay.Path()), (std::vector<std::string>{Hex(1001) + ".dat.done", Hex(1002) + ".dat.done"}));
    else
      EXPECT_EQ(Listing(relay.Path()), std::vector<std::string>{});
    EXPECT_EQ(log.Count("Error"), 0) << log.All();
  }

  // Every name a numbered file can end up with counts, not only the waiting ones.
  for (const char* left :
       {".dat", ".dat.done", ".dat.failed", ".dat.failed.bad", ".dat.conflict", ".dat.tmp", ".tmp"}) {
    SCOPED_TRACE(left);
    TempDir relay;
    WriteFile(relay.File(Hex(1008) + left), "");
    REPLINFO writing;
    exchangetest::AddTable(writing, "T", {"ID"}, {"NAME"});
    SetFileCounter(997);
    TFileDatabase target;
    target.SetParam("Outbound folder", relay.Path());
    WriteBatch(target, writing, {1});
    EXPECT_TRUE(FileExists(relay.File(Hex(1009) + ".dat"))) << testing::PrintToString(Listing(relay.Path()));
  }
}

// The names a file takes after its batch are checked before the target sees a row: a file that could not be
// disposed of after its commit would be applied again in every run. It waits, with the files after it, until the
// name is free.
TEST(FileDatabase, AFileWhoseDisposalWouldFailIsNotReplayed) {
  struct {
    const char* name;
    const char* in_the_way;  // a name beside x.dat, or null
    const char* after_apply;
    int access_error;     // the folder check's answer
    const char* message;  // behind "File <dir>/x.dat is not replayed: "
  } cases[] = {
      {"stale conflict file", "x.dat.tmp", "Delete", 0,
       "<dir>/x.dat.tmp is in the way of its disposal after the batch"},
      {"conflict file", "x.dat.conflict", "Delete", 0,
       "<dir>/x.dat.conflict is in the way of its disposal after the batch"},
      {"done name", "x.dat.done", "Rename", 0, "<dir>/x.dat.done is in the way of its disposal after the batch"},
      {"folder not writable", nullptr, "Delete", EACCES,
       "Inbound folder <dir>/ is not writable (Permission denied): an applied file could not be removed or renamed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir.File("x.dat"), ChangeFile({Insert(1, "a")}));
    WriteFile(dir.File("y.dat"), ChangeFile({Insert(2, "b")}));
    if (c.in_the_way) WriteFile(dir.File(c.in_the_way), "kept");
    FileSource s(dir.Path());
    s.source.SetParam("After apply", c.after_apply);
    std::vector<std::string> before = Listing(dir.Path());
    LogCapture log;
    ExitCode = 0;
    {
      int access_error = c.access_error;
      ScopedFault fault([access_error](platform::FileOp op, const std::string&) {
        return op == platform::FileOp::Access ? access_error : 0;
      });
      s.Run();
    }
    std::string message = std::string("File ") + dir.File("x.dat") + " is not replayed: " + c.message;
    for (size_t at; (at = message.find("<dir>")) != std::string::npos;) message.replace(at, 5, dir.Path());
    EXPECT_TRUE(log.Contains(message)) << log.All();
    EXPECT_TRUE(log.Contains("Error (id \"TFD::Dispose\") happen during execution of schema files")) << log.All();
    EXPECT_TRUE(log.Contains("The later files of " + dir.Path() + "/ wait for the next run")) << log.All();
    EXPECT_EQ(ExitCode, EXIT_RUN_FAILED);
    EXPECT_TRUE(s.target.Committed.empty());
    EXPECT_EQ(Listing(dir.Path()), before);

    // Once the way is clear, both are applied in order.
    if (c.in_the_way) std::filesystem::remove(dir.File(c.in_the_way));
    s.Run();
    EXPECT_EQ(s.target.Committed, (Batches{{"I T ID=1 NAME=a"}, {"I T ID=2 NAME=b"}}));
    ExitCode = 0;
  }
}

// When the disposal still fails after the target's commit, the file is not replayed again: the File database
// stops with a clear error until the applied file is moved out of the folder.
TEST(FileDatabase, ADisposalThatFailsAfterTheCommitStopsTheFolder) {
  struct {
    const char* name;
    const char* after_apply;
    std::vector<std::string> x_records;
    platform::FileOp op;
    const char* failing;  // the path (in the folder) whose operation fails
    const char* message;  // the start of the error
    std::vector<std::string> left;
  } cases[] = {
      {"delete",
       "Delete",
       {Insert(1, "a")},
       platform::FileOp::Remove,
       "x.dat",
       "Unable to remove file <dir>/x.dat: Read-only file system",
       {"x.dat", "y.dat"}},
      {"rename",
       "Rename",
       {Insert(1, "a")},
       platform::FileOp::Rename,
       "x.dat",
       "Unable to rename file <dir>/x.dat to <dir>/x.dat.done: Read-only file system",
       {"x.dat", "y.dat"}},
      {"conflict file",
       "Delete",
       {Insert(1, "a"), Update(3, "CONFLICT")},
       platform::FileOp::Rename,
       "x.dat.tmp",
       "Conflict file <dir>/x.dat.conflict could not be completed; its records stay in <dir>/x.dat.tmp",
       {"x.dat", "x.dat.tmp", "y.dat"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir, away;
    auto at_dir = [&](std::string text) {
      for (size_t at; (at = text.find("<dir>")) != std::string::npos;) text.replace(at, 5, dir.Path());
      return text;
    };
    WriteFile(dir.File("x.dat"), ChangeFile(c.x_records));
    WriteFile(dir.File("y.dat"), ChangeFile({Insert(2, "b")}));
    FileSource s(dir.Path());
    s.source.SetParam("After apply", c.after_apply);
    LogCapture log;
    ExitCode = 0;
    {
      platform::FileOp failing_op = c.op;
      std::string failing = dir.File(c.failing);
      ScopedFault fault([failing_op, failing](platform::FileOp op, const std::string& path) {
        return op == failing_op && path == failing ? EROFS : 0;
      });
      s.RunPair();
      EXPECT_EQ(s.target.Committed, (Batches{{"I T ID=1 NAME=a"}}));
      EXPECT_TRUE(
          log.Contains(at_dir(std::string(c.message) +
                              ". The file was applied; File database IN stops replaying until the file is moved out "
                              "of the folder, so that it is not applied twice")))
          << log.All();
      EXPECT_EQ(ExitCode, EXIT_RUN_FAILED);
      EXPECT_EQ(Listing(dir.Path()), c.left);

      // Neither this file nor the later ones are replayed while it is there, whether the fault lasts or not.
      s.RunPair();
    }
    s.RunPair();
    EXPECT_EQ(s.target.Committed.size(), 1u);
    EXPECT_EQ(log.Count(at_dir("File database IN is stopped: file <dir>/x.dat was applied but could not be disposed "
                               "of; move it out of the folder to resume")),
              2)
        << log.All();

    std::filesystem::rename(dir.File("x.dat"), away.File("x.dat"));
    s.RunPair();
    EXPECT_TRUE(log.Contains(at_dir("File <dir>/x.dat is gone: File database IN resumes"))) << log.All();
    EXPECT_EQ(s.target.Committed, (Batches{{"I T ID=1 NAME=a"}, {"I T ID=2 NAME=b"}}));
    ExitCode = 0;
  }
}

// A file that cannot be opened or read, or is shorter than its header (still being copied in), is left as it is,
// and the later files wait for it as they wait for a refused batch.
TEST(FileDatabase, AnUnreadableFileHoldsBackTheLaterOnes) {
  struct {
    const char* name;
    std::string content;
    platform::FileOp op;  // fails once on a.dat (Read: the first read), or Access for none
    int error;
    const char* message;
  } cases[] = {
      {"open fails", ChangeFile({Insert(1, "a")}), platform::FileOp::Open, EACCES,
       "Error (id \"TFD::PaELS\") Unable to open file <dir>/a.dat: Permission denied"},
      {"read fails", ChangeFile({Insert(1, "a")}), platform::FileOp::Read, EIO,
       "Error (id \"TFD::PaELS\") Unable to read file <dir>/a.dat: Input/output error"},
      {"empty", "", platform::FileOp::Access, 0,
       "Error (id \"TFD::PaELS\") File <dir>/a.dat is cut short: 0 of the 5 bytes of its header"},
      {"header cut", "YORV", platform::FileOp::Access, 0,
       "Error (id \"TFD::PaELS\") File <dir>/a.dat is cut short: 4 of the 5 bytes of its header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir.File("a.dat"), c.content);
    WriteFile(dir.File("b.dat"), ChangeFile({Insert(2, "b")}));
    FileSource s(dir.Path());
    LogCapture log;
    ExitCode = 0;
    {
      platform::FileOp failing_op = c.op;
      int error = c.error;
      std::string path = dir.File("a.dat");
      bool failed = false;
      ScopedFault fault([&, failing_op, error, path](platform::FileOp op, const std::string& p) {
        if (op != failing_op || failed || (op == platform::FileOp::Open && p != path)) return 0;
        failed = true;
        return error;
      });
      s.Run();
      s.Run();  // a second run that meets the same file (the fault fires once: it is read this time)
    }
    std::string message = c.message;
    for (size_t at; (at = message.find("<dir>")) != std::string::npos;) message.replace(at, 5, dir.Path());
    EXPECT_TRUE(log.Contains(message)) << log.All();
    EXPECT_TRUE(log.Contains("The later files of " + dir.Path() + "/ wait for the next run")) << log.All();
    EXPECT_EQ(ExitCode, EXIT_RUN_FAILED);
    if (c.error != 0) {
      EXPECT_EQ(s.target.Committed, (Batches{{"I T ID=1 NAME=a"}, {"I T ID=2 NAME=b"}}));
    } else {
      EXPECT_TRUE(s.target.Committed.empty());
      EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"a.dat", "b.dat"}));
      WriteFile(dir.File("a.dat"), ChangeFile({Insert(1, "a")}));  // copied in at last
      s.Run();
      EXPECT_EQ(s.target.Committed, (Batches{{"I T ID=1 NAME=a"}, {"I T ID=2 NAME=b"}}));
    }
    ExitCode = 0;
  }
}

// A file taken away between the listing and its replay holds nothing back.
TEST(FileDatabase, AFileGoneSinceTheListingHoldsNothingBack) {
  TempDir dir;
  WriteFile(dir.File("a.dat"), ChangeFile({Insert(1, "a")}));
  WriteFile(dir.File("b.dat"), ChangeFile({Insert(2, "b")}));
  FileSource s(dir.Path());
  LogCapture log;
  ExitCode = 0;
  {
    std::string path = dir.File("a.dat");
    ScopedFault fault([path](platform::FileOp op, const std::string& p) {
      return op == platform::FileOp::Open && p == path ? ENOENT : 0;
    });
    s.Run();
  }
  EXPECT_TRUE(log.Contains("Error (id \"TFD::PaELS\") Unable to open file " + dir.File("a.dat") +
                           ": No such file or directory"))
      << log.All();
  EXPECT_EQ(s.target.Committed, (Batches{{"I T ID=2 NAME=b"}}));
  EXPECT_EQ(ExitCode, 0);
}

// A commit the target refuses is no fault of the file: it keeps its name however often that happens (never
// ".failed", never ".bad"), the later files wait behind it, and the next run does not inherit the pair's error.
TEST(FileDatabase, AFileWhoseCommitTheTargetRefusesKeepsItsName) {
  TempDir dir;
  WriteFile(dir.File("a.dat"), ChangeFile({Insert(1, "a")}));
  WriteFile(dir.File("b.dat"), ChangeFile({Insert(2, "b")}));
  TFileDatabase source;
  source.Name = "IN";
  source.SetParam("Inbound folder", dir.Path());
  FailingCommitTarget target;
  REPLINFO pair;
  pair.Name = "files";
  pair.Source = &source;
  pair.Target = &target;
  exchangetest::AddTable(pair, "T", {"ID"}, {"NAME"});
  auto run = [&] {
    source.Connect("", "", "");
    source.Replicate(pair);
    source.Disconnect(true);
  };
  LogCapture log;
  target.FailCommits = 3;
  for (int refused = 1; refused <= 3; ++refused) {
    SCOPED_TRACE(refused);
    run();
    EXPECT_TRUE(target.Committed.empty());
    // The note stays: a commit reported failed may have landed, and the next replay must absorb it.
    EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"a.dat", "a.dat.applied", "b.dat"}));
    EXPECT_EQ(log.Count("File " + dir.File("a.dat") + " will be replayed in the next run"), refused) << log.All();
    EXPECT_EQ(log.Count("The later files of " + dir.Path() + "/ wait for the next run"), refused) << log.All();
  }
  run();
  EXPECT_EQ(target.Committed, (Batches{{"I T ID=1 NAME=a"}, {"I T ID=2 NAME=b"}}));
  EXPECT_EQ(Listing(dir.Path()), std::vector<std::string>{});
  ExitCode = 0;
}

// A file that is not ours to replay (other leading letters, a name too long to take the extensions of its
// disposal) is logged and passed over in every run it lies there: it is no failure of the pair (no error block,
// no mail, no exit status), and the files beside it are replayed as if it were not there.
TEST(FileDatabase, AForeignFileIsLoggedAndLeftAloneWhileTheOthersAreReplayed) {
  // 251 characters: room for ".done", not for ".conflict"; it sorts between the good files
  const std::string long_name = "b" + std::string(246, 'n') + ".dat";
  struct {
    const char* name;
    std::string file, content, line;  // `line` with <path> for the file's full path
    int lines;                         // in three runs
    std::string left;                  // the name it has after them
  } cases[] = {
      {"other letters", "b.dat", "XXXX\x04{", "Error (id \"TFDB::PaELS\") Bad/unsupported format of file <path>", 3,
       "b.dat"},
      {"name too long", long_name, ChangeFile({Insert(9, "z")}),
       "Error (id \"TFD::PaELS\") The name of file <path> is too long: it could not be renamed after its replay (at "
       "most 246 characters in the name, 1014 in the path); the file is not replayed",
       3, long_name},
  };
  // Text at its column's limit in 1- to 4-byte characters, so that the replayed rows are seen whole.
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir.File("a.dat"), ChangeFile({Insert(1, text)}));
    WriteFile(dir.File(c.file), c.content);
    WriteFile(dir.File("c.dat"), ChangeFile({Insert(2, text), Insert(3, "c")}));
    FileSource s(dir.Path());
    LogCapture log;
    ExitCode = 0;
    std::string line = c.line;
    line.replace(line.find("<path>"), 6, dir.File(c.file));
    for (int run = 1; run <= 3; ++run) {
      SCOPED_TRACE(run);
      s.RunPair();
      EXPECT_EQ(ExitCode, 0u) << log.All();
      EXPECT_EQ(s.pair.Committed.Errors, 0) << log.All();
      if (run == 1) WriteFile(dir.File("d.dat"), ChangeFile({Delete(3)}));  // arrives after the foreign file
    }
    EXPECT_EQ(log.Count(line), c.lines) << log.All();
    EXPECT_FALSE(log.Contains("happen during execution of schema")) << log.All();
    EXPECT_FALSE(log.Contains("wait for the next run")) << log.All();
    EXPECT_EQ(s.target.Committed, (Batches{{"I T ID=1 NAME=" + text},
                                           {"I T ID=2 NAME=" + text, "I T ID=3 NAME=c"},
                                           {"D T ID<3"}}));
    EXPECT_EQ(Listing(dir.Path()), std::vector<std::string>{c.left});
  }
  ExitCode = 0;
}

TEST(FileDatabase, AFileIsRefusedAsFolder) {
  TempDir dir;
  WriteFile(dir.File("plain"), "");
  for (const char* setting : {"Outbound folder", "Inbound folder"}) {
    TFileDatabase db;
    db.Name = "FILES";
    db.SetParam(setting, dir.File("plain"));
    try {
      db.Connect("", "", "");
      ADD_FAILURE() << setting << " accepted";
    } catch (const ReplException& e) {
      EXPECT_STREQ(e.Kind(), "TFD::Connect");
      EXPECT_EQ(e.Message(), std::string(setting).substr(0, setting[0] == 'O' ? 8 : 7) + " folder " +
                                 dir.File("plain") + " of File database FILES is not a folder");
    }
    EXPECT_FALSE(db.Connected());
  }
}

TEST(FileDatabase, FileDatabasesNamingEachOtherAsTemplateFindNone) {
  auto* a = new TFileDatabase();
  auto* b = new TFileDatabase();
  a->Number = 41;
  a->Dialect = 42;
  b->Number = 42;
  b->Dialect = 41;
  Databases().emplace_back(a);
  Databases().emplace_back(b);
  for (TFileDatabase* db : {a, b}) {
    try {
      db->GetCols("", "T", 'T');
      ADD_FAILURE() << "columns from a loop of templates";
    } catch (const ReplException& e) {
      EXPECT_EQ(std::string(e.Kind()) + ": " + e.Message(), "TFD::GC: Template DB not found");
    }
  }
  FreeDatabases();
}

// A refused file that cannot be renamed ".failed" stays as it is, says why, and is tried again in the next run,
// still ahead of the later files.
TEST(FileDatabase, ARefusedFileThatCannotBeRenamedIsTriedAgain) {
  TempDir dir;
  WriteFile(dir.File("a.dat"), ChangeFile({Insert(1, "FAIL")}));
  WriteFile(dir.File("b.dat"), ChangeFile({Insert(2, "b")}));
  FileSource s(dir.Path());
  LogCapture log;
  {
    std::string path = dir.File("a.dat");
    ScopedFault fault([path](platform::FileOp op, const std::string& p) {
      return op == platform::FileOp::Rename && p == path ? EROFS : 0;
    });
    s.Run();
  }
  EXPECT_TRUE(log.Contains("Error (id \"TFDB:Rollback\") happen during renaming file " + dir.File("a.dat") +
                           ": Read-only file system"))
      << log.All();
  EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"a.dat", "b.dat"}));
  s.Run();
  EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"a.dat.failed", "b.dat"}));
  EXPECT_TRUE(s.target.Committed.empty());
  ExitCode = 0;
}

// A server killed while it wrote an outbound file left it under its temporary name; it was never published and
// its batch was not committed at the source. The File target of the restarted server removes it (with a
// warning) at its first use of the folder, and leaves every other name alone.
TEST(FileDatabase, ATemporaryFileAKilledServerLeftIsReportedAndRemovedAtStart) {
  TempDir dir;
  SetFileCounter(0x500);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TFileDatabase target;
    target.SetParam("Outbound folder", dir.Path());
    REPLINFO writing;
    exchangetest::AddTable(writing, "T", {"ID"}, {"NAME"});
    for (int id = 0; id < 5000; ++id) {  // more than a block: the file is on disk
      TLogRowPtr r = NewLogRow(writing.Relations[0].get(), ROW_INSERT);
      r->Values[0].New = std::make_unique<TDecimalValue>(id, 0);
      r->Values[1].New = std::make_unique<TStringValue>("Grüße aus Köln, 東京");
      target.EatThis(writing, *r);
    }
    raise(SIGKILL);  // in the middle of the batch, before its commit
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  const std::string left = Hex(0x501) + ".tmp";
  ASSERT_EQ(Listing(dir.Path()), (std::vector<std::string>{left}));
  // Names that are not the target's own temporaries stay: another writer's, and a conflict file's.
  WriteFile(dir.File("0000000000000001_0000000000000002.tmp"), "plug-in");
  WriteFile(dir.File(Hex(0x400) + ".dat.tmp"), "conflicts");

  LogCapture log;
  const std::string warning =
      "Warning: file " + dir.File(left) + " was left unfinished by a stopped server and never published; removed";
  {
    TFileDatabase target;  // the restarted server's first run: connected, with nothing to write
    target.SetParam("Outbound folder", dir.Path());
    ASSERT_EQ(target.Connect("", "", ""), 0);
    target.Disconnect(true);
  }
  EXPECT_EQ(log.Count(warning), 1) << log.All();
  EXPECT_FALSE(FileExists(dir.File(left)));
  REPLINFO writing;
  exchangetest::AddTable(writing, "T", {"ID"}, {"NAME"});
  for (int run = 0; run < 2; ++run) {
    TFileDatabase target;
    target.SetParam("Outbound folder", dir.Path());
    ASSERT_EQ(target.Connect("", "", ""), 0);
    WriteBatch(target, writing, {run + 1});
    target.Disconnect(true);
  }
  EXPECT_EQ(log.Count(warning), 1) << log.All();
  EXPECT_EQ(Listing(dir.Path()),
            (std::vector<std::string>{"0000000000000001_0000000000000002.tmp", Hex(0x400) + ".dat.tmp",
                                      Hex(0x502) + ".dat", Hex(0x503) + ".dat"}));
}

// A file that fails beside an older "<file>.failed" of the same name is set aside under a free name, so that it
// neither stays to be replayed for ever nor holds back its folder; the same for ".bad".
TEST(FileDatabase, AFailedFileBesideAnOlderOneOfItsNameTakesAFreeName) {
  TempDir dir;
  WriteFile(dir.File("a.dat"), ChangeFile({Insert(1, "FAIL")}));
  WriteFile(dir.File("a.dat.failed"), ChangeFile({Insert(9, "FAIL")}));  // an older a.dat that failed once
  WriteFile(dir.File("a.dat.failed.bad"), "older still");
  WriteFile(dir.File("b.dat"), ChangeFile({Insert(2, "b")}));
  FileSource s(dir.Path());
  LogCapture log;
  s.Run();  // a.dat fails; the later files wait
  EXPECT_EQ(Listing(dir.Path()),
            (std::vector<std::string>{"a.dat.1.failed", "a.dat.failed", "a.dat.failed.bad", "b.dat"}));
  s.Run();  // a.dat.1.failed (it sorts first) fails for the second time and is given up
  s.Run();  // a.dat.failed fails for the second time beside its older ".bad"
  s.Run();  // b.dat
  EXPECT_EQ(Listing(dir.Path()),
            (std::vector<std::string>{"a.dat.1.failed.bad", "a.dat.failed.1.bad", "a.dat.failed.bad"}));
  EXPECT_EQ(s.target.Committed, (Batches{{"I T ID=2 NAME=b"}}));
  EXPECT_EQ(log.Count("Error (id \"TFDB:Rollback\")"), 0) << log.All();
  ExitCode = 0;
}

// The stop after an applied file that could not be disposed of outlives the process: a restarted server does not
// apply the file again, and resumes once the file is moved out of the folder.
TEST(FileDatabase, AStoppedFolderStaysStoppedAfterARestart) {
  TempDir dir, away, data;
  WriteFile(dir.File("x.dat"), ChangeFile({Insert(1, "a")}));
  WriteFile(dir.File("y.dat"), ChangeFile({Insert(2, "b")}));
  std::string saved_data = ProgramDataFolder;
  ProgramDataFolder = data.Path() + "/";
  LogCapture log;
  ExitCode = 0;
  {
    FileSource s(dir.Path());
    std::string failing = dir.File("x.dat");
    ScopedFault fault([failing](platform::FileOp op, const std::string& path) {
      return op == platform::FileOp::Remove && path == failing ? EROFS : 0;
    });
    s.RunPair();
    EXPECT_EQ(s.target.Committed, (Batches{{"I T ID=1 NAME=a"}}));
  }
  const std::string stopped = "File database IN is stopped: file " + dir.File("x.dat") +
                              " was applied but could not be disposed of; move it out of the folder to resume";
  EXPECT_EQ(log.Count(stopped), 0);
  for (int restart = 0; restart < 2; ++restart) {
    FileSource s(dir.Path());  // a new process: nothing of the first one's memory
    s.RunPair();
    EXPECT_TRUE(s.target.Committed.empty());
  }
  EXPECT_EQ(log.Count(stopped), 2) << log.All();
  EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"x.dat", "y.dat"}));

  std::filesystem::rename(dir.File("x.dat"), away.File("x.dat"));
  {
    FileSource s(dir.Path());
    s.RunPair();
    EXPECT_EQ(s.target.Committed, (Batches{{"I T ID=2 NAME=b"}}));
  }
  EXPECT_TRUE(log.Contains("File " + dir.File("x.dat") + " is gone: File database IN resumes")) << log.All();
  EXPECT_EQ(Listing(data.Path()), std::vector<std::string>{}) << "the stop is over: nothing of it is kept";
  ProgramDataFolder = saved_data;
  ExitCode = 0;
}

namespace {

// A target with a foreign key: a row whose NAME is "child of <n>" is refused (as the target's constraint
// refuses it) until the row of ID <n> is in the open batch or committed.
class ForeignKeyTarget : public FailingCommitTarget {
 public:
  void EatThis(REPLINFO& pair, TLogRow& row) override {
    if (row.Type <= ROW_DELETE && row.Relation) {
      const std::string text = RowText(row);
      const size_t at = text.find("NAME=child of ");
      if (at != std::string::npos) {
        const std::string parent = "I T ID=" + std::to_string(std::stoi(text.substr(at + 14))) + " ";
        bool there = false;
        for (const std::string& r : Open) there = there || r.rfind(parent, 0) == 0;
        for (const auto& batch : Committed)
          for (const std::string& r : batch) there = there || r.rfind(parent, 0) == 0;
        if (!there) throw FKViolation("violation of FOREIGN KEY constraint \"FK_T\" on table \"T\"", "FK_T");
      }
    }
    FailingCommitTarget::EatThis(pair, row);
  }
};

}  // namespace

// A row the target's foreign key refuses waits for the rows of the later files of the run: the batch takes
// files until nothing waits, the target commits them at once, and only then are they disposed of. What fails in
// such a batch rolls it back whole: the failing file becomes ".failed", the others stay to be replayed whole.
TEST(FileDatabase, ARowWaitsForItsParentInTheNextFiles) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> files;  // a.dat, b.dat, ...
    int stop_at_id = 0;                           // the replay is stopped when the row of this ID comes
    int fail_commits = 0;
    Batches committed;
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {"the parent in the next file",
       {{Insert(1, "a"), Insert(2, "child of 3")}, {Insert(3, "c")}},
       0,
       0,
       {{"I T ID=1 NAME=a", "I T ID=3 NAME=c", "I T ID=2 NAME=child of 3"}},
       {}},
      {"the parent two files on; the batch ends where nothing waits",
       {{Insert(2, "child of 4")}, {Insert(3, "c")}, {Insert(4, "d")}, {Insert(5, "e")}},
       0,
       0,
       {{"I T ID=3 NAME=c", "I T ID=4 NAME=d", "I T ID=2 NAME=child of 4"}, {"I T ID=5 NAME=e"}},
       {}},
      {"stopped in the next file: both files stay whole",
       {{Insert(2, "child of 3")}, {Insert(3, "c")}},
       3,
       0,
       {},
       {"a.dat", "b.dat"}},
      {"a row of the next file fails: that file fails, the first one stays",
       {{Insert(2, "child of 3")}, {Insert(3, "c"), Insert(4, "FAIL")}},
       0,
       0,
       {},
       {"a.dat", "b.dat.failed"}},
      {"the commit of the two files fails: no fault of theirs, both keep their names and their notes (the commit "
       "may have landed)",
       {{Insert(2, "child of 3")}, {Insert(3, "c")}},
       0,
       1,
       {},
       {"a.dat", "a.dat.applied", "b.dat", "b.dat.applied"}},
      {"the parent never comes: the waiting row's file fails, the later ones wait",
       {{Insert(2, "child of 9")}, {Insert(3, "c")}},
       0,
       0,
       {},
       {"a.dat.failed", "b.dat"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (size_t i = 0; i < c.files.size(); ++i)
      WriteFile(dir.File(std::string(1, static_cast<char>('a' + i)) + ".dat"), ChangeFile(c.files[i]));
    TFileDatabase source;
    source.Name = "IN";
    source.SetParam("Inbound folder", dir.Path());
    ForeignKeyTarget target;
    target.FailCommits = c.fail_commits;
    REPLINFO pair;
    pair.Name = "files";
    pair.Source = &source;
    pair.Target = &target;
    exchangetest::AddTable(pair, "T", {"ID"}, {"NAME"})->FKBehavior = FK_ERROR;
    const int stop_at = c.stop_at_id;
    target.OnRow = [stop_at](TLogRow& row) {
      if (stop_at > 0 && row.Values[0].New && row.Values[0].New->Text() == std::to_string(stop_at)) ExitFlag = 1;
    };
    LogCapture log;
    ASSERT_EQ(source.Connect("", "", ""), 0);
    ReplicatePair(pair);
    source.Disconnect(true);
    ExitFlag = 0;
    EXPECT_EQ(target.Committed, c.committed) << log.All();
    EXPECT_EQ(Listing(dir.Path()), c.left) << log.All();
    EXPECT_EQ(ExitCode, c.left.empty() || c.stop_at_id ? 0u : static_cast<unsigned>(EXIT_RUN_FAILED)) << log.All();
    ExitCode = 0;
    // Nothing committed twice: a second run replays only what is left, and over a target that lets every row in
    // (the rest of the run's files come as well) nothing is left after it.
    target.OnRow = nullptr;
    const size_t batches = target.Committed.size();
    ASSERT_EQ(source.Connect("", "", ""), 0);
    ReplicatePair(pair);
    source.Disconnect(true);
    if (c.left.empty()) {
      EXPECT_EQ(target.Committed.size(), batches);
      EXPECT_EQ(Listing(dir.Path()), std::vector<std::string>{});
    }
    ExitCode = 0;
  }
}

// A change file of a version this system does not read (its letters and checksums right) may hold a transaction:
// it is a damaged file, not a foreign one. An error of the pair (exit status, mail), ".failed", then ".bad", and
// the later files wait behind it, as behind any damaged file.
TEST(FileDatabase, AChangeFileOfAnUnknownVersionIsDamagedAndTheLaterFilesWait) {
  for (int version : {1, 9}) {
    SCOPED_TRACE(version);
    TempDir dir;
    WriteFile(dir.File("a.dat"), ChangeFile({Insert(1, "a")}));
    Enc other;
    other.header(static_cast<unsigned>(version)).raw(Insert(2, "b")).u8('{');
    WriteFile(dir.File("b.dat"), Blocks(other.b, 4));
    WriteFile(dir.File("c.dat"), ChangeFile({Insert(3, "c")}));
    FileSource s(dir.Path());
    LogCapture log;
    const std::string line = "Unsupported file version " + std::to_string(version) + " of file ";
    ExitCode = 0;
    s.RunPair();
    EXPECT_EQ(ExitCode, static_cast<uint32_t>(EXIT_RUN_FAILED)) << log.All();
    EXPECT_EQ(s.pair.Committed.Errors, 1) << log.All();
    EXPECT_EQ(log.Count(line + dir.File("b.dat") + ". Expected between 2 and 4"), 1) << log.All();
    EXPECT_TRUE(log.Contains("happen during execution of schema files")) << log.All();
    EXPECT_EQ(s.target.Committed, (Batches{{"I T ID=1 NAME=a"}}));
    EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"b.dat.failed", "c.dat"}));
    ExitCode = 0;
    s.RunPair();
    EXPECT_EQ(ExitCode, static_cast<uint32_t>(EXIT_RUN_FAILED)) << log.All();
    EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"b.dat.failed.bad", "c.dat"}));
    EXPECT_EQ(s.target.Committed.size(), 1u);
    // Given up on, it holds back nothing more.
    ExitCode = 0;
    s.RunPair();
    EXPECT_EQ(ExitCode, 0u) << log.All();
    EXPECT_EQ(s.target.Committed, (Batches{{"I T ID=1 NAME=a"}, {"I T ID=3 NAME=c"}}));
    EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"b.dat.failed.bad"}));
  }
  ExitCode = 0;
}

namespace {

// A file of 40 rows of 1,000 bytes: more than one block, so its first block is written while the rows come.
std::string BigChangeFile(int first) {
  std::vector<std::string> rows;
  for (int id = first; id < first + 40; ++id) rows.push_back(Insert(id, std::string(1000, static_cast<char>('a' + id % 26))));
  return ChangeFile(rows);
}

// A relay pair File (inbound) -> File (outbound), run as the replication run runs a pair.
struct Relay {
  Relay(const std::string& in, const std::string& out) {
    relay_in.Name = "IN";
    relay_out.Name = "OUT";
    relay_in.SetParam("Inbound folder", in);
    relay_out.SetParam("Outbound folder", out);
    pair.Name = "relay";
    pair.Source = &relay_in;
    pair.Target = &relay_out;
    exchangetest::AddTable(pair, "T", {"ID"}, {"NAME"});
  }
  void Run() {
    relay_in.Connect("", "", "");
    relay_out.Connect("", "", "");
    ReplicatePair(pair);
    relay_in.Disconnect(true);
    relay_out.Disconnect(true);
  }
  TFileDatabase relay_in, relay_out;
  REPLINFO pair;
};

}  // namespace

// The outbound folder of a relay fills up while a file's rows are written: the fault is the target's, not the
// inbound file's. The file keeps its name (no ".failed", no ".bad"), the later one waits, the run reports the
// error; once there is room again both are relayed whole. Once on a small tmpfs the test mounts (as root), once
// through the file layer's seam answering ENOSPC to the outbound file's creation and writes.
TEST(FileDatabase, AFullOutboundFolderLeavesTheInboundFilesForTheNextRun) {
  struct {
    const char* name;
    bool tmpfs;
  } cases[] = {{"a full tmpfs", true}, {"ENOSPC through the file layer", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir in, out_parent;
    std::string out = out_parent.File("out");
    ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
    bool mounted = false;
    // Unmounted whatever fails, before the temporary folder goes.
    struct Unmount {
      std::string path;
      ~Unmount() {
        if (!path.empty()) umount2(path.c_str(), MNT_DETACH);
      }
    } unmount;
    std::string filler = out_parent.File("filler");
    if (c.tmpfs) {
      if (geteuid() != 0) {
        GTEST_LOG_(INFO) << "skipped: mounting a tmpfs needs root";
        continue;
      }
      if (mount("tmpfs", out.c_str(), "tmpfs", 0, "size=256k,mode=0700") != 0) {
        GTEST_LOG_(INFO) << "skipped: no tmpfs can be mounted here: " << strerror(errno);
        continue;
      }
      mounted = true;
      unmount.path = out;
      filler = out + "/filler";
      // Room for less than one block of the relayed file.
      WriteFile(filler, std::string(256 * 1024 - 16 * 1024, 'f'));
    }
    WriteFile(in.File("a.dat"), BigChangeFile(1));
    WriteFile(in.File("b.dat"), ChangeFile({Insert(100, "b")}));
    Relay relay(in.Path(), out);
    LogCapture log;
    for (int run = 1; run <= 2; ++run) {
      SCOPED_TRACE(run);
      ExitCode = 0;
      if (c.tmpfs) {
        relay.Run();
      } else {
        ScopedFault fault([&](platform::FileOp op, const std::string& path) {
          if (op == platform::FileOp::Create && path.rfind(out + "/", 0) == 0) return ENOSPC;
          return 0;
        });
        relay.Run();
      }
      EXPECT_EQ(ExitCode, static_cast<uint32_t>(EXIT_RUN_FAILED)) << log.All();
      EXPECT_EQ(relay.pair.Committed.Errors, 1) << log.All();
      EXPECT_TRUE(log.Contains("No space left on device")) << log.All();
      EXPECT_EQ(Listing(in.Path()), (std::vector<std::string>{"a.dat", "b.dat"}));
      EXPECT_EQ(Listing(out), c.tmpfs ? std::vector<std::string>{"filler"} : std::vector<std::string>{});
      EXPECT_EQ(log.Count("File " + in.File("a.dat") + " will be replayed in the next run"), run) << log.All();
    }
    if (mounted) {
      ASSERT_EQ(unlink(filler.c_str()), 0);
    }
    ExitCode = 0;
    relay.Run();
    EXPECT_EQ(ExitCode, 0u) << log.All();
    EXPECT_EQ(Listing(in.Path()), std::vector<std::string>{});
    FileSource last(out);
    last.Run();
    ASSERT_EQ(last.target.Committed.size(), 2u) << log.All();
    EXPECT_EQ(last.target.Committed[0].size(), 40u);
    EXPECT_EQ(last.target.Committed[0][39], "I T ID=40 NAME=" + std::string(1000, static_cast<char>('a' + 40 % 26)));
    EXPECT_EQ(last.target.Committed[1], (std::vector<std::string>{"I T ID=100 NAME=b"}));
    EXPECT_EQ(Listing(out), std::vector<std::string>{});
    if (mounted) {
      EXPECT_EQ(umount(out.c_str()), 0) << strerror(errno);
      unmount.path.clear();
    }
  }
  ExitCode = 0;
}

// A target whose commit lands while it reports a failure (the connection lost with the commit's answer): the
// ".applied" note stays, so that the next run replays the file as the rows it leaves, as after a kill right after
// the commit, and not as new rows that the target would meet again.
TEST(FileDatabase, ACommitWhoseOutcomeIsLostKeepsTheNote) {
  class LostAnswerTarget : public RecordingTarget {
   public:
    void EatThis(REPLINFO& pair, TLogRow& row) override {
      RecordingTarget::EatThis(pair, row);
      if (row.Type == ROW_FINAL_COMMIT && LoseAnswers > 0) {
        --LoseAnswers;
        throw ReplException("test", "connection lost at the commit");
      }
    }
    int LoseAnswers = 0;
  };
  TempDir dir;
  WriteFile(dir.File("a.dat"), ChangeFile({Insert(1, "a"), Update(1, "b"), Insert(2, "c"), Delete(2)}));
  WriteFile(dir.File("b.dat"), ChangeFile({Insert(3, "d")}));
  TFileDatabase source;
  source.Name = "IN";
  source.SetParam("Inbound folder", dir.Path());
  LostAnswerTarget target;
  REPLINFO pair;
  pair.Name = "files";
  pair.Source = &source;
  pair.Target = &target;
  exchangetest::AddTable(pair, "T", {"ID"}, {"NAME"});
  auto run = [&] {
    source.Connect("", "", "");
    ReplicatePair(pair);
    source.Disconnect(true);
  };
  LogCapture log;
  target.LoseAnswers = 1;
  ExitCode = 0;
  run();
  EXPECT_EQ(ExitCode, static_cast<uint32_t>(EXIT_RUN_FAILED));
  EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"a.dat", "a.dat.applied", "b.dat"}));
  ExitCode = 0;
  run();
  EXPECT_EQ(ExitCode, 0u) << log.All();
  EXPECT_EQ(log.Count("Warning: file " + dir.File("a.dat") +
                      " went to the target's commit before and was not disposed of: the target may hold its batch, "
                      "so it is replayed as the "),
            1)
      << log.All();
  EXPECT_EQ(target.Committed.back(), (std::vector<std::string>{"I T ID=3 NAME=d"}));
  EXPECT_EQ(Listing(dir.Path()), std::vector<std::string>{});
  ExitCode = 0;
}

namespace {

// Records of the table N: key (ID integer, K2 text, which may be NULL), data V.
std::string NValue(const std::optional<std::string>& text) {
  if (!text) return Enc().u8(99).b;
  return Enc().u8(3).u8(4).u16(static_cast<unsigned>(text->size())).raw(*text).b;
}
std::string NKey(uint8_t item, int id, const std::optional<std::string>& k2) {
  return Enc().name("ID").u8(item).u8(9).u16(0).u32(static_cast<uint32_t>(id)).name("K2").u8(item).raw(NValue(k2)).b;
}
std::string NInsert(int id, const std::optional<std::string>& k2, const std::string& v) {
  return Enc().u8('I').name("").name("N").raw(NKey(0xFD, id, k2)).name("V").u8(0xFD).raw(NValue(v)).u8(0xFF).b;
}
std::string NUpdate(int old_id, int new_id, const std::optional<std::string>& k2, const std::string& v) {
  return Enc()
      .u8('U')
      .name("")
      .name("N")
      .name("ID")
      .u8(0xFE)
      .u8(9)
      .u16(0)
      .u32(static_cast<uint32_t>(old_id))
      .u8(0xFD)
      .u8(9)
      .u16(0)
      .u32(static_cast<uint32_t>(new_id))
      .name("K2")
      .u8(0xFE)
      .raw(NValue(k2))
      .u8(0xFD)
      .raw(NValue(k2))
      .name("V")
      .u8(0xFD)
      .raw(NValue(v))
      .u8(0xFF)
      .b;
}
std::string NDelete(int id, const std::optional<std::string>& k2) {
  return Enc().u8('D').name("").name("N").raw(NKey(0xFE, id, k2)).u8(0xFF).b;
}

}  // namespace

// A File source whose key has a part that may be NULL (a unique constraint taken as the key): a row whose key
// part is NULL has no key to be applied by (a key condition never finds a NULL), so each such row is parked in
// the file's conflict file with its reason, in order, and never applied beside the row it meant. The rows with a
// whole key are applied.
TEST(FileDatabase, RowsWithANullKeyPartAreParkedNeverApplied) {
  TempDir dir;
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  WriteFile(dir.File("a.dat"),
            ChangeFile({NInsert(1, std::nullopt, "a"), NUpdate(1, 1, std::nullopt, "b"), NUpdate(1, 2, std::nullopt, "b"),
                        NInsert(5, text, "whole"), NDelete(2, std::nullopt),
                        // a key part the record leaves out is NULL too
                        Enc().u8('I').name("").name("N").name("ID").u8(0xFD).u8(9).u16(0).u32(7).u8(0xFF).b}));
  FileSource s(dir.Path());
  exchangetest::AddTable(s.pair, "N", {"ID", "K2"}, {"V"});
  LogCapture log;
  ExitCode = 0;
  s.RunPair();
  EXPECT_EQ(s.target.Committed, (Batches{{"I N ID=5 K2=" + text + " V=whole"}})) << log.All();
  EXPECT_EQ(log.Count("Key field K2 of table N is NULL: the row has no key to apply it by, so it is parked in the "
                      "conflict file"),
            5)
      << log.All();
  EXPECT_EQ(log.Count("and waits for manual resolution"), 5) << log.All();
  EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"a.dat.conflict"}));

  // The conflict file holds the five rows in their order, each with its reason; replayed, they are parked again.
  ASSERT_EQ(rename(dir.File("a.dat.conflict").c_str(), dir.File("b.dat").c_str()), 0);
  log.Clear();
  s.RunPair();
  EXPECT_EQ(s.target.Committed.size(), 1u) << log.All();
  EXPECT_EQ(log.Count("Key field K2 of table N is NULL"), 5) << log.All();
  EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"b.dat.conflict"}));
  ExitCode = 0;
}
