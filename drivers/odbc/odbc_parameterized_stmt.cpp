// TODBCParameterizedStmt's setters, which bind a value for SQLPutData at execution, and the execution that
// streams the row's long values into the parameters the driver asks for.
#include "drivers/odbc/odbc_statement.h"

#include "core/exceptions.h"
#include "core/log.h"
#include "core/oci_binding.h"
#include "core/value_helpers.h"
#include "core/values.h"

namespace repl {

void TODBCParameterizedStmt::SetToNull(int16_t) { PutData(nullptr, SQL_NULL_DATA); }
void TODBCParameterizedStmt::SetAsString(int16_t, uint32_t length, const char* bytes) {
  PutData(bytes, static_cast<SQLLEN>(length));
}
void TODBCParameterizedStmt::SetAsRaw(int16_t, uint32_t length, const void* bytes) {
  PutData(bytes, static_cast<SQLLEN>(length));
}
void TODBCParameterizedStmt::SetAsBlob(int16_t, const TBlobValue& blob) {
  // An empty value still gets one SQLPutData of length 0: both drivers answer a parameter that was asked for
  // and got no SQLPutData at all with a function-sequence error (HY010).
  if (blob.Length() == 0) {
    PutData("", 0);
    return;
  }
  blob.ForEachPiece([this](const char* p, size_t n) { PutData(p, static_cast<SQLLEN>(n)); });
}

namespace {
[[noreturn]] void AtExec(const char* what) { throw ReplException("TODBCPS-BUGCHECK", what); }
}  // namespace

void TODBCParameterizedStmt::SetAsDouble(int16_t, double) { AtExec("SetAsDouble at exec"); }
// A number into a long text column (SQLite's TEXT) follows as the text its setter announced the length of.
void TODBCParameterizedStmt::SetAsDecimal(int16_t, int64_t value, int16_t scale) {
  const std::string text = FormatDecimal(scale, value);
  PutData(text.data(), static_cast<SQLLEN>(text.size()));
}
void TODBCParameterizedStmt::SetAsTimestamp(int16_t, uint64_t) { AtExec("SetAsTimestamp at exec"); }
void TODBCParameterizedStmt::SaveArray(int16_t, const TArrayBounds&, const void*, uint32_t) {
  AtExec("SaveArray at exec");
}
void TODBCParameterizedStmt::SetAsBoolean(int16_t, uint8_t) { AtExec("SetAsBoolean at exec"); }
void TODBCParameterizedStmt::SetAsNumber(int16_t, const OCINumber* number) {
  const std::string text = NumToStr(DefaultOraEnvironment().Error, number);
  PutData(text.data(), static_cast<SQLLEN>(text.size()));
}
void TODBCParameterizedStmt::SetAsDateTime(int16_t, OCIDateTime*) { AtExec("SetAsDateTime at exec"); }
void TODBCParameterizedStmt::SetAsInterval(int16_t, uint16_t, OCIInterval*) { AtExec("SetAsInterval at exec"); }
void TODBCParameterizedStmt::SetAsSQLTimestamp(int16_t, const TSqlTimestamp&, const std::string&) {
  AtExec("SetAsSQLTimestamp at exec");
}
void TODBCParameterizedStmt::SetAsSQLNumeric(int16_t, const TSqlNumeric& numeric) {
  const std::string text = NumericToStr(numeric);
  PutData(text.data(), static_cast<SQLLEN>(text.size()));
}

void TODBCParameterizedStmt::FeedLobs(TLogRow& row) {
  LogMessage(7, "TODBCPStatement::FeedLobs");
  for (;;) {
    SQLPOINTER token = nullptr;
    if (ParamData(&token) != SQL_NEED_DATA) return;
    intptr_t index = reinterpret_cast<intptr_t>(token);
    LogMessage(7, "Feeding Lob to field %d", static_cast<int>(index));
    // The parameters past the row's values are the old key's, which follow them (the WHERE of an update and
    // the probes by the old key): a long key part is fed from its old value there.
    const intptr_t keys = row.Relation ? static_cast<intptr_t>(row.Relation->KeyTargetNames.size()) : 0;
    const bool old_key = index >= row.ValueCount() && index < row.ValueCount() + keys;
    if (index < 0 || (index >= row.ValueCount() && !old_key))
      RaiseError("TODBCS::FeedLobs", "BUGCHECK - Need data index out of range (%d)", static_cast<int>(index));
    // A delete has no new values: its key parts come from the old ones.
    const TLogRow::TValuePair& pair = row.Values[static_cast<size_t>(old_key ? index - row.ValueCount() : index)];
    // (an insert has no old key: its probes look for the new one, as the values were set).
    const TValuePtr& value =
        old_key ? (row.Type == ROW_INSERT ? pair.New : pair.Old) : (row.Type == ROW_DELETE ? pair.Old : pair.New);
    if (value)
      value->SetValueTo(*this, static_cast<int16_t>(index));
    else
      SetToNull(static_cast<int16_t>(index));
  }
}

void TODBCParameterizedStmt::ExecuteAndFeed(TLogRow& row, const char* tag) {
  if (TODBCStmt::Execute(tag) == SQL_NEED_DATA) FeedLobs(row);
}

}  // namespace repl
