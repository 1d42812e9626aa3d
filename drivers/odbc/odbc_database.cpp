/*
 * Applies replicated rows to an ODBC data source. Connect opens or reuses the link and asks the
 * driver for its transaction, procedure, schema, quoting and product traits; later methods branch
 * on these stored answers. EatThis hands a row to EatTargetRow, which works through the private
 * target methods, where RowStatement finds or makes the relation's cached statement. The Make
 * methods write that relation's SQL, sharing the quoting and schema rules of QuoteName and
 * QualifiedTarget. Cached statements hold handles under the connection, so closing it or
 * destroying the object must drop them first.
 */
#include "drivers/odbc/odbc_database.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "core/apply.h"
#include "core/apply_sql.h"
#include "core/connection_use.h"
#include "core/exceptions.h"
#include "core/globals.h"
#include "core/key_move.h"
#include "core/log.h"
#include "core/scramble.h"
#include "drivers/odbc/odbc_dml_statement.h"
#include "drivers/odbc/odbc_procedure_statement.h"
#include "drivers/odbc/odbc_statement.h"

namespace repl {

namespace {

// The integer thrown by the creator when the driver manager is missing (the database kind of ODBC).
constexpr int kODBCMissing = 2;

}  // namespace

// The missing driver manager is thrown as a plain int, which a handler for ReplException does not
// catch. LoadODBCLibrary tries again on the next call, so a later attempt can still succeed.
TDatabase* CreateODBCDatabase() {
  if (!LoadODBCLibrary()) throw kODBCMissing;
  return new TODBCDatabase();
}

TODBCDatabase::TODBCDatabase() {
  Kind = DB_ODBC;
  LogMessage(7, "TODBCDatabase constructed");
}

TODBCDatabase::~TODBCDatabase() {
  LogMessage(7, "ODBCDatabase is being destructed");
  // The statements hold handles under the connection: they go before it is freed.
  Statements.DeleteStatements();
}

// ---- connecting ----

int TODBCDatabase::Connect(const std::string& user, const std::string& role, const std::string& password) {
  (void)role;
  LogMessage(7, "TODBCDatabase::Connect");
  const auto dead = [this] {
    // Connected() also answers false when there is no handle, so this test tells a missing
    // connection from a dead one. Without a connection only the cached statements are cleared, and
    // no dead link is logged.
    if (!IsConnected()) {
      ClearStatements();
      return;
    }
    // The driver reports the connection dead: it is closed before a new one is made on the same handle (a
    // connected handle refuses SQLConnect), and its statements died with it.
    LogMessage(2, "ODBC connection to %s is dead, reconnecting", ConnectionString.c_str());
    InternalDisconnect();
  };
  const auto close = [this] { InternalDisconnect(); };
  // ODBC has no roles: the connection is the user's.
  if (ReuseConnection(*this, Connected(), user, nullptr, close, dead)) return 0;
  std::string clear = UnscramblePassword(password);
  // At most 50 bytes are sent: a password of 60 goes out as its first 50.
  if (clear.size() > 50) clear.resize(50);
  // The try also covers the capability queries. A ReplException from one of them after a
  // successful connect counts as a failed connect: it is reported, the link is closed and the
  // answer is 1.
  try {
    TODBCConnection::Connect(ConnectionString, user, clear);
    // The clear password is overwritten as soon as the driver has had it; the catch block repeats
    // this for a connect that throws.
    std::fill(clear.begin(), clear.end(), '\0');
    LogTimedMessage(3, "Connected to DB: \"%s\"", ConnectionString.c_str());
    if (IsTransactionCapable()) {
      // With autocommit off, applied rows stay pending until CommitTransaction or
      // RollbackTransaction ends the transaction. The attribute is an integer, so its value
      // travels in the pointer argument itself and the length is unused.
      SetAttr(SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(SQL_AUTOCOMMIT_OFF)), 0);
      SQLUSMALLINT behaviour = 0;
      GetInfo(SQL_CURSOR_COMMIT_BEHAVIOR, &behaviour, sizeof behaviour, nullptr, "ODBCD::GetComBeh");
      CursorCommitBehavior = behaviour;
      // Zero is SQL_CB_DELETE, so a driver that writes no answer is treated as one that drops
      // prepared statements, and they are cleared before the rollback.
      behaviour = 0;
      GetInfo(SQL_CURSOR_ROLLBACK_BEHAVIOR, &behaviour, sizeof behaviour, nullptr, "ODBCD::GetRollBeh");
      CursorRollbackBehavior = behaviour;
    }
    char procedures[51] = {};
    GetInfo(SQL_PROCEDURES, procedures, sizeof procedures, nullptr, "ODBCD::GetProcSup");
    // The buffer starts zeroed, so only an explicit Y enables procedure targets.
    ProceduresSupported = procedures[0] == 'Y';
    SQLUINTEGER usage = 0;
    GetInfo(SQL_SCHEMA_USAGE, &usage, sizeof usage, nullptr, "ODBCD::GetSchemaUsage");
    // A bit mask that QualifiedTarget tests for each kind of statement; 0 means the schema is
    // never written.
    SchemaUsage = usage;
    // Clears the character learned from an earlier connect. The last byte is forced to zero below,
    // so the array stays a terminated string whatever the driver wrote.
    std::memset(QuoteChar, 0, sizeof QuoteChar);
    GetInfo(SQL_IDENTIFIER_QUOTE_CHAR, QuoteChar, sizeof QuoteChar, nullptr, "ODBCD::GetQChar");
    QuoteChar[sizeof QuoteChar - 1] = '\0';
    char dbms[65] = {};
    GetInfo(SQL_DBMS_NAME, dbms, sizeof dbms, nullptr, "ODBCD::GetDbms");
    dbms[sizeof dbms - 1] = '\0';
    // Only the start of the product name is compared, without regard to case, so a longer name
    // with the same beginning matches too. The flags below are assigned either way, so a reconnect
    // leaves no stale value behind.
    const bool mysql_family = strncasecmp(dbms, "MariaDB", 7) == 0 || strncasecmp(dbms, "MySQL", 5) == 0;
    TimeDigitsUnknown = mysql_family;
    TextComparesLoosely = mysql_family;
    ReferringKeysFromCatalog = mysql_family;
    ForeignKeysLeaveNoSavepoint = strncasecmp(dbms, "PostgreSQL", 10) == 0;
    TimestampsAsText = strncasecmp(dbms, "SQLite", 6) == 0;
    CountNewConnection(*this, user, nullptr);
    return 0;
  } catch (const ReplException& e) {
    std::fill(clear.begin(), clear.end(), '\0');
    ReportConnectFailure(*this, e, " happen during attempt to connect to ODBC database " + Name);
    // The link may already be open if a query after the connect threw, so both the count and the
    // handle are reset before the failure is returned.
    UseCount = 0;
    InternalDisconnect();
    return 1;
  }
}

// Statements go first because their handles live under the connection. UseCount is left alone
// here: Disconnect and the failed connect reset it themselves.
void TODBCDatabase::InternalDisconnect() {
  LogMessage(7, "ODBCDatabase::InternalDisconnect");
  ClearStatements();
  TODBCConnection::Disconnect();
  ConnectedUser.clear();
  LogTimedMessage(3, "Disconnected from ODBC DB: %s", ConnectionString.c_str());
}

void TODBCDatabase::Disconnect(bool force) {
  LogMessage(7, "TODBCDatabase::Disconnect");
  if (!IsAllocated()) {
    LogMessage(1, "ODBC Disconnect error: not connected");
    return;
  }
  // Only the last user closes the link. From a count of 3, two calls without force lower it to 2
  // and then 1, and the third closes it and sets 0. With force it closes at whatever count.
  if (UseCount < 2 || force) {
    InternalDisconnect();
    UseCount = 0;
  } else {
    UseCount--;
  }
}

bool TODBCDatabase::Connected() {
  LogMessage(7, "TODBCD::Connected");
  if (!IsAllocated()) return false;
  // Starts as not dead, so a driver that succeeds without writing a value is taken as alive.
  SQLUINTEGER dead = SQL_CD_FALSE;
  try {
    GetAttr(SQL_ATTR_CONNECTION_DEAD, &dead, sizeof dead, nullptr);
  } catch (const ReplException&) {
    return true;  // a driver that cannot tell: taken as alive
  }
  return dead != SQL_CD_TRUE;
}

// ---- transactions ----

bool TODBCDatabase::CommitTransaction() {
  // Without transactions autocommit was never turned off, so there is nothing to end and the
  // commit counts as done.
  if (!IsTransactionCapable()) return true;
  // Such a driver discards prepared statements when the transaction ends. Clearing the cache first
  // keeps later rows from executing a statement the driver no longer has.
  if (CursorCommitBehavior == SQL_CB_DELETE) ClearStatements();
  return EndTrans(SQL_COMMIT);
}

void TODBCDatabase::RollbackTransaction() {
  if (!IsAllocated()) return;
  try {
    // The capability query can itself throw, for instance on a broken link. That is logged and the
    // rollback given up, so the ReplException does not reach a caller that may already be handling
    // an error.
    if (!IsTransactionCapable()) return;
  } catch (const ReplException& e) {
    LogMessage(1, "%s thrown %s", e.Kind(), e.Message());
    return;
  }
  if (CursorRollbackBehavior == SQL_CB_DELETE) {
    // A failure to clear the statements is only logged, so that the transaction is still rolled
    // back below.
    try {
      ClearStatements();
    } catch (const ReplException& e) {
      LogMessage(1, "BUGCHECK at ODBC Rollback");
      LogMessage(1, "%s thrown %s", e.Kind(), e.Message());
    }
  }
  // The result is not passed on; EndTrans logs a refusal itself.
  EndTrans(SQL_ROLLBACK);
}

void TODBCDatabase::ClearStatements() { Statements.ClearStatements(); }

// ---- rows ----

void TODBCDatabase::EatThis(REPLINFO& pair, TLogRow& row) {
  LogMessage(7, "TODBCDatabase::EatThis");
  EatTargetRow(pair, row, *this);
}

TODBCStatement& TODBCDatabase::RowStatement(TLogRow& row) {
  // The creator runs only when the relation has no statement yet, so the target type and procedure
  // support are checked then and not for each row. The casts give both returns one type, which the
  // lambda's deduced return type requires.
  return RelationStatement<TODBCStatement>(row, 0, "TODBCD::ET", [this](TRelation& relation) {
    if (relation.TargetType != 'P') return static_cast<TODBCStatement*>(new TODBCDMLStatement(*this));
    if (!ProceduresSupported) throw ReplException("TODBCD::ET", "This ODBC connection doesn't support procedures");
    return static_cast<TODBCStatement*>(new TODBCProcedureStatement(*this));
  });
}

TApplyTarget* TODBCDatabase::ApplyTargetFor(TLogRow& row) { return RowStatement(row).ApplyTargetFor(*this, row); }

const std::vector<TReferringKey>* TODBCDatabase::TargetReferringKeys(TLogRow& row) {
  return ReferringKeysOfTarget(*this, row);
}

void TODBCDatabase::ApplyChangeRow(REPLINFO& pair, TLogRow& row) { RowStatement(row).EatThis(pair, *this, row); }

// A sequence row is logged and dropped instead of thrown, so the rows after it are still applied.
void TODBCDatabase::ApplySequenceRow(TLogRow&) { LogMessage(2, "ODBC doesn't support sequences, ignored"); }

bool TODBCDatabase::CommitTargetRows() { return CommitTransaction(); }

void TODBCDatabase::RollBackTargetRows() { RollbackTransaction(); }

void TODBCDatabase::Replicate(REPLINFO&) {
  RunErrorFlag = 2;
  throw ReplException("ODBC::Replicate", "ODBC database cannot be used as a source");
}

void TODBCDatabase::Ack(REPLINFO&, TLogRow&) { throw ReplException("ODBC::Ack", "BUGCHECK: ODBC::Ack is called"); }

void TODBCDatabase::DeleteLogRows() {
  throw ReplException("ODBC-BUGCHECK", "TODBCDatabase::DeleteLogRows() is called");
}

// ---- undo points ----

namespace {

// A savepoint command run at once, never prepared. psqlODBC rolls back only the failed statement by wrapping each
// statement in a savepoint of its own, which it releases with the next statement. It knows the savepoint commands
// an application sends directly and leaves them outside its own: a prepared one runs inside the driver's
// savepoint, and the driver's release of it ends ours too (the next ROLLBACK TO finds no savepoint). The other
// drivers take either form alike.
void ExecuteSavepointCommand(TODBCConnection& connection, const char* text, const char* tag) {
  // The statement is local, so its handle is freed on return and nothing stays cached for
  // savepoint commands.
  TODBCStmt statement(connection);
  statement.ExecuteDirect(text, tag);
}

}  // namespace

// The texts of the SQL standard, which PostgreSQL, MariaDB and SQLite take alike; one name serves, since a point
// is ended before the next is set.
bool TODBCDatabase::SetUndoPoint() {
  // Connected() comes first because the capability query needs a live handle. False tells the
  // caller that no point was set, so there is none to undo or release.
  if (!Connected() || !IsTransactionCapable()) return false;
  ExecuteSavepointCommand(*this, "SAVEPOINT YORV_UNTIE", "ODBCD::SetUndoPoint");
  return true;
}

void TODBCDatabase::UndoToPoint() {
  // Rolling back to a savepoint undoes the work after it but leaves the savepoint itself in place.
  // The release that follows ends it, so the name is free for the next SetUndoPoint.
  ExecuteSavepointCommand(*this, "ROLLBACK TO SAVEPOINT YORV_UNTIE", "ODBCD::UndoToPoint");
  ReleaseUndoPoint();
}

// Releasing keeps the work done since the point as part of the open transaction; it commits
// nothing.
void TODBCDatabase::ReleaseUndoPoint() {
  ExecuteSavepointCommand(*this, "RELEASE SAVEPOINT YORV_UNTIE", "ODBCD::ReleaseUndoPoint");
}

// ---- metadata ----

namespace {

// Reads the names from an executed catalog call. Column 4 holds the column name in the results of
// SQLColumns, SQLPrimaryKeys and SQLProcedureColumns, so one binding serves all three. The buffer
// has room for 100 bytes and the terminator; a longer name is cut.
TNameList ReadNames(TODBCStmt& stmt, const char* bind_tag, const char* fetch_tag) {
  TNameList names;
  char name[101] = {};
  SQLLEN indicator = 0;
  stmt.BindCol(4, SQL_C_CHAR, name, sizeof name, &indicator, bind_tag);
  while (stmt.Fetch(fetch_tag) != SQL_NO_DATA) {
    LogMessage(7, "%s", name);
    // Each name goes to the front, so the list is the reverse of the driver's order: rows id,
    // name, price give price, name, id.
    names.insert(names.begin(), std::string(name, strnlen(name, sizeof name)));
  }
  return names;
}

}  // namespace

TNameList TODBCDatabase::GetCols(const std::string& schema, const std::string& name, char kind) {
  LogMessage(7, "TODBCDatabase::GetCols");
  // Opens the connection with the administrator's credentials when there is none. This must come
  // before the statement below, whose handle is allocated under the connection.
  if (!Connected() && Connect(AdminUser, AdminRole, AdminPassword) != 0)
    throw ReplException("TODBCD::GC", "Unable to connect to ODBC database for retrieving field names");
  TODBCStmt stmt(*this);
  if (kind == 'P')
    stmt.ProcedureColumns(schema, name);
  else
    stmt.Columns(schema, name);
  return ReadNames(stmt, "TODBCD::GetCols-BindPName", "TODBCD::GC-F");
}

// Unlike GetCols this does not connect by itself, so the connection must already be open. A table
// without a primary key gives an empty list, and a key on (a, b) comes back as b, a.
TNameList TODBCDatabase::GetKey(const std::string& schema, const std::string& name) {
  TODBCStmt stmt(*this);
  stmt.PrimaryKeys(schema, name);
  return ReadNames(stmt, "TODBCD::GetKey-BindPName", "TODBCD::GK-F");
}

// ---- SQL texts ----

std::string TODBCDatabase::QuoteName(const std::string& name) const {
  char q = QuoteChar[0];
  // A driver without identifier quoting reports a blank, and the name is then used as it stands.
  if (q == '\0' || q == ' ') return name;
  // An embedded quote character is doubled, so that no name can end the quoted identifier early.
  std::string quoted(1, q);
  // With a double quote as the quote character, the name a"b becomes "a""b".
  for (char c : name) {
    quoted += c;
    if (c == q) quoted += q;
  }
  quoted += q;
  return quoted;
}

void TODBCDatabase::QualifiedTarget(const TRelation& relation, uint32_t usage_bit, TTextBuffer& text) const {
  // The schema is written only if the relation has one and the driver accepts it in this kind of
  // statement. Schema and name are quoted separately, since a dot inside one pair of quotes would
  // be part of the name.
  if (!relation.TargetSchema.empty() && (SchemaUsage & usage_bit)) {
    text.Append(QuoteName(relation.TargetSchema));
    text.AppendChar('.');
  }
  text.Append(QuoteName(relation.TargetName));
}

TSqlDialect TODBCDatabase::Dialect() const {
  // The lambdas capture this object, so the dialect must not outlive the database. ODBC markers
  // carry no number, so the placeholder ignores its argument and parameters must be bound in the
  // order in which the markers appear in the text.
  return {.name = [this](const std::string& name) { return QuoteName(name); },
          .placeholder = [](int) { return std::string("?"); },
          .target =
              [this](const TRelation& relation) {
                TTextBuffer table;
                QualifiedTarget(relation, SQL_SU_DML_STATEMENTS, table);
                return std::string(table.Data());
              },
          .time_placeholder = ""};
}

void TODBCDatabase::MakeInsert(const TRelation& relation, TTextBuffer& text) const {
  LogMessage(7, "TODBCDatabase::MakeInsert");
  text.Append(InsertText(Dialect(), relation));
  LogMessage(5, "%s", text.Data());
}

// Passes false to UpdateText where MakeUpdate passes true, and does not log the finished text.
void TODBCDatabase::MakeForceUpdate(const TRelation& relation, TTextBuffer& text) const {
  LogMessage(7, "TODBCDatabase::MakeForceUpdate");
  text.Append(UpdateText(Dialect(), relation, false));
}

void TODBCDatabase::MakeUpdate(const TRelation& relation, TTextBuffer& text) const {
  LogMessage(7, "TODBCDatabase::MakeUpdate");
  text.Append(UpdateText(Dialect(), relation, true));
  LogMessage(5, "%s", text.Data());
}

void TODBCDatabase::MakeDelete(const TRelation& relation, TTextBuffer& text, bool guarded) const {
  LogMessage(7, "TODBCDatabase::MakeDelete");
  text.Append(DeleteText(Dialect(), relation, guarded));
  LogMessage(5, "%s", text.Data());
}

void TODBCDatabase::MakeCount(const TRelation& relation, bool guarded, TTextBuffer& text) const {
  LogMessage(7, "TODBCDatabase::MakeCount");
  text.Append(KeyCountText(Dialect(), relation, guarded));
  LogMessage(5, "%s", text.Data());
}

void TODBCDatabase::MakeSameValuesCount(const TRelation& relation, const std::vector<bool>& null,
                                        const std::vector<bool>& text_field, TTextBuffer& text) const {
  text.Append(SameValuesCountText(Dialect(), relation, null,
                                  [&](size_t i, const std::string& name, const std::string& parameter) {
                                    // The index counts key fields first, then data fields; one
                                    // beyond the end of text_field is compared plainly. For a text
                                    // field named note the loose engines get CAST(note AS
                                    // BINARY)=?, with the name quoted, so source no longer equals
                                    // SOURCE.
                                    if (TextComparesLoosely && i < text_field.size() && text_field[i])
                                      return "CAST(" + name + " AS BINARY)=" + parameter;
                                    return name + "=" + parameter;
                                  }));
  LogMessage(5, "%s", text.Data());
}

void TODBCDatabase::MakeKeySelect(const TRelation& relation, TTextBuffer& text) const {
  const TSqlDialect dialect = Dialect();
  std::string names, where;
  // Keys a and b give the list a,b and the condition a=? AND b=?, quoted as the driver needs. The
  // relation must have at least one key field, or both parts stay empty.
  for (size_t i = 0; i < relation.KeyTargetNames.size(); ++i) {
    const std::string name = dialect.name(relation.KeyTargetNames[i]);
    names += (i ? "," : "") + name;
    where += (i ? " AND " : "") + name + "=?";
  }
  text.Append("SELECT " + names + " FROM " + dialect.target(relation) + " WHERE " + where);
  LogMessage(5, "%s", text.Data());
}

void TODBCDatabase::MakeKeyMove(const TRelation& relation, TTextBuffer& text) const {
  LogMessage(7, "TODBCDatabase::MakeKeyMove");
  text.Append(KeyMoveText(Dialect(), relation));
  LogMessage(5, "%s", text.Data());
}

void TODBCDatabase::MakeProcedure(const TRelation& relation, TTextBuffer& text) const {
  LogMessage(7, "TODBCDatabase::MakeProcedure");
  text.Append("{call ");
  QualifiedTarget(relation, SQL_SU_PROCEDURE_INVOCATION, text);
  text.AppendChar('(');
  // Each key field takes two markers and each data field one, and two more end the list. One key
  // and two data fields give 2 + 2 + 2 = 6 markers. The loops may leave a trailing comma because
  // the closing pair always follows.
  for (size_t i = 0; i < relation.KeyTargetNames.size(); ++i) text.Append("?,?,");
  for (size_t i = 0; i < relation.DataTargetNames.size(); ++i) text.Append("?,");
  text.Append("?,?)}");
  LogMessage(5, "%s", text.Data());
}

}  // namespace repl
