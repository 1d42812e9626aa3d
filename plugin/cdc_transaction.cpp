/*
 * Encodes the host's row, sequence and savepoint callbacks into a change file, then either hands
 * that file on for publication or deletes it. Row callbacks run through Guard into WriteRowRecord,
 * which walks the field cursors and leaves values to PutValueItem and blobs to PutBlob. The value
 * helpers return nothing: they report through the status, which the caller must check afterwards.
 * Savepoints, the end of the header and the start of an unfinished record are all Tell() values,
 * so rollback and commit work by comparing positions. Start must run before the first record, and
 * release ends the object whether or not a commit came before it.
 */
#include "plugin/cdc_transaction.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/exceptions.h"
#include "exchange/format.h"
#include "platform/fileio.h"
#include "platform/fs.h"
#include "plugin/cdc_plugin.h"
#include "plugin/system_log.h"

namespace cdc {

namespace cf = repl::changefile;
using Firebird::IStatus;

namespace {

bool HasErrors(IStatus* status) { return (status->getState() & IStatus::STATE_ERRORS) != 0; }

// The code follows the leading 1 in the status vector. A missing or zero code becomes kIscRandom,
// because a result of 0 would look like success to Guard.
int FirstCode(IStatus* status) {
  const intptr_t* errors = status->getErrors();
  int code = errors != nullptr ? static_cast<int>(errors[1]) : 0;
  return code != 0 ? code : static_cast<int>(kIscRandom);
}

// Bytes a value of a fixed-size descriptor type occupies; 0 for the types whose length is their own.
size_t FixedSize(int type) {
  switch (type) {
    case cf::kFbShort:
      return 2;
    case cf::kFbLong:
    case cf::kFbFloat:
    case cf::kFbDate:
    case cf::kFbTime:
      return 4;
    case cf::kFbDouble:
    case cf::kFbTimestamp:
    case cf::kFbBlob:
    case cf::kFbArray:
    case cf::kFbInt64:
      return 8;
    case cf::kFbBoolean:
      return 1;
    default:
      return 0;
  }
}

}  // namespace

ReplTransaction::ReplTransaction(ReplPlugin& plugin, int64_t number) : plugin_(plugin), number_(number) {}

ReplTransaction::~ReplTransaction() = default;  // the writer closes a descriptor that is still open

void ReplTransaction::Start() {
  // The temporary name carries the start time in seconds. The ordering key that replaces it is not
  // taken until commit.
  temp_path_ = ChangeFileName(plugin_.OutputFolder(), static_cast<uint64_t>(time(nullptr)), number_, "tmp");
  // kMaxPath counts the terminator, so the longest accepted path has 519 characters.
  if (temp_path_.size() >= kMaxPath) throw repl::ReplException("TRS::Start", "Too long change file path");
  path_ = temp_path_;
  PutBytes(cf::kMagic, sizeof cf::kMagic);
  PutByte(cf::kVersion);
  // Marks the position just behind magic and version. Commit treats a file that ends here as
  // empty, and a rollback with no savepoint left returns here.
  header_end_ = Tell();
}

// The position is taken before the body runs, because a failing body may already have written part
// of its record. Both ways of failing, a nonzero result and an exception, mark that position. The
// mark keeps the oldest failure: after failures at 120 and 300 it stays at 120, so a rollback to
// 200 does not clear it but one to 120 does.
template <typename Body>
int ReplTransaction::Guard(IStatus* status, Body body) {
  int64_t start = Tell();
  try {
    int rc = body();
    if (rc != 0 && unfinished_at_ < 0) unfinished_at_ = start;
    return rc;
  } catch (const repl::ReplException& e) {
    SetErrorMessage(status, "CDC error %s: %s", e.Kind(), e.Message());
  } catch (const std::exception& e) {
    SetErrorMessage(status, "CDC error: %s", e.what());
  } catch (...) {
    SetErrorMessage(status, "CDC error: Unexpected failure");
  }
  if (unfinished_at_ < 0 || start < unfinished_at_) unfinished_at_ = start;
  return static_cast<int>(kIscRandom);
}

// Writes a length byte and then the bytes without a terminator; a null name becomes length 0. On
// failure nothing is written, and the caller must stop when ok turns false.
void ReplTransaction::PutName(IStatus* status, const char* name, bool* ok) {
  size_t len = name != nullptr ? strlen(name) : 0;
  // The length is one byte and readers take at most 100: a longer name would make the file unreadable.
  if (len > cf::kMaxName) {
    SetErrorMessage(status, "CDC error: Name longer than %zu bytes: %.100s...", cf::kMaxName, name);
    *ok = false;
    return;
  }
  PutByte(static_cast<uint8_t>(len));
  if (len > 0) PutBytes(name, len);
}

// Writes the blob as a run of segments, a 16-bit length before the bytes of each, closed by a
// length of 0. Segments of 5 and 3 bytes come out as 5, five bytes, 3, three bytes, 0. On failure
// the closing 0 is missing, and the error in the status makes the record count as unfinished.
void ReplTransaction::PutBlob(const Context& ctx, const void* blob_id) {
  if (ctx.attachment == nullptr) {
    SetErrorMessage(ctx.status, "CDC error: No attachment for a blob");
    return;
  }
  Firebird::CheckStatusWrapper wrapper(ctx.status);
  ISC_QUAD id;
  // The id is copied out because the pointer leads into raw field data, which need not be aligned
  // for ISC_QUAD.
  memcpy(&id, blob_id, sizeof id);
  Firebird::IBlob* blob = ctx.attachment->openBlob(&wrapper, ctx.transaction, &id, 0, nullptr);
  if (HasErrors(ctx.status)) return;
  if (blob == nullptr) {
    SetErrorMessage(ctx.status, "CDC error: Blob could not be opened");
    return;
  }
  if (!segment_) segment_.reset(new unsigned char[cf::kMaxSegment]);
  try {
    for (;;) {
      unsigned got = 0;
      int result = blob->getSegment(&wrapper, cf::kMaxSegment, segment_.get(), &got);
      if (result == IStatus::RESULT_ERROR || HasErrors(ctx.status)) {
        // The caller sees nothing but the status, so an error result that left it clean must be
        // given a message here.
        if (!HasErrors(ctx.status)) SetErrorMessage(ctx.status, "CDC error: Blob read failed");
        blob->release();
        return;
      }
      if (result == IStatus::RESULT_NO_DATA) break;
      if (got > cf::kMaxSegment) {
        blob->release();
        SetErrorMessage(ctx.status, "CDC error: Blob segment of %u bytes", got);
        return;
      }
      // An empty segment is skipped: its length of 0 would read as the end of the blob.
      if (got > 0) {
        PutUInt16(got);
        PutBytes(segment_.get(), got);
      }
    }
  } catch (...) {
    // The writer may throw while a segment is stored. The blob is released first, then the
    // exception goes on to Guard.
    blob->release();
    throw;
  }
  blob->close(&wrapper);
  // A successful close has released the blob already; only a blob that stays open after a failed close is ours
  // to release.
  if (HasErrors(ctx.status)) {
    blob->release();
    return;
  }
  PutUInt16(0);
}

// Writes an item byte for the old or new image, then either the null marker or a type byte with
// its payload. A field of type 0 and an old blob or array write nothing at all.
void ReplTransaction::PutValueItem(const Context& ctx, Firebird::FieldCursor* cursor, Image image) {
  int type = cursor->getType();
  if (type == 0) return;
  bool blob_like = type == cf::kFbBlob || type == cf::kFbArray;
  if (blob_like && image == Image::kOld) return;  // old blob contents are never carried
  PutByte(image == Image::kOld ? cf::kItemOldValue : cf::kItemNewValue);
  int length = cursor->getLength();
  if (cursor->isNull()) {
    PutByte(cf::kNull);
    return;
  }
  const auto* data = static_cast<const unsigned char*>(cursor->getData());
  size_t fixed = FixedSize(type);
  // The copies below read the full size of the type, so a shorter field is refused: a kFbLong of
  // length 2 fails against 4. Types for which FixedSize gives 0 skip that part of the check.
  if (data == nullptr || length < 0 || (fixed != 0 && static_cast<size_t>(length) < fixed)) {
    SetErrorMessage(ctx.status, "CDC error: Field %s has no valid data (type %d, length %d)", cursor->getName(), type,
                    length);
    return;
  }
  switch (type) {
    case cf::kFbText:
    case cf::kFbCString:
    case cf::kFbVarying: {
      int charset = cursor->getCharset();
      size_t count = 0;
      const unsigned char* bytes = data;
      if (type == cf::kFbText) {
        // Fixed-length text arrives padded, and the padding is cut off: "ab" in a field of length
        // 5 gives a count of 2. Binary data is padded with zero bytes instead of spaces. A value
        // made up of padding alone becomes empty.
        const unsigned char pad = charset == cf::kOctetsCharset ? 0 : ' ';
        count = static_cast<size_t>(length);
        while (count > 0 && data[count - 1] == pad) --count;
      } else if (type == cf::kFbCString) {
        count = strnlen(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
      } else {
        // The first two bytes hold the actual length, and it must fit in what remains: with a
        // field length of 12 it may be at most 10.
        uint16_t own = 0;
        if (length >= 2) memcpy(&own, data, 2);
        if (length < 2 || own > length - 2) {
          SetErrorMessage(ctx.status, "CDC error: Field %s has an invalid text length", cursor->getName());
          return;
        }
        count = own;
        bytes = data + 2;
      }
      // The count is stored in 16 bits, so a larger one would be cut and the reader would lose its
      // place in the record.
      if (count > 0xFFFF) {
        SetErrorMessage(ctx.status, "CDC error: Field %s is longer than 65535 bytes", cursor->getName());
        return;
      }
      PutByte(static_cast<uint8_t>(type));
      PutByte(static_cast<uint8_t>(charset));
      PutUInt16(static_cast<int>(count));
      if (count > 0) PutBytes(bytes, count);
      return;
    }
    case cf::kFbShort: {
      int16_t v;
      memcpy(&v, data, sizeof v);
      PutByte(static_cast<uint8_t>(type));
      // Integers go out unscaled with their scale beside them: 12.34 held as 1234 with scale -2 is
      // written as -2 and 1234.
      PutUInt16(cursor->getScale());
      PutUInt16(v);
      return;
    }
    case cf::kFbLong: {
      int32_t v;
      memcpy(&v, data, sizeof v);
      PutByte(static_cast<uint8_t>(type));
      PutUInt16(cursor->getScale());
      PutUInt32(v);
      return;
    }
    case cf::kFbInt64: {
      int64_t v;
      memcpy(&v, data, sizeof v);
      PutByte(static_cast<uint8_t>(type));
      PutUInt16(cursor->getScale());
      PutUInt64(static_cast<uint64_t>(v));
      return;
    }
    case cf::kFbFloat: {
      float v;
      memcpy(&v, data, sizeof v);
      PutByte(static_cast<uint8_t>(type));
      // Widening to double is exact, and the type byte still tells the reader that the field was a
      // float.
      PutDouble(static_cast<double>(v));
      return;
    }
    case cf::kFbDouble: {
      double v;
      memcpy(&v, data, sizeof v);
      PutByte(static_cast<uint8_t>(type));
      PutDouble(v);
      return;
    }
    case cf::kFbDate:
    case cf::kFbTime: {
      uint32_t v;
      memcpy(&v, data, sizeof v);
      PutByte(static_cast<uint8_t>(type));
      PutUInt32(static_cast<int>(v));
      return;
    }
    case cf::kFbTimestamp: {
      uint64_t v;  // date in the low word, time of day in the high word, as the descriptor holds them
      memcpy(&v, data, sizeof v);
      PutByte(static_cast<uint8_t>(type));
      PutTimestamp(v);
      return;
    }
    case cf::kFbBoolean:
      PutByte(static_cast<uint8_t>(type));
      PutByte(data[0]);
      return;
    case cf::kFbBlob:
    case cf::kFbArray:
      PutByte(static_cast<uint8_t>(type));
      PutBlob(ctx, data);
      return;
    default: {
      PutByte(static_cast<uint8_t>(type));
      // The type byte is already written, but the error set here makes WriteRowRecord fail, so the
      // partial record is marked unfinished.
      const intptr_t vector[] = {1, kIscDatatypeNotSupported, 4, type};
      ctx.status->setErrors2(4, vector);
      return;
    }
  }
}

// A record is the tag, an empty schema name, the table name, then each usable field's name with
// its items, and an end marker. An update puts the old item before the new one; for a blob, the
// new item follows the name directly.
int ReplTransaction::WriteRowRecord(uint8_t tag, const Context& ctx, Firebird::ReplicatedRecord* old_record,
                                    Firebird::ReplicatedRecord* new_record) {
  Firebird::ReplicatedRecord* named = new_record != nullptr ? new_record : old_record;
  if (named == nullptr) {
    SetErrorMessage(ctx.status, "CDC error: No record");
    return static_cast<int>(kIscRandom);
  }
  PutByte(tag);
  PutByte(0);  // the plug-in writes no schema name
  bool ok = true;
  PutName(ctx.status, named->getRelationName(), &ok);
  if (!ok) return static_cast<int>(kIscRandom);

  // The type and name come from the cursor of the image being written (new for inserts and updates, old for
  // deletes); an update walks the old cursor in step with the new one.
  Firebird::FieldCursor* main = named->getFields();
  Firebird::FieldCursor* old_cursor =
      (new_record != nullptr && old_record != nullptr) ? old_record->getFields() : nullptr;
  if (main == nullptr) {
    SetErrorMessage(ctx.status, "CDC error: Record without fields");
    return static_cast<int>(kIscRandom);
  }
  while (main->hasField()) {
    const char* name = main->getName();
    // A field without type or name is left out, yet both cursors still advance below, so the old
    // and new images stay paired by position.
    if (main->getType() != 0 && name != nullptr && name[0] != '\0') {
      PutName(ctx.status, name, &ok);
      if (!ok) return static_cast<int>(kIscRandom);
      if (old_cursor != nullptr) {
        if (old_cursor->hasField()) {
          PutValueItem(ctx, old_cursor, Image::kOld);
          if (HasErrors(ctx.status)) return FirstCode(ctx.status);
        }
        PutValueItem(ctx, main, Image::kNew);
      } else {
        PutValueItem(ctx, main, tag == cf::kTagDelete ? Image::kOld : Image::kNew);
      }
      if (HasErrors(ctx.status)) return FirstCode(ctx.status);
    }
    main->next();
    if (old_cursor != nullptr && old_cursor->hasField()) old_cursor->next();
  }
  PutByte(cf::kItemEnd);
  return 0;
}

int ReplTransaction::insertRecord(IStatus* status, Firebird::IAttachment* attachment,
                                  Firebird::ITransaction* transaction, Firebird::ReplicatedRecord* record) {
  return Guard(status, [&] {
    return WriteRowRecord(cf::kTagInsert, Context{status, attachment, transaction}, nullptr, record);
  });
}

int ReplTransaction::updateRecord(IStatus* status, Firebird::IAttachment* attachment,
                                  Firebird::ITransaction* transaction, Firebird::ReplicatedRecord* old_record,
                                  Firebird::ReplicatedRecord* new_record) {
  return Guard(status, [&] {
    // Without this check WriteRowRecord would fall back to the old record and write its values as
    // the new ones.
    if (new_record == nullptr) {
      SetErrorMessage(status, "CDC error: No record");
      return static_cast<int>(kIscRandom);
    }
    return WriteRowRecord(cf::kTagUpdate, Context{status, attachment, transaction}, old_record, new_record);
  });
}

int ReplTransaction::deleteRecord(IStatus* status, Firebird::IAttachment* attachment,
                                  Firebird::ITransaction* transaction, Firebird::ReplicatedRecord* record) {
  return Guard(status, [&] {
    return WriteRowRecord(cf::kTagDelete, Context{status, attachment, transaction}, record, nullptr);
  });
}

int ReplTransaction::storeSequence(IStatus* status, const char* name, int64_t value) {
  return Guard(status, [&] {
    PutByte(cf::kTagSequence);
    PutByte(0);
    bool ok = true;
    PutName(status, name, &ok);
    if (!ok) return static_cast<int>(kIscRandom);
    // The value has the same form as a 64-bit integer field: type, scale 0, then the number.
    PutByte(cf::kFbInt64);
    PutUInt16(0);
    PutUInt64(static_cast<uint64_t>(value));
    return 0;
  });
}

// The steps depend on their order: the commit record is flushed and the file cut to length, then
// mode and contents are settled, and only then does the file get its ordering key. An exception on
// the way sets broken_, so a repeated commit is refused.
int ReplTransaction::commit(IStatus* status) {
  try {
    if (broken_) {
      SetErrorMessage(status,
                      "CDC error: A savepoint rollback could not be written, the transaction is not "
                      "replicated");
      return static_cast<int>(kIscRandom);
    }
    if (unfinished_at_ >= 0) {
      SetErrorMessage(status, "CDC error: A record of the transaction failed and was not rolled back");
      return static_cast<int>(kIscRandom);
    }
    // If rolled-back records had already created a file, committed_ stays false and release
    // removes it.
    if (Tell() <= header_end_) return 0;  // nothing to replicate: no file
    PutByte(cf::kTagCommit);
    Flush();
    // A rollback into an earlier block leaves the bytes of the longer state behind the new end.
    TruncateBehindEnd();
    int fd = Descriptor();
    // The server applying the file may be another user of the folder's group: it must read the file whatever
    // the umask left of the writer's mode.
    if (int err = platform::SetMode(fd, platform::kExchangeFileMode)) {
      throw repl::ReplAutoException("TRS::Commit-mode", platform::LastErrorText(err));
    }
    // The file is handed over by rename at release: its contents must be on disk before its name says so.
    int err = platform::Sync(fd);
    if (err != 0) throw repl::ReplAutoException("TRS::Commit-sync", platform::LastErrorText(err));
    platform::CloseFd(fd_);
    // Clearing the descriptor keeps release and the writer's destructor from closing the same
    // number again.
    fd_ = -1;
    order_key_ = plugin_.Order().Committed(number_, temp_path_);
    committed_ = true;
    return 0;
  } catch (const repl::ReplException& e) {
    SetErrorMessage(status, "CDC error %s: %s", e.Kind(), e.Message());
  } catch (...) {
    SetErrorMessage(status, "CDC error: Commit failed");
  }
  broken_ = true;
  return static_cast<int>(kIscRandom);
}

void ReplTransaction::startSavepoint(IStatus* status, int number) {
  try {
    // Nothing is written to the file; a savepoint is just the position where the next record will
    // start.
    savepoints_.push_back(SavepointEntry{number, Tell()});
  } catch (...) {
    SetErrorMessage(status, "CDC error: Savepoint failed");
    broken_ = true;  // a later rollback to it could not remove its records
  }
}

// Also ends the savepoints nested inside: with 1, 2 and 3 open, releasing 2 leaves 1. The records
// stay and now belong to the enclosing savepoint.
void ReplTransaction::releaseSavepoint(IStatus* status, int number) {
  while (!savepoints_.empty() && savepoints_.back().number >= number) savepoints_.pop_back();
}

// A savepoint stays alive after a rollback to it (SQL's ROLLBACK TO SAVEPOINT keeps it), so its entry is kept:
// a second rollback to the same savepoint must return to the same position. Only newer savepoints end.
void ReplTransaction::rollbackSavepoint(int number) {
  while (!savepoints_.empty() && savepoints_.back().number > number) savepoints_.pop_back();
  // With savepoint 1 at 40 and 2 at 90, a rollback to 1 returns to 40. If no entry is left, the
  // whole transaction is undone back to the header.
  int64_t position = savepoints_.empty() ? header_end_ : savepoints_.back().position;
  try {
    Seek(position);
    // Runs only after the seek has succeeded. Equality counts, because a record that starts
    // exactly at the savepoint is removed too.
    if (unfinished_at_ >= 0 && position <= unfinished_at_) unfinished_at_ = -1;
  } catch (...) {
    // This slot cannot report: remember it, so that the commit refuses to replicate rolled-back rows.
    broken_ = true;
  }
}

// A committed file goes to the publication order, and an open uncommitted one is closed and
// deleted. With neither, there is no file to handle, as when the transaction never filled a block.
void ReplTransaction::release() {
  try {
    if (committed_) {
      plugin_.Order().Released(order_key_);
    } else if (fd_ >= 0) {
      platform::CloseFd(fd_);
      fd_ = -1;
      platform::RemoveFile(temp_path_);
    }
  } catch (...) {
    // This callback has no status to report through, so the system log takes the message.
    ReportToSystemLog("CDC: release of transaction %" PRId64 " failed", number_);
  }
  // Placed behind the try block so that the object is freed even when publishing or removing the
  // file throws.
  delete this;
}

}  // namespace cdc
