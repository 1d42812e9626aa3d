// The client layer of the editor's Firebird and InterBase capture objects (fb_capture.cpp, ib_capture.cpp): both
// talk to a client of the same isc_* API, one through the Firebird binding and one through the InterBase binding,
// and differ only in what a TFIBCaptureClient says. A capture object owns its connection in a TFIBSession (the
// status vector, the attachment, the open transaction and the statements kept between calls, as the owning
// handles of drivers/fib/fib_handles.h); a TFIBCaptureLink is a short-lived view of one capture object and its
// session, through which every client call of the capture code goes.
//
// Failures: every client result other than 0 and 100 that a caller checks throws the status vector with the
// client's tag; a failing rollback after a failure is only reported. Statement handles made here are dropped
// before the call returns, also when it throws; whatever a session still holds when it goes is released by its
// owners (statements dropped, the transaction rolled back, the attachment detached).
//
// Only the files that call the client include this header: it brings the client's <ibase.h>.
#pragma once

#include <ibase.h>

#include <cstdint>
#include <string>
#include <vector>

#include "drivers/fib/fb_client.h"
#include "drivers/fib/fib_handles.h"
#include "editor/databases.h"
#include "editor/records.h"

namespace editor {

struct TFIBCaptureClient {
  const repl::FBClientEntries& (*entries)();
  void (*show_status)(const ISC_STATUS* status, const char* tag) noexcept;
  // Never returns.
  void (*throw_status)(const ISC_STATUS* status, const char* tag);
  // The tag of every failing client call ("FBD").
  const char* tag;
  // The tag of a rollback that fails after a failure ("FBD::RSO").
  const char* rollback_tag;
  // The line printed before the status of a failing detach.
  const char* detach_error;
  // The dialect statements run in while the registration and the database have said none.
  uint16_t default_dialect;
  // The client runs a one-row select immediately (isc_dsql_exec_immed2); without it every one prepares a
  // statement of its own.
  bool immediate_select;
  // The transaction parameter block of the capture operations. InterBase knows no lock time-out item: its
  // block is the four bytes version3, write, read_committed, rec_version.
  const char* tpb;
  unsigned short tpb_length;
  // The block of a transaction that must not wait for other attachments (the drop of the log tables, which waits
  // for as long as an application or the server has them in use): Firebird's waits ten seconds at most, like
  // `tpb`; InterBase's adds isc_tpb_nowait.
  const char* nowait_tpb;
  unsigned short nowait_tpb_length;
  // A connection parameter longer than its one length byte can say is refused instead of cut.
  bool refuses_long_parameters;
};

// The Firebird and InterBase clients of the capture objects.
const TFIBCaptureClient& FirebirdCaptureClient();
const TFIBCaptureClient& InterBaseCaptureClient();

// The connection of one capture object, owned: made with the object, released with it.
struct TFIBSession {
  explicit TFIBSession(const TFIBCaptureClient& capture_client)
      : client(capture_client),
        attachment(client.entries()),
        transaction(client.entries()),
        exists(client.entries()),
        separator_insert(client.entries()),
        trigger_names(client.entries()) {}
  TFIBSession(const TFIBSession&) = delete;
  TFIBSession& operator=(const TFIBSession&) = delete;

  const TFIBCaptureClient& client;
  ISC_STATUS_ARRAY status = {};
  repl::TAttachmentHandle attachment;
  repl::TTransactionHandle transaction;
  // InterBase's kept statements. While the object is attached: the trigger-existence query. During one creation:
  // the separator insert; during one removal: the trigger-name query.
  repl::TStatementHandle exists;
  repl::TStatementHandle separator_insert;
  repl::TStatementHandle trigger_names;
};

// One text parameter of a descriptor.
void TextParameter(XSQLVAR& var, const std::string& text);

// The input descriptor of a statement's one or two text parameters; the texts must outlive the execution.
class TTextParameters {
 public:
  explicit TTextParameters(const std::string& first);
  TTextParameters(const std::string& first, const std::string& second);
  TTextParameters(const TTextParameters&) = delete;
  TTextParameters& operator=(const TTextParameters&) = delete;
  XSQLDA* Descriptor() { return reinterpret_cast<XSQLDA*>(area_); }

 private:
  char area_[XSQLDA_LENGTH(2)] = {};
};

// The output descriptor of a one-column select of names, with the buffer its rows are fetched into.
class TNameColumn {
 public:
  TNameColumn();
  TNameColumn(const TNameColumn&) = delete;
  TNameColumn& operator=(const TNameColumn&) = delete;
  XSQLDA* Descriptor() { return reinterpret_cast<XSQLDA*>(area_); }
  // Points the column at the buffer again as a varying text, after a prepare has described into the descriptor.
  void Coerce();
  bool Null() const { return null_ != 0; }
  // The fetched name without trailing blanks.
  std::string Text() const;

 private:
  static constexpr short kLength = 256;
  char area_[XSQLDA_LENGTH(1)] = {};
  char name_[kLength + 2] = {};
  short null_ = 0;
};

class TFIBCaptureLink {
 public:
  // Any capture object of the family: its session and the registration's settings.
  explicit TFIBCaptureLink(TFIBDatabase& db) : db_(db), session_(*db.Session), client_(session_.client) {}

  const TFIBCaptureClient& Policy() const { return client_; }
  const repl::FBClientEntries& Client() const { return client_.entries(); }
  ISC_STATUS* Status() const { return session_.status; }
  isc_db_handle* Attachment() const { return session_.attachment.get(); }
  isc_tr_handle* Transaction() const { return session_.transaction.get(); }
  TFIBSession& Session() const { return session_; }
  // The registered dialect, else the client's default.
  uint16_t Dialect() const;

  [[noreturn]] void Throw() const;
  // 0 and 100 pass; anything else throws the status vector.
  ISC_STATUS Check(ISC_STATUS status) const;
  // The SQL code of the status vector's failure.
  int SqlCode() const;

  // Attaches with the registration's user, password, character set and role; throws on failure, the handle
  // cleared.
  void Connect();
  // The database's dialect and on-disk structure version, each left as it is when the answer lacks it; the
  // client's result of the information call.
  ISC_STATUS DatabaseInfo(int32_t& dialect, int32_t& ods);
  // Detaches, if attached; a failure is printed with the client's detach line and status, and the handle is
  // cleared anyway.
  void Detach();

  // The capture operations' transaction: a lock held by another attachment fails the command after ten seconds.
  void StartTransaction();
  // The same with the client's no-wait block: a lock held by another attachment fails the command at once.
  void StartTransactionWithoutWaiting();
  void CommitTransaction();
  // After a failure: the open transaction goes; a failing rollback is only reported.
  void RollbackTransaction() noexcept;

  // One statement without result in the open transaction; the client's result (0, 100 or the failure's).
  ISC_STATUS Immediate(const std::string& sql);
  // The same, throwing on failure.
  void MustRun(const std::string& sql);
  // A one-row select of integer columns (NULL or no row reads as `preset`); the client's result, 100 for no row
  // (the client's end-of-stream answer of a singleton select included).
  ISC_STATUS IntegerRow(const std::string& sql, std::vector<int32_t>& values, int32_t preset);
  ISC_STATUS IntegerQuery(const std::string& sql, int32_t& value, int32_t preset);
  // The number of rows the executed statement deleted.
  int64_t DeletedRows(repl::TStatementHandle& statement);
  // A new statement on the attachment, prepared in the open transaction (the text without descriptor); throws on
  // failure with the statement dropped.
  void Prepare(repl::TStatementHandle& statement, const char* sql, XSQLDA* columns = nullptr);
  // A DELETE in the open transaction, counting the rows it deleted; the client's result, with the status vector
  // of a failure left in the capture object's.
  ISC_STATUS CountingDelete(const std::string& sql, int64_t& deleted);

  // Refuses a table without key fields, a key column that can be NULL (the key text of such a row is NULL and the
  // row cannot be found again), a floating-point key column (its text keeps only some digits, so the row it
  // names is not the row that changed), and a key whose text can be longer than the key columns of the log
  // table `log_table`: the insert of the capture trigger would fail for such rows, or the keys would be cut, at
  // the moment the application writes them. Names are looked up as the engine stores them in `dialect`.
  void CheckCaptureKeys(const char* log_table, int32_t dialect, const RelationInfo& table,
                        const std::vector<std::string>& keys);
  // Refuses a table the source database does not hold, saying so (and, where names keep their case, that they
  // do, and whether the name exists in another case).
  void RequireSourceTable(int32_t dialect, const RelationInfo& table);

 private:
  TFIBDatabase& db_;
  TFIBSession& session_;
  const TFIBCaptureClient& client_;
};

// The transaction of one step of a capture operation, owned by the scope: started when made, rolled back when the
// scope is left without a commit, by a return or an exception (a failing rollback is only reported).
class TCaptureTransaction {
 public:
  // kWait: a lock held by another attachment fails the step after ten seconds; kNoWait: the client's no-wait
  // block.
  enum Waiting { kWait, kNoWait };
  explicit TCaptureTransaction(TFIBCaptureLink& link, Waiting waiting = kWait) : link_(link), waiting_(waiting) {
    Start();
  }
  ~TCaptureTransaction() { link_.RollbackTransaction(); }
  TCaptureTransaction(const TCaptureTransaction&) = delete;
  TCaptureTransaction& operator=(const TCaptureTransaction&) = delete;

  // Starts the next transaction of the step, after a commit.
  void Start() {
    if (waiting_ == kWait) {
      link_.StartTransaction();
    } else {
      link_.StartTransactionWithoutWaiting();
    }
  }
  // Throws on failure; the transaction stays open and the scope rolls it back.
  void Commit() { link_.CommitTransaction(); }

 private:
  TFIBCaptureLink& link_;
  Waiting waiting_;
};

}  // namespace editor
