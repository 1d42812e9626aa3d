/*
 * Serialises change rows into change files: header bytes, then tagged records, then one commit
 * record. WriteRecord puts the operation letter, the table or sequence name and the fields, and
 * hands the statement to each value's SetValueTo, which the SetAs methods serve by putting a type
 * code and the value's bytes. Derived classes choose the path, the final extension and whether
 * source or target names are written. Records go to a working file; Close ends, syncs and renames
 * it, while Cancel discards it. Either call ends the statement for further records. File names
 * draw on one process-wide atomic counter.
 */
#include "exchange/write_statement.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "core/exceptions.h"
#include "core/log.h"
#include "core/oci_binding.h"
#include "core/value_helpers.h"
#include "core/values.h"
#include "platform/fileio.h"
#include "platform/fs.h"

namespace repl {

using namespace changefile;

namespace {

// The last number handed out; 0 means not started yet, which NextFileNumber and RaiseFileCounter
// both answer by starting from the clock.
std::atomic<uint64_t> g_file_counter{0};

}  // namespace

// Numbers are unique among threads because fetch_add hands each caller a different old value. The
// exchange succeeds only while the counter is 0, so of several first callers one seeds it and the
// others go on from that seed. Seeded at 1,700,000,000, the first call returns 1,700,000,001.
uint64_t NextFileNumber() {
  uint64_t expected = 0;
  // The first use starts the counter at the current time, so that a restarted server does not reuse names.
  g_file_counter.compare_exchange_strong(expected, static_cast<uint64_t>(time(nullptr)));
  return g_file_counter.fetch_add(1) + 1;
}

// Overwrites the counter unconditionally, so it can also move it back; storing 0 makes the next
// use start from the clock again. RaiseFileCounter is the call that never lowers it.
void SetFileCounter(uint64_t value) { g_file_counter.store(value); }

// Lifts the counter to at least floor. With the counter at 50, a floor of 80 stores 80 and the
// next number is 81, while a floor of 30 leaves 50. An unstarted counter is compared by the
// current time, so a low floor cannot suppress the clock seed.
void RaiseFileCounter(uint64_t floor) {
  uint64_t current = g_file_counter.load();
  for (;;) {
    uint64_t start = current != 0 ? current : static_cast<uint64_t>(time(nullptr));
    uint64_t wanted = start > floor ? start : floor;
    // A failed exchange reloads current, so the maximum is worked out afresh and a number taken
    // meanwhile by another thread is not undone.
    if (g_file_counter.compare_exchange_weak(current, wanted)) return;
  }
}

// ---- TWriteStatement ----

TWriteStatement::TWriteStatement() {
  // The log flags must be set before the first value is written, and the header must be the first
  // bytes put. This runs before a derived constructor has set path_, so nothing here may depend on
  // the file's name.
  RefreshLogLevels();
  PutBytes(kMagic, sizeof kMagic);
  PutByte(kVersion);
}

// A null is its type code alone, with no bytes behind it. As in the other SetAs methods, field
// serves the log line only; the position is never written, since WriteRecord has already put the
// field's name.
void TWriteStatement::SetToNull(int16_t field) {
  if (trace_) LogMessage(7, "TWriteStatement::SetToNull");
  if (detail_) LogMessage(6, "Write null flag to position %d", field);
  PutByte(kNull);
}

// The length goes ahead of the bytes, so the text may hold zero bytes and needs no terminator.
// Only the log line is cut, to 1000 bytes; the file gets the whole value.
void TWriteStatement::SetAsString(int16_t field, uint32_t length, const char* bytes) {
  if (trace_) LogMessage(7, "TWriteStatement::SetAsString");
  if (detail_)
    LogMessage(6, "Write string value (length %d) \"%.*s\" to position %d", static_cast<int>(length),
               static_cast<int>(std::min<uint32_t>(length, 1000)), bytes, field);
  PutByte(kString);
  PutUInt32(length);
  PutBytes(bytes, length);
}

void TWriteStatement::SetAsDouble(int16_t field, double value) {
  if (trace_) LogMessage(7, "TWriteStatement::SetAsDouble");
  if (detail_) LogMessage(6, "Write double value %lf to position %d", value, field);
  PutByte(kFbDouble);
  PutDouble(value);
}

void TWriteStatement::SetAsDecimal(int16_t field, int64_t value, int16_t scale) {
  if (trace_) LogMessage(7, "TWriteStatement::SetAsDecimal");
  if (detail_)
    LogMessage(6, "Write decimal value (scale %d) %lld to position %d", scale, static_cast<long long>(value), field);
  PutByte(kFbInt64);
  // The cast keeps the two's complement bits: a scale of -2 goes out as 65534, and the reading
  // side has to take it back as a signed 16-bit number.
  PutUInt16(static_cast<uint16_t>(scale));
  PutUInt64(static_cast<uint64_t>(value));
}

// One 64-bit word holds both halves: the log line shows the low 32 bits first and the high 32 bits
// second.
void TWriteStatement::SetAsTimestamp(int16_t field, uint64_t timestamp) {
  if (trace_) LogMessage(7, "TWriteStatement::SetAsTimestamp");
  if (detail_)
    LogMessage(6, "Write timestamp value (%d,%d) to position %d", static_cast<int>(timestamp & 0xFFFFFFFFu),
               static_cast<int>(timestamp >> 32), field);
  PutByte(kFbTimestamp);
  PutTimestamp(timestamp);
}

// A blob is a run of segments, each with a 16-bit length, closed by a length of 0, so its total
// size need not be known beforehand. A piece of 100,000 bytes would become segments of 65,535 and
// 34,465.
void TWriteStatement::SetAsBlob(int16_t field, const TBlobValue& blob) {
  if (trace_) LogMessage(7, "TWriteStatement::SetAsBlob");
  PutByte(kFbBlob);
  // The pieces come at most 65,535 bytes long (chunks, then the spill file), exactly the segment size.
  blob.ForEachPiece([this](const char* bytes, size_t count) {
    // An empty piece must write nothing: a segment of length 0 would be read as the end of the
    // blob.
    while (count > 0) {
      size_t n = std::min(count, kMaxSegment);
      PutUInt16(static_cast<uint16_t>(n));
      PutBytes(bytes, n);
      bytes += n;
      count -= n;
    }
  });
  // The closing zero length is written for an empty blob too, which is then just the type code and
  // this zero.
  PutUInt16(0);
}

void TWriteStatement::SaveArray(int16_t field, const TArrayBounds& bounds, const void* data, uint32_t length) {
  if (trace_) LogMessage(7, "TWriteStatement::SaveArray");
  if (detail_) LogMessage(6, "Write array data (length %d) to position %d", static_cast<int>(length), field);
  PutByte(kArrayWithBounds);
  // No count of dimensions precedes the bounds, so a reader has to know from elsewhere how many
  // pairs to take before the length. Negative bounds keep their 16-bit pattern: -1 goes out as
  // 65535.
  for (const TArrayBound& b : bounds) {
    PutUInt16(static_cast<uint16_t>(b.lower));
    PutUInt16(static_cast<uint16_t>(b.upper));
  }
  PutUInt32(length);
  PutBytes(data, length);
}

void TWriteStatement::SetAsBoolean(int16_t field, uint8_t value) {
  if (trace_) LogMessage(7, "TWriteStatement::SetAsBoolean");
  if (detail_) LogMessage(6, "Write boolean value to field %d", field);
  PutByte(kFbBoolean);
  // Any nonzero value is written as 1, so the file holds just the two forms 0 and 1.
  PutByte(value != 0 ? 1 : 0);
}

void TWriteStatement::SetAsNumber(int16_t field, const OCINumber* number) {
  if (trace_) LogMessage(7, "TWriteStatement::SetAsNumber");
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(number);
  // The length byte of an Oracle number counts at most 21 bytes; a larger one would make the reader refuse the file.
  if (bytes[0] > kMaxOraNumberBytes)
    RaiseError("TFS::SetAsNumber", "Invalid Oracle number (length %d)", static_cast<int>(bytes[0]));
  if (detail_) {
    // A relay from folder to folder carries Oracle numbers as bytes, also where no Oracle client is installed:
    // the detail line then goes without the number's text rather than fail the write.
    std::string text = OciLoaded() ? NumToStr(DefaultOraEnvironment().Error, number) : "no Oracle client to show it";
    LogMessage(6, "Write number value (%s) to field %d", text.c_str(), field);
  }
  PutByte(kOraNumber);
  // Byte 0 of the number is its own length, so it doubles as the length prefix: a number of length
  // 3 puts 4 bytes after the type code.
  PutBytes(bytes, 1u + bytes[0]);
}

void TWriteStatement::SetAsRaw(int16_t field, uint32_t length, const void* bytes) {
  if (trace_) LogMessage(7, "TWriteStatement::SetAsRaw");
  if (detail_) LogMessage(6, "Write raw value (length %d) to field %d", static_cast<int>(length), field);
  PutByte(kRaw);
  PutUInt32(length);
  PutBytes(bytes, length);
}

namespace {

// The one layout for date-times, shared by SetAsDateTime and SetAsSQLTimestamp so that both
// sources read back alike. Parts are stored as numbers, not text; a negative year keeps its 16-bit
// pattern, so -44 goes out as 65492. A zone length of 0 stands for no zone name.
void PutDateTimeParts(TWriteFile& f, int year, int month, int day, int hour, int minute, int second, uint32_t fraction,
                      const char* zone, size_t zone_length) {
  // The zone length is one byte: a longer name cannot be carried.
  if (zone_length > kMaxZoneName) zone_length = kMaxZoneName;
  f.PutByte(kDateTime);
  f.PutUInt16(static_cast<uint16_t>(year));
  f.PutByte(static_cast<uint8_t>(month));
  f.PutByte(static_cast<uint8_t>(day));
  f.PutByte(static_cast<uint8_t>(hour));
  f.PutByte(static_cast<uint8_t>(minute));
  f.PutByte(static_cast<uint8_t>(second));
  f.PutUInt32(fraction);
  f.PutByte(static_cast<uint8_t>(zone_length));
  f.PutBytes(zone, zone_length);
}

}  // namespace

// Takes the descriptor apart through OCI and puts nothing until every call has succeeded, so a
// failing call raises before the value's type code is written.
void TWriteStatement::SetAsDateTime(int16_t field, OCIDateTime* datetime) {
  if (trace_) LogMessage(7, "TWriteStatement::SetAsDateTime");
  const OraEnvironment& env = DefaultOraEnvironment();
  sb2 year = 0;
  ub1 month = 0, day = 0, hour = 0, minute = 0, second = 0;
  ub4 fraction = 0;
  CheckOraStatus(Oci().OCIDateTimeGetDate(env.Env, env.Error, datetime, &year, &month, &day), env.Error,
                 "TFS::SetAsDateTime-DTGD");
  CheckOraStatus(Oci().OCIDateTimeGetTime(env.Env, env.Error, datetime, &hour, &minute, &second, &fraction), env.Error,
                 "TFS::SetAsDateTime-DTGT");
  ub1 zone[127];
  // In and out: OCI reads the room available here and puts back the length of the name.
  ub4 zone_length = sizeof zone;
  sword status = Oci().OCIDateTimeGetTimeZoneName(env.Env, env.Error, datetime, zone, &zone_length);
  CheckOraStatus(status, env.Error, "TFS::SetAsDateTime-DTGTZN");
  if (zone_length > sizeof zone) zone_length = sizeof zone;
  if (detail_) {
    std::string text = DateTimeToStr(env.Env, env.Error, datetime);
    LogMessage(6, "Write DateTime value \"%s\" to field %d", text.c_str(), field);
  }
  PutDateTimeParts(*this, year, month, day, hour, minute, second, fraction, reinterpret_cast<const char*>(zone),
                   zone_length);
}

// The two interval families have different parts and so different type codes. An unknown type
// raises before any byte of the value is put.
void TWriteStatement::SetAsInterval(int16_t field, uint16_t type, OCIInterval* interval) {
  if (trace_) LogMessage(7, "TWriteStatement::SetAsInterval");
  const OraEnvironment& env = DefaultOraEnvironment();
  if (type == kOraIntervalYM) {
    sb4 years = 0, months = 0;
    CheckOraStatus(Oci().OCIIntervalGetYearMonth(env.Env, env.Error, &years, &months, interval), env.Error,
                   "TFS::SetAsInterval-IGYM");
    if (detail_) {
      std::string text = IntervalToStr(env.Env, env.Error, interval);
      LogMessage(6, "Write Interval value \"%s\" to field %d", text.c_str(), field);
    }
    PutByte(kIntervalYM);
    PutUInt32(static_cast<uint32_t>(years));
    // Months are cut to one byte while years keep 32 bits. The sign survives as two's complement:
    // -3 months goes out as 253, so the byte has to be read back as signed. The hours, minutes and
    // seconds below follow the same rule.
    PutByte(static_cast<uint8_t>(months));
  } else if (type == kOraIntervalDS) {
    sb4 days = 0, hours = 0, minutes = 0, seconds = 0, fraction = 0;
    CheckOraStatus(
        Oci().OCIIntervalGetDaySecond(env.Env, env.Error, &days, &hours, &minutes, &seconds, &fraction, interval),
        env.Error, "TFS::SetAsInterval-IGDS");
    if (detail_) {
      std::string text = IntervalToStr(env.Env, env.Error, interval);
      LogMessage(6, "Write Interval value \"%s\" to field %d", text.c_str(), field);
    }
    PutByte(kIntervalDS);
    PutUInt32(static_cast<uint32_t>(days));
    PutByte(static_cast<uint8_t>(hours));
    PutByte(static_cast<uint8_t>(minutes));
    PutByte(static_cast<uint8_t>(seconds));
    PutUInt32(static_cast<uint32_t>(fraction));
  } else {
    RaiseError("TFS::SetAsInterval", "Unsupported interval type %d", type);
  }
}

void TWriteStatement::SetAsSQLTimestamp(int16_t field, const TSqlTimestamp& ts, const std::string& zone) {
  if (trace_) LogMessage(7, "TWriteStatement::SetAsSQLTimestamp");
  if (detail_)
    LogMessage(6, "Write SQL timestamp value \"%04d-%02d-%02d %02d:%02d:%02d.%09d\" to field %d", ts.year, ts.month,
               ts.day, ts.hour, ts.minute, ts.second, static_cast<int>(ts.fraction), field);
  PutDateTimeParts(*this, ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second, ts.fraction, zone.data(),
                   zone.size());
}

// The magnitude has a fixed size, so no length is written; scale and sign take one byte each ahead
// of it.
void TWriteStatement::SetAsSQLNumeric(int16_t field, const TSqlNumeric& numeric) {
  if (trace_) LogMessage(7, "TWriteStatement::SetAsSQLNumeric");
  if (detail_) {
    std::string text = NumericToStr(numeric);
    LogMessage(6, "Write SQL numeric value %s to field %d", text.c_str(), field);
  }
  PutByte(kSqlNumeric);
  PutByte(static_cast<uint8_t>(numeric.scale));
  PutByte(numeric.sign);
  PutBytes(numeric.val, kNumericMagnitudeBytes);
}

// Keeps the answers of LogWanted so that the SetAs methods test a flag instead of asking for each
// value. WriteRecord calls it again, so a changed log level takes effect with the next record, not
// within one.
void TWriteStatement::RefreshLogLevels() {
  trace_ = LogWanted(7);
  detail_ = LogWanted(6);
}

// Bytes are put as the row is walked and nothing here takes them back: if a value raises halfway,
// the record stays begun, and the file should be given up with Cancel rather than continued.
void TWriteStatement::WriteRecord(TLogRow& row) {
  if (ended_) RaiseError("TWS::WR", "BUGCHECK: record written behind the end of file %s", path_.c_str());
  RefreshLogLevels();
  // A record's tag is its row's operation letter; commit and rollback rows have none and write no record.
  static_assert(LetterOfRowType(ROW_INSERT) == kTagInsert && LetterOfRowType(ROW_UPDATE) == kTagUpdate &&
                LetterOfRowType(ROW_DELETE) == kTagDelete && LetterOfRowType(ROW_SEQUENCE) == kTagSequence);
  const auto tag = static_cast<uint8_t>(LetterOfRowType(row.Type));
  if (!tag) return;
  if (tag == kTagSequence) {
    if (!row.Sequence) RaiseError("TWS::WR", "BUGCHECK: sequence row without a sequence");
    if (row.Values.empty() || !row.Values[0].New) {
      // A record without a value would only set the target's generator to nothing: it is not written.
      LogMessage(2, "Warning: Sequence %s.%s has no value, nothing written", row.Sequence->Schema.c_str(),
                 row.Sequence->Name.c_str());
      return;
    }
    PutByte(tag);
    WriteSequenceName(*row.Sequence);
    // A sequence record carries the first new value only and has no field names and no end mark;
    // the reader knows it is over when the value is.
    row.Values[0].New->SetValueTo(*this, 0);
    return;
  }
  if (!row.Relation) RaiseError("TWS::WR", "BUGCHECK: change row without a relation");
  const TRelation& relation = *row.Relation;
  PutByte(tag);
  WriteRelationName(relation);
  // The position i runs on across both name lists, because row.Values holds the keys first and
  // then the data fields. With 2 keys and 3 data fields, positions 0 and 1 are keys and 2 to 4 are
  // data.
  int i = 0;
  const int count = row.ValueCount();
  const int keys = static_cast<int>(GetKeyFields(relation).size());
  bool stop = false;
  for (const std::vector<std::string>* names : {&GetKeyFields(relation), &GetDataFields(relation)}) {
    for (const std::string& name : *names) {
      // Tested before the KeysOnly branch, so a move of the key alone still needs a value slot for
      // each data field, even an empty one. The stop flag is needed because break leaves only the
      // inner loop.
      if (i >= count) {
        LogMessage(2, "Warning: Too many values, skip values starting from %d", i);
        stop = true;
        break;
      }
      const TLogRow::TValuePair& pair = row.Values[static_cast<size_t>(i)];
      if (row.KeysOnly && tag == kTagUpdate && i >= keys) {
        // A move of the key alone leaves the data as the far side has them: every data field is "no value",
        // which the reader takes for that (an absent field would be NULL).
        PutName(name);
        PutByte(kItemNewValue);
        PutByte(kNoValue);
      } else if (pair.Old || pair.New) {
        PutName(name);
        if (pair.Old) {
          PutByte(kItemOldValue);
          pair.Old->SetValueTo(*this, static_cast<int16_t>(i));
        }
        if (pair.New) {
          PutByte(kItemNewValue);
          pair.New->SetValueTo(*this, static_cast<int16_t>(i));
        }
      }
      ++i;
    }
    if (stop) break;
  }
  PutByte(kItemEnd);
}

// Swaps the extension: "/out/R01.tmp" with ".conflict" gives "/out/R01.conflict". A dot that
// belongs to a folder does not count: in "/in.d/R01" the last dot (3) lies before the last slash
// (5), so the extension is appended.
std::string TWriteStatement::FinalName() const {
  size_t slash = path_.find_last_of('/');
  size_t dot = path_.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path_ + final_extension_;
  return path_.substr(0, dot) + final_extension_;
}

// Returns false when syncing, closing or renaming fails. The file then still lies under its
// working name with created_ set, so the caller can follow with Cancel to remove it. Calling Close
// again raises.
bool TWriteStatement::Close() {
  if (ended_) RaiseError("TWS::WR", "BUGCHECK: file %s closed twice", path_.c_str());
  ended_ = true;  // whatever happens below, no record may follow the commit record
  PutByte(kTagCommit);
  Flush();
  created_ = true;
  // Comes after the flush, when the file's real end is known, and before the sync, so that the
  // sync covers the final length as well.
  TruncateBehindEnd();
  // Synced before the rename: a replayer that finds the final name must find the whole file behind it.
  if (int err = platform::Sync(fd_)) {
    LogError(1, "TWS:Close", " happen during closing file %s: %s", path_.c_str(), platform::LastErrorText(err).c_str());
    return false;
  }
  int fd = fd_;
  fd_ = -1;  // closed whatever close answers: the descriptor is gone on Linux even when close fails
  if (int err = platform::CloseFd(fd)) {
    LogError(1, "TWS:Close", " happen during closing file %s: %s", path_.c_str(), platform::LastErrorText(err).c_str());
    return false;
  }
  std::string final_name = FinalName();
  LogMessage(7, "File %s to be renamed to %s", path_.c_str(), final_name.c_str());
  if (int err = platform::RenameFileNoReplace(path_, final_name)) {
    LogError(1, "TWS:Close", " happen during renaming file %s to %s: %s", path_.c_str(), final_name.c_str(),
             platform::LastErrorText(err).c_str());
    return false;
  }
  // The file no longer goes by path_, so a later Cancel must find nothing to remove.
  created_ = false;
  // The rename changes the folder, not the file, so the folder needs a sync of its own for the new
  // name to outlast a power failure.
  platform::SyncParentFolder(final_name);
  return true;
}

// May be called at any stage: before the file exists, after a failed Close, or after a successful
// one, when it deletes nothing. A second call returns at once, as the first leaves no descriptor
// and created_ false.
void TWriteStatement::Cancel() {
  ended_ = true;
  if (fd_ < 0 && !created_) return;  // never created: the buffered records go with the object
  if (fd_ >= 0) {
    int fd = fd_;
    fd_ = -1;
    if (int err = platform::CloseFd(fd))
      LogError(1, "TWS:Cancel", " happen during closing file %s: %s", path_.c_str(),
               platform::LastErrorText(err).c_str());
  }
  // Cleared before the removal is tried, so a failed removal is logged once and not tried again by
  // another Cancel.
  created_ = false;
  if (int err = platform::RemoveFile(path_))
    LogError(1, "TWS:Cancel-r", " happen during deleting of file %s: %s", path_.c_str(),
             platform::LastErrorText(err).c_str());
  else
    LogMessage(5, "File %s was removed because of previous errors", path_.c_str());
}

// ---- TFileDMLStatement ----

TFileDMLStatement::TFileDMLStatement(const std::string& folder) {
  char name[32];
  // Sixteen zero-padded hex digits make all names equally long, so they sort in number order: 255
  // gives "R00000000000000ff.tmp". With the terminator that is 22 bytes of the 32.
  snprintf(name, sizeof name, "R%16.16llx.tmp", static_cast<unsigned long long>(NextFileNumber()));
  // Joined without a separator, so folder must already end with a slash.
  path_ = folder + name;
}

// Target names go into the file because TFBLog matches relations by source name: what is the
// target here has to be the source in the pair that reads the file.
void TFileDMLStatement::WriteRelationName(const TRelation& relation) {
  PutNames(relation.TargetSchema, relation.TargetName);
}

void TFileDMLStatement::WriteSequenceName(const TSequence& sequence) {
  PutNames(sequence.TargetSchema, sequence.TargetName);
}

// ---- TConflictFile ----

TConflictFile::TConflictFile() { final_extension_ = ".conflict"; }

// Puts the conflict's details ahead of an ordinary change record, which the base class then
// writes. The attempt count goes out one higher than the row holds: a ForceCount of 0 is written
// as 1.
void TConflictFile::WriteRecord(TLogRow& row) {
  // The base class makes the same check, but only after the conflict's details would have been put
  // behind the commit record.
  if (Ended()) RaiseError("TWS::WR", "BUGCHECK: record written behind the end of file %s", path_.c_str());
  has_records_ = true;
  PutByte(kTagConflict);
  PutByte(static_cast<uint8_t>(row.ForceCount + 1));
  PutByte(static_cast<uint8_t>(row.ErrorCode));
  // Cut to what every reader accepts, never written with a wrapped length.
  size_t length = std::min(row.ErrorText.size(), kMaxConflictMessage);
  PutUInt16(static_cast<uint16_t>(length));
  PutBytes(row.ErrorText.data(), length);
  TWriteStatement::WriteRecord(row);
}

// Source names, unlike TFileDMLStatement: TFBLog looks relations up by these, so the file can be
// read back with the same pair.
void TConflictFile::WriteRelationName(const TRelation& relation) { PutNames(relation.Schema, relation.Name); }

void TConflictFile::WriteSequenceName(const TSequence& sequence) { PutNames(sequence.Schema, sequence.Name); }

}  // namespace repl
