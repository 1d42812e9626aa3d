// Conformance of the writers and readers with the format, checked against the independent encoder of
// exchange_support.h: the writer's bytes for every value code and record kind it writes, and the readers' rows
// for hand-built files of versions 2, 3 and 4.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <cstring>
#include <functional>
#include <tuple>

#include "core/log.h"
#include "core/values.h"
#include "exchange/read_statement.h"
#include "exchange/write_statement.h"
#include "tests/exchange/exchange_support.h"
#include "tests/support/recording_database.h"
#include "tests/support/recording_statement.h"
#include "tests/support/support.h"

using namespace repl;
using exchangetest::Blocks;
using exchangetest::Enc;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

struct ValueCase {
  const char* name;
  std::function<TValuePtr()> make;
  std::function<void(Enc&)> encode;
};

std::string Bytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

TArrayBounds TwoByThree() {
  TArrayBounds b{};
  b[0] = {1, 2};
  b[1] = {-1, 1};
  return b;
}

std::vector<ValueCase> ValueCases() {
  return {
      {"null", [] { return std::make_unique<TNullValue>(); }, [](Enc& e) { e.u8(99); }},
      {"string", [] { return std::make_unique<TStringValue>(std::string_view("h\xC3\xA9llo")); },
       [](Enc& e) { e.u8(100).u32(6).raw("h\xC3\xA9llo"); }},
      {"double", [] { return std::make_unique<TDoubleValue>(2.5); }, [](Enc& e) { e.u8(12).f64(2.5); }},
      {"decimal", [] { return std::make_unique<TDecimalValue>(-12345, -2); },
       [](Enc& e) { e.u8(19).u16(0xFFFE).u64(static_cast<uint64_t>(-12345LL)); }},
      {"timestamp", [] { return std::make_unique<TTimestampValue>(TTimestampValue::MakeWord(51544, 12345678)); },
       [](Enc& e) { e.u8(16).u32(51544).u32(12345678); }},
      {"blob",
       [] {
         auto b = std::make_unique<TBlobValue>();
         std::string s = Bytes(70000);
         b->Append(s.data(), s.size());
         return b;
       },
       [](Enc& e) {
         std::string s = Bytes(70000);
         e.u8(17).u16(65535).raw(s.substr(0, 65535)).u16(4465).raw(s.substr(65535)).u16(0);
       }},
      {"array", [] { return std::make_unique<TArrayValue>(TwoByThree(), "abcdef", 6); },
       [](Enc& e) {
         e.u8(150).u16(1).u16(2).u16(0xFFFF).u16(1);
         for (int i = 2; i < 16; ++i) e.u16(0).u16(0);
         e.u32(6).raw("abcdef");
       }},
      {"boolean", [] { return std::make_unique<TBooleanValue>(2); }, [](Enc& e) { e.u8(21).u8(1); }},
      {"number",
       [] {
         uint8_t n[22] = {4, 0xC2, 0x0D, 0x23, 0x33};
         return std::make_unique<TNumberValue>(n);
       },
       [](Enc& e) { e.u8(170).u8(4).u8(0xC2).u8(0x0D).u8(0x23).u8(0x33); }},
      {"raw", [] { return std::make_unique<TRawValue>(3, "\x00\x01\x02"); },
       [](Enc& e) { e.u8(180).u32(3).raw(std::string("\x00\x01\x02", 3)); }},
      {"datetime",
       [] {
         auto v = std::make_unique<TOraDateTimeValue>();
         v->Year = 2024, v->Month = 2, v->Day = 29, v->Hour = 13, v->Minute = 14, v->Second = 15;
         v->Fraction = 123456789;
         v->ZoneName = "Europe/Oslo";
         return v;
       },
       [](Enc& e) { e.u8(185).u16(2024).u8(2).u8(29).u8(13).u8(14).u8(15).u32(123456789).u8(11).raw("Europe/Oslo"); }},
      {"numeric",
       [] {
         TSqlNumeric n{};
         n.precision = 10, n.scale = 2, n.sign = 1, n.val[0] = 0x39, n.val[1] = 0x30;  // 123.45
         return std::make_unique<TNumericValue>(&n);
       },
       [](Enc& e) {
         e.u8(175).u8(2).u8(1).u8(0x39).u8(0x30);
         for (int i = 2; i < 16; ++i) e.u8(0);
       }},
  };
}

// A pair whose table T has the key ID and the data field V.
struct OneTable {
  REPLINFO pair;
  TRelation* table = exchangetest::AddTable(pair, "T", {"ID"}, {"V"});
};

int OpenRead(const std::string& path) { return open(path.c_str(), O_RDONLY); }

// Comparable text of a value: the kind and its contents.
std::string Describe(const TValue* v) {
  if (!v) return "none";
  if (auto* n = dynamic_cast<const TNumberValue*>(v)) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&n->Number());
    return "number " + testsupport::Hex(b, 1u + b[0]);
  }
  if (auto* a = dynamic_cast<const TArrayValue*>(v))
    return "array " + std::to_string(a->Bounds()[1].lower) + " " + std::string(a->Data().begin(), a->Data().end());
  if (auto* b = dynamic_cast<const TBlobValue*>(v)) return "blob " + b->ReadAll();
  return v->ClassName() + " " + v->Text();
}

}  // namespace

TEST(WriterConformance, EveryValueCodeIsWrittenAsTheFormatSays) {
  for (const ValueCase& c : ValueCases()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    OneTable t;
    TLogRowPtr row = NewLogRow(t.table, ROW_INSERT);
    row->Values[0].New = std::make_unique<TDecimalValue>(7, 0);
    row->Values[1].New = c.make();
    SetFileCounter(254);
    TFileDMLStatement w(dir.Path() + "/");
    EXPECT_EQ(w.FileName(), dir.File("R00000000000000ff.tmp"));
    w.WriteRecord(*row);
    ASSERT_TRUE(w.Close());
    Enc e;
    e.header(4).u8('I').name("").name("T").name("ID").u8(0xFD).u8(19).u16(0).u64(7).name("V").u8(0xFD);
    c.encode(e);
    e.u8(0xFF).u8('{');
    EXPECT_EQ(ReadFile(dir.File("R00000000000000ff.dat")), Blocks(e.b, 4));
    EXPECT_FALSE(testsupport::FileExists(dir.File("R00000000000000ff.tmp")));

    // And the version-4 reader gives the same value back.
    TFBLog reader(OpenRead(dir.File("R00000000000000ff.dat")), "R.dat", false);
    reader.Skip(5);
    TLogRowPtr back = reader.FetchLogRow(t.pair);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Type, ROW_INSERT);
    EXPECT_EQ(Describe(back->Values[1].New.get()), Describe(row->Values[1].New.get()));
    EXPECT_FALSE(reader.FetchLogRow(t.pair));
  }
}

TEST(WriterConformance, RecordKinds) {
  TempDir dir;
  OneTable t;
  t.table->TargetSchema = "TS";
  t.table->TargetName = "TT";
  t.table->KeyTargetNames = {"TID"};
  t.table->DataTargetNames = {"TV"};
  auto seq = std::make_unique<TSequence>();
  seq->Schema = "", seq->Name = "G", seq->TargetSchema = "", seq->TargetName = "TG";

  TLogRowPtr update = NewLogRow(t.table, ROW_UPDATE);
  update->Values[0].Old = std::make_unique<TDecimalValue>(1, 0);  // key: old only
  update->Values[1].New = std::make_unique<TStringValue>(std::string_view("n"));
  update->Values[1].Old = std::make_unique<TStringValue>(std::string_view("o"));
  TLogRowPtr del = NewLogRow(t.table, ROW_DELETE);
  del->Values[0].Old = std::make_unique<TDecimalValue>(2, 0);  // V holds nothing: not named
  TLogRowPtr sequence = NewSequenceRow(seq.get());
  sequence->Values[0].New = std::make_unique<TDecimalValue>(42, 0);
  TLogRow commit(ROW_FINAL_COMMIT);

  TFileDMLStatement out(dir.Path() + "/");
  for (TLogRow* r : {update.get(), del.get(), sequence.get(), &commit}) out.WriteRecord(*r);
  std::string name = out.FinalName();
  ASSERT_TRUE(out.Close());
  Enc e;
  e.header(4);
  e.u8('U').name("TS").name("TT").name("TID").u8(0xFE).u8(19).u16(0).u64(1);
  e.name("TV").u8(0xFE).u8(100).u32(1).raw("o").u8(0xFD).u8(100).u32(1).raw("n").u8(0xFF);
  e.u8('D').name("TS").name("TT").name("TID").u8(0xFE).u8(19).u16(0).u64(2).u8(0xFF);
  e.u8('S').name("").name("TG").u8(19).u16(0).u64(42);
  e.u8('{');
  EXPECT_EQ(ReadFile(name), Blocks(e.b, 4));

  // The conflict file: source names, a header before the record.
  TConflictFile conflicts;
  conflicts.SetFileName(dir.File("x.dat.tmp"));
  update->ForceCount = 1;
  update->ErrorCode = 0x104;
  update->ErrorText = "row is newer";
  conflicts.WriteRecord(*update);
  ASSERT_TRUE(conflicts.Close());
  Enc c;
  c.header(4).u8('C').u8(2).u8(4).u16(12).raw("row is newer");
  c.u8('U').name("").name("T").name("ID").u8(0xFE).u8(19).u16(0).u64(1);
  c.name("V").u8(0xFE).u8(100).u32(1).raw("o").u8(0xFD).u8(100).u32(1).raw("n").u8(0xFF).u8('{');
  EXPECT_EQ(ReadFile(dir.File("x.dat.conflict")), Blocks(c.b, 4));
}

TEST(WriterConformance, WhatTheFormatCannotCarryIsRefusedOrCut) {
  TempDir dir;
  OneTable t;
  t.table->KeyTargetNames = {std::string(101, 'K')};
  TLogRowPtr row = NewLogRow(t.table, ROW_INSERT);
  row->Values[0].New = std::make_unique<TDecimalValue>(1, 0);
  TFileDMLStatement out(dir.Path() + "/");
  try {
    out.WriteRecord(*row);
    FAIL() << "a 101-byte name was written";
  } catch (const ReplException& e) {
    EXPECT_STREQ(e.Kind(), "TWF::PN");
  }
  out.Cancel();

  TConflictFile conflicts;
  conflicts.SetFileName(dir.File("y.dat.tmp"));
  row->ErrorText = std::string(70000, 'm');
  t.table->KeyTargetNames = {"ID"};
  conflicts.WriteRecord(*row);
  ASSERT_TRUE(conflicts.Close());
  std::string file = ReadFile(dir.File("y.dat.conflict"));
  // Cut to what readers accept (they take the length as signed), and the file reads back.
  EXPECT_EQ(static_cast<uint8_t>(file[8]) | static_cast<uint8_t>(file[9]) << 8, 32767);
  REPLINFO pair;
  exchangetest::AddTable(pair, "T", {"ID"}, {"V"});
  TFBLog reader(open(dir.File("y.dat.conflict").c_str(), O_RDONLY), dir.File("y.dat.conflict"), false);
  reader.Skip(5);
  TLogRowPtr back;
  ASSERT_NO_THROW(back = reader.FetchLogRow(pair));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->ForceCount, 1);
  EXPECT_EQ(exchangetest::RecordingTarget::RowText(*back), "I T ID=1");
  EXPECT_EQ(reader.FetchLogRow(pair), nullptr);
}

TEST(WriterConformance, RowWithFewerValuesThanFieldsStillEndsTheRecord) {
  TempDir dir;
  OneTable t;
  auto row = std::make_unique<TLogRow>(ROW_INSERT);
  row->Relation = t.table;
  row->Values.resize(1);
  row->Values[0].New = std::make_unique<TDecimalValue>(1, 0);
  TFileDMLStatement out(dir.Path() + "/");
  out.WriteRecord(*row);
  std::string name = out.FinalName();
  ASSERT_TRUE(out.Close());
  Enc e;
  e.header(4).u8('I').name("").name("T").name("ID").u8(0xFD).u8(19).u16(0).u64(1).u8(0xFF).u8('{');
  EXPECT_EQ(ReadFile(name), Blocks(e.b, 4));
}

TEST(WriterConformance, CancelWithoutAFlushLeavesNothing) {
  TempDir dir;
  OneTable t;
  TLogRowPtr row = NewLogRow(t.table, ROW_INSERT);
  row->Values[0].New = std::make_unique<TDecimalValue>(1, 0);
  TFileDMLStatement out(dir.Path() + "/");
  out.WriteRecord(*row);
  out.Cancel();
  std::vector<std::string> names;
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
  EXPECT_THROW(out.WriteRecord(*row), ReplException) << "nothing is written after the end";
}

// ---- readers over hand-built files ----

namespace {

struct ReadCase {
  const char* name;
  int version;
};

std::vector<std::string> ReadAll(TReadStatement& reader, REPLINFO& pair) {
  std::vector<std::string> rows;
  reader.Skip(5);
  while (TLogRowPtr row = reader.FetchLogRow(pair)) {
    std::string text = exchangetest::RecordingTarget::RowText(*row);
    if (row->ForceCount) text += " force=" + std::to_string(row->ForceCount);
    rows.push_back(text);
  }
  return rows;
}

}  // namespace

TEST(ReaderConformance, RecordLettersAndTheirRowTypes) {
  const std::pair<char, uint32_t> rows[] = {
      {'I', ROW_INSERT}, {'U', ROW_UPDATE}, {'D', ROW_DELETE}, {'S', ROW_SEQUENCE}};
  for (const auto& [letter, type] : rows) EXPECT_EQ(RepTypeToOp(letter), type) << letter;
  for (char letter : {'C', '{', 'X', 'i'}) {
    try {
      RepTypeToOp(letter);
      ADD_FAILURE() << letter;
    } catch (const ReplException& e) {
      EXPECT_STREQ(e.Kind(), "RepTypeToOp");
      EXPECT_EQ(std::string(e.Message()), std::string("Unrecodnized operation ") + letter);
    }
  }
}

TEST(ReaderConformance, PositionalRecordsOfVersions2And3) {
  Enc e;
  e.header(3);
  // An update with 3 key values for a table of 2 keys and a surplus new value.
  e.u8('U').name("").name("TT").u8(0).u8(3).u8(120).u16(0).u64(1).u8(100).u32(1).raw("a").u8(99);
  e.u8(100).u32(1).raw("x").u8(100).u32(1).raw("y").u8(100).u32(1).raw("z").u8(0xFF);
  // A delete: key values only, no end byte.
  e.u8('D').name("").name("TT").u8(0).u8(2).u8(120).u16(0xFFFF).u64(25).u8(110).f64(1.5);
  // A conflict record is skipped; the insert carries its own force count.
  e.u8('C').u8(1).u8(2).u8(3).u16(4).raw("oops");
  e.u8('I').name("").name("TT").u8(1).u8(130).u32(51544).u32(0).u8(140).u16(2).raw("bl").u16(0).u8(0xFF);
  e.u8('S').name("").name("TG").u8(120).u16(0).u64(9);
  e.u8('S').name("").name("UNKNOWN").u8(100).u32(2).raw("zz");
  e.u8('{');
  for (int version : {2, 3}) {
    SCOPED_TRACE(version);
    std::string logical = e.b;
    logical[4] = static_cast<char>(version);
    TempDir dir;
    WriteFile(dir.File("f"), Blocks(logical, version));
    REPLINFO pair;
    TRelation* r = exchangetest::AddTable(pair, "T", {"K1", "K2"}, {});
    r->TargetName = "TT";
    auto seq = std::make_unique<TSequence>();
    seq->TargetName = "TG";
    pair.Sequences.push_back(std::move(seq));
    std::unique_ptr<TReadStatement> reader;
    if (version == 3)
      reader = std::make_unique<TYORVLog3>(OpenRead(dir.File("f")), dir.File("f"));
    else
      reader = std::make_unique<TYORVLog2>(OpenRead(dir.File("f")), dir.File("f"));
    EXPECT_EQ(ReadAll(*reader, pair), (std::vector<std::string>{"U TT K1<1=x K2<a=y", "D TT K1<2.5 K2<1.5",
                                                                "I TT K1=2000-01-01 K2=<BLOB> force=1", "S TG=9"}));
  }
}

TEST(ReaderConformance, Version4Records) {
  Enc e;
  e.header(4);
  e.u8('I').name("").name("RDB$RELATIONS").name("X").u8(0xFD).u8(99).u8(0xFF);  // system table: no row
  e.u8('I').name("").name("OTHER").name("X").u8(0xFD).u8(99).u8(0xFF);          // unconfigured: skipped
  e.u8('I').name("").name("OTHER").u8(0xFF);
  e.u8('C').u8(3).u8(1).u16(2).raw("no");
  e.u8('U').name("").name("T").name("ID").u8(0xFE).u8(8).u16(0).u16(0xFFFF).name("IGNORED").u8(0xFD).u8(9).u16(0).u32(
      5);
  e.name("V").u8(0xFE).u8(3).u8(1).u16(2).raw("ab").u8(0xFD).u8(3).u8(4).u16(2).raw("cd").u8(0xFF);
  e.u8('I').name("").name("T").name("ID").u8(0xFD).u8(14).u32(51544).name("V").u8(0xFD).u8(15).u32(36000000).u8(0xFF);
  e.u8('C').u8(5).u8(1).u16(0);
  e.u8('I').name("").name("OTHER").u8(0xFF);  // loses the attempt count
  e.u8('D').name("").name("T").name("ID").u8(0xFE).u8(11).f64(0.5).name("V").u8(0xFE).u8(160).u8(7).u8(0xFF);
  e.u8('{');
  TempDir dir;
  WriteFile(dir.File("f"), Blocks(e.b, 4));
  OneTable t;
  TFBLog reader(OpenRead(dir.File("f")), dir.File("f"), false);
  EXPECT_EQ(ReadAll(reader, t.pair),
            (std::vector<std::string>{"U T ID<-1 V<6162=cd force=3", "I T ID=2000-01-01 V=01:00:00.0000",
                                      "D T ID<0.5 V<True"}));
  ASSERT_EQ(t.pair.Relations.size(), 2u) << "the unknown table was added once, as not valid";
  EXPECT_FALSE(t.pair.Relations[0]->Valid);
  // The raw value of character set 1.
  EXPECT_EQ(t.pair.Relations[0]->Name, "OTHER");
}

// The reader matches field names where they lie in the block; the name of a field that is not replicated must
// still be the one its message shows when the name ends at the end of a block, crosses it or lies inside one.
TEST(ReaderConformance, SkippedFieldIsNamedWhereverItsNameLies) {
  constexpr size_t kData = 32764;  // data bytes of a block
  struct Case {
    const char* where;
    long shift;  // where the name "IGNORED" ends, from the end of the first block
  };
  for (const Case& c : {Case{"at the end of a block", 0}, Case{"across the end of a block", 3},
                        Case{"inside a block", -40}}) {
    SCOPED_TRACE(c.where);
    auto file = [](size_t pad) {
      Enc e;
      e.header(4);
      e.u8('I').name("").name("T").name("ID").u8(0xFD).u8(8).u16(0).u16(1).name("V").u8(0xFD).u8(3).u8(4).u16(
          static_cast<unsigned>(pad));
      e.raw(std::string(pad, 'p')).u8(0xFF);
      e.u8('I').name("").name("T").name("ID").u8(0xFD).u8(8).u16(0).u16(2).name("IGNORED");
      const size_t end = e.b.size();
      e.u8(0xFD).u8(8).u16(0).u16(9).name("V").u8(0xFD).u8(3).u8(4).u16(8).raw("Zo\xC3\xAB \xE2\x82\xAC").u8(0xFF);
      e.u8('{');
      return std::make_pair(e.b, end);
    };
    const size_t pad = kData + static_cast<size_t>(c.shift) - file(0).second;
    auto [bytes, end] = file(pad);
    ASSERT_EQ(end, kData + static_cast<size_t>(c.shift));
    TempDir dir;
    WriteFile(dir.File("f"), Blocks(bytes, 4));
    OneTable t;
    testsupport::LogCapture log;
    TFBLog reader(OpenRead(dir.File("f")), dir.File("f"), false);
    std::vector<std::string> rows;
    try {
      rows = ReadAll(reader, t.pair);
    } catch (const ReplException& e) {
      FAIL() << e.Kind() << ": " << e.Message();
    }
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1], "I T ID=2 V=Zo\xC3\xAB \xE2\x82\xAC");
    EXPECT_TRUE(log.Contains("New value for non-replicated field \"IGNORED\" is skipped")) << log.All();
  }
}

// The reader takes a record's schema and table names where they lie in the block, and reads them one by one when
// they cross its end: wherever the end of a block falls among them, every record finds its own table, also right
// after a record of a table whose name begins the same way.
TEST(ReaderConformance, RelationNamesAreFoundWhereverTheBlockEnds) {
  constexpr size_t kData = 32764;  // data bytes of a block
  const std::string schema = "VERK\xC3\x84UFE", longer = "\xC3\x96RDERS", shorter = "\xC3\x96RDER";
  auto record = [&schema](Enc& e, const std::string& table, unsigned id, const std::string& text) {
    e.u8('I').name(schema).name(table).name("ID").u8(0xFD).u8(8).u16(0).u16(id).name("V").u8(0xFD).u8(3).u8(4);
    e.u16(static_cast<unsigned>(text.size())).raw(text).u8(0xFF);
  };
  const size_t names = 2 + schema.size() + shorter.size();  // the second record's names, with their lengths
  for (size_t before = 0; before <= names + 1; ++before) {  // of its tag and names, the bytes in the first block
    SCOPED_TRACE(before);
    auto file = [&](size_t pad) {
      Enc e;
      e.header(4);
      record(e, longer, 1, std::string(pad, 'p'));
      const size_t second = e.b.size();
      record(e, shorter, 2, "Zo\xC3\xAB \xE2\x82\xAC");
      record(e, longer, 3, "\xE6\x97\xA5\xE6\x9C\xAC");
      e.u8('{');
      return std::make_pair(e.b, second);
    };
    const size_t pad = kData - before - file(0).second;
    auto [bytes, second] = file(pad);
    ASSERT_EQ(second + before, kData);
    TempDir dir;
    WriteFile(dir.File("f"), Blocks(bytes, 4));
    REPLINFO pair;
    TRelation* tables[2];
    for (int i = 0; i < 2; ++i) {
      const std::string& name = i == 0 ? longer : shorter;
      TRelation* r = pair.AddRelation(i + 1, schema, name, "", schema, name + "_T", 'T', 0, -1, -1, '\t');
      r->KeyCount = 0;
      pair.AddKeyPair(r, "ID", "ID");
      r->DataCount = 0;
      pair.AddDataPair(r, "V", "V");
      tables[i] = r;
    }
    TFBLog reader(OpenRead(dir.File("f")), dir.File("f"), false);
    reader.Skip(5);
    const std::pair<TRelation*, std::string> expected[] = {
        {tables[0], "1"}, {tables[1], "2"}, {tables[0], "3"}};
    try {
      for (const auto& [table, id] : expected) {
        TLogRowPtr row = reader.FetchLogRow(pair);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->Relation, table) << row->Relation->Name;
        ASSERT_TRUE(row->Values[0].New);
        EXPECT_EQ(row->Values[0].New->Text(), id);
      }
      EXPECT_FALSE(reader.FetchLogRow(pair));
    } catch (const ReplException& e) {
      FAIL() << e.Kind() << ": " << e.Message();
    }
  }
}

// An update that moves its key alone names every data field with "no value" as its new value; the reader takes
// such an update for a key moved alone, and one whose data field is absent (NULL) or set for a plain update.
TEST(KeyMovedAlone, IsWrittenWithNoValueDataAndReadBackAsSuch) {
  TempDir dir;
  OneTable t;
  TLogRowPtr moved = NewLogRow(t.table, ROW_UPDATE);
  moved->Values[0].Old = std::make_unique<TDecimalValue>(1, 0);
  moved->Values[0].New = std::make_unique<TDecimalValue>(2, 0);
  moved->KeysOnly = true;
  TLogRowPtr plain = NewLogRow(t.table, ROW_UPDATE);  // V is NULL: not named
  plain->Values[0].Old = std::make_unique<TDecimalValue>(2, 0);
  plain->Values[0].New = std::make_unique<TDecimalValue>(3, 0);
  TLogRow commit(ROW_FINAL_COMMIT);
  TFileDMLStatement out(dir.Path() + "/");
  for (TLogRow* r : {moved.get(), plain.get(), &commit}) out.WriteRecord(*r);
  std::string name = out.FinalName();
  ASSERT_TRUE(out.Close());
  Enc e;
  e.header(4);
  e.u8('U').name("").name("T").name("ID").u8(0xFE).u8(19).u16(0).u64(1).u8(0xFD).u8(19).u16(0).u64(2);
  e.name("V").u8(0xFD).u8(255).u8(0xFF);
  e.u8('U').name("").name("T").name("ID").u8(0xFE).u8(19).u16(0).u64(2).u8(0xFD).u8(19).u16(0).u64(3).u8(0xFF);
  e.u8('{');
  EXPECT_EQ(ReadFile(name), Blocks(e.b, 4));

  TFBLog reader(OpenRead(name), name, false);
  reader.Skip(5);
  TLogRowPtr first = reader.FetchLogRow(t.pair);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->KeysOnly);
  EXPECT_EQ(first->Type, static_cast<uint32_t>(ROW_UPDATE));
  TLogRowPtr second = reader.FetchLogRow(t.pair);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->KeysOnly);
  EXPECT_FALSE(reader.FetchLogRow(t.pair));
}

// A sequence without a value has nothing to set the target's generator to: the writer leaves it out, and a reader
// skips one that an older writer wrote as "no value", instead of handing the target a generator set to nothing.
TEST(SequenceWithoutAValue, IsNeitherWrittenNorApplied) {
  TempDir dir;
  TSequence seq;
  seq.Name = "G", seq.TargetName = "TG";
  TLogRowPtr empty = NewSequenceRow(&seq);
  TLogRowPtr valued = NewSequenceRow(&seq);
  valued->Values[0].New = std::make_unique<TDecimalValue>(42, 0);
  {
    testsupport::LogCapture log;
    TFileDMLStatement out(dir.Path() + "/");
    out.WriteRecord(*empty);
    out.WriteRecord(*valued);
    std::string name = out.FinalName();
    ASSERT_TRUE(out.Close());
    Enc e;
    e.header(4).u8('S').name("").name("TG").u8(19).u16(0).u64(42).u8('{');
    EXPECT_EQ(ReadFile(name), Blocks(e.b, 4));
    EXPECT_TRUE(log.Contains("Warning: Sequence .G has no value, nothing written")) << log.All();
  }
  Enc e;
  e.header(4);
  e.u8('S').name("").name("TG").u8(0xFF);
  e.u8('S').name("").name("UNKNOWN").u8(0xFF);  // not configured: skipped like any other value
  e.u8('S').name("").name("TG").u8(19).u16(0).u64(7);
  e.u8('{');
  WriteFile(dir.File("f"), Blocks(e.b, 4));
  REPLINFO pair;
  auto owned = std::make_unique<TSequence>();
  owned->Name = "G", owned->TargetName = "TG";
  pair.Sequences.push_back(std::move(owned));
  testsupport::LogCapture log;
  TFBLog reader(OpenRead(dir.File("f")), dir.File("f"), false);
  EXPECT_EQ(ReadAll(reader, pair), (std::vector<std::string>{"S TG=7"}));
  EXPECT_TRUE(log.Contains("Warning: Sequence .TG has no value in file " + dir.File("f") + ", skipped")) << log.All();
}

TEST(ReaderConformance, AutoRegistrationTakesTheTargetsMetadata) {
  Enc e;
  e.header(4);
  e.u8('I')
      .name("")
      .name("NEW")
      .name("ID")
      .u8(0xFD)
      .u8(9)
      .u16(0)
      .u32(3)
      .name("NAME")
      .u8(0xFD)
      .u8(3)
      .u8(1)
      .u16(1)
      .raw("\x01")
      .u8(0xFF);
  e.u8('I').name("").name("NOKEY").name("ID").u8(0xFD).u8(9).u16(0).u32(3).u8(0xFF);
  e.u8('{');
  TempDir dir;
  WriteFile(dir.File("f"), Blocks(e.b, 4));
  REPLINFO pair;
  exchangetest::RecordingTarget target;
  pair.Target = &target;
  TFBLog reader(OpenRead(dir.File("f")), dir.File("f"), true);
  EXPECT_EQ(ReadAll(reader, pair), (std::vector<std::string>{"I NEW ID=3 NAME=01"}));
}

// Length bytes are unsigned: a name length of 200 is reported as 200, and a time-zone name may have up to 255
// bytes.
TEST(ReaderConformance, LengthBytesAreUnsigned) {
  {
    Enc e;
    e.header(4).u8('I').u8(200).raw(std::string(200, 's')).name("T").u8(0xFF).u8('{');
    TempDir dir;
    WriteFile(dir.File("f"), Blocks(e.b, 4));
    OneTable t;
    TFBLog reader(OpenRead(dir.File("f")), dir.File("f"), false);
    reader.Skip(5);
    try {
      reader.FetchLogRow(t.pair);
      ADD_FAILURE() << "a 200-byte schema name was read";
    } catch (const ReplException& e) {
      EXPECT_NE(std::string(e.Message()).find("Relation schema length is invalid (200)"), std::string::npos)
          << e.Message();
    }
  }
  for (size_t zone : {127u, 128u, 200u, 255u}) {
    SCOPED_TRACE(zone);
    Enc e;
    e.header(4).u8('I').name("").name("T").name("ID").u8(0xFD).u8(9).u16(0).u32(1).name("V").u8(0xFD);
    e.u8(185).u16(2024).u8(2).u8(29).u8(13).u8(14).u8(15).u32(0).u8(static_cast<unsigned>(zone));
    e.raw(std::string(zone, 'z')).u8(0xFF).u8('{');
    TempDir dir;
    WriteFile(dir.File("f"), Blocks(e.b, 4));
    OneTable t;
    TFBLog reader(OpenRead(dir.File("f")), dir.File("f"), false);
    reader.Skip(5);
    TLogRowPtr row;
    ASSERT_NO_THROW(row = reader.FetchLogRow(t.pair));
    ASSERT_NE(row, nullptr);
    auto* v = dynamic_cast<const TOraDateTimeValue*>(row->Values[1].New.get());
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->ZoneName, std::string(zone, 'z'));
    EXPECT_EQ(reader.FetchLogRow(t.pair), nullptr);
  }
}

// Unknown table names: each is warned about once per file, and what they add to the pair is bounded, however many
// a file (or a run of files) names; the configured table's rows still arrive.
TEST(ReaderConformance, UnknownTableNamesAddABoundedNumberOfRelations) {
  const size_t bound = TFBLog::kMaxUnknownRelations;
  auto file_of = [](size_t first, size_t count) {
    Enc e;
    e.header(4);
    for (size_t i = first; i < first + count; ++i) e.u8('I').name("").name("X" + std::to_string(i)).u8(0xFF);
    // The last unknown name again, and a row of the configured table.
    e.u8('D').name("").name("X" + std::to_string(first + count - 1)).u8(0xFF);
    e.raw(exchangetest::InsertIntoT(7, "seven")).u8('{');
    return e.b;
  };
  REPLINFO pair;
  TRelation* table = exchangetest::AddTable(pair, "T", {"ID"}, {"NAME"});
  for (int file = 0; file < 2; ++file) {
    SCOPED_TRACE(file);
    TempDir dir;
    WriteFile(dir.File("f"), Blocks(file_of(static_cast<size_t>(file) * (bound + 200), bound + 200), 4));
    testsupport::LogCapture log;
    SetLogWindowOverride(2);  // the warnings only: the list keeps its last 1,500 lines
    TFBLog reader(OpenRead(dir.File("f")), dir.File("f"), false);
    EXPECT_EQ(ReadAll(reader, pair), (std::vector<std::string>{"I T ID=7 NAME=seven"}));
    EXPECT_EQ(pair.Relations.size(), bound + 1) << "the pair holds the table and at most the bound";
    EXPECT_EQ(pair.Relations.back().get(), table);
    std::string last = "X" + std::to_string(static_cast<size_t>(file) * (bound + 200) + bound + 199);
    EXPECT_EQ(log.Count("Relation ." + last + " is not configured"), 1) << "one warning per name and file";
    EXPECT_EQ(log.Count("further ones in file"), 1);
    EXPECT_EQ(log.Count("is not configured"), static_cast<int>(bound + 200));
  }
}

// Text of version 4 is converted from its column's set into the target connection's set; what cannot be converted
// is refused with a message naming both sets.
TEST(ReaderConformance, TextIsConvertedToTheTargetConnectionsCharacterSet) {
  struct {
    const char* target;
    int charset;
    std::string bytes;
    std::string read;  // the value's bytes, or the message's text when the reader refuses
    bool refused;
  } cases[] = {
      {"UTF8", 53, "caf\xE9 \x80", "caf\xC3\xA9 \xE2\x82\xAC", false},
      {"UTF8", 21, "\xFF", "\xC3\xBF", false},
      {"UTF8", 0, "\xE9\xFF", "\xE9\xFF", false},  // NONE: the bytes as they are
      {"UTF8", 4, "h\xC3\xA9", "h\xC3\xA9", false},
      {"utf8", 53, "\x81",
       "Text in character set WIN1252 of file f cannot be converted to the target connection's character set utf8: "
       "byte 0x81 at offset 0",
       true},
      {"WIN1252", 4, "\xE2\x82\xAC", "\x80", false},
      {"ISO8859_1", 4, "x\xE2\x82\xAC", "byte 0xE2 at offset 1 is not valid UTF8 or has no equivalent in ISO8859_1",
       true},
      {"", 53, "\xE9", "\xE9", false},  // no set configured: the connection takes the column's own bytes
      {"NONE", 53, "\xE9", "\xE9", false},
      {"UTF8", 200, "\xE9", "no conversion from character set number 200 is known", true},
      {"UTF8", 200, "plain", "no conversion from character set number 200", true},  // even ASCII: unknown set
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + std::to_string(c.charset));
    Enc e;
    e.header(4).u8('I').name("").name("T").name("ID").u8(0xFD).u8(9).u16(0).u32(1).name("V").u8(0xFD).u8(3);
    e.u8(static_cast<unsigned>(c.charset)).u16(static_cast<unsigned>(c.bytes.size())).raw(c.bytes).u8(0xFF).u8('{');
    TempDir dir;
    WriteFile(dir.File("f"), Blocks(e.b, 4));
    OneTable t;
    exchangetest::RecordingTarget target;
    target.CharacterSet = c.target;
    t.pair.Target = &target;
    TFBLog reader(OpenRead(dir.File("f")), "f", false);
    reader.Skip(5);
    try {
      TLogRowPtr row = reader.FetchLogRow(t.pair);
      ASSERT_NE(row, nullptr);
      EXPECT_FALSE(c.refused) << "read as " << row->Values[1].New->Text();
      EXPECT_EQ(row->Values[1].New->Text(), c.read);
    } catch (const ReplException& e) {
      EXPECT_TRUE(c.refused) << e.Message();
      EXPECT_NE(std::string(e.Message()).find(c.read), std::string::npos) << e.Message();
    }
  }
}

// The server's own change file read back by the version-4 reader: every value kind the server writes, as old and
// new images, comes back as it went in. The rows carry a text of varying length before the value, so that over
// the file every value starts at many offsets of a block and many of them cross a block's end (a block holds
// 32 KB): the reader's short cuts within a block and its way across blocks both carry each kind.
TEST(ReaderConformance, ServerFileReadsBackEveryValueKindAtEveryBlockOffset) {
  // name, make, rows: the large blobs in fewer rows, to keep the file at a few megabytes.
  std::vector<std::tuple<std::string, std::function<TValuePtr()>, int>> kinds;
  for (ValueCase& c : ValueCases()) kinds.emplace_back(c.name, c.make, 300);
  auto numeric38 = [] {
    // 99,999,999,999,999,999,999,999,999,999,999,999,999 (10^38 - 1) as the 16-byte little-endian magnitude.
    TSqlNumeric n{};
    n.precision = 38, n.scale = 10, n.sign = 0;
    const uint8_t magnitude[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0x3F, 0x22, 0x8A, 0x09,
                                   0x7A, 0xC4, 0x86, 0x5A, 0xA8, 0x4C, 0x3B, 0x4B};
    memcpy(n.val, magnitude, sizeof magnitude);
    return std::make_unique<TNumericValue>(&n);
  };
  kinds.emplace_back("numeric of 38 digits", numeric38, 300);
  kinds.emplace_back(
      "decimal of 18 digits", [] { return std::make_unique<TDecimalValue>(int64_t{-999999999999999999}, -6); }, 300);
  kinds.emplace_back(
      "multibyte text",
      [] { return std::make_unique<TStringValue>(std::string_view("Zoë ПРИВЕТ 漢字 \xF0\x9F\x98\x80 ẞ")); }, 300);
  for (size_t size : {size_t{0}, size_t{1}, size_t{65535}, size_t{65536}, size_t{3 * 32768 + 7}}) {
    kinds.emplace_back("blob of " + std::to_string(size), [size] {
      auto b = std::make_unique<TBlobValue>();
      std::string s = Bytes(size);
      b->Append(s.data(), s.size());
      return b;
    }, size > 1000 ? 12 : 300);
  }

  TempDir dir;
  REPLINFO pair;
  exchangetest::AddTable(pair, "T", {"ID"}, {"PAD", "V"});
  TRelation* table = pair.Relations[0].get();
  // The rows of each kind, the padding growing by one byte a row.
  std::vector<std::string> expected;
  TFileDMLStatement writer(dir.Path() + "/");
  int id = 0;
  for (const auto& [name, make, rows] : kinds) {
    for (int i = 0; i < rows; ++i, ++id) {
      TLogRowPtr row = NewLogRow(table, ROW_UPDATE);
      row->Values[0].Old = std::make_unique<TDecimalValue>(id, 0);
      row->Values[0].New = std::make_unique<TDecimalValue>(id, 0);
      row->Values[1].New = std::make_unique<TStringValue>(std::string(static_cast<size_t>(id % 2000), 'p'));
      row->Values[2].Old = make();
      row->Values[2].New = make();
      expected.push_back(name + ": " + Describe(row->Values[2].Old.get()) + " / " +
                         Describe(row->Values[2].New.get()) + " after " + std::to_string(id % 2000));
      writer.WriteRecord(*row);
    }
  }
  const std::string file = writer.FinalName();
  ASSERT_TRUE(writer.Close());
  ASSERT_GT(std::filesystem::file_size(file), 100u * 32768) << "the file spans many blocks";

  TFBLog reader(OpenRead(file), file, false);
  reader.Skip(5);
  std::vector<std::string> got;
  while (TLogRowPtr row = reader.FetchLogRow(pair)) {
    ASSERT_EQ(row->Values.size(), 3u);
    const size_t at = got.size();
    const std::string& name = at < expected.size() ? expected[at].substr(0, expected[at].find(':')) : "";
    got.push_back(name + ": " + Describe(row->Values[2].Old.get()) + " / " + Describe(row->Values[2].New.get()) +
                  " after " + std::to_string(row->Values[1].New ? row->Values[1].New->Text().size() : 0));
  }
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected[i]) << "row " << i;
}
