/*
 * Decodes change files of versions 2 to 4 into log rows: a FetchLogRow call returns one row, or
 * nullptr at a commit tag. TReadStatement decodes the value codes and sequence records the
 * versions share; TFBLog (version 4) and TYORVLog3 (version 3) try their own codes first and fall
 * back to it, and TYORVLog2 is TYORVLog3 with checking turned off. A fetch reads a tag, finds the
 * relation and fills the row's Old and New values. Only the position in the byte stream tells
 * where an item starts, so a skip must consume exactly what the matching read would.
 */
#include "exchange/read_statement.h"

#include <algorithm>
#include <cstring>

#include "core/crc.h"
#include "core/database.h"
#include "core/exceptions.h"
#include "core/log.h"
#include "platform/fileio.h"
#include "platform/fs.h"

namespace repl {

using namespace changefile;

uint32_t RepTypeToOp(char letter) {
  const int64_t type = RowTypeOfLetter(letter);
  if (type < 0) RaiseError("RepTypeToOp", "Unrecodnized operation %c", letter);
  return static_cast<uint32_t>(type);
}

// ---- TReadStatement ----

TReadStatement::TReadStatement(int fd, const std::string& path) {
  fd_ = fd;
  path_ = path;
}

// Does nothing when already closed. fd_ becomes -1 before the descriptor is closed, so a call
// after a failed close cannot close the same number again, which another file may hold by then.
void TReadStatement::Close() {
  if (fd_ == -1) return;
  int fd = fd_;
  fd_ = -1;
  if (int err = platform::CloseFd(fd)) throw ReplAutoException("TRS::Close", platform::LastErrorText(err));
}

// The length stays signed until it is checked: cast first, a corrupt -1 would ask to skip 2^64 - 1
// bytes.
void TReadStatement::SkipChecked(int64_t count, const char* what) {
  CheckLength(count, what);
  Skip(static_cast<uint64_t>(count));
}

// Gathers the bytes in scratch_ and returns a view of it, so the result holds only until the next
// call resizes or overwrites that buffer.
std::string_view TReadStatement::ReadCountedAcross(int64_t length, const char* what) {
  CheckLength(length, what);
  scratch_.resize(static_cast<size_t>(length));
  GetBytes(scratch_.data(), scratch_.size());
  return scratch_;
}

std::string TReadStatement::ReadName(const char* format) {
  // The length byte is unsigned: a 200 is reported as 200, not as a negative number.
  int length = GetByte();
  if (length > static_cast<int>(kMaxName)) RaiseError("TFD::FLR", format, length, path_.c_str());
  std::string name(static_cast<size_t>(length), '\0');
  GetBytes(name.data(), name.size());
  return name;
}

// Fills the caller's TName instead of building a string. The limit is tested before the copy, so
// at most 100 bytes go into into->bytes; size is set last, so if GetBytes throws it still has its
// former value.
void TReadStatement::ReadName(const char* format, TName* into) {
  int length = GetByte();
  if (length > static_cast<int>(kMaxName)) RaiseError("TFD::FLR", format, length, path_.c_str());
  GetBytes(into->bytes, static_cast<size_t>(length));
  into->size = static_cast<size_t>(length);
}

// Joins the segments up to the one of length 0. A blob of 70,000 bytes can come as segments of
// 65,535 and 4,465 and then the 0; a 0 at once gives an empty blob, which is not the same as a
// null value.
std::unique_ptr<TBlobValue> TReadStatement::ReadBlobValue() {
  auto blob = std::make_unique<TBlobValue>();
  TBlobValue& into = *blob;
  for (;;) {
    uint16_t length = GetUInt16();
    if (length == 0) break;
    // Straight from the block buffer into the blob: large blobs are copied once, not twice.
    GetPieces(length, [&into](const uint8_t* bytes, size_t n) { into.Append(bytes, n); });
  }
  return blob;
}

void TReadStatement::SkipSegments() {
  for (;;) {
    uint16_t length = GetUInt16();
    if (length == 0) break;
    Skip(length);
  }
}

// The bounds come as 16 pairs whatever the array's real number of dimensions, 64 bytes in total,
// which is what SkipArrayValue passes over. They are signed: 0xFFFF is a bound of -1. The data
// length is checked before the vector is sized by it.
std::unique_ptr<TArrayValue> TReadStatement::ReadArrayValue() {
  TArrayBounds bounds;
  for (TArrayBound& b : bounds) {
    b.lower = static_cast<int16_t>(GetUInt16());
    b.upper = static_cast<int16_t>(GetUInt16());
  }
  int32_t length = static_cast<int32_t>(GetUInt32());
  CheckLength(length, "array data length");
  std::vector<uint8_t> data(static_cast<size_t>(length));
  GetBytes(data.data(), data.size());
  return std::make_unique<TArrayValue>(bounds, std::move(data));
}

void TReadStatement::SkipArrayValue() {
  Skip(kArrayBoundsBytes);
  SkipChecked(static_cast<int32_t>(GetUInt32()), "array data length");
}

// Returns nullptr for a sequence that is not configured or has no value; both FetchLogRow methods
// then go on to the next record, so nullptr here does not mean the end of a transaction.
TLogRowPtr TReadStatement::ReadSequenceRecord(REPLINFO& pair) {
  std::string schema = ReadName("Sequence schema length is invalid (%d). File %s appear corrupted.");
  std::string name = ReadName("Sequence name length is invalid (%d). File %s appear corrupted.");
  if (trace_) LogMessage(7, "Data for sequence \"%s.%s\"", schema.c_str(), name.c_str());
  TSequence* sequence = pair.FindSequence(schema, name);
  // The code is read before the sequence is tested, because SkipValue needs it to find the end of
  // a value nobody wants.
  uint8_t code = GetByte();
  if (!sequence) {
    LogMessage(2, "Warning: Sequence %s.%s not configured, value skipped", schema.c_str(), name.c_str());
    SkipValue(code);
    return nullptr;
  }
  TValuePtr value = ReadValue(code);
  if (!value) {
    // Older writers wrote a sequence without a value as "no value": there is nothing to set the target to.
    LogMessage(2, "Warning: Sequence %s.%s has no value in file %s, skipped", schema.c_str(), name.c_str(),
               path_.c_str());
    return nullptr;
  }
  TLogRowPtr row = NewSequenceRow(sequence);
  row->Values[0].New = std::move(value);
  return row;
}

// Decodes the codes common to the versions; the code byte itself has been read by the caller. A
// database null comes back as a TNullValue object, while nullptr means that the file carries no
// value at all, and callers must keep the two apart.
TValuePtr TReadStatement::ReadValue(uint8_t code) {
  if (trace_) LogMessage(7, "TReadStatement::ReadValue of type %d", code);
  switch (code) {
    case kNull:
      return std::make_unique<TNullValue>();
    case kString: {
      int32_t length = static_cast<int32_t>(GetUInt32());
      std::string_view bytes = ReadCounted(length, "string length");
      return std::make_unique<TStringValue>(bytes.size(), bytes.data());
    }
    case kBoolean:
      return std::make_unique<TBooleanValue>(GetByte() != 0 ? 1 : 0);
    // Rebuilds the 22-byte in-memory form: the length byte, then the digits' bytes, then zeros. A
    // length of 3 fills number[0] to number[3] and leaves the other 18 bytes zero. Without the
    // limit of 21, GetBytes would write past the array.
    case kOraNumber: {
      uint8_t number[sizeof(OCINumber)] = {};
      uint8_t length = GetByte();
      if (length > kMaxOraNumberBytes)
        RaiseError("TRF::Corrupt", "Corrupt change file %s: Oracle number of %d bytes (at most %zu)", path_.c_str(),
                   length, kMaxOraNumberBytes);
      number[0] = length;
      GetBytes(number + 1, length);
      return std::make_unique<TNumberValue>(number);
    }
    case kSqlNumeric: {
      TSqlNumeric n{};
      // The file carries no precision: the largest one a SQL numeric may have.
      n.precision = 38;
      n.scale = static_cast<int8_t>(GetByte());
      n.sign = GetByte();
      GetBytes(n.val, sizeof n.val);
      return std::make_unique<TNumericValue>(&n);
    }
    case kRaw: {
      int32_t length = static_cast<int32_t>(GetUInt32());
      std::string_view bytes = ReadCounted(length, "raw length");
      return std::make_unique<TRawValue>(bytes.size(), bytes.data());
    }
    case kDateTime: {
      auto v = std::make_unique<TOraDateTimeValue>();
      v->Year = static_cast<int16_t>(GetUInt16());
      v->Month = GetByte();
      v->Day = GetByte();
      v->Hour = GetByte();
      v->Minute = GetByte();
      v->Second = GetByte();
      v->Fraction = GetUInt32();
      int zone = GetByte();  // unsigned: a zone name may have up to 255 bytes
      v->ZoneName = ReadCounted(zone, "time-zone length");
      return v;
    }
    // The parts are signed, so that negative intervals survive: a month byte of 0xFF is -1. The
    // cast to int8_t has to come before the widening to int32_t, or it would read as 255. The
    // day-to-second case does the same for hours, minutes and seconds.
    case kIntervalYM: {
      int32_t years = static_cast<int32_t>(GetUInt32());
      int32_t months = static_cast<int8_t>(GetByte());
      return std::make_unique<TIntervalYMValue>(years, months);
    }
    case kIntervalDS: {
      int32_t days = static_cast<int32_t>(GetUInt32());
      int32_t hours = static_cast<int8_t>(GetByte());
      int32_t minutes = static_cast<int8_t>(GetByte());
      int32_t seconds = static_cast<int8_t>(GetByte());
      int32_t fraction = static_cast<int32_t>(GetUInt32());
      return std::make_unique<TIntervalDSValue>(days, hours, minutes, seconds, fraction);
    }
    case kNoValue:
      return nullptr;
    default:
      RaiseError("TFD::RV", "Value of unsupported type %d", code);
  }
}

// Mirrors ReadValue code by code without building values. A change to the layout of a value there
// needs the same change here, or the following bytes are taken for tags, names or markers.
void TReadStatement::SkipValue(uint8_t code) {
  switch (code) {
    case kNull:
      return;
    case kString:
    case kRaw:
      SkipChecked(static_cast<int32_t>(GetUInt32()), "length");
      return;
    case kBoolean:
      Skip(1);
      return;
    case kSqlNumeric:
      // One byte of scale, one of sign and the 16 bytes of the number.
      Skip(18);
      return;
    case kDateTime:
      // The fixed part is 2 bytes of year, 5 single bytes from month to second and 4 of fraction;
      // the zone name follows with its own length byte.
      Skip(11);
      SkipChecked(GetByte(), "time-zone length");
      return;
    case kOraNumber: {
      uint8_t length = GetByte();
      if (length > kMaxOraNumberBytes)
        RaiseError("TRF::Corrupt", "Corrupt change file %s: Oracle number of %d bytes (at most %zu)", path_.c_str(),
                   length, kMaxOraNumberBytes);
      Skip(length);
      return;
    }
    case kIntervalYM:
      Skip(5);
      return;
    case kIntervalDS:
      Skip(11);
      return;
    case kNoValue:
      return;
    default:
      RaiseError("TFD::SV", "Value of unsupported type %d", code);
  }
}

// ---- TFBLog: version 4 ----

TFBLog::TFBLog(int fd, const std::string& path, bool auto_registration)
    : TReadStatement(fd, path), auto_registration_(auto_registration) {
  // Version 4 blocks are checked with CRC-32C and version 3 blocks with Crc32, so the function has
  // to be set before the first block is verified.
  checksum_ = &Crc32C;
}

// Tries the Firebird codes first and leaves the rest to the base class. Numbers carry their scale
// ahead of the digits.
TValuePtr TFBLog::ReadValue(uint8_t code) {
  if (trace_) LogMessage(7, "TFBLog::ReadValue");
  switch (code) {
    case 0:
      RaiseError("TFBLog::ReadValue", "Unknown value type encountered. File %s to be corrupted", path_.c_str());
    case kFbText:
    case kFbCString:
    case kFbVarying: {
      int charset = GetByte();
      uint16_t length = GetUInt16();
      std::string_view bytes = ReadCounted(length, "text length");
      // Raw bytes have no characters to convert, so they leave before the converter sees them.
      if (charset == kOctetsCharset) return std::make_unique<TRawValue>(bytes.size(), bytes.data());
      std::string_view text;
      std::string why;
      // Text that cannot be represented in the target's character set stops the read with an error
      // instead of going on in a damaged form.
      if (!converter_.Convert(charset, bytes, &converted_, &text, &why)) {
        const char* set = FirebirdCharsetName(charset);
        RaiseError("TFBLog::ReadValue",
                   "Text in character set %s of file %s cannot be converted to the target connection's character "
                   "set %s: %s",
                   set ? set : std::to_string(charset).c_str(), path_.c_str(), converter_.Target().c_str(),
                   why.c_str());
      }
      return std::make_unique<TStringValue>(text.size(), text.data());
    }
    case kFbShort: {
      // The scale is read in a statement of its own because C++ leaves the order in which call
      // arguments are evaluated open, and two reads in one call could swap. The casts keep the
      // sign: 0xFB2E becomes -1234, not 64,302.
      int16_t scale = static_cast<int16_t>(GetUInt16());
      return std::make_unique<TDecimalValue>(static_cast<int16_t>(GetUInt16()), scale);
    }
    case kFbLong: {
      int16_t scale = static_cast<int16_t>(GetUInt16());
      return std::make_unique<TDecimalValue>(static_cast<int32_t>(GetUInt32()), scale);
    }
    // A float is stored widened to a double, so both take 8 bytes, as SkipValue assumes.
    case kFbFloat:
    case kFbDouble:
      return std::make_unique<TDoubleValue>(GetDouble());
    case kFbDate:
      return std::make_unique<TTimestampValue>(TTimestampValue::MakeWord(static_cast<int32_t>(GetUInt32()), 0));
    case kFbTime:
      return std::make_unique<TTimestampValue>(TTimestampValue::MakeWord(0, GetUInt32()));
    case kFbTimestamp: {
      uint32_t day, time;
      GetTimestamp(&day, &time);
      return std::make_unique<TTimestampValue>(TTimestampValue::MakeWord(static_cast<int32_t>(day), time));
    }
    // An array under this code comes without bounds, as plain segments, and is read as a blob;
    // kArrayWithBounds is the form that gives a TArrayValue.
    case kFbBlob:
    case kFbArray:
      return ReadBlobValue();
    case kFbInt64: {
      int16_t scale = static_cast<int16_t>(GetUInt16());
      return std::make_unique<TDecimalValue>(static_cast<int64_t>(GetUInt64()), scale);
    }
    case kFbBoolean:
      return std::make_unique<TBooleanValue>(GetByte() != 0 ? 1 : 0);
    case kArrayWithBounds:
      return ReadArrayValue();
    default:
      return TReadStatement::ReadValue(code);
  }
}

void TFBLog::SkipValue(uint8_t code) {
  if (trace_) LogMessage(7, "Skipping value of type %d", code);
  switch (code) {
    case 0:
      return;
    case kFbText:
    case kFbCString:
    case kFbVarying:
      Skip(1);
      Skip(GetUInt16());
      return;
    case kFbShort:
    // Here a short is 2 bytes of scale and 2 of value, while a date or a time is one 4-byte
    // number.
    case kFbDate:
    case kFbTime:
      Skip(4);
      return;
    case kFbLong:
      Skip(6);
      return;
    case kFbFloat:
    case kFbDouble:
    case kFbTimestamp:
      Skip(8);
      return;
    case kFbInt64:
      Skip(10);
      return;
    case kFbBoolean:
      Skip(1);
      return;
    case kFbBlob:
    case kFbArray:
      SkipSegments();
      return;
    case kArrayWithBounds:
      SkipArrayValue();
      return;
    default:
      TReadStatement::SkipValue(code);
      return;
  }
}

// For example, schema "AB" with name "C" and schema "A" with name "BC" both join to "ABC", but
// their keys start with the bytes 2 and 1.
std::string TFBLog::RelationKey(std::string_view schema, std::string_view name) {
  // Names are raw bytes of up to 100: the schema's length in front keeps every pair of names apart.
  std::string key(1, static_cast<char>(schema.size()));
  key += schema;
  key += name;
  return key;
}

// Brings the look-up tables in line with pair.Relations. Another pair or a shorter list drops
// everything cached, since the tables hold pointers to relations that may be gone; a longer list
// only adds its new head entries.
void TFBLog::IndexRelations(REPLINFO& pair) {
  if (indexed_pair_ != &pair || pair.Relations.size() < indexed_count_) {
    relations_.clear();
    fields_.clear();
    orders_.clear();
    order_of_ = nullptr;
    order_ = nullptr;
    unknown_here_.clear();
    indexed_pair_ = &pair;
    indexed_count_ = 0;
    last_found_ = nullptr;
    unknown_in_pair_ = 0;
  }
  if (pair.Relations.size() == indexed_count_) return;
  last_found_ = nullptr;  // a newer relation may now answer for its names
  auto note = [this](TRelation* r) {
    // Entries with number -1 that are not valid count toward the kMaxUnknownRelations limit
    // applied in SearchRelation.
    if (r->Number == -1 && !r->Valid) ++unknown_in_pair_;
  };
  if (indexed_count_ == 0) {
    // The list is newest first, and a walk from its head finds the newest relation of a name: it wins.
    for (auto& r : pair.Relations) {
      relations_.try_emplace(RelationKey(r->Schema, r->Name), r.get());
      note(r.get());
    }
  } else {
    // Relations added since stand at the head of the list, and are newer than everything indexed.
    for (size_t i = pair.Relations.size() - indexed_count_; i-- > 0;) {
      TRelation* r = pair.Relations[i].get();
      relations_.insert_or_assign(RelationKey(r->Schema, r->Name), r);
      note(r);
    }
  }
  indexed_count_ = pair.Relations.size();
}

// Returns a usable relation with its fields assured, or nullptr when the record is to be skipped.
// It tries the last relation found, then the index, then auto registration; a table still unknown
// is remembered, so that its later records are skipped quietly.
TRelation* TFBLog::SearchRelation(REPLINFO& pair, std::string_view schema, std::string_view name) {
  if (trace_) LogMessage(7, "TFBLog::SearchRelation");
  // Firebird's own system tables reach a plug-in file only through metadata changes; they are never replicated.
  if (schema.empty() && name.starts_with("RDB$")) return nullptr;
  if (indexed_pair_ != &pair || pair.Relations.size() != indexed_count_) IndexRelations(pair);
  // Files mostly hold runs of records of one table: the relation found last is the first guess.
  if (last_found_ && SameBytes(last_found_->Name, name) && SameBytes(last_found_->Schema, schema)) {
    if (!last_found_->Valid) return nullptr;
    pair.AssureFields(last_found_);
    return last_found_;
  }
  std::string key = RelationKey(schema, name);
  auto found = relations_.find(key);
  if (found != relations_.end()) {
    TRelation* r = found->second;
    // Set before Valid is tested, so a run of records of an ignored table also takes the short way
    // above.
    last_found_ = r;
    if (!r->Valid) return nullptr;
    pair.AssureFields(r);
    return r;
  }
  if (unknown_here_.count(key)) return nullptr;
  const std::string schema_text(schema), name_text(name);
  if (auto_registration_ && pair.Target) {
    TRelation* r = pair.Target->AutoRegisterRelation(pair, schema_text, name_text);
    // Registration may have added to the list, so the index is brought up to date whether or not
    // it succeeded.
    IndexRelations(pair);
    if (r && r->Valid) return r;
    LogMessage(2,
               "Warning: Auto registration failed for relation %s.%s (no table or key found in target database), "
               "data skipped",
               schema_text.c_str(), name_text.c_str());
    return nullptr;
  }
  LogMessage(2, "Warning: Relation %s.%s is not configured and auto registration is disabled, data skipped",
             schema_text.c_str(), name_text.c_str());
  if (unknown_in_pair_ >= kMaxUnknownRelations) {
    // The set is empty only before its first entry, so this warning comes once for this reader.
    if (unknown_here_.empty())
      LogMessage(2,
                 "Warning: %zu unconfigured relations are remembered already; further ones in file %s are "
                 "remembered for this file only",
                 kMaxUnknownRelations, path_.c_str());
    unknown_here_.insert(std::move(key));
    return nullptr;
  }
  TRelation* r = pair.AddRelation(-1, schema_text, name_text, "", schema_text, name_text, 'T', 0, -1, -1, '\t');
  r->Valid = false;  // later records of the table are skipped without another warning
  // Has to follow the change of Valid: the entry is counted as unknown while it is indexed, and a
  // valid one would not be.
  IndexRelations(pair);
  return nullptr;
}

// Lists the field expected at each index of a row's values, built once per relation and then
// reused. With keys A and B (KeyCount 2) and data fields C and A, the order is A, B, C, A; the
// last A has answers false, because that name belongs to the key at index 0.
const TFBLog::FieldOrder& TFBLog::BuildOrderOf(const TRelation& relation) {
  auto [entry, fresh] = orders_.try_emplace(&relation);
  FieldOrder& order = entry->second;
  if (fresh) {
    const size_t named_keys = relation.KeySourceNames.size();
    const size_t keys = static_cast<size_t>(std::max<int>(relation.KeyCount, 0));
    order.resize(std::max(named_keys, keys + relation.DataSourceNames.size()));
    for (size_t at = 0; at < order.size(); ++at) {
      if (at < named_keys) {
        order[at] = {relation.KeySourceNames[at], true};
      } else if (at >= keys) {
        // Data fields start at KeyCount, not at the number of key names, to agree with the
        // numbering in FieldIndex.
        const std::string& name = relation.DataSourceNames[at - keys];
        // A data field found here is only the answer when no key field has the same name.
        order[at] = {name, std::find(relation.KeySourceNames.begin(), relation.KeySourceNames.end(), name) ==
                               relation.KeySourceNames.end()};
      }
    }
  }
  order_of_ = &relation;
  order_ = &order;
  return order;
}

// Turns a field name into its index in the row's values, or -1 when the field is not replicated.
// With previous at -1 the first guess is index 0; a wrong guess costs only the look-up in the map.
int TFBLog::FieldIndex(const TRelation& relation, std::string_view name, int previous) {
  // Writers name the fields in the relation's order: the one after the previous field is the first guess.
  const size_t next = static_cast<size_t>(previous + 1);
  const FieldOrder& order = OrderOf(relation);
  if (next < order.size() && order[next].answers && SameBytes(order[next].name, name)) return static_cast<int>(next);
  auto [entry, fresh] = fields_.try_emplace(&relation);
  // The map's keys are views of the relation's own name strings, so those must stay unchanged and
  // in place while the map is in use.
  std::unordered_map<std::string_view, int>& index = entry->second;
  if (fresh) {
    // Keys first: a name that is both a key and a data field is the key, as a search of the keys first finds.
    int at = 0;
    for (const std::string& n : relation.KeySourceNames) index.try_emplace(n, at++);
    at = std::max<int>(relation.KeyCount, 0);
    for (const std::string& n : relation.DataSourceNames) index.try_emplace(n, at++);
  }
  auto found = index.find(name);
  return found == index.end() ? -1 : found->second;
}

// Reads items up to kItemEnd into the row. A name sets index, and the old and new values after it
// go to that field until the next name. Bytes 0 to 100 are name lengths, 0xFD to 0xFF are markers,
// and anything between raises an error.
void TFBLog::ReadRecord(TLogRow& row) {
  if (trace_) LogMessage(7, "TFBLog::ReadRecord");
  kept_data_ = 0;
  const TRelation& relation = *row.Relation;
  const int keys = std::max<int>(relation.KeyCount, 0);
  int index = -1;
  int previous = -1;  // the index of the last replicated field named, for the guess of the next one
  const FieldOrder& order = OrderOf(relation);
  const int count = row.ValueCount();  // the row's pairs stay as they are while it is read
  TLogRow::TValuePair* const values = row.Values.data();
  skipped_.clear();  // a value before any name is named ""
  // The items by how often they come: a field's name, then its value, and the end once a record.
  for (;;) {
    const uint8_t item = GetByte();
    if (item <= kMaxName) {
      // The name is matched where it lies in the block; it is copied only when it crosses the block's end or
      // names a field that is not replicated (its values' message needs it after the block may have moved on).
      std::string_view field;
      // When TakeView gives no view, the name is read from its first byte, so this relies on a
      // failed TakeView having consumed nothing.
      if (!TakeView(item, &field)) {
        skipped_.resize(item);
        GetBytes(skipped_.data(), skipped_.size());
        field = skipped_;
      }
      if (trace_) LogMessage(7, "Got field name %.*s", static_cast<int>(field.size()), field.data());
      index = NextFieldIndex(relation, order, field, previous);
      // A field that is not replicated leaves previous alone. For A, X, B with X unknown, previous
      // stays 0 after X and the guess for B is still index 1.
      if (index >= 0) previous = index;
      // Equal pointers mean that the name was copied into skipped_ above already.
      if ((index < 0 || index >= count) && field.data() != skipped_.data()) skipped_.assign(field);
      continue;
    }
    if (item == kItemNewValue || item == kItemOldValue) {
      const uint8_t code = GetByte();
      if (index < 0 || index >= count) {
        LogMessage(6,
                   item == kItemOldValue ? "Old value for non-replicated field \"%s\" is skipped"
                                         : "New value for non-replicated field \"%s\" is skipped",
                   skipped_.c_str());
        SkipValue(code);
        continue;
      }
      // Counts data fields whose new value is marked "no value"; FetchLogRow compares the count
      // with DataCount. Keys are left out, as a key-only update does bring new key values.
      if (item == kItemNewValue && code == kNoValue && index >= keys) ++kept_data_;
      TLogRow::TValuePair& pair = values[index];
      (item == kItemOldValue ? pair.Old : pair.New) = ReadValue(code);
      continue;
    }
    if (item == kItemEnd) return;
    RaiseError("TFBL::RR", "BUGCHECK: Too long field name (%d)", item);
  }
}

// Walks the items of a record whose relation is not wanted. Names are passed over by their length
// and values by their code, since a record has no total length to jump by.
void TFBLog::SkipRecord() {
  for (;;) {
    uint8_t item = GetByte();
    if (item == kItemEnd) return;
    if (item == kItemOldValue || item == kItemNewValue)
      SkipValue(GetByte());
    else
      Skip(item);
  }
}

// Loops over records until one gives a row. Conflict headers, skipped tables and skipped sequences
// do not end the call, so nullptr always means that the commit tag was read.
TLogRowPtr TFBLog::FetchLogRow(REPLINFO& pair) {
  trace_ = LogWanted(7);
  if (trace_) LogMessage(7, "TFBLog::FetchLogRow");
  converter_.SetTarget(pair.Target ? std::string_view(pair.Target->CharacterSet) : std::string_view());
  int attempts = 0;
  for (;;) {
    uint8_t tag = GetByte();
    if (tag == kTagCommit) return nullptr;
    if (trace_) LogMessage(7, "Got packet type %x", tag);
    switch (tag) {
      case kTagConflict: {
        // Kept for the next row of this call, where it becomes ForceCount; if that row's table is
        // skipped, it is reset so that it cannot reach an unrelated row.
        attempts = static_cast<int8_t>(GetByte());
        Skip(1);
        SkipChecked(static_cast<int16_t>(GetUInt16()), "conflict message length");
        continue;
      }
      case kTagInsert:
      case kTagUpdate:
      case kTagDelete: {
        // Both names where they lie in the block; copied, with their checks, when they cross its end.
        std::string_view schema, name;
        // The fallback reads both names from the start, so a failed TakeNames must leave the
        // position where it was.
        if (!TakeNames(&schema, &name)) {
          ReadName("Relation schema length is invalid (%d). File %s appear corrupted.", &schema_);
          ReadName("Relation name length is invalid (%d). File %s appear corrupted.", &name_);
          schema = schema_.View();
          name = name_.View();
        }
        if (trace_) {
          LogMessage(7, "Schema name length = %d", static_cast<int>(schema.size()));
          LogMessage(7, "Table name length = %d", static_cast<int>(name.size()));
          LogMessage(7, "Data for relation \"%.*s.%.*s\"", static_cast<int>(schema.size()), schema.data(),
                     static_cast<int>(name.size()), name.data());
        }
        // The names may be views into the block, so they are used here, before SkipRecord or
        // ReadRecord moves it on.
        TRelation* relation = FindRelation(pair, schema, name);
        if (!relation) {
          SkipRecord();
          attempts = 0;
          continue;
        }
        // The tag is 'I', 'U' or 'D' here: the letter table's inline look-up, without RepTypeToOp's check.
        TLogRowPtr row = NewLogRow(relation, static_cast<uint32_t>(RowTypeOfLetter(static_cast<char>(tag))));
        row->ForceCount = attempts;
        ReadRecord(*row);
        // An update whose every data field is "no value" moves its key alone (written so by a File target).
        const int data = std::max<int>(relation->DataCount, 0);
        // With DataCount 3, three data fields marked "no value" set KeysOnly, and two do not. The
        // test for data > 0 keeps a table without data fields from matching with a count of 0.
        if (row->Type == ROW_UPDATE && data > 0 && kept_data_ >= data) row->KeysOnly = true;
        return row;
      }
      case kTagSequence:
        if (TLogRowPtr row = ReadSequenceRecord(pair)) return row;
        continue;
      default:
        RaiseError("TFD::FLR", "Unknown operation. Probably file %s is corrupted", path_.c_str());
    }
  }
}

// ---- TYORVLog3 / TYORVLog2: versions 3 and 2 ----

TYORVLog3::TYORVLog3(int fd, const std::string& path) : TReadStatement(fd, path) { checksum_ = &Crc32; }

// Parses records exactly as version 3 does; only the checking is turned off, as the block layer
// begins with version 3.
TYORVLog2::TYORVLog2(int fd, const std::string& path) : TYORVLog3(fd, path) { check_ = false; }

TValuePtr TYORVLog3::ReadValue(uint8_t code) {
  switch (code) {
    case kV3Double:
      return std::make_unique<TDoubleValue>(GetDouble());
    case kV3Decimal: {
      int16_t scale = static_cast<int16_t>(GetUInt16());
      return std::make_unique<TDecimalValue>(static_cast<int64_t>(GetUInt64()), scale);
    }
    case kV3Timestamp: {
      uint32_t day, time;
      GetTimestamp(&day, &time);
      return std::make_unique<TTimestampValue>(TTimestampValue::MakeWord(static_cast<int32_t>(day), time));
    }
    case kV3Blob:
      return ReadBlobValue();
    case kArrayWithBounds:
      return ReadArrayValue();
    default:
      return TReadStatement::ReadValue(code);
  }
}

// Sizes follow ReadValue above: 8 bytes for a double or a timestamp's two halves, 10 for a scale
// and a 64-bit number.
void TYORVLog3::SkipValue(uint8_t code) {
  switch (code) {
    case kV3Double:
    case kV3Timestamp:
      Skip(8);
      return;
    case kV3Decimal:
      Skip(10);
      return;
    case kV3Blob:
      SkipSegments();
      return;
    case kArrayWithBounds:
      SkipArrayValue();
      return;
    default:
      TReadStatement::SkipValue(code);
      return;
  }
}

// Version 3 records name no fields: values are matched to the row by position. After the names
// come the force count, for updates and deletes a key count with the old key values, and for
// inserts and updates the new values up to 0xFF.
TLogRowPtr TYORVLog3::FetchLogRow(REPLINFO& pair) {
  trace_ = LogWanted(7);
  for (;;) {
    uint8_t tag = GetByte();
    switch (tag) {
      case kTagConflict:
        // Three bytes precede the message length here, against two in version 4, and none is kept:
        // the force count is read from the row record itself.
        Skip(3);
        SkipChecked(static_cast<int16_t>(GetUInt16()), "conflict message length");
        continue;
      case kTagInsert:
      case kTagUpdate:
      case kTagDelete: {
        std::string schema = ReadName("Relation schema length is invalid (%d). File %s appear corrupted.");
        std::string name = ReadName("Relation name length is invalid (%d). File %s appear corrupted.");
        if (trace_) LogMessage(7, "Data for relation \"%s.%s\", op=%c", schema.c_str(), name.c_str(), tag);
        TRelation* relation = pair.FindRelationByName(schema, name);
        pair.AssureFields(relation);
        uint32_t op = RepTypeToOp(static_cast<char>(tag));
        TLogRowPtr row = NewLogRow(relation, op);
        row->ForceCount = static_cast<int8_t>(GetByte());
        const int count = row->ValueCount();
        if (op != ROW_INSERT) {
          int keys = static_cast<int8_t>(GetByte());
          if (keys != relation->KeyCount)
            LogMessage(2, "Warning: Number of key values (%d) does not match number of keys (%d)", keys,
                       relation->KeyCount);
          // Goes by the file's count, not by KeyCount, because every key value present must be
          // read to reach what follows. Those beyond the row's values are read and dropped.
          for (int k = 0; k < keys; ++k) {
            TValuePtr value = ReadValue(GetByte());
            if (k < count) row->Values[static_cast<size_t>(k)].Old = std::move(value);
          }
        }
        if (op != ROW_DELETE) {
          int index = 0;
          for (;;) {
            uint8_t code = GetByte();
            // 255 is also kNoValue, so in this list it always means the end and a field cannot be
            // marked "no value".
            if (code == kItemEnd) break;
            // The index moves only when a value is stored; surplus values are skipped by their
            // code so that the end marker is still found.
            if (index < count) {
              row->Values[static_cast<size_t>(index++)].New = ReadValue(code);
            } else {
              LogMessage(2, "Warning: Number of values exceed number of fields, value ignored.");
              SkipValue(code);
            }
          }
        }
        return row;
      }
      case kTagSequence:
        if (TLogRowPtr row = ReadSequenceRecord(pair)) return row;
        continue;
      case kTagCommit:
        return nullptr;
      default:
        RaiseError("TFD::FLR", "Unknown operation. Probably file %s is corrupted", path_.c_str());
    }
  }
}

}  // namespace repl
