// Three small building blocks of the server:
//
// TTextBuffer - the growable text in which SQL texts and name lists are built piece by piece. The area grows to
//   the next multiple of 1,024 above the needed length (not by doubling: SQL texts are short and a buffer is
//   often kept for the life of a statement). Once an area exists the text is always NUL-terminated, so Data()
//   can go straight to a client library. Pieces may come from the buffer's own text: appending a part of Data()
//   to the same buffer is safe even when the area has to move.
//
// TBufferPool - a use-counted scratch buffer shared by the statements of one kind. Every statement that takes a
//   buffer while the shared one is large enough gets the SAME memory, so the contents are valid only between
//   filling the parameters and executing (or between fetching and converting the columns) of one statement; no
//   statement keeps data in it across the execution of another. A request larger than the shared buffer that is
//   still held by others gets a private buffer of exactly the requested size; the next shared buffer is made
//   large enough for the largest request seen. KeyPool(), RowPool() and ParameterPool() are the three pools of
//   the process; they live until the process ends and are never destroyed.
//
// TTempFile - an anonymous temporary file that deletes itself. The file is made in platform::TempFolder() at the
//   first byte written, under a unique name beginning "YOR", and its name is removed from the folder at once: the
//   open descriptor is its only reference, so the file is gone when it is closed and also when the process dies
//   for any reason (kill -9 included). Nothing is shared between objects.
//
// Threads: none of the three is locked. The pools are process-wide, but only the replication worker thread
// executes statements; a text buffer or temporary file belongs to one thread at a time.
// Failures: allocation failures are std::bad_alloc. TTempFile throws ReplAutoException (through RaiseError)
// with the system's errno as the code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

namespace repl {

class TTextBuffer {
 public:
  static constexpr uint64_t kGranule = 1024;

  TTextBuffer() = default;
  explicit TTextBuffer(const char* text);  // nullptr is an empty buffer without an area
  TTextBuffer(const TTextBuffer& other);
  TTextBuffer& operator=(const TTextBuffer& other);
  TTextBuffer(TTextBuffer&& other) noexcept;
  TTextBuffer& operator=(TTextBuffer&& other) noexcept;
  ~TTextBuffer() = default;

  // Makes room for a text of n characters plus its terminator: when the capacity is not above n it becomes the
  // smallest multiple of 1,024 that is not below n + 1, keeping the text.
  void Reserve(uint64_t n);

  void Assign(const char* bytes, uint64_t n);
  void Assign(const char* text);
  void Assign(const std::string& text) { Assign(text.data(), text.size()); }

  // Appends and returns the position of the new terminator.
  char* Append(const char* bytes, uint64_t n);
  char* Append(const char* text);
  char* Append(const std::string& text) { return Append(text.data(), text.size()); }
  char* AppendChar(char c);
  void AppendInt(int32_t i);  // formatted with "%d"

  // Removes the last character (a trailing separator such as a comma); nothing on an empty text.
  void DropLast();
  // Empties the text and keeps the area.
  void Clear();

  // The text; nullptr before the first store.
  const char* Data() const { return data_.get(); }
  char* Data() { return data_.get(); }
  uint64_t Length() const { return length_; }
  uint64_t Capacity() const { return capacity_; }

  // A copy of the text that the caller owns; the buffer keeps its own text. Empty before the first store.
  std::string Detach() const;

 private:
  static uint64_t RoundUp(uint64_t x);

  uint64_t capacity_ = 0;  // 0 or a multiple of 1,024; above length_ once an area exists
  uint64_t length_ = 0;
  std::unique_ptr<char[]> data_;
};

class TBufferPool {
 public:
  static constexpr uint64_t kGranule = 4096;

  TBufferPool() = default;
  ~TBufferPool();
  TBufferPool(const TBufferPool&) = delete;
  TBufferPool& operator=(const TBufferPool&) = delete;

  // A buffer of at least `size` bytes for `owner` (the object that holds it, usually a statement): the shared
  // buffer (its use count raised) when it is large enough, else a private buffer of exactly `size` bytes. New
  // buffers are zero-filled; the shared one keeps what its previous users left in it. Hand it back with Release
  // and the same owner.
  char* Get(const void* owner, uint64_t size);

  // Returns a buffer that `owner` took with Get. The shared buffer is freed when its last user releases it; a
  // private buffer is freed at once. nullptr, and a buffer this owner does not hold (released already, even
  // when the same address has since been handed to another owner), are ignored: no buffer is freed twice and
  // no owner frees another's.
  void Release(const void* owner, void* buffer);

  uint64_t SharedSize() const { return shared_size_; }
  uint64_t WantedCapacity() const { return wanted_capacity_; }
  int32_t UseCount() const { return use_count_; }
  const char* SharedBuffer() const { return shared_.get(); }
  size_t PrivateCount() const { return private_count_; }

 private:
  struct Grant {
    char* buffer;
    bool shared;
  };
  uint64_t shared_size_ = 0;
  uint64_t wanted_capacity_ = 0;  // largest request so far, rounded up to a multiple of 4,096
  std::unique_ptr<char[]> shared_;
  int32_t use_count_ = 0;
  size_t private_count_ = 0;
  // Every buffer handed out and not yet released, by its owner.
  std::unordered_multimap<const void*, Grant> grants_;
};

// The three pools of the process, made at the first call and kept until the process ends (never destroyed, so
// no destructor runs at exit in an unknown order while a statement still points into a pool).
TBufferPool& KeyPool();        // parameter buffers (key values) of the statements that re-read a source row
TBufferPool& RowPool();        // result-column buffers of those statements
TBufferPool& ParameterPool();  // parameter buffers of the drivers' other statements (DML, procedure calls)

class TTempFile {
 public:
  TTempFile() = default;
  ~TTempFile();  // closes, which deletes the file
  TTempFile(const TTempFile&) = delete;
  TTempFile& operator=(const TTempFile&) = delete;
  TTempFile(TTempFile&& other) noexcept;
  TTempFile& operator=(TTempFile&& other) noexcept;

  bool IsOpen() const { return fd_ >= 0; }

  // Writes all n bytes at the current position; n = 0 does nothing. The first write creates the file (tags
  // "TTempFile::Write-FN", "TTempFile::Write-CF"); when that fails the file stays closed and a later write
  // tries again. Short writes and interruptions are retried until every byte is written or an error occurs
  // ("TTempFile::Write-WF").
  void Write(const void* bytes, size_t n);

  // Moves to the start of the file ("TTempFile::Rewind" on failure, also when no file exists).
  void Rewind();

  // Reads up to n bytes from the current position, fewer only at the end of the file; 0 at the end.
  // "TTempFile::Read" on failure, also when no file exists.
  size_t Read(void* buffer, size_t n);

  // Closes the file when it is open; the file is gone afterwards.
  void Close();

 private:
  void Create();

  int fd_ = -1;
};

}  // namespace repl
