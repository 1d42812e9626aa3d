// Helpers of the change-file tests: an independent encoder of the format (written from the format's description,
// not from the writer), a recording target database and a small pair of relations.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/crc.h"
#include "core/database.h"
#include "core/exceptions.h"
#include "core/model.h"

namespace exchangetest {

// Builds the logical content of a change file byte by byte.
struct Enc {
  std::string b;
  Enc& u8(unsigned v) {
    b.push_back(static_cast<char>(v & 0xFF));
    return *this;
  }
  Enc& u16(unsigned v) { return u8(v).u8(v >> 8); }
  Enc& u32(uint64_t v) { return u16(static_cast<unsigned>(v & 0xFFFF)).u16(static_cast<unsigned>((v >> 16) & 0xFFFF)); }
  Enc& u64(uint64_t v) { return u32(v & 0xFFFFFFFFu).u32(v >> 32); }
  Enc& f64(double d) {
    uint64_t x;
    memcpy(&x, &d, 8);
    return u64(x);
  }
  Enc& raw(const std::string& s) {
    b += s;
    return *this;
  }
  Enc& name(const std::string& s) { return u8(static_cast<unsigned>(s.size())).raw(s); }
  Enc& header(unsigned version) { return raw("YORV").u8(version); }
};

// The file bytes of a logical content: version 2 as it is, versions 3 and 4 cut into checksummed blocks.
inline std::string Blocks(const std::string& logical, int version) {
  if (version == 2) return logical;
  std::string out;
  for (size_t at = 0; at < logical.size(); at += 32764) {
    std::string data = logical.substr(at, 32764);
    uint32_t crc = version == 4 ? repl::Crc32C(data.data(), data.size()) : repl::Crc32(data.data(), data.size());
    out += data;
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((crc >> (8 * i)) & 0xFF));
  }
  return out;
}

// A target that records what it receives: rows of the open batch, committed batches as lists of row texts.
// A row whose value text is "FAIL" fails (an error); one whose text is "CONFLICT" conflicts unless forced.
class RecordingTarget : public repl::TDatabase {
 public:
  RecordingTarget() { Name = "recorder"; }
  int Connect(const std::string&, const std::string&, const std::string&) override {
    ++UseCount;
    return 0;
  }
  void Disconnect(bool) override { UseCount = 0; }
  bool Connected() override { return UseCount > 0; }
  repl::TNameList GetCols(const std::string&, const std::string& name, char) override { return Cols; }
  repl::TNameList GetKey(const std::string&, const std::string& name) override {
    return name == "NOKEY" ? repl::TNameList{} : Keys;
  }
  void Replicate(repl::REPLINFO&) override { throw repl::ReplException("test", "not a source"); }
  void Ack(repl::REPLINFO&, repl::TLogRow&) override {}
  void EatThis(repl::REPLINFO&, repl::TLogRow& row) override {
    switch (row.Type) {
      case repl::ROW_INSERT:
      case repl::ROW_UPDATE:
      case repl::ROW_DELETE:
      case repl::ROW_SEQUENCE: {
        if (OnRow) OnRow(row);
        std::string text = RowText(row);
        if (text.find("=FAIL") != std::string::npos) throw repl::ReplException("test", "constraint failed");
        if (text.find("=CONFLICT") != std::string::npos && row.ForceCount == 0)
          throw repl::ReplConflict(repl::CONFLICT_UPDATE_NEWER, "row is newer");
        if (row.ForceCount > 0) text += " forced=" + std::to_string(row.ForceCount);
        Open.push_back(text);
        break;
      }
      case repl::ROW_COMMIT_POINT:
      case repl::ROW_FINAL_COMMIT:
        if (!Open.empty()) Committed.push_back(Open);
        Open.clear();
        break;
      case repl::ROW_ROLLBACK:
        Open.clear();
        ++Rollbacks;
        break;
      default:
        break;
    }
  }

  // "I S.T ID:old>new NAME:>new" with the value texts.
  static std::string RowText(repl::TLogRow& row) {
    std::string s(1, "IUDS"[row.Type]);
    if (row.Sequence)
      return s + " " + row.Sequence->TargetName + "=" + (row.Values[0].New ? row.Values[0].New->Text() : "-");
    s += " " + row.Relation->TargetName;
    const repl::TRelation& r = *row.Relation;
    for (size_t i = 0; i < row.Values.size(); ++i) {
      std::string field =
          i < r.KeyTargetNames.size() ? r.KeyTargetNames[i] : r.DataTargetNames[i - r.KeyTargetNames.size()];
      const auto& p = row.Values[i];
      if (!p.Old && !p.New) continue;
      s += " " + field;
      if (p.Old) s += "<" + p.Old->Text();
      if (p.New) s += "=" + p.New->Text();
    }
    return s;
  }

  std::function<void(repl::TLogRow&)> OnRow;  // called before a data row is applied
  std::vector<std::string> Open;
  std::vector<std::vector<std::string>> Committed;
  int Rollbacks = 0;
  repl::TNameList Keys{"ID"};
  repl::TNameList Cols{"ID", "NAME"};
};

// A relation with the given key and data fields (source and target names equal unless a target prefix is given).
inline repl::TRelation* AddTable(repl::REPLINFO& pair, const std::string& name, std::vector<std::string> keys,
                                 std::vector<std::string> data, const std::string& target_prefix = "") {
  repl::TRelation* r = pair.AddRelation(static_cast<int32_t>(pair.Relations.size() + 1), "", name, "", "",
                                        target_prefix + name, 'T', 0, -1, -1, '\t');
  r->KeyCount = 0;
  for (auto& k : keys) pair.AddKeyPair(r, k, target_prefix + k);
  r->DataCount = 0;
  for (auto& d : data) pair.AddDataPair(r, d, target_prefix + d);
  return r;
}

// An insert record of the table T (ID integer key, NAME text) as the change-file writer encodes it.
inline std::string InsertIntoT(int id, const std::string& name) {
  return Enc()
      .u8('I')
      .name("")
      .name("T")
      .name("ID")
      .u8(0xFD)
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

}  // namespace exchangetest
