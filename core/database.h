// The database interface: every database the server talks to (Firebird, InterBase, Oracle, ODBC, File, and the
// test doubles) is a TDatabase. A driver only has to implement this interface; the replication run
// (core/replicate.h) drives databases through nothing else.
//
// Creation: RegisterDatabase creates an object through DatabaseCreators (core/creators.h) and keeps it in the
// process-wide database list (newest first), which owns it until ConfigFinal deletes the list. Pairs borrow the
// objects. Statements a driver creates go on the database's chain (Statements) and die with it.
//
// Threads: every operation runs on the control loop's thread. Drivers may test ExitFlag between rows.
//
// The contract of each virtual operation, for driver authors:
//   SetParam(name, value)    one name=value line of the extra parameters; the base accepts "Key size" silently
//                            and logs "Warning: Parameter unknown (%s). Ignored." at level 2 for any other name.
//                            A driver handles its own names and passes the rest to the base.
//   Connect(user, role, pw)  0 connected, 1 not. Use-counted: with an open connection (same user and role) it
//                            only increments UseCount. Dials the RAS entry first when there is one. A failure is
//                            logged (and mailed) by the driver itself; nothing is thrown for a failed connect.
//                            The password is the scrambled one from the configuration; never log it.
//   Disconnect(force)        last use or force: really disconnect (clear the statement chain) and hang up, or
//                            release with KeepConnection, the RAS entry; otherwise decrement UseCount. May throw
//                            ReplException; the run logs it and goes on with the next database.
//   Connected()              true while a connection is open.
//   GetCols(schema, name, kind)  the column names of a table ('T') or of the relation's target kind; empty when
//                            the object does not exist.
//   GetKey(schema, name)     the primary key columns, else those of a unique key; empty when there is none.
//   DeleteLogRows()          (source) deletes at once the log rows marked by DeleteLogRow. Default: nothing.
//   Replicate(pair)          (source) produces every change row of the pair and passes each to ProcessRow
//                            (core/replicate.h), ending with a final commit row (or a rollback row). A
//                            target-only driver sets RunErrorFlag to 2 and throws ReplException.
//   EatThis(pair, row)       (target) applies one row; types 4 and 5 commit (never retaining), 6 rolls back. A
//                            failed commit turns the row into a rollback row (type 6) and rolls back. It first
//                            sets the row's Result to done (RESULT_DONE) and sets no other: it returns normally
//                            when the row is done and throws FKViolation (a foreign key stopped the row),
//                            ReplConflict (the row is to be parked; code from core/exceptions.h) or ReplException
//                            (any other error: the pair stops). The SQL targets do this through EatTargetRow
//                            (core/apply.h).
//   Ack(pair, row)           (source) acknowledges a processed row by its Result; throws ReplException.
//   LaterLogRowNamesOldKey(row)
//                            (source) for a key-changing update of the pair being read: 1 when a log row of the
//                            pair after it (a higher
//                            sequence number, fetched or not) names the row's old key, as its own key or as the
//                            key it changes to; 0 when none does; -1 where the source cannot tell (the default,
//                            a change file). Asked only under the time method (core/apply.h).
//   TargetReferringKeys(row) (target) the target's foreign keys that refer to the row's table, as the apply reads
//                            them from the target's catalog (core/referring_keys.h), or nullptr where the target
//                            cannot list them (the default: a change file, a procedure). The rows set aside ask it
//                            for a source's delete that waits (core/set_aside.h). May throw ReplException.
//   SetUndoPoint(), UndoToPoint(), ReleaseUndoPoint()
//                            (target) a point in the open transaction that the statements after it can be undone
//                            to, alone (a savepoint): the untying of rows set aside (core/untie.h) tries a group
//                            of statements there and keeps them only when all of them land. SetUndoPoint answers
//                            false where the target has none (the default): nothing is untied then. One point at
//                            a time; UndoToPoint and ReleaseUndoPoint end it. All may throw ReplException.
//
// TSQLDatabase implements Replicate and Ack once for the SQL sources, on top of nine primitives (below).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/creators.h"
#include "core/model.h"
#include "core/statement.h"

namespace repl {

using TNameList = std::vector<std::string>;
struct TReferringKey;  // core/referring_keys.h

// Limits of the database's texts; longer values are cut at the limit.
constexpr size_t kMaxDbName = 100;
constexpr size_t kMaxRasName = 20;
constexpr size_t kMaxDialCredential = 20;
constexpr size_t kMaxConnectionString = 254;
constexpr size_t kMaxAdminName = 50;
constexpr size_t kMaxAdminPassword = 53;
constexpr size_t kMaxCharacterSet = 20;
// Limits of one extra-parameter line: a name of 100 characters or more, a value of 1,000 or more is refused.
constexpr size_t kMaxParamName = 100;
constexpr size_t kMaxParamValue = 1000;

class TDatabase {
 public:
  TDatabase() = default;
  // Logs "TDatabase is going to be destructed" at level 7; the chain then deletes its statements.
  virtual ~TDatabase();
  TDatabase(const TDatabase&) = delete;
  TDatabase& operator=(const TDatabase&) = delete;

  virtual void SetParam(const std::string& name, const std::string& value);
  virtual int Connect(const std::string& user, const std::string& role, const std::string& password) = 0;
  virtual void Disconnect(bool force) = 0;
  virtual bool Connected() = 0;
  virtual TNameList GetCols(const std::string& schema, const std::string& name, char kind) = 0;
  virtual TNameList GetKey(const std::string& schema, const std::string& name) = 0;
  virtual void DeleteLogRows() {}
  virtual void Replicate(REPLINFO& pair) = 0;
  virtual void EatThis(REPLINFO& pair, TLogRow& row) = 0;
  virtual void Ack(REPLINFO& pair, TLogRow& row) = 0;
  virtual int LaterLogRowNamesOldKey(const TLogRow&) { return -1; }
  virtual const std::vector<TReferringKey>* TargetReferringKeys(TLogRow&) { return nullptr; }
  virtual bool SetUndoPoint() { return false; }
  virtual void UndoToPoint() {}
  virtual void ReleaseUndoPoint() {}

  // For a table the configuration does not list (change-file sources): registers it on the pair with the
  // target's key and columns; without a key the relation is marked not valid.
  TRelation* AutoRegisterRelation(REPLINFO& pair, const std::string& schema, const std::string& name);

  std::string ConnectedUser;  // set by the driver's Connect
  std::string ConnectedRole;
  int32_t UseCount = 0;
  TStatementChain Statements;
  int32_t Kind = -1;  // the creator table's index it was made from
  uint32_t Number = 0;
  std::string Name;
  std::string RASName;
  std::string DialUser, DialPassword;  // the password is never logged
  bool KeepConnection = false;
  std::string ConnectionString;
  std::string AdminUser, AdminRole, AdminPassword;  // the password is never logged
  uint32_t Priority = 0;
  uint32_t Dialect = 3;
  std::string CharacterSet;
  RAS* RasEntry = nullptr;  // borrowed from the dial-up layer's entry list
};

// The common base of the SQL sources.
class TSQLDatabase : public TDatabase {
 public:
  // The source cycle of one pair: transaction, sequences, log rows in sequence order with a commit point every
  // CommitCount rows, final commit. An insert whose source row is gone is dropped with a warning, and so is an
  // update that keeps its key; an update whose source row is gone and whose key changes moves the target's row to
  // its new key alone. A row a foreign key in the target refuses for now waits for the rest of the batch
  // (core/set_aside.h), and a commit point waits while such rows do. A ReplException on the way is reported
  // (ReportRowError) and ends the pair with a rollback row; exceptions from that handling, and any other
  // exception, leave it. The pair never leaves its source transaction open: what was not committed for good is
  // rolled back before it returns.
  void Replicate(REPLINFO& pair) override;
  // By the row's result: done rows are deleted from the log (0-2) or committed (4 retaining, 5 not; a commit that
  // fails rolls back and turns the row into a rollback row), a rollback rolls back; a conflict raises the force
  // count, moves the row to the manual log and deletes it; an error on a commit or rollback row rolls back, on
  // any other row it does nothing (the rollback row that follows undoes the batch).
  void Ack(REPLINFO& pair, TLogRow& row) override;

  // Brings the target's sequences up to date: a sequence row for every sequence whose value changed.
  void ReplicateSequences(REPLINFO& pair);

  // 0 for 'I', 1 for 'U', 2 for 'D'; any other letter raises "Unrecognized operation '%c'" ("TSQLDB::GOT").
  static uint32_t GetOpType(char letter);

  // The primitives each SQL driver supplies. All may throw ReplException.
  virtual void StartTransaction() = 0;
  virtual bool CommitTransaction(bool retaining) = 0;  // false when the commit failed (the driver logged it)
  virtual void RollbackTransaction() = 0;
  virtual void PrepareAndExecuteLogSelect(REPLINFO& pair) = 0;  // the pair's log rows by sequence number
  // The next log row (owned by the caller), or false at the end.
  virtual bool FetchLogRow(REPLINFO& pair, TLogRowPtr& row) = 0;
  // Marks a processed log row for deletion by the next DeleteLogRows.
  virtual void DeleteLogRow(const TLogRow& row) = 0;
  // Copies the row with its error code and text into the manual log table.
  virtual void MoveLogRow(const TLogRow& row) = 0;
  // 1 when the source row still exists; its data values are then read into the row's new values.
  virtual int ExecuteSelect(TLogRow& row) = 0;
  // The sequence's current value.
  virtual TValuePtr GetNewSequenceValue(TSequence& sequence) = 0;

 protected:
  bool rows_came_ = false;  // at least one row was passed on during Replicate

 private:
  void ReplicateCycle(REPLINFO& pair);
  // Rolls back the source transaction of the pair unless it was committed for good or rolled back already.
  void SettleTransaction();

  bool settled_ = true;  // the pair's source transaction was committed for good or rolled back
};

// The process-wide database list, newest first. Never destroyed (FreeDatabases deletes the databases).
std::vector<std::unique_ptr<TDatabase>>& Databases();
void FreeDatabases();

// "Interbase", "Oracle", "ODBC", "Firebird", "File...", or the kind in decimal for any other.
std::string ConfigTypeName(int kind);

// Creates a database through DatabaseCreators[kind] and registers it, then reads its extra parameters through
// NextMoreParamsChar (core/configuration.h) and passes each name=value line to SetParam. Raises ("RegDB")
// "Unsupported database type (%d)", "%s is not supported", "%s client is not installed" (the creator threw an
// integer), and the two "Error reading additional DB params - ..." errors. Returns the database (borrowed).
// A database as the configuration holds it (REPL$DATABASES). Texts longer than the database's fields hold are
// cut when it is registered.
struct DatabaseSettings {
  int32_t Kind = 0;  // DBTYPE
  uint32_t Number = 0;
  std::string ConnectionString{};  // DBPATH
  std::string Name{};
  uint32_t Priority = 0;
  bool KeepConnection = false;
  uint32_t Dialect = 0;  // 0 keeps the database's own default
  std::string CharacterSet{};
  std::string RasName{};  // the dial-up entry, "" for none
  std::string DialUser{}, DialPassword{};
  std::string AdminUser{}, AdminRole{}, AdminPassword{};  // the password in its scrambled form
};
TDatabase* RegisterDatabase(const DatabaseSettings& settings);
// The most recently registered database of that number, or nullptr.
TDatabase* FindDatabase(uint32_t number);

}  // namespace repl
