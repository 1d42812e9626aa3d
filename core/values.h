// Typed field values: every field value that crosses a driver boundary is a TValue.
//
// Fourteen concrete kinds (null, string, raw bytes, double, scaled decimal, timestamp, boolean, blob, array,
// Oracle number, Oracle date-time, year-month and day-second intervals, SQL numeric). Producers (source readers,
// select statements, the change-file reader) create them, owned by std::unique_ptr (TValuePtr); a change row owns
// its values. A target never inspects a value's kind: SetValueTo calls the one setter of TParametrizedStatement
// that matches the kind, so any source feeds any target and the change-file writer.
//
// Text forms (row descriptions, log lines, manual-log key texts), per kind:
//   null "<NULL>"; string the text itself; raw two upper-case hex digits per byte; double "%lg"; decimal
//   FormatDecimal; timestamp "YYYY-MM-DD", "HH:MM:SS.ffff" or both joined by a blank (nothing when day and time
//   are 0); boolean "True"/"False"; blob "<BLOB>"; array "<ARRAY>"; Oracle number the client's "TM" text; Oracle
//   date-time "%04d-%02d-%02d %02d:%02d:%02d.%d" plus the zone name; year-month "%04d-%02d"; day-second
//   "%d:%02d:%02d:%02d.%d"; SQL numeric NumericToStr.
//
// AsString(buffer, size) -> end: when the text and its terminator fit, writes both and returns the position of the
// terminator; otherwise writes nothing and returns the buffer start. Some kinds reserve a fixed width (null 7,
// boolean 6 even for "True", timestamp 25, blob 7, array 8, year-month 8, day-second 25, date-time zone + 31);
// a text longer than that width (a 119-hour time, a year above 9999, nine-digit interval fields) needs its real
// length + 1. The empty string writes nothing; the empty raw value writes only the terminator. The decimal kind
// differs: its text may exactly fill the buffer without a terminator, and a text that does not fit raises
// "Input buffer is too small (%lu)" ("TDV::AsString").
// AsString may also raise for values that cannot be converted (decimal scale out of range, Oracle client errors,
// "OCI library not loaded"). Callers that only describe a row use SafeAsString / SafeText, which never throw: they
// log the error ("Error (id \"%s\"): %s", level 2) and write "<ERROR>" instead, and SafeAsString always ends the
// text with a terminator.
//
// Threads: a value is used by one thread at a time. Values are immutable after construction, except that a blob
// grows by Append while its producer reads it and an Oracle date-time is filled field by field by its creator.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "core/statement.h"
#include "core/text_buffer.h"
#include "core/value_helpers.h"
#include "platform/oci/oci_types.h"  // OCINumber

namespace repl {

// Blocks for the row model: values and change rows are created and dropped by the million (one value a field of
// every row a source or a change file yields), so blocks of up to kPoolLimit bytes, and the blocks of blob values
// and their chunks, are recycled per thread instead of going through the C heap each time. A block may be
// released on another thread than the one that took it. Other sizes, and releases once the thread's pool is gone,
// go to the global heap.
constexpr size_t kPoolLimit = 256;

namespace pool_detail {

constexpr size_t kGrain = 16;
constexpr size_t kSmallClasses = kPoolLimit / kGrain;  // the blob class comes after them
constexpr uint32_t kSmallDepth = 128;                  // free blocks kept per small class and thread

struct FreeBlock {
  FreeBlock* next;
};
// A thread's free blocks. Trivially constructed and destroyed (constinit), so that the inline paths below reach it
// without a guard or a wrapper call; its drain (values.cpp) empties it when the thread ends and sets `closed`.
struct BlockPool {
  FreeBlock* head[kSmallClasses + 1];
  uint32_t count[kSmallClasses + 1];
  bool armed;   // the drain is registered for this thread
  bool closed;  // the drain has run: the thread is ending
};
extern constinit thread_local BlockPool pool;

// Every other case: sizes outside the small classes, an empty class, a full or closed pool, a thread's first
// release, and every call under AddressSanitizer (whose poisoning lives there).
void* AllocateSlow(size_t size);
void ReleaseSlow(void* block, size_t size) noexcept;

}  // namespace pool_detail

// Inline, because a small row costs several of each and a call with the class computed at run time cost as much
// as the rest of the value's construction; with the size a constant (a class's operator new and delete) only the
// list operation is left.
inline void* PoolAllocate(size_t size) {
#if !defined(__SANITIZE_ADDRESS__)
  if (size - 1 < kPoolLimit) {  // 1 to 256 bytes
    pool_detail::BlockPool& p = pool_detail::pool;
    const size_t c = (size - 1) / pool_detail::kGrain;
    if (pool_detail::FreeBlock* b = p.head[c]) {
      p.head[c] = b->next;
      --p.count[c];
      return b;
    }
  }
#endif
  return pool_detail::AllocateSlow(size);
}

inline void PoolRelease(void* block, size_t size) noexcept {
#if !defined(__SANITIZE_ADDRESS__)
  if (size - 1 < kPoolLimit && block != nullptr) {
    pool_detail::BlockPool& p = pool_detail::pool;
    const size_t c = (size - 1) / pool_detail::kGrain;
    if (p.armed && !p.closed && p.count[c] < pool_detail::kSmallDepth) {
      auto* b = static_cast<pool_detail::FreeBlock*>(block);
      b->next = p.head[c];
      p.head[c] = b;
      ++p.count[c];
      return;
    }
  }
#endif
  pool_detail::ReleaseSlow(block, size);
}

// The block pool as a standard allocator, for containers made and dropped with every row (a row's value pairs).
template <typename T>
struct PoolAllocator {
  using value_type = T;
  PoolAllocator() = default;
  template <typename U>
  PoolAllocator(const PoolAllocator<U>&) noexcept {}
  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(PoolAllocate(n * sizeof(T)));
  }
  void deallocate(T* block, size_t n) noexcept { PoolRelease(block, n * sizeof(T)); }
  template <typename U>
  bool operator==(const PoolAllocator<U>&) const noexcept {
    return true;  // every block may go back to any thread's pool
  }
};

class TValue {
 public:
  static void* operator new(size_t size) { return PoolAllocate(size); }
  static void operator delete(void* block, size_t size) noexcept { PoolRelease(block, size); }

  TValue() = default;
  virtual ~TValue() = default;
  TValue(const TValue&) = delete;
  TValue& operator=(const TValue&) = delete;

  // The value as an integer. Raises "Abstract method AsInteger() is called for class %s" ("BUGCHECK") for kinds
  // without an integer form; null answers 0, decimal its unscaled value.
  virtual int64_t AsInteger() const;
  // Calls exactly one setter of the statement for parameter `field`; passes on the setter's errors.
  virtual void SetValueTo(TParametrizedStatement& statement, int16_t field) const = 0;
  // See the contract above.
  virtual char* AsString(char* buffer, size_t size) const = 0;
  // The whole text form, whatever its length; raises where AsString raises for a conversion failure.
  virtual std::string Text() const = 0;
  // True when the two values differ; `other` is a value of the same kind (two values of one sequence). Only
  // decimals and Oracle numbers compare their contents; every other kind always differs.
  virtual bool NotEqual(const TValue& other) const;

  // Never throw; see the contract above.
  virtual char* SafeAsString(char* buffer, size_t size) const noexcept;
  std::string SafeText() const noexcept;

  // The value's class name without namespace ("TStringValue").
  std::string ClassName() const;

 protected:
  // Writes text + terminator when they fit in max(needed, length + 1) bytes; returns the end or the buffer start.
  static char* PutText(char* buffer, size_t size, std::string_view text, size_t needed);
};

using TValuePtr = std::unique_ptr<TValue>;

class TNullValue final : public TValue {
 public:
  int64_t AsInteger() const override { return 0; }
  void SetValueTo(TParametrizedStatement& statement, int16_t field) const override;
  char* AsString(char* buffer, size_t size) const override;
  std::string Text() const override { return "<NULL>"; }
};

// Bytes followed by a NUL; fewer than 21 bytes live inside the object (no allocation).
class TStringValue : public TValue {
 public:
  static constexpr size_t kInlineSize = 24;
  static constexpr size_t kInlineLimit = 21;  // lengths below this stay inline

  TStringValue();
  // Inline: the change-file reader makes one for every text of every row.
  TStringValue(uint64_t length, const char* bytes) : length_(length), data_(inline_) {
    if (length >= kInlineLimit) {
      heap_ = static_cast<char*>(PoolAllocate(length + 1));
      data_ = heap_;
    }
    char* target = const_cast<char*>(data_);
    if (length > 0) memcpy(target, bytes, length);
    target[length] = '\0';
  }
  explicit TStringValue(std::string_view text) : TStringValue(text.size(), text.data()) {}
  ~TStringValue() override;

  void SetValueTo(TParametrizedStatement& statement, int16_t field) const override;
  char* AsString(char* buffer, size_t size) const override;
  std::string Text() const override { return std::string(data_, length_); }

  uint64_t Length() const { return length_; }
  const char* Data() const { return data_; }  // length bytes and a NUL
  bool IsInline() const { return data_ == inline_; }

 protected:
  // The setters take a 32-bit length: a longer value raises instead of being cut.
  uint32_t SetterLength(const char* tag) const;

 private:
  uint64_t length_ = 0;
  const char* data_;
  char inline_[kInlineSize] = {};
  char* heap_ = nullptr;  // length + 1 bytes from the block pool, when not inline
};

// Arbitrary bytes (octet key parts, Oracle raw columns), the same storage as a string.
class TRawValue final : public TStringValue {
 public:
  TRawValue() = default;
  TRawValue(uint64_t length, const void* bytes) : TStringValue(length, static_cast<const char*>(bytes)) {}

  void SetValueTo(TParametrizedStatement& statement, int16_t field) const override;
  char* AsString(char* buffer, size_t size) const override;
  std::string Text() const override;
};

class TDoubleValue final : public TValue {
 public:
  explicit TDoubleValue(double value) : value_(value) {}
  void SetValueTo(TParametrizedStatement& statement, int16_t field) const override;
  char* AsString(char* buffer, size_t size) const override;
  std::string Text() const override;
  double Value() const { return value_; }

 private:
  double value_;
};

// value x 10^scale (scale -2: two decimals).
class TDecimalValue final : public TValue {
 public:
  TDecimalValue(int64_t value, int16_t scale) : scale_(scale), value_(value) {}
  int64_t AsInteger() const override { return value_; }  // the scale is ignored
  void SetValueTo(TParametrizedStatement& statement, int16_t field) const override;
  char* AsString(char* buffer, size_t size) const override;
  std::string Text() const override { return FormatDecimal(scale_, value_); }
  // Differs unless both the scale and the unscaled value are equal (10 at 0 and 100 at -1 differ).
  bool NotEqual(const TValue& other) const override;
  char* SafeAsString(char* buffer, size_t size) const noexcept override;

  int16_t Scale() const { return scale_; }
  int64_t Value() const { return value_; }

 private:
  int16_t scale_;
  int64_t value_;
};

// Day number since 17 November 1858 (low 32 bits of the word) and time of day in 1/10,000 s (high 32 bits).
// The day number is the engines' signed day number: as text, values above 2^31 - 1 are days before day 0.
class TTimestampValue final : public TValue {
 public:
  explicit TTimestampValue(uint64_t word)
      : day_(static_cast<uint32_t>(word & 0xFFFFFFFFu)), time_(static_cast<uint32_t>(word >> 32)) {}
  static uint64_t MakeWord(int32_t day, uint32_t time) {
    return static_cast<uint64_t>(static_cast<uint32_t>(day)) | (static_cast<uint64_t>(time) << 32);
  }

  void SetValueTo(TParametrizedStatement& statement, int16_t field) const override;
  char* AsString(char* buffer, size_t size) const override;
  std::string Text() const override;

  uint32_t Day() const { return day_; }
  uint32_t Time() const { return time_; }
  uint64_t Word() const { return MakeWord(static_cast<int32_t>(day_), time_); }

 private:
  uint32_t day_;
  uint32_t time_;
};

class TBooleanValue final : public TValue {
 public:
  explicit TBooleanValue(int value) : value_(static_cast<uint8_t>(value & 0xFF)) {}
  void SetValueTo(TParametrizedStatement& statement, int16_t field) const override;
  char* AsString(char* buffer, size_t size) const override;
  std::string Text() const override { return value_ ? "True" : "False"; }
  uint8_t Value() const { return value_; }

 private:
  uint8_t value_;
};

// A blob: the first 16 MiB in chunks of 65,535 bytes (the first chunk inside the object), the rest in a
// self-deleting temporary file. Readers get the bytes in order, any number of times, each time from the start.
// Failures: Append passes on the temporary file's errors ("TTempFile::Write-*"); the bytes already appended
// stay and Length() already counts the failed append. Reading passes on "TTempFile::Rewind"/"TTempFile::Read".
class TBlobValue final : public TValue {
 public:
  static constexpr size_t kChunkSize = 65535;
  static constexpr uint64_t kMemoryLimit = 16777216;  // 16 MiB

  struct Chunk {
    static void* operator new(size_t size) { return PoolAllocate(size); }
    static void operator delete(void* block, size_t size) noexcept { PoolRelease(block, size); }
    std::unique_ptr<Chunk> next;
    uint16_t used = 0;
    char data[kChunkSize];
  };

  TBlobValue();
  ~TBlobValue() override;

  void SetValueTo(TParametrizedStatement& statement, int16_t field) const override;
  char* AsString(char* buffer, size_t size) const override;
  std::string Text() const override { return "<BLOB>"; }

  // Adds bytes at the end. Memory holds the bytes until the total passes 16 MiB; from the first append that
  // finds the last chunk full after that, the rest (including the rest of that append) goes to the spill file.
  void Append(const void* bytes, size_t count);

  // Calls sink(bytes, count) for every piece in order: the used bytes of each chunk, then the spill file read
  // from its start in pieces of up to 65,535 bytes.
  void ForEachPiece(const std::function<void(const char*, size_t)>& sink) const;
  std::string ReadAll() const;

  uint64_t Length() const { return total_; }
  bool Spilled() const { return spill_.IsOpen(); }
  uint64_t MemoryBytes() const;  // bytes held in chunks
  size_t ChunkCount() const;
  const Chunk& FirstChunk() const { return first_; }

 private:
  Chunk first_;
  Chunk* last_;
  mutable TTempFile spill_;  // reading moves its position
  uint64_t total_ = 0;
};

// Firebird array data as the client stores it, with up to 16 dimensions of bounds.
class TArrayValue final : public TValue {
 public:
  TArrayValue(const TArrayBounds& bounds, std::vector<uint8_t> data) : bounds_(bounds), data_(std::move(data)) {}
  TArrayValue(const TArrayBounds& bounds, const void* data, size_t length);

  // SaveArray, or SetToNull when there is no data.
  void SetValueTo(TParametrizedStatement& statement, int16_t field) const override;
  char* AsString(char* buffer, size_t size) const override;
  std::string Text() const override { return "<ARRAY>"; }

  const TArrayBounds& Bounds() const { return bounds_; }
  const std::vector<uint8_t>& Data() const { return data_; }

 private:
  TArrayBounds bounds_;
  std::vector<uint8_t> data_;
};

// An Oracle NUMBER, the 22 bytes as the Oracle client stores them. Text and comparison go through the Oracle
// client (default environment); they raise its errors, "OCI library not loaded" when there is no client.
class TNumberValue final : public TValue {
 public:
  explicit TNumberValue(const void* number);  // 22 bytes, copied

  void SetValueTo(TParametrizedStatement& statement, int16_t field) const override;
  char* AsString(char* buffer, size_t size) const override;
  std::string Text() const override;
  // The client's number comparison, checked under "TNV::NE"; differs when it is not 0.
  bool NotEqual(const TValue& other) const override;

  const OCINumber& Number() const { return number_; }

 private:
  OCINumber number_;
};

// An Oracle date-time, filled field by field by its creator after construction. Fraction in nanoseconds; the
// zone name is empty for a timestamp without time zone.
class TOraDateTimeValue final : public TValue {
 public:
  TOraDateTimeValue() = default;

  void SetValueTo(TParametrizedStatement& statement, int16_t field) const override;
  char* AsString(char* buffer, size_t size) const override;
  std::string Text() const override;

  int16_t Year = 0;
  uint8_t Month = 0;
  uint8_t Day = 0;
  uint8_t Hour = 0;
  uint8_t Minute = 0;
  uint8_t Second = 0;
  uint32_t Fraction = 0;
  std::string ZoneName;
};

// The interval kinds apply themselves through a descriptor of the default Oracle environment that lives only for
// the SetAsInterval call (freed on every path); the Oracle checks raise with the tags "TIYMV::SVT-IYMDA",
// "-ISYM", "-IYMDF" and "TIDSV::SVT-IDSDA", "-ISDS", "-IDSDF".
class TIntervalYMValue final : public TValue {
 public:
  TIntervalYMValue(int32_t years, int32_t months) : years_(years), months_(months) {}
  void SetValueTo(TParametrizedStatement& statement, int16_t field) const override;
  char* AsString(char* buffer, size_t size) const override;
  std::string Text() const override;
  int32_t Years() const { return years_; }
  int32_t Months() const { return months_; }

 private:
  int32_t years_;
  int32_t months_;
};

class TIntervalDSValue final : public TValue {
 public:
  TIntervalDSValue(int32_t days, int32_t hours, int32_t minutes, int32_t seconds, int32_t fraction)
      : days_(days), hours_(hours), minutes_(minutes), seconds_(seconds), fraction_(fraction) {}
  void SetValueTo(TParametrizedStatement& statement, int16_t field) const override;
  char* AsString(char* buffer, size_t size) const override;
  std::string Text() const override;
  int32_t Days() const { return days_; }
  int32_t Hours() const { return hours_; }
  int32_t Minutes() const { return minutes_; }
  int32_t Seconds() const { return seconds_; }
  int32_t Fraction() const { return fraction_; }

 private:
  int32_t days_, hours_, minutes_, seconds_, fraction_;
};

// A SQL numeric (ODBC's numeric structure).
class TNumericValue final : public TValue {
 public:
  explicit TNumericValue(const void* numeric);  // the 19-byte structure, copied
  void SetValueTo(TParametrizedStatement& statement, int16_t field) const override;
  char* AsString(char* buffer, size_t size) const override;
  std::string Text() const override { return NumericToStr(numeric_); }
  const TSqlNumeric& Numeric() const { return numeric_; }

 private:
  TSqlNumeric numeric_;
};

}  // namespace repl
