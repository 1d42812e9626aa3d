// A statement that records every setter call with its arguments, for tests of code that fills statements (values,
// the replication run, the drivers' callers). It is a TStatement, so it can sit on a statement chain.
//
// Each call becomes one line "Setter(field, arguments...)" in Lines(), in call order; Calls() keeps the same
// calls with the copied bytes (string, raw, blob, array data). Argument forms:
//   SetToNull(f)                        SetAsString(f, len, "text")        SetAsRaw(f, len, HEX)
//   SetAsDouble(f, %.17g)               SetAsDecimal(f, value, scale)      SetAsTimestamp(f, day, time)
//   SetAsBlob(f, length)                SaveArray(f, [l:u,...], len, HEX)  SetAsBoolean(f, n)
//   SetAsNumber(f, 22 hex bytes)        SetAsDateTime(f, null|descriptor)
//   SetAsInterval(f, 189, years, months) / SetAsInterval(f, 190, d, h, m, s, frac)   (read back through the
//                                         Oracle client; "?" when that fails)
//   SetAsSQLTimestamp(f, y, mo, d, h, mi, s, frac, "zone")
//   SetAsSQLNumeric(f, precision, scale, sign, 16 hex bytes little-endian)
//   Execute()                           clear()
// FailOn(name) makes the named setter (or "Execute") raise ReplException("RecordingStatement", "injected
// failure") after recording its line, to test callers' error paths.
// Not thread-safe; one test at a time.
#pragma once

#include <string>
#include <vector>

#include "core/statement.h"

namespace testsupport {

struct RecordedCall {
  std::string setter;                // "SetAsString", ..., "Execute", "clear"
  int field = -1;                    // -1 for Execute and clear
  std::string line;                  // the whole line as in Lines()
  std::string bytes;                 // copied data of string, raw, blob and array calls
  const void* descriptor = nullptr;  // the Oracle descriptor of SetAsInterval and SetAsDateTime (borrowed:
                                     // valid only during the call; kept to check that the caller freed it)
};

class RecordingStatement : public repl::TStatement {
 public:
  explicit RecordingStatement(repl::TStatementChain* chain = nullptr) : repl::TStatement(chain) {}

  void SetToNull(int16_t field) override;
  void SetAsString(int16_t field, uint32_t length, const char* bytes) override;
  void SetAsDouble(int16_t field, double value) override;
  void SetAsDecimal(int16_t field, int64_t value, int16_t scale) override;
  void SetAsTimestamp(int16_t field, uint64_t timestamp) override;
  void SetAsBlob(int16_t field, const repl::TBlobValue& blob) override;
  void SaveArray(int16_t field, const repl::TArrayBounds& bounds, const void* data, uint32_t length) override;
  void SetAsBoolean(int16_t field, uint8_t value) override;
  void SetAsNumber(int16_t field, const OCINumber* number) override;
  void SetAsRaw(int16_t field, uint32_t length, const void* bytes) override;
  void SetAsDateTime(int16_t field, OCIDateTime* datetime) override;
  void SetAsInterval(int16_t field, uint16_t type, OCIInterval* interval) override;
  void SetAsSQLTimestamp(int16_t field, const repl::TSqlTimestamp& timestamp, const std::string& zone) override;
  void SetAsSQLNumeric(int16_t field, const repl::TSqlNumeric& numeric) override;
  int Execute() override;
  void clear() override;

  const std::vector<RecordedCall>& Calls() const { return calls_; }
  std::vector<std::string> Lines() const;
  std::string Text() const;  // the lines joined by '\n'
  void Reset() { calls_.clear(); }

  void SetExecuteResult(int result) { execute_result_ = result; }
  void FailOn(const std::string& setter) { fail_on_ = setter; }

 private:
  void Record(const char* setter, int field, const std::string& args, std::string bytes = std::string(),
              const void* descriptor = nullptr);

  std::vector<RecordedCall> calls_;
  int execute_result_ = 1;
  std::string fail_on_;
};

// Upper-case hexadecimal of bytes, two digits each.
std::string Hex(const void* bytes, size_t n);

}  // namespace testsupport
