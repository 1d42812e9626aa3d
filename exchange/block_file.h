// The block layer of change files (see FORMAT.md): TWriteFile buffers one block of data bytes, appends its
// CRC-32C trailer and writes it at its offset; TReadFile reads one block at a time, verifies and strips the
// trailer and hands out the data bytes as little-endian fields. Every change-file writer derives from TWriteFile
// (the server's TWriteStatement, the capture plug-in's transaction) and every reader from TReadFile, so this
// header depends only on the format constants, the CRC routines and the exceptions: the plug-in links it too.
//
// Files: a writer creates its file (mode 0660, never over an existing one) at its first flush, not before, so an
// abandoned short file never reaches the disk. It writes with positioned writes, so a seek never moves a shared
// file position. The owner completes the file (last Flush, then its own sync, close and rename) or abandons it;
// the destructor only closes the descriptor. A reader is given a descriptor by its owner and reads from offset 0
// with positioned reads; the destructor closes it.
//
// Failures: ReplException / ReplAutoException with the tags below; nothing is logged or retried here.
//   "Log file creation failed" (system text)  "TF::WC-w" (write)  "TWF::Seek", "TWF::Seek-RB"
//   "TRF::RB" ("File is not opened", "Unexpected EOF", system text, "BUGCHECK: CRC function is not set")
//   "TFDB::RB" ("Too small block", "CRC error, file %s is corrupted")
//   "TRF::Corrupt" ("Corrupt change file %s: ...") for a length, count or skip read from the file that is
//   negative or larger than what remains of the file; checked before anything is allocated or skipped.
// After a failed flush the buffer still holds the unwritten block, and the next put retries the flush.
//
// Threads: an object is used by one thread at a time; no locks. Copying is deleted (they own a descriptor).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "exchange/format.h"

namespace repl {

namespace blockfile {

// The bytes of an integer in file order (little-endian), whatever the machine's order.
template <typename T>
inline void StoreLittle(uint8_t* at, T value) {
  if constexpr (std::endian::native == std::endian::little) {
    memcpy(at, &value, sizeof value);
  } else {
    for (size_t i = 0; i < sizeof value; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

template <typename T>
inline T LoadLittle(const uint8_t* at) {
  T value;
  if constexpr (std::endian::native == std::endian::little) {
    memcpy(&value, at, sizeof value);
  } else {
    value = 0;
    for (size_t i = 0; i < sizeof value; ++i) value = static_cast<T>(value | static_cast<T>(at[i]) << (8 * i));
  }
  return value;
}

// Copies count bytes, touching no byte outside either range: the names and short texts of a change file are a
// few bytes each, and a library call for each of them cost more than the copy. Longer runs go to memcpy.
inline void CopyShort(uint8_t* to, const uint8_t* from, size_t count) {
  if (count > 16) {
    memcpy(to, from, count);
  } else if (count >= 8) {  // two 8-byte moves that overlap in the middle
    uint64_t head, tail;
    memcpy(&head, from, 8);
    memcpy(&tail, from + count - 8, 8);
    memcpy(to, &head, 8);
    memcpy(to + count - 8, &tail, 8);
  } else if (count >= 4) {
    uint32_t head, tail;
    memcpy(&head, from, 4);
    memcpy(&tail, from + count - 4, 4);
    memcpy(to, &head, 4);
    memcpy(to + count - 4, &tail, 4);
  } else {
    for (size_t i = 0; i < count; ++i) to[i] = from[i];
  }
}

}  // namespace blockfile

using TChecksumFunction = uint32_t (*)(const void* bytes, size_t count);

class TWriteFile {
 public:
  TWriteFile();
  virtual ~TWriteFile();
  TWriteFile(const TWriteFile&) = delete;
  TWriteFile& operator=(const TWriteFile&) = delete;

  void PutByte(uint8_t byte) {
    // A flush that failed leaves the position at the end of the data; flush again before storing behind it.
    if (pos_ >= end_) Flush();
    *pos_++ = byte;
    if (pos_ == end_) Flush();
  }
  // The puts and gets below are inline: a change file is a long run of small fields, and a call for each field
  // costs more than the field itself. Only a field that crosses the end of the block takes the slow way.
  void PutUInt16(uint32_t value) { PutLittle(static_cast<uint16_t>(value)); }
  void PutUInt32(uint32_t value) { PutLittle(value); }
  void PutUInt64(uint64_t value) { PutLittle(value); }
  void PutDouble(double value);
  // Low 32 bits (day number), then high 32 bits (time of day).
  void PutTimestamp(uint64_t value);
  size_t PutBytes(const void* bytes, size_t count) {
    // The common case: the bytes end before the end of the block, so no flush can happen in between.
    if (count > 0 && count < static_cast<size_t>(end_ - pos_)) {
      blockfile::CopyShort(pos_, static_cast<const uint8_t*>(bytes), count);
      pos_ += count;
      return count;
    }
    return PutBytesAcross(bytes, count);
  }
  // Each text as a length byte and its bytes. Raises "TWF::PN" when a text is longer than a name may be (100),
  // instead of writing a length byte the readers would take for something else.
  void PutNames(const std::string& schema, const std::string& name) {
    PutName(schema);
    PutName(name);
  }
  void PutName(const std::string& name) {
    if (name.size() > changefile::kMaxName) NameTooLong(name);
    PutByte(static_cast<uint8_t>(name.size()));
    if (!name.empty()) PutBytes(name.data(), name.size());
  }

  // Writes the buffered data bytes as one block with its trailer (creating the file first when needed); nothing
  // when the buffer is empty.
  void Flush();
  // The offset of the next data byte's logical position: flushed size + buffered bytes.
  int64_t Tell() const { return static_cast<int64_t>(flushed_size_) + (pos_ - buffer_); }
  // Back to an earlier Tell(); what was written behind it is dropped from the file's content.
  void Seek(int64_t offset);
  // After the last flush: cuts off blocks that a seek back left behind the end (below the high-water mark).
  void TruncateBehindEnd();

  int Descriptor() const { return fd_; }
  uint64_t FlushedSize() const { return flushed_size_; }
  uint64_t HighWaterMark() const { return high_water_; }
  const std::string& Path() const { return path_; }
  // The system error (errno) of the create, write, read-back or truncate that made the last call fail, or 0: a
  // full disk is the folder's fault, not the record's.
  int SystemError() const { return system_error_; }

 protected:
  // Throws the failure of a system call on the file, noting its error for SystemError.
  [[noreturn]] void FailSystem(const char* tag, const char* what, int err);
  // The path of the file to create; set by the owner before the first flush.
  std::string path_;
  int system_error_ = 0;
  int fd_ = -1;
  uint64_t flushed_size_ = 0;
  uint64_t high_water_ = 0;

 private:
  template <typename T>
  void PutLittle(T value) {
    if (static_cast<size_t>(end_ - pos_) > sizeof value) {  // no flush can happen in between
      blockfile::StoreLittle(pos_, value);
      pos_ += sizeof value;
      return;
    }
    uint8_t bytes[sizeof value];
    blockfile::StoreLittle(bytes, value);
    PutBytesAcross(bytes, sizeof bytes);
  }
  size_t PutBytesAcross(const void* bytes, size_t count);
  [[noreturn]] static void NameTooLong(const std::string& name);

  uint8_t buffer_[changefile::kBlockSize];
  uint8_t* pos_;
  uint8_t* end_;
};

class TReadFile {
 public:
  TReadFile();
  virtual ~TReadFile();
  TReadFile(const TReadFile&) = delete;
  TReadFile& operator=(const TReadFile&) = delete;

  // The default checksum function: raises "BUGCHECK: CRC function is not set".
  static uint32_t NoCRCFunction(const void* bytes, size_t count);

  void ReadBlock();
  uint8_t GetByte() {
    if (pos_ >= end_) ReadBlock();
    return *pos_++;
  }
  uint16_t GetUInt16() { return GetLittle<uint16_t>(); }
  uint32_t GetUInt32() { return GetLittle<uint32_t>(); }
  uint64_t GetUInt64() { return GetLittle<uint64_t>(); }
  double GetDouble();
  void GetTimestamp(uint32_t* day, uint32_t* time);
  void GetBytes(void* buffer, size_t count) {
    if (count <= static_cast<size_t>(end_ - pos_)) {  // within the block in hand
      blockfile::CopyShort(static_cast<uint8_t*>(buffer), pos_, count);
      pos_ += count;
      return;
    }
    GetBytesAcross(buffer, count);
  }
  // When the next `count` bytes lie wholly in the block in hand: points *view at them there (valid until the
  // next read of the file) and moves past them. Otherwise reads nothing and answers false.
  bool TakeView(size_t count, std::string_view* view) {
    if (count > static_cast<size_t>(end_ - pos_)) return false;
    *view = std::string_view(reinterpret_cast<const char*>(pos_), count);
    pos_ += count;
    return true;
  }
  // When a record's two names (each a length byte of at most changefile::kMaxName and its bytes) lie wholly in the
  // block in hand: points *first and *second at them there (valid until the next read of the file) and moves past
  // them. Otherwise reads nothing and answers false, and the caller reads them one by one, with its checks.
  bool TakeNames(std::string_view* first, std::string_view* second) {
    const size_t left = static_cast<size_t>(end_ - pos_);
    if (left < 2) return false;
    const size_t a = pos_[0];
    if (a > changefile::kMaxName || left < a + 2) return false;
    const size_t b = pos_[a + 1];
    if (b > changefile::kMaxName || left < a + b + 2) return false;
    *first = std::string_view(reinterpret_cast<const char*>(pos_ + 1), a);
    *second = std::string_view(reinterpret_cast<const char*>(pos_ + a + 2), b);
    pos_ += a + b + 2;
    return true;
  }
  // Hands the next `count` bytes to sink(bytes, n) in pieces straight out of the block buffer, without a copy of
  // its own: sink is called once for each block the bytes lie in.
  template <typename Sink>
  void GetPieces(size_t count, Sink&& sink) {
    while (count > 0) {
      if (pos_ >= end_) ReadBlock();
      size_t n = count < static_cast<size_t>(end_ - pos_) ? count : static_cast<size_t>(end_ - pos_);
      const uint8_t* at = pos_;
      pos_ += n;
      count -= n;
      sink(at, n);
    }
  }
  void Skip(uint64_t count);
  uint64_t Tell() const;
  void Seek(uint64_t offset);

  // An upper bound of the data bytes left: the rest of the block in hand and the rest of the file.
  uint64_t Remaining();
  // Raises "TRF::Corrupt" when a length read from the file (what: "string length" and the like) is negative or
  // larger than Remaining().
  void CheckLength(int64_t length, const char* what);

  const std::string& Path() const { return path_; }
  // The system error (errno) of the read that made the last call fail, or 0: a disk that cannot be read says
  // nothing of what the file holds.
  int SystemError() const { return system_error_; }

 protected:
  int system_error_ = 0;
  uint64_t block_start_ = ~uint64_t{0};
  uint64_t next_offset_ = 0;
  int fd_ = -1;
  std::string path_;
  bool check_ = true;
  TChecksumFunction checksum_ = &NoCRCFunction;

 private:
  template <typename T>
  T GetLittle() {
    if (static_cast<size_t>(end_ - pos_) >= sizeof(T)) {  // the common case: within the block in hand
      T v = blockfile::LoadLittle<T>(pos_);
      pos_ += sizeof(T);
      return v;
    }
    uint8_t bytes[sizeof(T)];
    GetBytesAcross(bytes, sizeof bytes);
    return blockfile::LoadLittle<T>(bytes);
  }
  void GetBytesAcross(void* buffer, size_t count);

  uint8_t buffer_[changefile::kBlockSize];
  uint8_t* pos_;
  uint8_t* end_;
  int64_t file_size_ = -1;  // read once, when first needed
};

}  // namespace repl
