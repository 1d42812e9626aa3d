/*
 * Implements the column values a row carries: each class hands its value to a statement parameter
 * through SetValueTo and writes it as text for a caller's buffer through AsString. Most text goes
 * through PutText, which leaves the buffer alone when the text does not fit, and the Safe variants
 * turn an exception into a log entry and an error text. Below the values lies a block pool that
 * keeps released memory in free lists per thread and size class, so it needs no lock. A blob grows
 * through a chain of chunks and then a spill file, and is read back in that order.
 */
#include "core/values.h"

#include <cxxabi.h>

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <typeinfo>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "core/exceptions.h"
#include "core/log.h"
#include "core/oci_binding.h"

namespace repl {

// ---------------------------------------------------------------------------------------------------------------
// Block pool

constinit thread_local pool_detail::BlockPool pool_detail::pool{};

namespace {

using pool_detail::BlockPool;
using pool_detail::FreeBlock;

constexpr size_t kPoolGrain = pool_detail::kGrain;
constexpr size_t kPoolClasses = pool_detail::kSmallClasses;
// Free blocks kept per size class and thread: a run's rows come and go a batch at a time, and what a larger
// batch frees beyond this goes back to the heap, so an idle thread holds at most a few hundred kilobytes.
constexpr uint32_t kPoolDepth = pool_detail::kSmallDepth;
// Blob chunks and blob values (a little over 64 KiB each) have one class of their own: memory fresh from the heap
// costs a page fault for every 4 KiB first touched, which halves the speed of reading a large blob, and the heap
// gives such blocks back to the system as soon as a blob is dropped. Up to kLargeDepth of them (2.2 MiB) stay.
constexpr size_t kLargeFrom = 65536;
constexpr size_t kLargeBlock = 69632;
constexpr uint32_t kLargeDepth = 32;
constexpr size_t kLargeClass = kPoolClasses;  // the index after the small classes

using pool_detail::pool;

// Empties the pool of a thread when the thread ends. Its destructor is registered through a use of
// the object, so ReleaseSlow calls Register before it keeps a first block.
struct PoolDrain {
  PoolDrain() = default;
  ~PoolDrain();
  void Register() { used = true; }  // a use of the object, which registers its destructor for the thread
  bool used = false;
};
thread_local PoolDrain drain;

size_t ClassSize(size_t c) { return c == kLargeClass ? kLargeBlock : (c + 1) * kPoolGrain; }

// The class of a size; kNoClass for sizes the pool leaves to the heap.
constexpr size_t kNoClass = ~size_t{0};
// One grain gives class 0 and one byte more gives class 1, so a block of the class holds every
// size mapped to it. Above kPoolLimit, 65536 bytes still go to the heap, 65537 to 69632 go to the
// large class, and larger sizes go to the heap again.
size_t ClassOf(size_t size) {
  if (size <= kPoolLimit) return size == 0 ? 0 : (size - 1) / kPoolGrain;
  if (size > kLargeFrom && size <= kLargeBlock) return kLargeClass;
  return kNoClass;
}

uint32_t DepthOf(size_t c) { return c == kLargeClass ? kLargeDepth : kPoolDepth; }

// Under AddressSanitizer a block in the pool stays poisoned, so that a use after release is still caught.
void Poison([[maybe_unused]] void* block, [[maybe_unused]] size_t size) {
#if defined(__SANITIZE_ADDRESS__)
  __asan_poison_memory_region(block, size);
#endif
}
void Unpoison([[maybe_unused]] void* block, [[maybe_unused]] size_t size) {
#if defined(__SANITIZE_ADDRESS__)
  __asan_unpoison_memory_region(block, size);
#endif
}

PoolDrain::~PoolDrain() {
  // Set before the lists are emptied: a block that ReleaseSlow gets later, while the thread is
  // still ending, then goes to the heap instead of a list that nobody empties again.
  pool.closed = true;
  for (size_t c = 0; c <= kLargeClass; ++c) {
    while (FreeBlock* b = pool.head[c]) {
      // The link to the next block lies inside the poisoned block, so the poison must come off
      // before the link is read.
      Unpoison(b, ClassSize(c));
      pool.head[c] = b->next;
      ::operator delete(b);
    }
    pool.count[c] = 0;
  }
}

}  // namespace

static_assert(sizeof(TBlobValue::Chunk) > kLargeFrom && sizeof(TBlobValue::Chunk) <= kLargeBlock &&
                  sizeof(TBlobValue) > kLargeFrom && sizeof(TBlobValue) <= kLargeBlock,
              "blob values and their chunks are pooled in the large class");

// Takes the block released last in the size's class, or gets a new one from the heap when the list
// is empty.
void* pool_detail::AllocateSlow(size_t size) {
  const size_t c = ClassOf(size);
  if (c == kNoClass) return ::operator new(size);
  BlockPool& p = pool;
  if (FreeBlock* b = p.head[c]) {
    Unpoison(b, ClassSize(c));
    p.head[c] = b->next;
    --p.count[c];
    return b;
  }
  // Asks for the full class size, not the requested one, because the block may later be handed out
  // again for the largest size of its class.
  return ::operator new(ClassSize(c));
}

// The size must fall in the same class as the one the block was allocated with; otherwise the
// block joins a list of another block size, and a later user could write past its end. The block
// joins the pool of the thread that releases it, whichever thread allocated it.
void pool_detail::ReleaseSlow(void* block, size_t size) noexcept {
  if (block == nullptr) return;
  const size_t c = ClassOf(size);
  if (c == kNoClass) {
    ::operator delete(block);
    return;
  }
  BlockPool& p = pool;
  if (p.closed || p.count[c] >= DepthOf(c)) {
    ::operator delete(block);
    return;
  }
  if (!p.armed) {  // the first block this thread keeps: empty the pool when the thread ends
    drain.Register();
    p.armed = true;
  }
  auto* b = static_cast<FreeBlock*>(block);
  // The first bytes of the block become the list link, so its old content is lost here. Poisoning
  // comes last, since writing the link into a poisoned block would itself be reported.
  b->next = p.head[c];
  p.head[c] = b;
  ++p.count[c];
  Poison(b, ClassSize(c));
}

// ---------------------------------------------------------------------------------------------------------------
// TValue

int64_t TValue::AsInteger() const {
  // Reached when a class has no integer form of its own; the message names the class of the actual
  // object.
  RaiseError("BUGCHECK", "Abstract method AsInteger() is called for class %s", ClassName().c_str());
}

// Without an override two values count as different, even when they hold the same content.
bool TValue::NotEqual(const TValue&) const { return true; }

std::string TValue::ClassName() const {
  const char* mangled = typeid(*this).name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  // Falls back to the mangled name when demangling fails. The demangled text is allocated with
  // malloc, hence the free below, which accepts null too.
  std::string name = (status == 0 && demangled != nullptr) ? demangled : mangled;
  free(demangled);
  size_t colon = name.rfind("::");
  // Drops the namespace: "repl::TRawValue" becomes "TRawValue".
  if (colon != std::string::npos) name.erase(0, colon + 2);
  return name;
}

// Returns the position of the terminator, or the unchanged buffer when the text does not fit. An
// empty text that fits returns the same pointer, so the result alone does not tell the two apart.
// The parameter `needed` sets a minimum size even for a shorter text.
char* TValue::PutText(char* buffer, size_t size, std::string_view text, size_t needed) {
  size_t required = std::max(needed, text.size() + 1);
  if (buffer == nullptr || size < required) return buffer;
  memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  return buffer + text.size();
}

namespace {

constexpr const char kErrorText[] = "<ERROR>";

void LogValueError(const ReplException& e) { LogError(2, e.Kind(), ": %s", e.Message()); }

char* PutErrorText(char* buffer, size_t size) {
  // The size counts the terminator: "<ERROR>" needs 8 bytes, and a smaller buffer stays as it was.
  if (buffer == nullptr || size < sizeof kErrorText) return buffer;
  memcpy(buffer, kErrorText, sizeof kErrorText);
  return buffer + sizeof kErrorText - 1;
}

}  // namespace

char* TValue::SafeAsString(char* buffer, size_t size) const noexcept {
  try {
    return AsString(buffer, size);
  } catch (const ReplException& e) {
    LogValueError(e);
  } catch (...) {
    LogError(2, "TValue::SafeAsString", ": unexpected exception");
  }
  // Reached after a caught exception; a text that merely does not fit returns from the try block
  // without a log entry.
  return PutErrorText(buffer, size);
}

std::string TValue::SafeText() const noexcept {
  try {
    return Text();
  } catch (const ReplException& e) {
    LogValueError(e);
  } catch (...) {
    LogError(2, "TValue::SafeText", ": unexpected exception");
  }
  // Building the string may throw as well, and an exception that left this noexcept function would
  // end the process, so an empty string is the last resort.
  try {
    return kErrorText;
  } catch (...) {
    return std::string();
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Null

void TNullValue::SetValueTo(TParametrizedStatement& statement, int16_t field) const { statement.SetToNull(field); }

char* TNullValue::AsString(char* buffer, size_t size) const { return PutText(buffer, size, "<NULL>", 7); }

// ---------------------------------------------------------------------------------------------------------------
// String and raw

TStringValue::TStringValue() : data_(inline_) {}

TStringValue::~TStringValue() {
  // The pool finds the size class from this length plus terminator, so length_ must still be the
  // one the heap block was allocated for.
  if (heap_) PoolRelease(heap_, length_ + 1);
}

// Parameter lengths are 32 bits wide: a value above 4,294,967,295 bytes raises an error with the
// caller's tag instead of being cut by the cast.
uint32_t TStringValue::SetterLength(const char* tag) const {
  if (length_ > UINT32_MAX) RaiseError(tag, "Value is too long for a parameter (%" PRIu64 " bytes)", length_);
  return static_cast<uint32_t>(length_);
}

void TStringValue::SetValueTo(TParametrizedStatement& statement, int16_t field) const {
  statement.SetAsString(field, SetterLength("TSV::SVT"), data_);
}

char* TStringValue::AsString(char* buffer, size_t size) const {
  // An empty string writes nothing, not even a terminator, so the buffer keeps what the caller had
  // in it.
  if (length_ == 0) return buffer;
  return PutText(buffer, size, std::string_view(data_, length_), 0);
}

void TRawValue::SetValueTo(TParametrizedStatement& statement, int16_t field) const {
  statement.SetAsRaw(field, SetterLength("TRV::SVT"), Data());
}

std::string TRawValue::Text() const {
  std::string text;
  text.reserve(Length() * 2);
  // Read as unsigned, so that the shift of a byte above 0x7F brings in no sign bits. HexDigit
  // masks to four bits, so byte 0xAB gives 'A' from the shifted byte and 'B' from the whole one.
  const auto* bytes = reinterpret_cast<const unsigned char*>(Data());
  for (uint64_t i = 0; i < Length(); ++i) {
    text.push_back(HexDigit(bytes[i] >> 4));
    text.push_back(HexDigit(bytes[i]));
  }
  return text;
}

// Three bytes need 7: six digits and the terminator. The test against half of SIZE_MAX comes
// before the doubling, which could otherwise wrap to a small number and pass the size check.
char* TRawValue::AsString(char* buffer, size_t size) const {
  // Check the room before building the text, so that a huge value in a small buffer costs nothing.
  if (buffer == nullptr || Length() > (SIZE_MAX - 1) / 2 || size < 2 * Length() + 1) return buffer;
  return PutText(buffer, size, Text(), 0);
}

// ---------------------------------------------------------------------------------------------------------------
// Double

void TDoubleValue::SetValueTo(TParametrizedStatement& statement, int16_t field) const {
  statement.SetAsDouble(field, value_);
}

std::string TDoubleValue::Text() const {
  char text[64];
  // Six significant digits, so 1234567 reads "1.23457e+06"; the text is rounded, while SetValueTo
  // passes the full double.
  int n = snprintf(text, sizeof text, "%lg", value_);
  return std::string(text, static_cast<size_t>(std::clamp(n, 0, static_cast<int>(sizeof text) - 1)));
}

char* TDoubleValue::AsString(char* buffer, size_t size) const { return PutText(buffer, size, Text(), 0); }

// ---------------------------------------------------------------------------------------------------------------
// Decimal

void TDecimalValue::SetValueTo(TParametrizedStatement& statement, int16_t field) const {
  statement.SetAsDecimal(field, value_, scale_);
}

char* TDecimalValue::AsString(char* buffer, size_t size) const {
  // A text that fills the buffer exactly is accepted without a terminator: "123.45" in 6 bytes
  // returns buffer + 6. Callers must go by the returned end, not look for a zero byte.
  char* end = FormatDecimal(buffer, size, scale_, value_);
  if (end == nullptr) RaiseError("TDV::AsString", "Input buffer is too small (%lu)", static_cast<unsigned long>(size));
  return end;
}

char* TDecimalValue::SafeAsString(char* buffer, size_t size) const noexcept {
  // Unlike AsString, always leaves a terminated text: a text that would exactly fill the buffer does not fit.
  try {
    return PutText(buffer, size, Text(), 0);
  } catch (const ReplException& e) {
    LogValueError(e);
  } catch (...) {
    LogError(2, "TDV::SafeAsString", ": unexpected exception");
  }
  return PutErrorText(buffer, size);
}

// Compares the stored form, not the amount: 10 at scale -1 and 1 at scale 0 count as different, as
// does a value of another class.
bool TDecimalValue::NotEqual(const TValue& other) const {
  const auto* o = dynamic_cast<const TDecimalValue*>(&other);
  return o == nullptr || o->scale_ != scale_ || o->value_ != value_;
}

// ---------------------------------------------------------------------------------------------------------------
// Timestamp

void TTimestampValue::SetValueTo(TParametrizedStatement& statement, int16_t field) const {
  statement.SetAsTimestamp(field, Word());
}

// A zero part is left out: day 51544 with time 0 gives "2000-01-01", a time with day 0 gives the
// time alone, and two zeros give an empty text. Day 0 therefore stands for no date here, although
// DayToDate has a date for it.
std::string TTimestampValue::Text() const {
  char part[48];
  std::string text;
  if (day_ != 0) {
    char* end = DateToText(part, sizeof part, static_cast<int32_t>(day_));
    if (end != nullptr) text.assign(part, static_cast<size_t>(end - part));
  }
  if (day_ != 0 && time_ != 0) text.push_back(' ');
  if (time_ != 0) {
    char* end = TimeToText(part, sizeof part, time_);
    if (end != nullptr) text.append(part, static_cast<size_t>(end - part));
  }
  return text;
}

char* TTimestampValue::AsString(char* buffer, size_t size) const {
  if (day_ == 0 && time_ == 0) return buffer;
  // A full text takes 10 characters for the date, a space and 13 for the time, which makes 25
  // bytes with the terminator. A date alone asks for as much.
  return PutText(buffer, size, Text(), 25);
}

// ---------------------------------------------------------------------------------------------------------------
// Boolean

void TBooleanValue::SetValueTo(TParametrizedStatement& statement, int16_t field) const {
  statement.SetAsBoolean(field, value_);
}

char* TBooleanValue::AsString(char* buffer, size_t size) const { return PutText(buffer, size, Text(), 6); }

// ---------------------------------------------------------------------------------------------------------------
// Blob

TBlobValue::TBlobValue() : last_(&first_) {}

TBlobValue::~TBlobValue() {
  // Unlink the chain one chunk at a time instead of letting the unique_ptrs recurse through 256 chunks.
  std::unique_ptr<Chunk> chunk = std::move(first_.next);
  while (chunk) chunk = std::move(chunk->next);
  spill_.Close();
}

void TBlobValue::SetValueTo(TParametrizedStatement& statement, int16_t field) const {
  statement.SetAsBlob(field, *this);
}

char* TBlobValue::AsString(char* buffer, size_t size) const { return PutText(buffer, size, "<BLOB>", 7); }

// Fills the last chunk, adds chunks while the total is within kMemoryLimit, then sends the rest to
// the spill file. Once that file is open, later bytes go there too, even if the last chunk had
// room; this keeps the order that ForEachPiece relies on.
void TBlobValue::Append(const void* bytes, size_t count) {
  const char* p = static_cast<const char*>(bytes);
  // Counted before the copy, so the limit check below sees the whole of this append: one large
  // append that passes the limit fills the current chunk and spills the rest at once.
  total_ += count;
  if (spill_.IsOpen()) {
    spill_.Write(p, count);
    return;
  }
  while (count > 0) {
    if (last_->used == kChunkSize) {
      if (total_ > kMemoryLimit) {
        spill_.Write(p, count);
        return;
      }
      // Not make_unique: that would zero 64 KiB that is about to be overwritten.
      last_->next.reset(new Chunk);
      last_ = last_->next.get();
    }
    size_t n = std::min(kChunkSize - last_->used, count);
    memcpy(last_->data + last_->used, p, n);
    // The fill count has 16 bits, so kChunkSize must stay within 65535 for this cast to keep the
    // value.
    last_->used = static_cast<uint16_t>(last_->used + n);
    p += n;
    count -= n;
  }
}

// Passes the bytes to the sink in the order they were appended: chunks first, then the spill file
// from its start. An empty blob does not call the sink at all. Walks over one spilled value share
// its read position, so they must not overlap.
void TBlobValue::ForEachPiece(const std::function<void(const char*, size_t)>& sink) const {
  for (const Chunk* c = &first_; c != nullptr; c = c->next.get()) {
    if (c->used > 0) sink(c->data, c->used);
  }
  if (!spill_.IsOpen()) return;
  std::unique_ptr<char[]> piece(new char[kChunkSize]);
  spill_.Rewind();
  for (;;) {
    size_t n = spill_.Read(piece.get(), kChunkSize);
    if (n == 0) break;
    sink(piece.get(), n);
  }
}

std::string TBlobValue::ReadAll() const {
  std::string bytes;
  bytes.reserve(total_);
  ForEachPiece([&bytes](const char* p, size_t n) { bytes.append(p, n); });
  return bytes;
}

// Counts the bytes held in chunks; what was spilled is in total_ but not here.
uint64_t TBlobValue::MemoryBytes() const {
  uint64_t n = 0;
  for (const Chunk* c = &first_; c != nullptr; c = c->next.get()) n += c->used;
  return n;
}

// The first chunk is part of the blob object, so the count is 1 even for an empty blob.
size_t TBlobValue::ChunkCount() const {
  size_t n = 0;
  for (const Chunk* c = &first_; c != nullptr; c = c->next.get()) ++n;
  return n;
}

// ---------------------------------------------------------------------------------------------------------------
// Array

TArrayValue::TArrayValue(const TArrayBounds& bounds, const void* data, size_t length) : bounds_(bounds) {
  // Null data and a zero length both leave data_ empty, which SetValueTo sends as null.
  if (data != nullptr && length > 0) {
    const auto* p = static_cast<const uint8_t*>(data);
    data_.assign(p, p + length);
  }
}

void TArrayValue::SetValueTo(TParametrizedStatement& statement, int16_t field) const {
  if (data_.empty()) {
    statement.SetToNull(field);
    return;
  }
  if (data_.size() > UINT32_MAX) {
    RaiseError("TAV::SVT", "Value is too long for a parameter (%" PRIu64 " bytes)",
               static_cast<uint64_t>(data_.size()));
  }
  statement.SaveArray(field, bounds_, data_.data(), static_cast<uint32_t>(data_.size()));
}

char* TArrayValue::AsString(char* buffer, size_t size) const { return PutText(buffer, size, "<ARRAY>", 8); }

// ---------------------------------------------------------------------------------------------------------------
// Oracle number

TNumberValue::TNumberValue(const void* number) { memcpy(&number_, number, sizeof number_); }

void TNumberValue::SetValueTo(TParametrizedStatement& statement, int16_t field) const {
  statement.SetAsNumber(field, &number_);
}

std::string TNumberValue::Text() const { return NumToStr(DefaultOraEnvironment().Error, &number_); }

char* TNumberValue::AsString(char* buffer, size_t size) const { return PutText(buffer, size, Text(), 0); }

// Compares by numeric value through OCI, whose result is zero for equal numbers and otherwise
// carries the order, of which only "not zero" matters here.
bool TNumberValue::NotEqual(const TValue& other) const {
  const auto* o = dynamic_cast<const TNumberValue*>(&other);
  if (o == nullptr) return true;
  OCIError* error = DefaultOraEnvironment().Error;
  sword result = 0;
  CheckOraStatus(Oci().OCINumberCmp(error, &number_, &o->number_, &result), error, "TNV::NE");
  return result != 0;
}

// ---------------------------------------------------------------------------------------------------------------
// Oracle date-time

void TOraDateTimeValue::SetValueTo(TParametrizedStatement& statement, int16_t field) const {
  TSqlTimestamp ts{Year, Month, Day, Hour, Minute, Second, Fraction};
  statement.SetAsSQLTimestamp(field, ts, ZoneName);
}

std::string TOraDateTimeValue::Text() const {
  char text[64];
  int n =
      snprintf(text, sizeof text, "%04d-%02u-%02u %02u:%02u:%02u.%u", Year, Month, Day, Hour, Minute, Second, Fraction);
  std::string result(text, static_cast<size_t>(std::clamp(n, 0, static_cast<int>(sizeof text) - 1)));
  // The zone follows the fraction with no space between them.
  result += ZoneName;
  return result;
}

char* TOraDateTimeValue::AsString(char* buffer, size_t size) const {
  // Date, time and point take 20 characters and a 32-bit fraction up to 10 digits; with the
  // terminator that makes 31 bytes besides the zone name.
  return PutText(buffer, size, Text(), ZoneName.size() + 31);
}

// ---------------------------------------------------------------------------------------------------------------
// Intervals

namespace {

// Frees an interval descriptor on the error path; the normal path frees it itself, checked.
class IntervalDescriptor {
 public:
  IntervalDescriptor(const OraEnvironment& env, ub4 type, const char* tag) : type_(type) {
    void* p = nullptr;
    CheckOraEnvStatus(Oci().OCIDescriptorAlloc(env.Env, &p, type, 0, nullptr), env.Env, tag);
    descriptor_ = static_cast<OCIInterval*>(p);
  }
  // Frees without checking the status, because this may run while another exception is passing
  // through, when a second one would end the process.
  ~IntervalDescriptor() {
    if (descriptor_ != nullptr) Oci().OCIDescriptorFree(descriptor_, type_);
  }
  IntervalDescriptor(const IntervalDescriptor&) = delete;
  IntervalDescriptor& operator=(const IntervalDescriptor&) = delete;

  OCIInterval* Get() const { return descriptor_; }
  void Free(OCIEnv* env, const char* tag) {
    OCIInterval* d = descriptor_;
    // Cleared before the checked call: if the check raises, the destructor finds null and does not
    // free the descriptor a second time.
    descriptor_ = nullptr;
    CheckOraEnvStatus(Oci().OCIDescriptorFree(d, type_), env, tag);
  }

 private:
  ub4 type_;
  OCIInterval* descriptor_ = nullptr;
};

std::string FormatFields(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatFields(const char* format, ...) {
  char text[128];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // vsnprintf returns the length the full text would have, or a negative number on failure; the
  // clamp keeps the length within the 127 characters that can be in the array.
  return std::string(text, static_cast<size_t>(std::clamp(n, 0, static_cast<int>(sizeof text) - 1)));
}

}  // namespace

void TIntervalYMValue::SetValueTo(TParametrizedStatement& statement, int16_t field) const {
  const OraEnvironment& env = DefaultOraEnvironment();
  IntervalDescriptor d(env, OCI_DTYPE_INTERVAL_YM, "TIYMV::SVT-IYMDA");
  CheckOraStatus(Oci().OCIIntervalSetYearMonth(env.Env, env.Error, years_, months_, d.Get()), env.Error,
                 "TIYMV::SVT-ISYM");
  // The descriptor is freed right after this call, so the statement must have taken the interval
  // out of it by the time the call returns. The same holds for the day-to-second interval.
  statement.SetAsInterval(field, kOraIntervalYM, d.Get());
  d.Free(env.Env, "TIYMV::SVT-IYMDF");
}

std::string TIntervalYMValue::Text() const { return FormatFields("%04d-%02d", years_, months_); }

// Four digits, a dash, two digits and the terminator make 8 bytes: 1 year and 2 months read
// "0001-02".
char* TIntervalYMValue::AsString(char* buffer, size_t size) const { return PutText(buffer, size, Text(), 8); }

void TIntervalDSValue::SetValueTo(TParametrizedStatement& statement, int16_t field) const {
  const OraEnvironment& env = DefaultOraEnvironment();
  IntervalDescriptor d(env, OCI_DTYPE_INTERVAL_DS, "TIDSV::SVT-IDSDA");
  CheckOraStatus(
      Oci().OCIIntervalSetDaySecond(env.Env, env.Error, days_, hours_, minutes_, seconds_, fraction_, d.Get()),
      env.Error, "TIDSV::SVT-ISDS");
  statement.SetAsInterval(field, kOraIntervalDS, d.Get());
  d.Free(env.Env, "TIDSV::SVT-IDSDF");
}

std::string TIntervalDSValue::Text() const {
  return FormatFields("%d:%02d:%02d:%02d.%d", days_, hours_, minutes_, seconds_, fraction_);
}

char* TIntervalDSValue::AsString(char* buffer, size_t size) const { return PutText(buffer, size, Text(), 25); }

// ---------------------------------------------------------------------------------------------------------------
// SQL numeric

TNumericValue::TNumericValue(const void* numeric) { memcpy(&numeric_, numeric, sizeof numeric_); }

void TNumericValue::SetValueTo(TParametrizedStatement& statement, int16_t field) const {
  statement.SetAsSQLNumeric(field, numeric_);
}

char* TNumericValue::AsString(char* buffer, size_t size) const { return PutText(buffer, size, Text(), 0); }

}  // namespace repl
