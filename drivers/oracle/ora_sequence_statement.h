// The statement through which the Oracle target takes a sequence row's value (TOraDatabase::SetSequence).
#pragma once

#include <string>

#include "core/oci_binding.h"
#include "core/statement.h"

namespace repl {

class TOraDatabase;

// The value of a sequence row as an Oracle NUMBER; refuses every kind that is not a number.
class TOraSequenceStatement : public TParametrizedStatement {
 public:
  explicit TOraSequenceStatement(TOraDatabase& database) : db_(database) {}

  void SetToNull(int16_t field) override;
  void SetAsString(int16_t field, uint32_t length, const char* bytes) override;
  void SetAsDouble(int16_t field, double value) override;
  void SetAsDecimal(int16_t field, int64_t value, int16_t scale) override;
  void SetAsTimestamp(int16_t field, uint64_t timestamp) override;
  void SetAsBlob(int16_t field, const TBlobValue& blob) override;
  void SaveArray(int16_t field, const TArrayBounds& bounds, const void* data, uint32_t length) override;
  void SetAsBoolean(int16_t field, uint8_t value) override;
  void SetAsNumber(int16_t field, const OCINumber* number) override;
  void SetAsRaw(int16_t field, uint32_t length, const void* bytes) override;
  void SetAsDateTime(int16_t field, OCIDateTime* datetime) override;
  void SetAsInterval(int16_t field, uint16_t type, OCIInterval* interval) override;
  void SetAsSQLTimestamp(int16_t field, const TSqlTimestamp& timestamp, const std::string& zone) override;
  void SetAsSQLNumeric(int16_t field, const TSqlNumeric& numeric) override;
  int Execute() override { return 0; }

  OCINumber Value = {};

 private:
  TOraDatabase& db_;
};

}  // namespace repl
