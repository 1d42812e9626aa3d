/*
 * Turns calls on a statement into text that a test can compare. Each setter formats its arguments,
 * copies the data it was handed where there is any, and passes both to Record, which appends one
 * entry to calls_ and then raises the injected failure if one is set for that setter. Lines and
 * Text read the entries back in call order. The copies matter because a caller may free or reuse
 * its buffers as soon as the setter returns; descriptors are kept as bare pointers, good only for
 * comparing.
 */
#include "tests/support/recording_statement.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "core/exceptions.h"
#include "core/oci_binding.h"
#include "core/values.h"

namespace testsupport {

namespace {

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  // The result holds at most 511 characters. vsnprintf answers the length it would have needed, so
  // a longer text is cut to what the buffer holds. An array of 300 bytes needs 600 hex digits, so
  // its line is cut, while the entry's bytes keep the whole value.
  char text[512];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) return std::string();
  return std::string(text, static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1);
}

}  // namespace

std::string Hex(const void* bytes, size_t n) {
  static const char kDigits[] = "0123456789ABCDEF";
  // Unsigned bytes keep the shift from giving a negative index for values from 0x80 up. The high
  // half goes first: 0x4F becomes "4F".
  const auto* p = static_cast<const unsigned char*>(bytes);
  std::string text;
  text.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    text.push_back(kDigits[p[i] >> 4]);
    text.push_back(kDigits[p[i] & 0x0F]);
  }
  return text;
}

void RecordingStatement::Record(const char* setter, int field, const std::string& args, std::string bytes,
                                const void* descriptor) {
  RecordedCall call;
  call.setter = setter;
  call.field = field;
  // A negative field leaves out the number and the comma, so Execute gives "Execute()". Field 3
  // without arguments gives "SetToNull(3)", and field 2 with "1.5" gives "SetAsDouble(2, 1.5)".
  call.line = std::string(setter) + "(" + (field >= 0 ? std::to_string(field) : std::string()) +
              (field >= 0 && !args.empty() ? ", " : "") + args + ")";
  call.bytes = std::move(bytes);
  call.descriptor = descriptor;
  calls_.push_back(std::move(call));
  // Comes after push_back so that the failing call is still in the list. An empty name means no
  // failure; a set name stays in force for every later call of that setter, since Reset empties
  // only the list.
  if (!fail_on_.empty() && fail_on_ == setter) throw repl::ReplException("RecordingStatement", "injected failure");
}

void RecordingStatement::SetToNull(int16_t field) { Record("SetToNull", field, ""); }

void RecordingStatement::SetAsString(int16_t field, uint32_t length, const char* bytes) {
  // Built from the length, as the text need not end in a zero byte. In the line, %s stops at an
  // embedded zero byte; the entry's bytes hold everything.
  std::string text(bytes, length);
  Record("SetAsString", field, Format("%u, \"%s\"", length, text.c_str()), text);
}

void RecordingStatement::SetAsDouble(int16_t field, double value) {
  // 17 significant digits tell any two different doubles apart, at the price of forms such as
  // 0.10000000000000001 for 0.1.
  Record("SetAsDouble", field, Format("%.17g", value));
}

void RecordingStatement::SetAsDecimal(int16_t field, int64_t value, int16_t scale) {
  Record("SetAsDecimal", field, Format("%" PRId64 ", %d", value, scale));
}

void RecordingStatement::SetAsTimestamp(int16_t field, uint64_t timestamp) {
  // The low 32 bits are printed as a signed number and the high 32 bits as an unsigned one:
  // 0x00000005FFFFFFFF gives "-1, 5".
  Record("SetAsTimestamp", field,
         Format("%d, %u", static_cast<int32_t>(timestamp & 0xFFFFFFFFu), static_cast<uint32_t>(timestamp >> 32)));
}

void RecordingStatement::SetAsBlob(int16_t field, const repl::TBlobValue& blob) {
  std::string bytes = blob.ReadAll();
  // The size is taken here because the next line moves the bytes away.
  std::string args = Format("%zu", bytes.size());
  Record("SetAsBlob", field, args, std::move(bytes));
}

void RecordingStatement::SaveArray(int16_t field, const repl::TArrayBounds& bounds, const void* data, uint32_t length) {
  std::string dims;
  for (const repl::TArrayBound& b : bounds) {
    // A 0:0 pair ends the used dimensions. Bounds 1:3, 0:1, 0:0 give "1:3,0:1".
    if (b.lower == 0 && b.upper == 0) break;
    if (!dims.empty()) dims += ",";
    dims += Format("%d:%d", b.lower, b.upper);
  }
  std::string args = Format("[%s], %u, %s", dims.c_str(), length, Hex(data, length).c_str());
  Record("SaveArray", field, args, std::string(static_cast<const char*>(data), length));
}

void RecordingStatement::SetAsBoolean(int16_t field, uint8_t value) {
  Record("SetAsBoolean", field, Format("%u", value));
}

void RecordingStatement::SetAsNumber(int16_t field, const OCINumber* number) {
  Record("SetAsNumber", field, Hex(number, sizeof(OCINumber)));
}

void RecordingStatement::SetAsRaw(int16_t field, uint32_t length, const void* bytes) {
  Record("SetAsRaw", field, Format("%u, %s", length, Hex(bytes, length).c_str()),
         std::string(static_cast<const char*>(bytes), length));
}

void RecordingStatement::SetAsDateTime(int16_t field, OCIDateTime* datetime) {
  // The descriptor is not read, only its being null or not; the pointer itself is kept for the
  // test.
  Record("SetAsDateTime", field, datetime ? "descriptor" : "null", std::string(), datetime);
}

void RecordingStatement::SetAsInterval(int16_t field, uint16_t type, OCIInterval* interval) {
  // Read the descriptor back while it is still valid: it lives only for this call.
  std::string args = Format("%u", type);
  const repl::OraEnvironment& env = repl::DefaultOraEnvironment();
  // Any other type is read as a day-to-second interval. A failed read puts "?" in the line instead
  // of raising, so the call is still recorded.
  if (type == repl::kOraIntervalYM) {
    sb4 y = 0, m = 0;
    if (repl::Oci().OCIIntervalGetYearMonth(env.Env, env.Error, &y, &m, interval) == 0) {
      args += Format(", %d, %d", y, m);
    } else {
      args += ", ?";
    }
  } else {
    sb4 d = 0, h = 0, mi = 0, s = 0, f = 0;
    if (repl::Oci().OCIIntervalGetDaySecond(env.Env, env.Error, &d, &h, &mi, &s, &f, interval) == 0) {
      args += Format(", %d, %d, %d, %d, %d", d, h, mi, s, f);
    } else {
      args += ", ?";
    }
  }
  Record("SetAsInterval", field, args, std::string(), interval);
}

void RecordingStatement::SetAsSQLTimestamp(int16_t field, const repl::TSqlTimestamp& ts, const std::string& zone) {
  Record("SetAsSQLTimestamp", field,
         Format("%d, %u, %u, %u, %u, %u, %u, \"%s\"", ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second,
                ts.fraction, zone.c_str()));
}

void RecordingStatement::SetAsSQLNumeric(int16_t field, const repl::TSqlNumeric& numeric) {
  Record("SetAsSQLNumeric", field,
         Format("%u, %d, %u, %s", numeric.precision, numeric.scale, numeric.sign,
                Hex(numeric.val, sizeof numeric.val).c_str()));
}

int RecordingStatement::Execute() {
  // With FailOn("Execute") this raises, and the scripted result is never returned.
  Record("Execute", -1, "");
  return execute_result_;
}

// Records the call and keeps the earlier entries; Reset is what empties the list.
void RecordingStatement::clear() { Record("clear", -1, ""); }

std::vector<std::string> RecordingStatement::Lines() const {
  std::vector<std::string> lines;
  lines.reserve(calls_.size());
  for (const RecordedCall& c : calls_) lines.push_back(c.line);
  return lines;
}

std::string RecordingStatement::Text() const {
  std::string text;
  for (const RecordedCall& c : calls_) {
    if (!text.empty()) text += '\n';
    text += c.line;
  }
  return text;
}

}  // namespace testsupport
