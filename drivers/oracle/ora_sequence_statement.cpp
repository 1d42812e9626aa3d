/*
 * Turns a value of whichever numeric kind it arrives in into one Oracle NUMBER. The value calls
 * the setter for its own kind; that setter converts through the client library, using the
 * database's error handle, and leaves the result in Value for the caller to read. Kinds that are
 * not numbers throw instead. The field index is ignored because there is a single value, and
 * Execute has nothing to run.
 */
#include "drivers/oracle/ora_sequence_statement.h"

#include "core/exceptions.h"
#include "drivers/oracle/ora_database.h"
#include "drivers/oracle/ora_statement_common.h"

namespace repl {

using namespace oracle_statement;

void TOraSequenceStatement::SetToNull(int16_t) { throw ReplException("OraSeqStmt", "Sequence cannot be set to NULL"); }

// Trailing blanks are dropped by shortening the length, so the caller's bytes stay untouched and
// need no terminating zero.
void TOraSequenceStatement::SetAsString(int16_t, uint32_t length, const char* bytes) {
  while (length > 0 && bytes[length - 1] == ' ') --length;
  // The format admits up to 35 digits and has no decimal point, which suits the whole numbers of a
  // sequence.
  static const std::string mask(35, '9');
  Check(Oci().OCINumberFromText(db_.Error(), reinterpret_cast<const OraText*>(bytes), length,
                                reinterpret_cast<const OraText*>(mask.c_str()), static_cast<ub4>(mask.size()), nullptr,
                                0, &Value),
        db_.Error(), "TOSS::SetAsString");
}

void TOraSequenceStatement::SetAsDouble(int16_t, double value) {
  Check(Oci().OCINumberFromReal(db_.Error(), &value, sizeof value, &Value), db_.Error(), "TOSS::SetAsDouble");
}

// The scale is a power of ten: value 12345 with scale -2 is shifted to 123.45, and with scale 2 to
// 1234500.
void TOraSequenceStatement::SetAsDecimal(int16_t, int64_t value, int16_t scale) {
  OCINumber work = {};
  Check(Oci().OCINumberFromInt(db_.Error(), &value, sizeof value, OCI_NUMBER_SIGNED, &work), db_.Error(),
        "TOSS::SetAsDecimal-NFI");
  if (scale != 0) {
    OCINumber shifted = {};
    Check(Oci().OCINumberShift(db_.Error(), &work, scale, &shifted), db_.Error(), "TOSS::SetAsDecimal-NS");
    work = shifted;
  }
  // Assigned last, so a failed conversion or shift leaves the earlier Value as it was.
  Value = work;
}

void TOraSequenceStatement::SetAsTimestamp(int16_t, uint64_t) {
  throw ReplException("OraSeqStmt", "Cannot assign timestamp value to sequence");
}
void TOraSequenceStatement::SetAsBlob(int16_t, const TBlobValue&) {
  throw ReplException("OraSeqStmt", "Cannot assign a BLOB to sequence");
}
void TOraSequenceStatement::SaveArray(int16_t, const TArrayBounds&, const void*, uint32_t) {
  throw ReplException("OraSeqStmt", "Cannot assign an array to sequence");
}
void TOraSequenceStatement::SetAsBoolean(int16_t, uint8_t) {
  throw ReplException("OraSeqStmt", "Cannot assign boolean value to sequence");
}
// Copies the number, so the caller's OCINumber need not outlive the call.
void TOraSequenceStatement::SetAsNumber(int16_t, const OCINumber* number) {
  Check(Oci().OCINumberAssign(db_.Error(), number, &Value), db_.Error(), "TOSS::SetAsNumber");
}
void TOraSequenceStatement::SetAsRaw(int16_t, uint32_t, const void*) {
  throw ReplException("OraSeqStmt", "Cannot assign RAW value to sequence");
}
void TOraSequenceStatement::SetAsDateTime(int16_t, OCIDateTime*) {
  throw ReplException("OraSeqStmt", "Cannot assign datetime value to sequence");
}
void TOraSequenceStatement::SetAsInterval(int16_t, uint16_t, OCIInterval*) {
  throw ReplException("OraSeqStmt", "Cannot assign interval value to sequence");
}
void TOraSequenceStatement::SetAsSQLTimestamp(int16_t, const TSqlTimestamp&, const std::string&) {
  throw ReplException("OraSeqStmt", "Cannot assign timestamp value to sequence");
}
void TOraSequenceStatement::SetAsSQLNumeric(int16_t, const TSqlNumeric& numeric) {
  // One tag for each step of the shared conversion, so that an error message names the step that
  // failed.
  static const char* const tags[7] = {"TOSS::SetAsSQLNumeric-NFI", "TOSS::SetAsSQLNumeric-NFI256",
                                      "TOSS::SetAsSQLNumeric-NFI-D", "TOSS::SetAsSQLNumeric-NM",
                                      "TOSS::SetAsSQLNumeric-NA", "TOSS::SetAsSQLNumeric-NS",
                                      "TOSS::SetAsSQLNumeric-N"};
  OCINumber work = {};
  NumericToOraNumber(db_.Error(), numeric, &work, tags);
  Value = work;
}

}  // namespace repl
