// The Firebird family's statements over the client's dynamic SQL calls (Firebird's or InterBase's, as the
// connection's policy says).
//
// TFBStatement is the Firebird parameterised statement: its database prepares it (statement handle) and
// describes its parameters into the input descriptor; the statement lays out its descriptor and buffer
// (SetUpInSQLDA / SetUpBuffer, shared by all the DML statements of one relation through the relation's template
// statement), receives values through the setters (the shared converters of TFIBStatement), executes, and tells
// through CheckExecute what the execution achieved: 1 done, 0 nothing done (the key already exists for an insert,
// no row for a select), or the number of updated rows. Specialisations: insert, update, select by key, generator
// (sequence) and custom procedure call.
//
// The database is reached through TFBConnection, which the Firebird database driver implements: attachment,
// transaction, status vector, SQL dialect, statement chain, the status check and the generator assignment. The
// connection must outlive its statements; every statement sits on the connection's chain, which deletes it.
//
// Failures: client errors are thrown through the policy's status routine (ThrowFBStatus) with the call-site tag as
// the exception's kind (FKViolation for a foreign-key violation); refusals of the converters are ReplAutoException;
// a custom procedure's result 1 is ReplConflict(3). A failed blob write cancels the blob first.
// Threads: only the replication worker uses a connection and its statements.
#pragma once

#include <ibase.h>

#include <cstdint>
#include <memory>
#include <string>

#include "drivers/fib/fb_client.h"
#include "drivers/fib/fib_policy.h"
#include "drivers/fib/fib_statement.h"

namespace repl {

class TSequence;
class TRelation;

// What a Firebird statement needs from its database. The connection carries the engine's policy
// (fib_policy.h): every client call of the statements and of the database goes through its client table, and its
// tags and trace lines start with the policy's prefix. A connection made without a policy is a Firebird one.
class TFBConnection {
 public:
  TFBConnection() = default;
  explicit TFBConnection(const TFIBPolicy& policy) : policy_(&policy) {}
  virtual ~TFBConnection() = default;

  virtual isc_db_handle* DBHandle() = 0;
  virtual isc_tr_handle* TRHandle() = 0;
  virtual ISC_STATUS* StatusVector() = 0;  // ISC_STATUS_LENGTH words
  virtual uint16_t SQLDialect() const = 0;
  // Never null: statements link themselves into it and the chain deletes them.
  virtual TStatementChain* StatementChain() = 0;
  // Assigns the sequence's target generator the value text (an integer, checked by the caller); the status.
  virtual ISC_STATUS SetSequence(TSequence* sequence, const char* value) = 0;

  const TFIBPolicy& Policy() const { return *policy_; }
  const FBClientEntries& Client() const { return policy_->Client(); }
  // The descriptor-version argument of the execute and fetch calls: Firebird is given the dialect there, which it
  // does not read; InterBase reads the layout of the descriptors (1 or 2) from it.
  uint16_t DescriptorArgument(const XSQLDA* first, const XSQLDA* second = nullptr) const {
    if (!policy_->descriptor_version_argument) return SQLDialect();
    const XSQLDA* descriptor = first ? first : second;
    return descriptor ? static_cast<uint16_t>(descriptor->version) : uint16_t{SQLDA_VERSION1};
  }
  const char* Prefix() const { return policy_->prefix; }
  // The whole text of a tag that continues the prefix (made when shown, kept for the process).
  const char* Tag(TEngineTag tag) const { return policy_->Tag(tag); }
  const char* Tag(const char* tag) const { return policy_->Tag(tag); }

  // 0 and 100 pass; anything else is thrown through the policy's status routine with the status vector and the
  // tag.
  ISC_STATUS CheckStatus(ISC_STATUS status, const char* tag);
  ISC_STATUS CheckStatus(ISC_STATUS status, TEngineTag tag) {
    if (status == 0 || status == 100) return status;
    return CheckStatus(status, Tag(tag));
  }
  // A new descriptor of `count` entries for a statement of the relation's table, in the layout its names need
  // (the engine's rule; version 1 unless the database says otherwise).
  virtual XSQLDA* ChooseSQLDA(const TRelation& relation, int count);
  // Logs a status vector through the policy's status routine.
  void ShowStatus(const ISC_STATUS* status, const char* tag) const noexcept { policy_->show_status(status, tag); }
  void ShowStatus(const ISC_STATUS* status, TEngineTag tag) const { ShowStatus(status, Tag(tag)); }
  // The count of a records-affected item (13 select, 14 insert, 15 update, 16 delete) of an executed statement;
  // "failed to parse info" ("TFBDB::RA"; the engine's own text, InterBase's "Error getting number of affected
  // rows." under "TIBDB::RA") when the answer lacks it.
  int64_t GetRecordsAffected(isc_stmt_handle* handle, int item);
  // The unique violation an insert or update answered as "no row" (its constraint's name, and the message), kept
  // until taken, so that the apply routine can tell a duplicate of the row's own key from another constraint's.
  void NoteUniqueViolation(const ISC_STATUS* status);
  // The noted constraint name ("" when none was noted since the last call) and its message; clears the note.
  std::string TakeUniqueViolation(std::string* message = nullptr);

 private:
  const TFIBPolicy* policy_ = &FirebirdPolicy();
  bool unique_noted_ = false;
  std::string unique_constraint_, unique_message_;
};

class TFBStatement : public TFIBStatement {
 public:
  explicit TFBStatement(TFBConnection& db);

  void SetToNull(int16_t field) override;
  void SetAsString(int16_t field, uint32_t length, const char* bytes) override;
  void SetAsDouble(int16_t field, double value) override;
  void SetAsDecimal(int16_t field, int64_t value, int16_t scale) override;
  void SetAsTimestamp(int16_t field, uint64_t timestamp) override;
  void SaveArray(int16_t field, const TArrayBounds& bounds, const void* data, uint32_t length) override;
  void SetAsBoolean(int16_t field, uint8_t value) override;
  void SetAsNumber(int16_t field, const OCINumber* number) override;
  void SetAsRaw(int16_t field, uint32_t length, const void* bytes) override;
  void SetAsDateTime(int16_t field, OCIDateTime* datetime) override;
  void SetAsInterval(int16_t field, uint16_t type, OCIInterval* interval) override;
  void SetAsSQLTimestamp(int16_t field, const TSqlTimestamp& timestamp, const std::string& zone) override;
  void SetAsSQLNumeric(int16_t field, const TSqlNumeric& numeric) override;

  // isc_dsql_execute2 in the database's transaction; the result of CheckExecute.
  int Execute() override;
  // The handle is forgotten, owned descriptor and buffer released, the input descriptor forgotten.
  void clear() override;

  void CreateBlob(int16_t field) override;
  void WriteBlob(int16_t field, const char* bytes, uint32_t length) override;
  void CloseBlob(int16_t field) override;
  void CancelBlob(int16_t field) override;
  void SaveToBlob(ISC_QUAD* id, uint32_t length, const char* bytes) override;

  // What the execution achieved (see the file comment); the base passes the status check and answers 1.
  virtual int CheckExecute(ISC_STATUS result);

  // The shared descriptor of a relation's DML statements, kept by its template statement (a plain statement
  // on this database's chain, created here on first need into *template_slot, which the relation keeps):
  // 2 x keys + data + 1 entries, in the layout the database chooses for the relation (version 1 without one).
  // Nothing when this statement already has a descriptor.
  void SetUpInSQLDA(TFBStatement*& template_slot, int key_count, int data_count, const TRelation* relation = nullptr);
  // The shared parameter buffer: laid out by the first caller for n entries from the parameter pool, named
  // after the relation's key fields, data fields and key fields again; later statements reuse it.
  void SetUpBuffer(TFBStatement*& template_slot, int n, const std::string& relation, const TNameList& keys,
                   const TNameList& data);

  XSQLDA* InSQLDA() const { return in_; }
  XSQLDA* OutSQLDA() const { return out_; }
  // A descriptor the database laid out for this statement alone (the delete, the select): owned when `owns`
  // (and then also the parameter buffer, as OwnsParameters tells).
  void SetInSQLDA(XSQLDA* sqlda, bool owns) {
    if (owned_in_.get() == sqlda) (void)owned_in_.release();
    owned_in_.reset(owns ? sqlda : nullptr);
    in_ = sqlda;
    owns_ = owns;
  }
  TFBConnection& Database() const { return db_; }

 protected:
  // The description of input entry `field`; "BUGCHECK" when there is no such entry.
  TFIBColumn Param(int16_t field) const;
  void FreeOwnedInput() {
    owned_in_.reset();
    in_ = nullptr;
  }

  TFBConnection& db_;
  XSQLDA* in_ = nullptr;  // owned (owned_in_) or the relation's shared one or an embedded one
  XSQLDA* out_ = nullptr;

 private:
  TSQLDAPtr owned_in_;
};

class TFBInsertStatement : public TFBStatement {
 public:
  using TFBStatement::TFBStatement;
  // A unique or primary key violation answers 0 (after logging it) so that conflict resolution takes over.
  int CheckExecute(ISC_STATUS result) override;
};

class TFBUpdateStatement : public TFBStatement {
 public:
  using TFBStatement::TFBStatement;
  // The number of updated rows.
  int CheckExecute(ISC_STATUS result) override;
};

class TFBDeleteStatement : public TFBStatement {
 public:
  using TFBStatement::TFBStatement;
  // The number of deleted rows: a delete by a key the target lacks answers 0.
  int CheckExecute(ISC_STATUS result) override;
};

class TFBSelectStatement : public TFBStatement, public TFIBSelectStatement {
 public:
  explicit TFBSelectStatement(TFBConnection& db) : TFBStatement(db) {}

  // 0 when no row matched, else as the base (1: the row is in the row buffer).
  int CheckExecute(ISC_STATUS result) override;
  int GetFieldKind(int index) override;
  TFIBColumn KeyParam(int index) override { return Param(static_cast<int16_t>(index)); }
  std::unique_ptr<TBlobValue> StoreBlobValue(const ISC_QUAD& id) override;
  TValuePtr StoreArrayValue(const TFIBColumn& c) override;
  void clear() override;

  // The output descriptor (result columns), owned by the select.
  void SetOutSQLDA(XSQLDA* sqlda) {
    if (owned_out_.get() != sqlda) owned_out_.reset(sqlda);
    out_ = sqlda;
  }
  // Key parameter buffer from the key pool and row buffer from the row pool, each when missing, named after the
  // relation's source key fields and source data fields.
  void SetUpBuffers(const std::string& relation, const TNameList& keys, const TNameList& data);
  // A new value of result column `index`, or none past the last column.
  TValuePtr GetValue(int index);

 private:
  TSQLDAPtr owned_out_;
};

class TFBSequenceStatement : public TFBStatement {
 public:
  explicit TFBSequenceStatement(TFBConnection& db);
  // Binds the sequence and points the input descriptor at the statement's own one-entry descriptor (a CHAR(40)
  // parameter that the setters fill with the value's text).
  void Bind(TSequence* sequence);
  // The value text without its padding goes to TFBConnection::SetSequence; an empty text or one that is not an
  // integer is refused. Answers 1.
  int Execute() override;

 private:
  TSequence* sequence_ = nullptr;
  OneVarSQLDA sqlda_;
  char value_[41] = {};
  int16_t indicator_ = 0;
};

class TFBProcedureStatement : public TFBStatement {
 public:
  explicit TFBProcedureStatement(TFBConnection& db);
  void SetOperation(char letter) { operation_ = letter; }
  char Operation() const { return operation_; }
  // Whether the prepared procedure returns anything: a procedure without outputs must be executed without an
  // output descriptor (the client would fill the result from a message the procedure never sends), and its calls
  // succeed unless they raise.
  void SetHasResult(bool has_result) { out_ = has_result ? out_sqlda_.sqlda() : nullptr; }
  // Passes the operation letter as the last parameter and reads the procedure's integer result: 0 or NULL is
  // success (1), 1 a conflict (ReplConflict 3), anything else "Custom replication SP returned error code %d.".
  int Execute() override;

 private:
  OneVarSQLDA out_sqlda_;
  char operation_ = 0;
};

}  // namespace repl
