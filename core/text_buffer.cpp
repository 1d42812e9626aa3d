#include "core/text_buffer.h"

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "core/exceptions.h"
#include "core/log.h"
#include "platform/fileio.h"
#include "platform/paths.h"

namespace repl {

// ---------------------------------------------------------------------------------------------------------------
// TTextBuffer

uint64_t TTextBuffer::RoundUp(uint64_t x) {
  if (x > std::numeric_limits<uint64_t>::max() - (kGranule - 1)) throw std::bad_alloc();
  return (x + kGranule - 1) / kGranule * kGranule;
}

TTextBuffer::TTextBuffer(const char* text) {
  if (text) Assign(text);
}

TTextBuffer::TTextBuffer(const TTextBuffer& other) {
  if (other.data_) Assign(other.data_.get(), other.length_);
}

TTextBuffer& TTextBuffer::operator=(const TTextBuffer& other) {
  if (this != &other) {
    if (other.data_)
      Assign(other.data_.get(), other.length_);
    else
      Clear();
  }
  return *this;
}

TTextBuffer::TTextBuffer(TTextBuffer&& other) noexcept
    : capacity_(other.capacity_), length_(other.length_), data_(std::move(other.data_)) {
  other.capacity_ = 0;
  other.length_ = 0;
}

TTextBuffer& TTextBuffer::operator=(TTextBuffer&& other) noexcept {
  if (this != &other) {
    capacity_ = other.capacity_;
    length_ = other.length_;
    data_ = std::move(other.data_);
    other.capacity_ = 0;
    other.length_ = 0;
  }
  return *this;
}

void TTextBuffer::Reserve(uint64_t n) {
  if (capacity_ > n) return;
  if (n == std::numeric_limits<uint64_t>::max()) throw std::bad_alloc();
  uint64_t capacity = RoundUp(n + 1);
  if (capacity > std::numeric_limits<size_t>::max()) throw std::bad_alloc();
  std::unique_ptr<char[]> area(new char[capacity]);
  if (data_)
    memcpy(area.get(), data_.get(), length_ + 1);
  else
    area[0] = '\0';
  data_ = std::move(area);
  capacity_ = capacity;
}

void TTextBuffer::Assign(const char* bytes, uint64_t n) {
  // The source may lie inside our own area (assigning a tail of Data()); Reserve keeps the old area's bytes
  // at the same offsets, so remember the offset rather than the pointer.
  const char* base = data_.get();
  bool own = base && bytes >= base && bytes < base + capacity_;
  uint64_t offset = own ? static_cast<uint64_t>(bytes - base) : 0;
  Reserve(n);
  const char* src = own ? data_.get() + offset : bytes;
  if (n) memmove(data_.get(), src, n);
  length_ = n;
  data_[length_] = '\0';
}

void TTextBuffer::Assign(const char* text) { Assign(text ? text : "", text ? strlen(text) : 0); }

char* TTextBuffer::Append(const char* bytes, uint64_t n) {
  if (n > std::numeric_limits<uint64_t>::max() - length_) throw std::bad_alloc();
  const char* base = data_.get();
  bool own = base && bytes >= base && bytes < base + capacity_;
  uint64_t offset = own ? static_cast<uint64_t>(bytes - base) : 0;
  Reserve(length_ + n);
  const char* src = own ? data_.get() + offset : bytes;
  if (n) memmove(data_.get() + length_, src, n);
  length_ += n;
  data_[length_] = '\0';
  return data_.get() + length_;
}

char* TTextBuffer::Append(const char* text) { return Append(text ? text : "", text ? strlen(text) : 0); }

char* TTextBuffer::AppendChar(char c) {
  Reserve(length_ + 1);
  data_[length_++] = c;
  data_[length_] = '\0';
  return data_.get() + length_;
}

void TTextBuffer::AppendInt(int32_t i) {
  char text[16];
  int n = snprintf(text, sizeof text, "%d", static_cast<int>(i));
  Append(text, static_cast<uint64_t>(n));
}

void TTextBuffer::DropLast() {
  if (length_ == 0) return;
  data_[--length_] = '\0';
}

void TTextBuffer::Clear() {
  length_ = 0;
  if (data_) data_[0] = '\0';
}

std::string TTextBuffer::Detach() const {
  if (!data_) return std::string();
  return std::string(data_.get(), length_);
}

// ---------------------------------------------------------------------------------------------------------------
// TBufferPool

TBufferPool::~TBufferPool() {
  for (const auto& [owner, grant] : grants_)
    if (!grant.shared) delete[] grant.buffer;
}

char* TBufferPool::Get(const void* owner, uint64_t size) {
  if (size > std::numeric_limits<size_t>::max() - (kGranule - 1)) throw std::bad_alloc();
  if (wanted_capacity_ < size) wanted_capacity_ = (size + kGranule - 1) / kGranule * kGranule;
  if (!shared_) {
    shared_.reset(new char[wanted_capacity_]());
    shared_size_ = wanted_capacity_;
  }
  if (shared_size_ < size) {
    // The shared buffer is still held by others and too small for this caller: it gets memory of its own.
    std::unique_ptr<char[]> own(new char[size]());
    grants_.emplace(owner, Grant{own.get(), false});
    ++private_count_;
    return own.release();
  }
  grants_.emplace(owner, Grant{shared_.get(), true});
  ++use_count_;
  return shared_.get();
}

void TBufferPool::Release(const void* owner, void* buffer) {
  if (!buffer) return;
  // Only what this owner holds is handed back. The address alone is not enough: once a freed shared buffer's
  // memory is handed out again, a stale pointer equals the new buffer, and one release too many would free it
  // under its live users.
  auto [begin, end] = grants_.equal_range(owner);
  auto it = std::find_if(begin, end, [buffer](const auto& entry) { return entry.second.buffer == buffer; });
  if (it == end) return;  // this owner holds no such buffer (any more)
  const Grant grant = it->second;
  grants_.erase(it);
  if (!grant.shared) {
    --private_count_;
    delete[] grant.buffer;
    return;
  }
  if (--use_count_ <= 0) {
    shared_.reset();
    shared_size_ = 0;
    use_count_ = 0;
  }
}

// Heap objects that are never freed: statements of other subsystems may still hold pool buffers while static
// destructors run at exit, and the pointer kept here keeps the memory reachable for leak checkers.
TBufferPool& KeyPool() {
  static TBufferPool* pool = new TBufferPool;
  return *pool;
}

TBufferPool& RowPool() {
  static TBufferPool* pool = new TBufferPool;
  return *pool;
}

TBufferPool& ParameterPool() {
  static TBufferPool* pool = new TBufferPool;
  return *pool;
}

// ---------------------------------------------------------------------------------------------------------------
// TTempFile

TTempFile::~TTempFile() { Close(); }

TTempFile::TTempFile(TTempFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

TTempFile& TTempFile::operator=(TTempFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void TTempFile::Create() {
  std::string prefix = platform::TempFolder() + "/YOR";
  if (prefix.size() + 6 >= PATH_MAX)
    RaiseError("TTempFile::Write-FN", "Could not get temporary file name (%lu)",
               static_cast<unsigned long>(ENAMETOOLONG));
  // Close-on-exec: a child program started later must not keep our data alive.
  std::string name;
  int fd = -1;
  if (int err = platform::CreateTemporary(prefix, &name, &fd)) {
    if (err == EEXIST)  // every candidate name was taken
      RaiseError("TTempFile::Write-FN", "Could not get temporary file name (%lu)", static_cast<unsigned long>(err));
    RaiseError("TTempFile::Write-CF", "Could not create temporary file (%lu)", static_cast<unsigned long>(err));
  }
  LogMessage(7, "%s is used for as a temporary file", name.c_str());
  // Remove the name at once: from now on the descriptor is the file's only reference, so the kernel deletes it
  // when the descriptor closes - by Close, by exit, or by a crash that no clean-up code would survive.
  if (int err = platform::RemoveFile(name)) {
    platform::CloseFd(fd);
    RaiseError("TTempFile::Write-CF", "Could not create temporary file (%lu)", static_cast<unsigned long>(err));
  }
  fd_ = fd;
}

void TTempFile::Write(const void* bytes, size_t n) {
  if (n == 0) return;
  if (fd_ < 0) Create();
  // POSIX may write fewer bytes than asked (a signal, a file-size limit, a full disk): the file layer goes on
  // from where the system stopped until everything is written or it reports an error.
  if (int err = platform::WriteAll(fd_, bytes, n))
    RaiseError("TTempFile::Write-WF", "Write error (%lu)", static_cast<unsigned long>(err));
}

void TTempFile::Rewind() {
  if (lseek(fd_, 0, SEEK_SET) < 0)
    RaiseError("TTempFile::Rewind", "Seek failed (%lu)", static_cast<unsigned long>(errno));
}

size_t TTempFile::Read(void* buffer, size_t n) {
  size_t got = 0;
  if (int err = platform::ReadSome(fd_, buffer, n, &got))
    RaiseError("TTempFile::Read", "Read error (%lu)", static_cast<unsigned long>(err));
  return got;
}

void TTempFile::Close() {
  if (fd_ < 0) return;
  platform::CloseFd(fd_);
  fd_ = -1;
}

}  // namespace repl
