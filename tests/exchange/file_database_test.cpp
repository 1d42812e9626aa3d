// The File database over real folders: replay order and renames, conflicts, damaged files, stops, settings, and
// File-to-File relaying, with a recording target database.
#include "exchange/file_database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/globals.h"
#include "exchange/read_statement.h"
#include "exchange/write_statement.h"
#include "tests/exchange/exchange_support.h"
#include "tests/support/support.h"

using namespace repl;
using exchangetest::Blocks;
using exchangetest::Enc;
using exchangetest::RecordingTarget;
using testsupport::FileExists;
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
  TFileDatabase source;
  RecordingTarget target;
  REPLINFO pair;
};

}  // namespace

TEST(FileDatabase, ReplaysAFolderInNameOrderWithTheRenamesTwice) {
  TempDir dir;
  WriteFile(dir.File("R2.dat"), ChangeFile({Insert(3, "c"), Insert(4, "FAIL")}));
  WriteFile(dir.File("R1.dat"), ChangeFile({Insert(1, "a"), Insert(2, "b")}));
  WriteFile(dir.File("x.fbl"), ChangeFile({Insert(5, "e")}));
  WriteFile(dir.File("y.FBL"), ChangeFile({Insert(6, "f")}));
  WriteFile(dir.File("z.tmp"), ChangeFile({Insert(7, "g")}));
  WriteFile(dir.File("u.dat"), ChangeFile({Enc().u8('I').name("").name("OTHER").u8(0xFF).b}));
  WriteFile(dir.File("v5.dat"), Enc().header(5).u8('{').b);
  WriteFile(dir.File("w.dat"), "XXXX\x04{");
  WriteFile(dir.File("ro.dat"), ChangeFile({Insert(8, "h")}));
  chmod(dir.File("ro.dat").c_str(), 0444);
  std::filesystem::create_directory(dir.File("sub.dat"));

  // A refused file stops the replay for the run: the later files wait behind it, in commit order.
  FileSource s(dir.Path());
  s.Run();
  EXPECT_EQ(s.target.Committed, (Batches{{"I T ID=1 NAME=a", "I T ID=2 NAME=b"}}));
  EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"R2.dat.failed", "ro.dat", "sub.dat", "u.dat", "v5.dat",
                                                           "w.dat", "x.fbl", "y.FBL", "z.tmp"}));

  s.Run();
  EXPECT_EQ(s.target.Committed.size(), 1u) << "the failed file failed again";
  EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"R2.dat.failed.bad", "ro.dat", "sub.dat", "u.dat", "v5.dat",
                                                           "w.dat", "x.fbl", "y.FBL", "z.tmp"}));

  // Given up on, the bad file no longer holds back the rest.
  s.Run();
  EXPECT_EQ(s.target.Committed,
            (Batches{{"I T ID=1 NAME=a", "I T ID=2 NAME=b"}, {"I T ID=5 NAME=e"}, {"I T ID=6 NAME=f"}}));
  EXPECT_EQ(Listing(dir.Path()),
            (std::vector<std::string>{"R2.dat.failed.bad", "ro.dat", "sub.dat", "v5.dat.bad", "w.dat", "z.tmp"}));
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
    s.source.SetParam("After apply", c.value);
    s.Run();
    EXPECT_EQ(s.target.Committed.size(), 1u);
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

TEST(FileDatabase, RelaysFilesFromFolderToFolder) {
  TempDir in, out;
  WriteFile(in.File("a.fbl"), ChangeFile({Insert(1, "a"), Insert(2, "b")}));
  WriteFile(in.File("b.fbl"), ChangeFile({Update(1, "A"), Delete(2)}));
  // Version 2 and 3 files are relayed too (positional: by target names).
  WriteFile(
      in.File("c.dat"),
      ChangeFile({Enc().u8('I').name("").name("T").u8(0).u8(120).u16(0).u64(9).u8(100).u32(1).raw("z").u8(0xFF).b}, 3));

  TFileDatabase relay_in, relay_out;
  relay_in.SetParam("Inbound folder", in.Path());
  relay_out.SetParam("Outbound folder", out.Path());
  REPLINFO first;
  first.Source = &relay_in;
  first.Target = &relay_out;
  exchangetest::AddTable(first, "T", {"ID"}, {"NAME"});
  relay_in.Connect("", "", "");
  relay_out.Connect("", "", "");
  relay_in.Replicate(first);
  relay_in.Disconnect(true);
  relay_out.Disconnect(true);
  EXPECT_EQ(Listing(in.Path()), std::vector<std::string>{});
  EXPECT_EQ(Listing(out.Path()).size(), 3u);

  FileSource last(out.Path());
  last.Run();
  EXPECT_EQ(last.target.Committed,
            (Batches{{"I T ID=1 NAME=a", "I T ID=2 NAME=b"}, {"U T ID<1 NAME=A", "D T ID<2"}, {"I T ID=9 NAME=z"}}));
  EXPECT_EQ(Listing(out.Path()), std::vector<std::string>{});
}

// A file too short to hold its header ("YORV" without the version byte) is refused as cut short, like a file
// that ends early, not renamed ".bad" as an unsupported version 0; the later file waits behind it.
TEST(FileDatabase, AFileShorterThanItsHeaderIsRefusedAsCutShort) {
  TempDir dir;
  WriteFile(dir.File("a.dat"), "YORV");
  WriteFile(dir.File("b.dat"), ChangeFile({Insert(1, "a")}));
  FileSource s(dir.Path());
  s.Run();
  EXPECT_TRUE(s.target.Committed.empty());
  EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"a.dat.failed", "b.dat"}));
}
