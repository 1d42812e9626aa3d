// The statement layer that the Firebird and InterBase drivers share.
//
// TFIBStatement is the base of every parameterised statement of both drivers. It keeps the prepared statement
// handle, the blob handle of a running blob conversion, and the parameter buffer with the pool it came from, and
// implements once for both engines: SetAsBlob (a TBlobValue written through the driver's blob protocol) and the
// converters that write a value of any kind into a parameter of any SQL type, described by a TFIBColumn. A driver
// only finds the descriptor entry (the layouts differ) and calls the converter with it.
//
// TFIBSelectStatement is the second base of the drivers' select-by-key statements: MakeValue turns one fetched
// result column into a new TValue, and the driver supplies GetFieldKind (kind of a key parameter) and
// StoreBlobValue / StoreArrayValue (reading a blob or an array column into a value).
//
// Converters never truncate silently where a value does not fit: texts that are not numbers, numbers out of the
// column's range and texts or bytes longer than the column raise ReplAutoException (RaiseError) with the
// converter's tag; the parameter then keeps what was written before the refusal. Accepted values are written
// straight into the bound buffer; nothing is copied. A double or a decimal of a finer scale written into a scaled
// integer column (NUMERIC, DECIMAL, INTEGER) is rounded to the nearest unit of the column's scale, halves away from
// zero, as Firebird converts; a decimal text keeps its digits up to the column's scale.
//
// Ownership: a statement that owns its parameter buffer returns it to its pool on clear and in its destructor.
// Threads: only the replication worker uses statements.
#pragma once

#include <ibase.h>

#include <cstdint>
#include <string>

#include "core/statement.h"
#include "core/text_buffer.h"
#include "core/values.h"
#include "drivers/fib/sqlda.h"

namespace repl {

// A parameter's or result column's description as the drivers hand it to the converters: the descriptor entry's
// fields, whatever the layout. Names are not NUL-terminated; they have their lengths.
struct TFIBColumn {
  int16_t type = 0;  // with its null bit
  int16_t subtype = 0;
  int16_t scale = 0;
  int16_t length = 0;
  int16_t* ind = nullptr;
  char* data = nullptr;
  const char* name = "";
  int name_length = 0;
  const char* relation = "";
  int relation_length = 0;

  int Type() const { return type & ~1; }
  bool Nullable() const { return (type & 1) != 0; }
  bool Octets() const { return (subtype & 0xFF) == kCharsetOctets; }
  std::string Name() const { return std::string(name, static_cast<size_t>(name_length)); }
  // Whether a text of these bytes holds more characters than the column: a parameter of UTF8 (or UNICODE_FSS) is
  // described with room for its characters at their widest, and the engine refuses more characters than that in
  // its own words ("string truncation"), which name no field. Trailing blanks do not count, as the engine drops
  // them (a source's CHAR arrives padded to its bytes). Other sets count bytes, as CheckFits does.
  bool TooManyCharacters(const char* bytes, size_t count) const {
    const int set = subtype & 0xFF;
    const int widest = set == kCharsetUtf8 ? 4 : set == kCharsetUnicodeFss ? 3 : 0;
    if (widest == 0 || length < 0 || !bytes) return false;
    while (count > 0 && bytes[count - 1] == ' ') --count;
    size_t characters = 0;
    for (size_t i = 0; i < count; ++i) characters += (static_cast<unsigned char>(bytes[i]) & 0xC0) != 0x80;
    return characters > static_cast<size_t>(length / widest);
  }
};

template <typename Var>
TFIBColumn ColumnOf(Var& v) {
  TFIBColumn c;
  c.type = v.sqltype;
  c.subtype = v.sqlsubtype;
  c.scale = v.sqlscale;
  c.length = v.sqllen;
  c.ind = v.sqlind;
  c.data = v.sqldata;
  c.name = v.sqlname;
  c.name_length = v.sqlname_length < 0 ? 0 : v.sqlname_length;
  c.relation = v.relname;
  c.relation_length = v.relname_length < 0 ? 0 : v.relname_length;
  return c;
}

// Kind of a key parameter: 1 date/time types, 0 OCTETS text (key values become TRawValue), 2 everything else
// (TStringValue).
int FIBFieldKind(int16_t type, int16_t subtype);

class TFIBStatement : public TStatement {
 public:
  explicit TFIBStatement(TStatementChain* chain);
  ~TFIBStatement() override;

  // The setters of the statement interface stay visible beside the converters of the same names.
  using TParametrizedStatement::SetAsDateTime;
  using TParametrizedStatement::SetAsDecimal;
  using TParametrizedStatement::SetAsDouble;
  using TParametrizedStatement::SetAsInterval;
  using TParametrizedStatement::SetAsNumber;
  using TParametrizedStatement::SetAsRaw;
  using TParametrizedStatement::SetAsSQLNumeric;
  using TParametrizedStatement::SetAsSQLTimestamp;
  using TParametrizedStatement::SetAsString;
  using TParametrizedStatement::SetAsTimestamp;
  using TParametrizedStatement::SetToNull;

  // Writes the blob through the blob protocol: CreateBlob, every piece by WriteBlob, CloseBlob; any failure
  // cancels the blob (CancelBlob) before it continues.
  void SetAsBlob(int16_t field, const TBlobValue& blob) override;
  // Forgets the handle (it dies with its attachment) and releases an owned parameter buffer.
  void clear() override;

  // The blob protocol of the driver. Character parameters are served too: CreateBlob resets the fill count,
  // WriteBlob appends into the column, CloseBlob pads it or sets the VARCHAR length.
  virtual void CreateBlob(int16_t field) = 0;
  virtual void WriteBlob(int16_t field, const char* bytes, uint32_t length) = 0;
  virtual void CloseBlob(int16_t field) = 0;
  virtual void CancelBlob(int16_t field) = 0;
  // Writes the bytes as a new blob and stores its identifier at *id.
  virtual void SaveToBlob(ISC_QUAD* id, uint32_t length, const char* bytes) = 0;

  isc_stmt_handle& Handle() { return statement_; }
  char* ParameterBuffer() const { return buffer_; }
  bool OwnsParameters() const { return owns_; }
  void SetOwns(bool owns) { owns_ = owns; }
  // Takes a buffer from the pool (and the obligation to hand it back when owned).
  void SetParameterBuffer(char* buffer, TBufferPool* pool) {
    buffer_ = buffer;
    pool_ = pool;
  }

  // The converters, one per setter kind; each takes the parameter's description.
  void SetToNull(const TFIBColumn& c);
  void SetAsString(const TFIBColumn& c, uint32_t length, const char* bytes);
  void SetAsDouble(const TFIBColumn& c, double value);
  void SetAsDecimal(const TFIBColumn& c, int64_t value, int16_t scale);
  void SetAsTimestamp(const TFIBColumn& c, uint64_t timestamp);
  void SetAsNumber(const TFIBColumn& c, const OCINumber* number);
  void SetAsRaw(const TFIBColumn& c, uint32_t length, const void* bytes);
  void SetAsDateTime(const TFIBColumn& c, OCIDateTime* datetime);
  void SetAsInterval(const TFIBColumn& c, uint16_t type, OCIInterval* interval);
  void SetAsSQLTimestamp(const TFIBColumn& c, const TSqlTimestamp& timestamp, const std::string& zone);
  void SetAsSQLNumeric(const TFIBColumn& c, const TSqlNumeric& numeric);
  // The numeric's value when its scale matches the column's, else "Precision of numeric value (%d) does not
  // match precision of field (%d)"; a magnitude beyond 64 signed bits is out of range.
  static int64_t CheckNumericPrecision(int16_t column_scale, const TSqlNumeric& numeric, const TFIBColumn& c);

 protected:
  isc_stmt_handle statement_ = 0;
  isc_blob_handle blob_ = 0;
  uint16_t blob_fill_ = 0;
  bool owns_ = false;
  char* buffer_ = nullptr;
  TBufferPool* pool_ = nullptr;

 private:
  void ReleaseBuffer();
};

class TFIBSelectStatement : public TSelectStatement {
 public:
  TFIBSelectStatement() = default;
  ~TFIBSelectStatement() override;

  virtual int GetFieldKind(int index) = 0;
  // The description of key parameter `index` (type, sub-type, length), for deciding how a key text splits.
  virtual TFIBColumn KeyParam(int index) = 0;
  // Reads the blob of that identifier into a new value.
  virtual std::unique_ptr<TBlobValue> StoreBlobValue(const ISC_QUAD& id) = 0;
  // Reads the array column (its identifier in the column's data) into a new value with its bounds.
  virtual TValuePtr StoreArrayValue(const TFIBColumn& c) = 0;

  // A new value of a fetched column (a NULL column gives TNullValue whatever its data holds).
  TValuePtr MakeValue(const TFIBColumn& c);

  char* RowBuffer() const { return row_buffer_; }

 protected:
  char* row_buffer_ = nullptr;  // from RowPool()
};

}  // namespace repl
