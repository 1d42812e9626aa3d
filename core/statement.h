// Statement interfaces shared by every driver.
//
// TParametrizedStatement is the whole contract between values and targets: one setter per value kind plus
// Execute. A value applies itself to a statement by calling the one setter of its own kind (TValue::SetValueTo),
// so any source feeds any target without a conversion matrix. Every driver's DML statements implement it, and so
// does the change-file writer. Field indexes number the statement's parameter markers from 0.
//
// Calling order for a target statement: the owner prepares it (driver-specific), then for every change row sets
// every parameter the text holds (in any order) and calls Execute. Parameter buffers may be shared with other
// statements (see TBufferPool), so every execution sets all parameters again.
//
// TChainedStatement is membership in the statement chain of the database that owns the statement: a singly
// linked list, newest first. A statement built with a chain links itself at the head and from then on belongs to
// the chain, which deletes it (through this part) when the chain goes; a statement built without a chain belongs
// to its creator. A statement is never unlinked. `clear` releases what a statement holds on the connection (its
// prepared handle, pool buffers) and leaves it ready to be prepared again; the database clears the chain whenever
// the prepared state is lost (connection died or closed, ODBC commit or rollback).
//
// TStatement is a database statement, both of the above. TSelectStatement is the common base of the statements
// that re-read a source row by its key.
//
// Threads: statements are used only by the replication worker.
// Failures: a setter that cannot store a value (type not accepted, out of range, text too long) and Execute raise
// ReplException (usually through RaiseError) with their own tag; the caller abandons the row. Borrowed arguments
// (bytes, descriptors, the blob) are valid only during the call; a setter that needs them later copies them.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/oci/oci_types.h"  // OCINumber, OCIDateTime, OCIInterval

namespace repl {

class TBlobValue;

// One dimension of an array: its lower and upper bound. Dimensions beyond the array's own are {0, 0}.
struct TArrayBound {
  int16_t lower = 0;
  int16_t upper = 0;
  bool operator==(const TArrayBound&) const = default;
};
constexpr int kMaxArrayDimensions = 16;
using TArrayBounds = std::array<TArrayBound, kMaxArrayDimensions>;

// The SQL timestamp structure (the layout of ODBC's SQL_TIMESTAMP_STRUCT); fraction in nanoseconds.
struct TSqlTimestamp {
  int16_t year;
  uint16_t month;
  uint16_t day;
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint32_t fraction;
};
static_assert(sizeof(TSqlTimestamp) == 16, "SQL timestamp structure is 16 bytes");

// The SQL numeric structure (the layout of ODBC's SQL_NUMERIC_STRUCT): magnitude x 10^-scale; sign 1 positive,
// 0 negative; the magnitude is a 16-byte little-endian unsigned integer. Note that scale counts decimals, the
// opposite sign convention of a decimal value's scale.
constexpr int kNumericMagnitudeBytes = 16;
struct TSqlNumeric {
  uint8_t precision;
  int8_t scale;
  uint8_t sign;
  uint8_t val[kNumericMagnitudeBytes];
};
static_assert(sizeof(TSqlNumeric) == 19, "SQL numeric structure is 19 bytes");

// Oracle type codes passed to SetAsInterval.
constexpr uint16_t kOraIntervalYM = 189;
constexpr uint16_t kOraIntervalDS = 190;

class TParametrizedStatement {
 public:
  TParametrizedStatement() = default;
  virtual ~TParametrizedStatement() = default;
  TParametrizedStatement(const TParametrizedStatement&) = delete;
  TParametrizedStatement& operator=(const TParametrizedStatement&) = delete;

  virtual void SetToNull(int16_t field) = 0;
  // length bytes, not NUL-terminated in general.
  virtual void SetAsString(int16_t field, uint32_t length, const char* bytes) = 0;
  virtual void SetAsDouble(int16_t field, double value) = 0;
  // The number value x 10^scale (scale -2: two decimals).
  virtual void SetAsDecimal(int16_t field, int64_t value, int16_t scale) = 0;
  // Day number since 17 November 1858 in the low 32 bits, time of day in 1/10,000 s in the high 32 bits.
  virtual void SetAsTimestamp(int16_t field, uint64_t timestamp) = 0;
  // Read the blob with TBlobValue::ForEachPiece (or ReadAll); it may be read any number of times.
  virtual void SetAsBlob(int16_t field, const TBlobValue& blob) = 0;
  // The array data as the Firebird client stores it, with its bounds.
  virtual void SaveArray(int16_t field, const TArrayBounds& bounds, const void* data, uint32_t length) = 0;
  virtual void SetAsBoolean(int16_t field, uint8_t value) = 0;
  // The 22-byte Oracle NUMBER, untouched.
  virtual void SetAsNumber(int16_t field, const OCINumber* number) = 0;
  virtual void SetAsRaw(int16_t field, uint32_t length, const void* bytes) = 0;
  // Kept for Oracle date-time descriptors; no value kind calls it.
  virtual void SetAsDateTime(int16_t field, OCIDateTime* datetime) = 0;
  // type is kOraIntervalYM or kOraIntervalDS; the descriptor lives only during the call.
  virtual void SetAsInterval(int16_t field, uint16_t type, OCIInterval* interval) = 0;
  // zone is the time-zone name, empty for a timestamp without time zone.
  virtual void SetAsSQLTimestamp(int16_t field, const TSqlTimestamp& timestamp, const std::string& zone) = 0;
  virtual void SetAsSQLNumeric(int16_t field, const TSqlNumeric& numeric) = 0;

  // Runs the statement with the parameters set since its preparation: 0 when it applied nothing (the caller
  // treats the row as a conflict), otherwise 1 or the number of rows affected, as the statement defines.
  virtual int Execute() = 0;
};

class TChainedStatement;

// The head of a database's statement chain. A database holds one (TDatabase derives from it or keeps it as a
// member); destroying it deletes every statement on it, newest first. Not copyable.
class TStatementChain {
 public:
  TStatementChain() = default;
  ~TStatementChain() { DeleteStatements(); }
  TStatementChain(const TStatementChain&) = delete;
  TStatementChain& operator=(const TStatementChain&) = delete;

  // Calls clear() on every statement of the chain, from the head (newest first).
  void ClearStatements();
  // Deletes every statement of the chain, newest first, and leaves the chain empty.
  void DeleteStatements();

  TChainedStatement* ChainHead() const { return head_; }

 private:
  friend class TChainedStatement;
  TChainedStatement* head_ = nullptr;
};

class TChainedStatement {
 public:
  // With a chain: links this statement at its head, and the chain owns it from now on. Without: on no chain.
  explicit TChainedStatement(TStatementChain* chain = nullptr);
  // Nothing: a statement is never unlinked (it dies with its chain, or is on none).
  virtual ~TChainedStatement() = default;
  TChainedStatement(const TChainedStatement&) = delete;
  TChainedStatement& operator=(const TChainedStatement&) = delete;

  virtual void clear() = 0;

  TChainedStatement* NextStatement() const { return next_; }

 private:
  friend class TStatementChain;
  TChainedStatement* next_ = nullptr;
};

// A database statement. Deleting or clearing it through its TChainedStatement part reaches the whole object.
class TStatement : public TParametrizedStatement, public TChainedStatement {
 public:
  explicit TStatement(TStatementChain* chain) : TParametrizedStatement(), TChainedStatement(chain) {}
  ~TStatement() override = default;
};

// Common base of the statements that re-read a source row by its key.
class TSelectStatement {
 public:
  TSelectStatement() = default;
  virtual ~TSelectStatement() = default;
  TSelectStatement(const TSelectStatement&) = delete;
  TSelectStatement& operator=(const TSelectStatement&) = delete;
};

}  // namespace repl
