/*
 * Data bytes are gathered into fixed-size blocks on the way out and taken from them again on the
 * way in. Puts fill the writer's buffer until Flush seals it with a checksum and appends it at
 * flushed_size_; gets drain the reader's buffer until ReadBlock loads the next one at
 * next_offset_. Offsets on both sides count the trailers, so a writer's Tell is a position in the
 * file itself. Finishing a file after a seek back takes Flush first, then TruncateBehindEnd.
 */
#include "exchange/block_file.h"

#include <bit>
#include <cstring>

#include "core/crc.h"
#include "core/exceptions.h"
#include "platform/fileio.h"
#include "platform/fs.h"

namespace repl {

using namespace changefile;

namespace {

// A failing system call on a change file: the message names the file, as a full disk or a lost permission is
// found by where it struck.
[[noreturn]] void ThrowSystem(const char* tag, const char* what, const std::string& path, int err) {
  throw ReplAutoException(tag, std::string(what) + " " + path + ": " + platform::LastErrorText(err));
}

}  // namespace

// ---- TWriteFile ----

void TWriteFile::FailSystem(const char* tag, const char* what, int err) {
  system_error_ = err;
  ThrowSystem(tag, what, path_, err);
}

// The buffer ends kTrailerSize or more before its real size, which leaves Flush room to append the
// checksum in place.
TWriteFile::TWriteFile() : pos_(buffer_), end_(buffer_ + kBlockData) {}

TWriteFile::~TWriteFile() {
  if (fd_ >= 0) platform::CloseFd(fd_);
}


void TWriteFile::PutDouble(double value) {
  uint64_t bits;
  memcpy(&bits, &value, sizeof bits);
  PutUInt64(bits);
}

void TWriteFile::PutTimestamp(uint64_t value) {
  PutUInt32(static_cast<uint32_t>(value));
  PutUInt32(static_cast<uint32_t>(value >> 32));
}

// The first Flush in the loop retries one that failed earlier with the buffer full. The second
// empties a block as soon as it fills, so a put that succeeds leaves at least one byte free.
size_t TWriteFile::PutBytesAcross(const void* bytes, size_t count) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  size_t left = count;
  while (left > 0) {
    if (pos_ >= end_) Flush();
    size_t n = std::min(left, static_cast<size_t>(end_ - pos_));
    memcpy(pos_, p, n);
    pos_ += n;
    p += n;
    left -= n;
    if (pos_ == end_) Flush();
  }
  return count;
}

void TWriteFile::NameTooLong(const std::string& name) {
  RaiseError("TWF::PN", "Name too long for a change file (%zu bytes, at most %zu): %.100s...", name.size(), kMaxName,
             name.c_str());
}

// The position and flushed_size_ move only after the write succeeds, so a retry writes the same
// block at the same offset. A partly filled buffer becomes a short block, which must be the last:
// readers and Seek expect the blocks before it to be kBlockSize long.
void TWriteFile::Flush() {
  size_t count = static_cast<size_t>(pos_ - buffer_);
  if (count == 0) return;
  if (fd_ < 0) {
    int fd;
    if (int err = platform::CreateExclusive(path_, platform::kExchangeFileMode, &fd))
      FailSystem("Log file creation failed", "Unable to create change file", err);
    fd_ = fd;
  }
  uint32_t crc = Crc32C(buffer_, count);
  for (size_t i = 0; i < kTrailerSize; ++i) buffer_[count + i] = static_cast<uint8_t>(crc >> (8 * i));
  if (int err = platform::PWriteAll(fd_, buffer_, count + kTrailerSize, flushed_size_))
    FailSystem("TF::WC-w", "Unable to write change file", err);
  flushed_size_ += count + kTrailerSize;
  pos_ = buffer_;
}

// The high-water mark is taken before flushed_size_ can shrink, or TruncateBehindEnd would not
// know how far the old blocks reach.
void TWriteFile::Seek(int64_t offset) {
  if (flushed_size_ > high_water_) high_water_ = flushed_size_;
  if (offset < 0 || offset > Tell()) throw ReplException("TWF::Seek", "!BUGCHECK! Seek past end of buffer");
  uint64_t target = static_cast<uint64_t>(offset);
  if (target < flushed_size_) {
    // Rounds down to the block's start: an offset of 2 * kBlockSize + 10 gives block 2 *
    // kBlockSize and buffer position 10.
    uint64_t block = target / kBlockSize * kBlockSize;
    // An offset within the trailer is no data position.
    if (target - block >= kBlockData) throw ReplException("TWF::Seek", "!BUGCHECK! Seek past end of buffer");
    size_t got = 0;
    if (int err = platform::PReadSome(fd_, buffer_, kBlockSize, block, &got))
      FailSystem("TWF::Seek-RB", "Unable to read back change file", err);
    if (got == 0) RaiseError("TWF::Seek-RB", "Unexpected EOF in file %s", path_.c_str());
    pos_ = buffer_ + (target - block);
    // The block read back counts as unwritten again, so the next Flush overwrites it in place.
    flushed_size_ = block;
  } else {
    if (target - flushed_size_ >= kBlockData) throw ReplException("TWF::Seek", "!BUGCHECK! Seek past end of buffer");
    pos_ = buffer_ + (target - flushed_size_);
  }
}

void TWriteFile::TruncateBehindEnd() {
  // The mark is set by Seek alone, so a file that was never sought returns here. With three blocks
  // flushed, a seek into the first and one flush, the mark is three blocks and the size one: two
  // are cut off.
  if (fd_ < 0 || flushed_size_ >= high_water_) return;
  if (int err = platform::Truncate(fd_, flushed_size_))
    FailSystem("TWF::Truncate", "Unable to truncate change file", err);
  high_water_ = flushed_size_;
}

// ---- TReadFile ----

TReadFile::TReadFile() : pos_(buffer_), end_(buffer_) {}

TReadFile::~TReadFile() {
  if (fd_ >= 0) platform::CloseFd(fd_);
}

uint32_t TReadFile::NoCRCFunction(const void*, size_t) {
  throw ReplException("TRF::RB", "BUGCHECK: CRC function is not set");
}

void TReadFile::ReadBlock() {
  // Emptied first, so that after a failed read no bytes of the previous block are handed out
  // again.
  pos_ = end_ = buffer_;
  if (fd_ < 0) throw ReplException("TRF::RB", "File is not opened");
  size_t got = 0;
  if (int err = platform::PReadSome(fd_, buffer_, kBlockSize, next_offset_, &got)) {
    system_error_ = err;
    ThrowSystem("TRF::RB", "Unable to read change file", path_, err);
  }
  if (got == 0) RaiseError("TRF::RB", "Unexpected EOF in file %s", path_.c_str());
  block_start_ = next_offset_;
  next_offset_ += got;
  end_ = buffer_ + got;
  if (check_) {
    // A block holds at least one data byte besides its trailer.
    if (got < kTrailerSize + 1) RaiseError("TFDB::RB", "Too small block in file %s", path_.c_str());
    end_ -= kTrailerSize;
    uint32_t stored = static_cast<uint32_t>(end_[0]) | static_cast<uint32_t>(end_[1]) << 8 |
                      static_cast<uint32_t>(end_[2]) << 16 | static_cast<uint32_t>(end_[3]) << 24;
    if (checksum_(buffer_, got - kTrailerSize) != stored)
      RaiseError("TFDB::RB", "CRC error, file %s is corrupted", path_.c_str());
  }
}

double TReadFile::GetDouble() {
  uint64_t bits = GetUInt64();
  double d;
  memcpy(&d, &bits, sizeof d);
  return d;
}

void TReadFile::GetTimestamp(uint32_t* day, uint32_t* time) {
  *day = GetUInt32();
  *time = GetUInt32();
}

// The next block is loaded only while bytes are still wanted, so reading the file's last byte does
// not run into the end of the file.
void TReadFile::GetBytesAcross(void* buffer, size_t count) {
  uint8_t* out = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    if (pos_ >= end_) ReadBlock();
    size_t n = std::min(count, static_cast<size_t>(end_ - pos_));
    memcpy(out, pos_, n);
    pos_ += n;
    out += n;
    count -= n;
  }
}

// Blocks passed over are still read and verified. With 10 bytes in hand, skipping 25 drops those
// 10, loads a block and moves 15 into it.
void TReadFile::Skip(uint64_t count) {
  uint64_t available = static_cast<uint64_t>(end_ - pos_);
  while (count > available) {
    count -= available;
    ReadBlock();
    available = static_cast<uint64_t>(end_ - pos_);
  }
  pos_ += count;
}

uint64_t TReadFile::Tell() const {
  // Before the first block the position is the start of the file.
  if (block_start_ == ~uint64_t{0}) return next_offset_;
  if (pos_ < end_) return block_start_ + static_cast<uint64_t>(pos_ - buffer_);
  // At the end of a block the position is the start of the next one, behind the trailer, as the
  // writer's Tell gives it after a flush.
  return next_offset_ + static_cast<uint64_t>(pos_ - end_);
}

void TReadFile::Seek(uint64_t offset) {
  uint64_t block = offset / kBlockSize * kBlockSize;
  // Within the block in hand only the position moves, without another read.
  if (block != block_start_) {
    next_offset_ = block;
    ReadBlock();
  }
  pos_ = buffer_ + (offset - block);
}

uint64_t TReadFile::Remaining() {
  if (file_size_ < 0) {
    uint64_t size = 0;
    if (fd_ < 0) throw ReplException("TRF::RB", "File is not opened");
    if (int err = platform::FileSize(fd_, &size)) {
      system_error_ = err;
      ThrowSystem("TRF::RB", "Unable to read the size of change file", path_, err);
    }
    file_size_ = static_cast<int64_t>(size);
  }
  // The trailers of blocks not yet read are counted too, which makes this an upper bound; the
  // comparison keeps the unsigned subtraction from wrapping.
  uint64_t rest =
      static_cast<uint64_t>(file_size_) > next_offset_ ? static_cast<uint64_t>(file_size_) - next_offset_ : 0;
  return static_cast<uint64_t>(end_ - pos_) + rest;
}

void TReadFile::CheckLength(int64_t length, const char* what) {
  if (length < 0)
    RaiseError("TRF::Corrupt", "Corrupt change file %s: negative %s (%lld)", path_.c_str(), what,
               static_cast<long long>(length));
  uint64_t rest = Remaining();
  if (static_cast<uint64_t>(length) > rest)
    RaiseError("TRF::Corrupt", "Corrupt change file %s: %s %lld exceeds the %llu bytes that remain", path_.c_str(),
               what, static_cast<long long>(length), static_cast<unsigned long long>(rest));
}

}  // namespace repl
