// The change-file readers: they turn an inbound change file into change rows of a pair, one at a time.
//   TReadStatement  the block reader plus the value codes common to all versions and the reading contract.
//   TFBLog          version 4 (the plug-in's ".fbl" files and the server's own ".dat" files), CRC-32C blocks.
//                   Relations are matched by their source names; unknown tables are skipped (with one warning),
//                   or registered from the target's metadata when auto-registration is on.
//   TYORVLog3       versions 2 and 3 (positional records), CRC-32 blocks; relations by their target names.
//   TYORVLog2       version 2: no block trailers at all.
// Sequences are matched by their target names in every version.
//
// Use: the owner opens the file, checks the header, makes the reader of its version over the descriptor (the
// reader owns it from then on), Skip(5)s the header and calls FetchLogRow until it returns none (the commit
// record). Rows returned belong to the caller. Close closes the descriptor ("TRS::Close" when that fails).
//
// Failures: everything that is wrong with a file raises ReplException out of FetchLogRow: checksum errors
// ("TFDB::RB"), a missing end ("TRF::RB" "Unexpected EOF"), unknown records and codes ("TFD::FLR", "TFD::RV",
// "TFD::SV", "TFBLog::ReadValue"), bad name lengths ("TFD::FLR", "TFBL::RR"), lengths, counts and skips that
// are negative or exceed what remains of the file, and Oracle numbers longer than 21 bytes ("TRF::Corrupt",
// "Corrupt change file ..."), and a relation of a version-2/3 file that the pair lacks ("SchemaError").
// No length read from a file is used before it is checked, so a damaged file never causes a huge allocation,
// a crash or an endless loop.
//
// Threads: readers are used by the replication thread only.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/model.h"
#include "core/values.h"
#include "exchange/block_file.h"
#include "exchange/charsets.h"

namespace repl {

class TReadStatement : public TReadFile {
 public:
  // fd: an open descriptor of the file (owned from now on); path: for messages.
  TReadStatement(int fd, const std::string& path);
  ~TReadStatement() override = default;

  // The value of a type code the caller has read; none for code 255.
  virtual TValuePtr ReadValue(uint8_t code);
  virtual void SkipValue(uint8_t code);
  // The next change row; none at the commit record.
  virtual TLogRowPtr FetchLogRow(REPLINFO& pair) = 0;

  std::unique_ptr<TBlobValue> ReadBlobValue();
  void SkipSegments();
  std::unique_ptr<TArrayValue> ReadArrayValue();
  void SkipArrayValue();
  void Close();

 protected:
  // A schema, relation or sequence name: a length byte 0..100 (else RaiseError(format, length, path)).
  std::string ReadName(const char* format);
  // The same into room of the reader's own, for the names every record repeats: no allocation per record.
  struct TName {
    char bytes[changefile::kMaxName];
    size_t size = 0;
    std::string_view View() const { return std::string_view(bytes, size); }
  };
  void ReadName(const char* format, TName* into);
  // Byte equality of two short texts without a library call: names are a few bytes long, and a call to memcmp
  // for each name of each record cost more than the comparison.
  template <typename T>
  static T Load(const char* at) {
    T v;
    memcpy(&v, at, sizeof v);
    return v;
  }
  static bool SameBytes(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    const char* p = a.data();
    const char* q = b.data();
    size_t n = a.size();
    for (; n >= 8; n -= 8, p += 8, q += 8)
      if (Load<uint64_t>(p) != Load<uint64_t>(q)) return false;
    if (n >= 4) {
      if (Load<uint32_t>(p) != Load<uint32_t>(q)) return false;
      n -= 4, p += 4, q += 4;
    }
    if (n >= 2) {
      if (Load<uint16_t>(p) != Load<uint16_t>(q)) return false;
      n -= 2, p += 2, q += 2;
    }
    return n == 0 || *p == *q;
  }
  // A sequence record after its tag: the row, or null when the sequence is not configured (its value skipped).
  TLogRowPtr ReadSequenceRecord(REPLINFO& pair);
  // Skips a counted run of bytes whose count came from the file.
  void SkipChecked(int64_t count, const char* what);
  // Reads a counted run of bytes and returns a view of them, valid until the next read: into the block buffer
  // when they lie in the block in hand, else copied into the reader's scratch buffer (reused: no allocation per
  // value).
  std::string_view ReadCounted(int64_t length, const char* what) {
    std::string_view in_block;
    // Bytes that lie in the block in hand are there already, and within the file: no check, no copy.
    if (length >= 0 && TakeView(static_cast<size_t>(length), &in_block)) return in_block;
    return ReadCountedAcross(length, what);
  }

  // Level-7 tracing, looked up once per fetched row rather than per message.
  bool trace_ = false;

 private:
  std::string_view ReadCountedAcross(int64_t length, const char* what);

  std::string scratch_;
};

class TFBLog final : public TReadStatement {
 public:
  TFBLog(int fd, const std::string& path, bool auto_registration);

  TValuePtr ReadValue(uint8_t code) override;
  void SkipValue(uint8_t code) override;
  TLogRowPtr FetchLogRow(REPLINFO& pair) override;

  TRelation* SearchRelation(REPLINFO& pair, std::string_view schema, std::string_view name);
  // SearchRelation, with its first guess inline: files mostly hold runs of records of one table, and the relation
  // found last, with its fields loaded and the index unchanged, answers for them without a call.
  TRelation* FindRelation(REPLINFO& pair, std::string_view schema, std::string_view name) {
    TRelation* r = last_found_;
    if (r && !trace_ && indexed_pair_ == &pair && pair.Relations.size() == indexed_count_ && r->Valid &&
        r->DataCount != -1 && SameBytes(r->Name, name) && SameBytes(r->Schema, schema))
      return r;
    return SearchRelation(pair, schema, name);
  }
  void ReadRecord(TLogRow& row);
  void SkipRecord();

  // Relations that name no configured table are remembered in the pair (not valid, so that later records of the
  // table are skipped without another warning) up to this many per pair; further unknown names are remembered by
  // the reader of one file only. A file full of made-up names can thus not grow the loaded configuration without
  // end.
  static constexpr size_t kMaxUnknownRelations = 1000;

 private:
  // Data fields of the record last read whose new value was "no value" (a move of the key alone).
  int kept_data_ = 0;
  // The pair's relations by source schema and name, built at the first look-up and kept in step with relations
  // added later (they are added at the head of the list).
  void IndexRelations(REPLINFO& pair);
  static std::string RelationKey(std::string_view schema, std::string_view name);
  // The position of a source field name in the row (keys first), -1 when the relation does not replicate it.
  // previous: the index of the field named before in the record (-1 at its start).
  int FieldIndex(const TRelation& relation, std::string_view name, int previous);
  // The source field names of a relation in row order (keys first), each with whether a search of the keys first
  // would answer for it there: a data field that has a key's name never does. Built once per relation.
  struct FieldPlace {
    std::string_view name;
    bool answers = false;
  };
  using FieldOrder = std::vector<FieldPlace>;
  const FieldOrder& OrderOf(const TRelation& relation) {
    return order_of_ == &relation ? *order_ : BuildOrderOf(relation);
  }
  const FieldOrder& BuildOrderOf(const TRelation& relation);
  // The position named by `name` when the field after `previous` has it, else the search of FieldIndex.
  int NextFieldIndex(const TRelation& relation, const FieldOrder& order, std::string_view name, int previous) {
    const size_t next = static_cast<size_t>(previous + 1);
    if (next < order.size() && order[next].answers && SameBytes(order[next].name, name)) return static_cast<int>(next);
    return FieldIndex(relation, name, previous);
  }

  bool auto_registration_;
  const REPLINFO* indexed_pair_ = nullptr;
  size_t indexed_count_ = 0;
  TRelation* last_found_ = nullptr;  // the relation the last look-up found (in the index)
  size_t unknown_in_pair_ = 0;       // not-valid relations added for unknown names
  std::unordered_map<std::string, TRelation*> relations_;
  std::unordered_set<std::string> unknown_here_;  // unknown names past the pair's bound, for this file only
  std::unordered_map<const TRelation*, std::unordered_map<std::string_view, int>> fields_;
  std::unordered_map<const TRelation*, FieldOrder> orders_;
  const TRelation* order_of_ = nullptr;  // the relation of the order last asked for
  const FieldOrder* order_ = nullptr;
  TName schema_, name_;  // the names of the record being read, when they cross the end of a block
  std::string skipped_;  // the name of a field that is not replicated, for its values' message
  TextConverter converter_;
  std::string converted_;  // the converted text of the value being read
};

class TYORVLog3 : public TReadStatement {
 public:
  TYORVLog3(int fd, const std::string& path);

  TValuePtr ReadValue(uint8_t code) override;
  void SkipValue(uint8_t code) override;
  TLogRowPtr FetchLogRow(REPLINFO& pair) override;
};

class TYORVLog2 final : public TYORVLog3 {
 public:
  TYORVLog2(int fd, const std::string& path);
};

// 'I' 0, 'U' 1, 'D' 2, 'S' 3; any other letter raises "Unrecodnized operation %c" ("RepTypeToOp").
uint32_t RepTypeToOp(char letter);

}  // namespace repl
