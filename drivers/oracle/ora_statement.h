// The statements the Oracle database runs for a relation, over the Oracle Call Interface: the shared base.
//
// TOraStatement is the shared base: one bind descriptor (OraSqlVar) per placeholder, kept in one array (the
// statement's SQLDA), described from the dictionary (OCIDescribeAny of the table or procedure), laid out in one
// buffer taken from a buffer pool, bound by position, and filled by the value setters (ora_statement_setters.cpp).
// For a relation with k key fields and d data fields the DML and procedure statements have 2k + d entries: the new
// key values, the data values and the old key values (the WHERE part); the select statement has the first k + d.
//
// The statement kinds each have their own file: TOraDMLStatement (ora_dml_statement.h) applies inserts, updates
// and deletes through the automatic conflict resolution shared with the other targets (core/apply.h);
// TProcedureStatement (ora_procedure_statement.h) hands a row to a custom replication procedure and judges its
// result; TOraSelectStatement (ora_select_statement.h) re-reads a source row by its key and turns the columns into
// values; TOraSequenceStatement (ora_sequence_statement.h) runs no SQL: it turns a sequence value of any numeric
// kind into an Oracle NUMBER.
//
// Ownership: every statement but the sequence statement belongs to its database's statement chain; each keeps its
// handles, its descriptors and its pool buffer until clear() or its destruction. Threads: the replication thread
// only. Failures: every refusal and every client error throws (RaiseError, CheckOraStatus) and fails the row.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/apply.h"
#include "core/model.h"
#include "core/oci_binding.h"
#include "core/statement.h"
#include "core/text_buffer.h"

namespace repl {

class TOraDatabase;

struct OraSqlVar {
  ub2 Type = 0;        // external type bound; 0 while not described
  ub2 Size = 0;        // bytes of the value in the buffer (the bind's value size)
  ub2 Length = 0;      // length stored by the text and raw setters, or fetched
  ub2 CharSize = 0;    // characters of a column of character semantics; 0 when its size is in bytes
  ub1 CharsetForm = 0;  // OCI_ATTR_CHARSET_FORM: SQLCS_NCHAR for NCHAR, NVARCHAR2 and NCLOB
  sb1 Scale = 0;
  ub1 Nullable = 1;    // 0: the column takes no NULL
  char Name[32] = {};  // column or argument name, at most 31 characters
  sb2 Indicator = 0;   // 0 value, -1 NULL
  uint64_t Offset = 0;
  void* Value = nullptr;       // the buffer at Offset, or &Descriptor
  void* Descriptor = nullptr;  // LOB locator, date-time or interval descriptor
  // A LONG column's value, of any size up to Oracle's 2 GB: bound anew at each execute with its own length
  // (TOraDMLStatement::BindLongs), so that no buffer of the column's largest size is ever needed.
  std::string Long;
};

// Quotes one identifier for SQL text: between double quotes, embedded double quotes doubled.
std::string QuotedIdentifier(const std::string& name);

class TOraStatement : public TStatement {
 public:
  explicit TOraStatement(TOraDatabase& database);
  ~TOraStatement() override;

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
  // Refuses: the Oracle statements run only through EatThis.
  int Execute() override;
  void clear() override;

  // The statements ApplyRow applies a change row through (core/apply.h), made ready for the row; nullptr for a
  // statement that applies the row itself (EatThis).
  virtual TApplyTarget* ApplyTargetFor(TLogRow&) { return nullptr; }
  // Applies one row of a statement without an apply target; raises "BUGCHECK" for the others.
  virtual void EatThis(REPLINFO& pair, TLogRow& row);

  int GetMaxBytesPerChar();
  // Fills the entries of the columns named in the two lists (the second list's entries follow the first's).
  void DescribeTable(const std::string& schema, const std::string& name, const std::vector<std::string>& first,
                     const std::vector<std::string>& second, char type);
  int SetUpDataBuffer(TBufferPool& pool);
  void BindParams(OCIStmt* statement, int count, int first);
  void FreeTempLobs();

  OraSqlVar& Var(int16_t field);
  int Count() const { return count_; }
  bool Described() const { return sqlda_ != nullptr && buffer_ != nullptr; }

 protected:
  void AllocateSQLDA(int count);
  void FreeSQLDA();
  // Binds a LONG entry at the position with the value it holds now (its string moves as it grows).
  void BindLong(OCIStmt* statement, ub4 position, OraSqlVar& v, const char* tag);
  // Binds again the LONG entries among 0..count-1, each at its own position (entry + 1), before an execute.
  void BindLongs(OCIStmt* statement, int count);
  // Hands the row's values to the entries: new values of keys and data from entry 0 (when `with_new`), old key
  // values from entry `old_from` (when `old_from` >= 0).
  void SetRowValues(TLogRow& row, bool with_new, int old_from);
  // Oracle holds an empty text (VARCHAR2) or empty bytes (RAW) as NULL, so a key value that is empty there is no
  // key: an insert would fail with ORA-01400 on every run, an update or delete would reach no row. Throws
  // ReplConflict CONFLICT_KEY_NOT_HELD for a row whose new (insert, update) or old (update, delete) key holds one.
  void RefuseKeysOracleCannotHold(const TLogRow& row);
  // Size and CharSize of an entry from the describe parameter of its column or argument.
  void DescribeSize(void* column, OraSqlVar& v, const char* used_tag, const char* char_tag, const char* byte_tag);
  void CreateTempLob(OraSqlVar& v, const char* tag);
  // The character-set form a LOB entry is created, read and written in: an NCLOB's own (SQLCS_NCHAR), which Oracle
  // insists on (ORA-24806), or SQLCS_IMPLICIT.
  static ub1 LobForm(const OraSqlVar& v) { return v.CharsetForm == SQLCS_NCHAR ? SQLCS_NCHAR : SQLCS_IMPLICIT; }
  // Whether the entry's LOB amounts and offsets count characters of UTF-8 text (a CLOB of a varying-width set).
  bool CountsCharacters(const OraSqlVar& v);
  void WriteLob(OraSqlVar& v, const void* bytes, uint32_t length, uint32_t offset, const char* tag,
                const char* assert_tag);

  TOraDatabase& db_;
  OCIEnv* env_;
  OCIError* err_;
  int max_bytes_per_char_ = -1;
  std::unique_ptr<OraSqlVar[]> sqlda_;
  int count_ = 0;
  char* buffer_ = nullptr;
  TBufferPool* pool_ = nullptr;

 private:
  OCISvcCtx* Service() const;
  friend class TOraDMLStatement;
  friend class TProcedureStatement;
  friend class TOraSelectStatement;
};

// Builds an Oracle NUMBER from a SQL numeric record (tags: prefix + "-NFI", "-NFI256", "-NFI-D", "-NM", "-NA",
// "-NS", "-N").
void NumericToOraNumber(OCIError* error, const TSqlNumeric& numeric, OCINumber* out, const char* const tags[7]);

// Parses a DATE text (YYYY-MM-DD, D-MON-YYYY or DD-MON-YYYY, each optionally followed by a blank and a time
// H:MI:SS or HH:MI:SS) into the 7 bytes of an Oracle DATE; refuses every other text (tag "TOS::SetAsString").
void ParseOraDate(const char* text, uint32_t length, unsigned char out[7]);
// Decodes `pairs` pairs of hexadecimal digits into `out`; with `blank_ends`, a pair that begins with a blank (the
// padding of a CHAR source) ends the value. Answers the bytes written; a character that is no hexadecimal digit
// is refused (tag "HexToBin").
uint32_t ParseOraHex(const char* text, uint32_t pairs, unsigned char* out, bool blank_ends);
// A BINARY_FLOAT's or BINARY_DOUBLE's text, as strtod reads its start; refused when longer than 38 characters.
double ParseOraDouble(const char* text, uint32_t length, const char* field_name);
// The format OCIDateTimeFromText reads a timestamp text in, chosen by where its first '-' is (none: a time of day);
// refuses a text whose first '-' is elsewhere (tag "TOS::SetAsString").
const char* OraDateTimeFormat(const char* text, uint32_t length);

}  // namespace repl
