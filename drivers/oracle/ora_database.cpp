/*
 * Connects the replication core to an Oracle database through OCI, both as the source whose change
 * log is read and as the target that rows and sequence values are written to. Connect builds the
 * server, service context and session that the other calls use. The log, key and sequence
 * statements are prepared on first use, kept until InternalDisconnect and mostly bound to member
 * buffers, so values go into those members before each execute. A source run starts with
 * PrepareAndExecuteLogSelect, whose schema and target numbers MoveLogRow and
 * LaterLogRowNamesOldKey use again, then calls FetchLogRow until it answers false.
 */
#include "drivers/oracle/ora_database.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/apply.h"
#include "core/connection_use.h"
#include "core/creators.h"
#include "core/dialup.h"
#include "core/exceptions.h"
#include "core/globals.h"
#include "core/keywords.h"
#include "core/log.h"
#include "core/parked.h"
#include "core/scramble.h"
#include "core/values.h"

namespace repl {

namespace {

// The integer thrown by the creator when the Oracle client is missing (the database kind of Oracle).
constexpr int kOracleMissing = 1;

// Above this many NEXTVAL draws a sequence is moved in one step by a changed increment.
constexpr int kDrawLimit = 100;
// At most this many moves by a changed increment; each covers nearly the whole remaining distance.
constexpr int kJumpLimit = 8;

// The list is a function-local static: it is built at the first call and shared by every later
// quoting of a name.
TKeywordList& OracleKeywords() {
  static TKeywordList list(DB_ORACLE);
  return list;
}

// The configuration's word for "no character set given" (its column's default, what the editor stores when the DBA
// names none): such a database uses the client's default environment, as the editor does for it.
bool NoCharacterSet(const std::string& name) {
  // The comparison folds only the configured name to upper case, so "none" and "None" count as
  // NONE. The four-iterator form of std::equal also compares lengths, so a longer name such as
  // "NONE1" is not taken for it.
  return name.empty() || std::equal(name.begin(), name.end(), "NONE", "NONE" + 4, [](char a, char b) {
           return std::toupper(static_cast<unsigned char>(a)) == b;
         });
}

// Tells whether one part of a name has to be quoted to reach Oracle unchanged. Oracle folds
// unquoted names to upper case, so a single lower-case letter is enough: EMP stays plain, Emp is
// quoted. A leading digit, a character outside A-Z, 0-9, #, _ and $, an empty part and a keyword
// also lead to quotes.
bool NeedsQuotes(const std::string& part) {
  if (part.empty()) return true;
  if (part[0] >= '0' && part[0] <= '9') return true;
  for (char c : part) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '#' || c == '_' || c == '$';
    if (!plain) return true;
  }
  return OracleKeywords().IsKeyword(part.c_str());
}

TDatabase* MakeOraDatabase() {
  // The exception is a plain int, not a ReplException, so a handler for ReplException does not see
  // it. The check comes before construction because the methods of the object call the client
  // through Oci().
  if (!OciLoaded()) throw kOracleMissing;
  return new TOraDatabase();
}

void Check(sword code, OCIError* error, const char* tag) { CheckOraStatus(code, error, tag); }

}  // namespace

TDatabase* CreateOraDatabase() { return MakeOraDatabase(); }

// Both parts go through QuoteOraName, which splits at dots, so a dot inside the schema or the name
// starts a further part. Without a schema the bare name is left for Oracle to resolve in the
// session's own schema.
std::string QualifiedOraName(const std::string& schema, const std::string& name) {
  return schema.empty() ? QuoteOraName(name) : QuoteOraName(schema) + "." + QuoteOraName(name);
}

// Splits the name at its dots and quotes only the parts that need it, so a name that already
// carries its schema works too: SCOTT.Emp becomes SCOTT."Emp". With "SCOTT.Emp" the first pass
// takes characters 0 to 4 and start becomes 6; the second finds no further dot, takes the rest and
// ends the loop.
std::string QuoteOraName(const std::string& name) {
  std::string out;
  size_t start = 0;
  while (true) {
    size_t dot = name.find('.', start);
    std::string part = name.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (!out.empty() || start > 0) out += '.';
    out += NeedsQuotes(part) ? QuotedIdentifier(part) : part;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return out;
}

// ---- life ----

TOraDatabase::TOraDatabase() : sequence_value_setter_(*this) {
  Kind = DB_ORACLE;
  // Room for one full batch of log numbers. DeleteLogRows binds this address once, when it
  // prepares its statement, so the array has to stay where it is for as long as that statement
  // lives.
  delete_buffer_ = std::make_unique<OCINumber[]>(kDeleteBatch);
  LogMessage(7, "TOraDatabase constructed");
}

TOraDatabase::~TOraDatabase() {
  LogMessage(7, "TOraDatabase is about destruction");
  // The statements hold handles of the connection: they go before it.
  Statements.DeleteStatements();
  FreeSourceStatements();
  // Each handle is tested because a connection can exist in part. InternalDisconnect skips the
  // handles that are null.
  if (svc_ || srv_ || ses_) InternalDisconnect();
  LogMessage(7, "TOraDatabase destruction finished");
}

// The handle belongs to the caller, who gives it back through FreeStatement. The one-off
// statements do so in a catch block as well, since a failing Prepare or execute would otherwise
// leave the handle allocated.
OCIStmt* TOraDatabase::Allocate(const char* tag) {
  void* handle = nullptr;
  CheckOraEnvStatus(Oci().OCIHandleAlloc(env_, &handle, OCI_HTYPE_STMT, 0, nullptr), env_, tag);
  return static_cast<OCIStmt*>(handle);
}

void TOraDatabase::Prepare(OCIStmt* statement, const std::string& text, const char* tag) {
  Check(Oci().OCIStmtPrepare(statement, err_, reinterpret_cast<const OraText*>(text.c_str()),
                             static_cast<ub4>(text.size()), OCI_NTV_SYNTAX, OCI_DEFAULT),
        err_, tag);
}

// Takes the pointer by reference and clears it. The null pointer is what makes the methods that
// keep a statement allocate, prepare and bind it again, and it makes a second call do nothing.
void TOraDatabase::FreeStatement(OCIStmt*& statement) {
  if (statement) Oci().OCIHandleFree(statement, OCI_HTYPE_STMT);
  statement = nullptr;
}

// Frees the statements this object keeps for itself; those in Statements are handled separately by
// the callers. It has to run while the connection's handles still exist, and it may run at any
// time between uses, as each statement is made again when it is next needed.
void TOraDatabase::FreeSourceStatements() {
  if (move_stmt_) LogMessage(7, "Move log statement need be freed");
  FreeStatement(move_stmt_);
  if (delete_stmt_) LogMessage(7, "Delete log statement need be freed");
  FreeStatement(delete_stmt_);
  if (log_select_) LogMessage(7, "Log statement need be freed");
  FreeStatement(log_select_);
  if (sequence_stmt_) LogMessage(7, "Sequence value statement need be freed");
  FreeStatement(sequence_stmt_);
  if (key_stmt_) LogMessage(7, "Primary Key statement need to be feed");
  FreeStatement(key_stmt_);
  FreeStatement(later_stmt_);
}

// The schema that holds the log tables is that of the database's own user, also when Connect was
// given another user to log on with. The name is quoted here, so callers can join it straight into
// SQL text.
std::string TOraDatabase::Owner() const { return QuoteOraName(AdminUser); }

// ---- connection ----

// Every successful Connect holds one use of the session (UseCount) and one use of the dial-up entry; Disconnect
// gives both back, so that the entry's count follows the session's.
int TOraDatabase::Connect(const std::string& given_user, const std::string& given_role,
                          const std::string& given_password) {
  LogMessage(7, "TOraDatabase::Connect");
  // A target added without a user logs on as the database's own user, with its password and role: an empty
  // user name is no Oracle account (ORA-01017).
  const bool own = given_user.empty();
  const std::string& user = own ? AdminUser : given_user;
  const std::string& role = own ? AdminRole : given_role;
  const std::string& password = own ? AdminPassword : given_password;
  int dialled = 0;  // the dial-up use this call took
  try {
    // The environment, error handle and character set are taken once and survive
    // InternalDisconnect, which does not clear them. A later Connect of the same object therefore
    // keeps the character set of the first.
    if (!env_) {
      const OraEnvironment& e = InitOraEnvironment(NoCharacterSet(CharacterSet) ? std::string() : CharacterSet);
      env_ = e.Env;
      err_ = e.Error;
      charset_id_ = e.CharsetId;
    }
    // A failed dial-up returns before an Oracle handle is touched and while dialled is still 0, so
    // no use has to be given back. Later failures go through the handler at the end.
    if (RasEntry && RASConnect(RasEntry, RASName, DialUser, DialPassword) != 0) {
      LogMessage(1, "Error connecting to RAS server (%s)", RASName.c_str());
      return 1;
    }
    if (RasEntry) dialled = 1;
    // The session is pinged once and the answer handed to ReuseConnection, together with two ways
    // of dropping the session. The first, dead, also logs the reconnect, and it does nothing when
    // no handle exists, so a first connect is not reported as a lost one.
    const bool answers = svc_ && OraPing(err_, svc_);
    const auto dead = [this] {
      if (!svc_ && !srv_ && !ses_) return;
      LogMessage(4, "Oracle connection to %s does not answer, reconnecting", ConnectionString.c_str());
      InternalDisconnect();
    };
    const auto close = [this] { InternalDisconnect(); };
    if (ReuseConnection(*this, answers, user, &role, close, dead)) return 0;

    std::string clear = UnscramblePassword(password);
    // The password is cut to 50 bytes to fit the buffer of 51, whose last byte stays zero. The cut
    // comes before the conversion, which has its own output limit of 50 bytes.
    if (clear.size() > 50) clear.resize(50);
    char converted[51] = {};
    size_t converted_len = 0;
    if (charset_id_ == GetAL32UTF8Id()) {
      memcpy(converted, clear.data(), clear.size());
      converted_len = clear.size();
    } else {
      sword rc = Oci().OCINlsCharSetConvert(env_, err_, charset_id_, converted, sizeof converted - 1, GetAL32UTF8Id(),
                                            clear.data(), clear.size(), &converted_len);
      // Check may throw, so the clear text is overwritten before the result is looked at. The same
      // order is used below for the converted password: the attribute is set, the buffer is
      // cleared, then the code is checked.
      std::fill(clear.begin(), clear.end(), '\0');
      Check(rc, err_, "TOD::Connect-CSC");
    }
    std::fill(clear.begin(), clear.end(), '\0');
    LogMessage(6, "Connecting to %s as %s (role %s)", ConnectionString.c_str(), user.c_str(), role.c_str());

    void* h = nullptr;
    CheckOraEnvStatus(Oci().OCIHandleAlloc(env_, &h, OCI_HTYPE_SERVER, 0, nullptr), env_, "TOD::Connect-AH1");
    srv_ = static_cast<OCIServer*>(h);
    Check(Oci().OCIServerAttach(srv_, err_, reinterpret_cast<const OraText*>(ConnectionString.c_str()),
                                static_cast<sb4>(ConnectionString.size()), OCI_DEFAULT),
          err_, "TOD::Connect-SrvAtt");
    h = nullptr;
    CheckOraEnvStatus(Oci().OCIHandleAlloc(env_, &h, OCI_HTYPE_SVCCTX, 0, nullptr), env_, "TOD::Connect-AH0");
    svc_ = static_cast<OCISvcCtx*>(h);
    // The service context has to know its server before OCISessionBegin, which opens the session
    // over that server. The session itself is attached to the context only after it has begun.
    Check(Oci().OCIAttrSet(svc_, OCI_HTYPE_SVCCTX, srv_, 0, OCI_ATTR_SERVER, err_), err_, "TOD::Connect-AS1");
    h = nullptr;
    CheckOraEnvStatus(Oci().OCIHandleAlloc(env_, &h, OCI_HTYPE_SESSION, 0, nullptr), env_, "TOD::Connect-AH2");
    // The session handle becomes the database's only once its session has begun: a logon that fails has no
    // session to end, and ending one would only add a "not connected" error to the real one.
    auto* session = static_cast<OCISession*>(h);
    try {
      Check(Oci().OCIAttrSet(session, OCI_HTYPE_SESSION, const_cast<char*>(user.c_str()),
                             static_cast<ub4>(user.size()), OCI_ATTR_USERNAME, err_),
            err_, "TOD::Connect-AS2");
      sword rc = Oci().OCIAttrSet(session, OCI_HTYPE_SESSION, converted, static_cast<ub4>(converted_len),
                                  OCI_ATTR_PASSWORD, err_);
      memset(converted, 0, sizeof converted);
      Check(rc, err_, "TOD::Connect-AS3");
      Check(Oci().OCISessionBegin(svc_, err_, session, OCI_CRED_RDBMS, OCI_DEFAULT), err_, "TOD::Connect-SB");
    } catch (...) {
      memset(converted, 0, sizeof converted);
      Oci().OCIHandleFree(session, OCI_HTYPE_SESSION);
      throw;
    }
    ses_ = session;
    Check(Oci().OCIAttrSet(svc_, OCI_HTYPE_SVCCTX, ses_, 0, OCI_ATTR_SESSION, err_), err_, "TOD::Connect-AS4");
    // The role is set while the connection is still being made. If it fails, for example because
    // the role was not granted, the handler below ends the session just begun and the whole
    // Connect fails.
    if (!role.empty()) SetRole(role);

    LogTimedMessage(3, "Connected to DB: \"%s\"", ConnectionString.c_str());
    // The use is counted as the last step, so a Connect that fails on the way leaves no count for
    // a session that never became usable.
    CountNewConnection(*this, user, &role);
    return 0;
  } catch (const ReplException& e) {
    // Copes with whatever the failed attempt left behind. After a failed attach, for instance,
    // srv_ is set but its status is not OCI_SERVER_NORMAL, so the handle is freed without a
    // detach.
    InternalDisconnect();
    // The session is gone for every user: their dial-up uses go back with this call's.
    RASGiveUsesBack(RasEntry, UseCount + dialled, true);
    // Cleared only after the line above has read it. If a session with two uses is lost and this
    // call took one dial-up use before failing, 2 + 1 = 3 uses are given back and the count starts
    // again from 0.
    UseCount = 0;
    return ReportConnectFailure(*this, e, " happen during attempt to connect to Oracle database " + Name);
  }
}

// Runs on a statement of its own. Only the role's name is quoted, and it is placed in the text
// because SET ROLE takes no bind variable.
void TOraDatabase::SetRole(const std::string& role) {
  const std::string sql = "SET ROLE " + QuoteOraName(role);
  LogMessage(5, "%s", sql.c_str());
  OCIStmt* s = Allocate("TOD::Connect-SR-A");
  try {
    Prepare(s, sql, "TOD::Connect-SR-P");
    Check(Oci().OCIStmtExecute(svc_, s, err_, 1, 0, nullptr, nullptr, OCI_DEFAULT), err_, "TOD::Connect-SR-E");
  } catch (...) {
    FreeStatement(s);
    throw;
  }
  FreeStatement(s);
}

// One statement of the session's transaction, without binds.
void TOraDatabase::ExecuteText(const std::string& sql, const char* tag) {
  OCIStmt* s = Allocate(tag);
  try {
    Prepare(s, sql, tag);
    Check(Oci().OCIStmtExecute(svc_, s, err_, 1, 0, nullptr, nullptr, OCI_DEFAULT), err_, tag);
  } catch (...) {
    FreeStatement(s);
    throw;
  }
  FreeStatement(s);
}

// Oracle's savepoint: a rollback to it keeps it, and Oracle has no release (a name set again moves it, and the
// transaction's end ends it).
bool TOraDatabase::SetUndoPoint() {
  // False tells the caller that there is no connection and so no point to return to. An Oracle
  // error is not answered this way: it leaves ExecuteText as an exception.
  if (!svc_) return false;
  ExecuteText("SAVEPOINT YORV_UNTIE", "TOD::SetUndoPoint");
  return true;
}

// Needs an earlier SetUndoPoint in the same transaction; Oracle refuses to roll back to a
// savepoint that was never set or that ended with its transaction. Work done before the savepoint
// stays in the open transaction.
void TOraDatabase::UndoToPoint() { ExecuteText("ROLLBACK TO SAVEPOINT YORV_UNTIE", "TOD::UndoToPoint"); }

// Takes down what exists of the connection in the order its parts depend on each other:
// statements, session, server, and last the service context, which ending the session and
// detaching still need. Every handle is tested and cleared, so the method serves the destructor, a
// Connect that failed halfway and a repeated call alike. The use count is left to the callers.
void TOraDatabase::InternalDisconnect() {
  LogMessage(7, "TOraDatabase::InternalDisconnect");
  // Prepared statements and descriptors of the old connection are made again on the next one.
  Statements.ClearStatements();
  FreeSourceStatements();
  sword last = -1;
  bool ended = false;  // a session ended: only then is there a disconnection to report
  if (ses_) {
    LogMessage(7, "End session");
    // The status is kept as a value so that the handles below are freed whatever it is. A session
    // cut off by the network makes this call fail, and its handle must go all the same.
    if (svc_) last = ShowOraStatus(Oci().OCISessionEnd(svc_, err_, ses_, OCI_DEFAULT), err_, "TOD::Disconnect-SEnd");
    ended = last == 0;
    LogMessage(7, "Session handle free");
    Oci().OCIHandleFree(ses_, OCI_HTYPE_SESSION);
    ses_ = nullptr;
  }
  if (srv_) {
    LogMessage(7, "Detaching from server");
    ub4 status = 0;
    last = ShowOraStatus(Oci().OCIAttrGet(srv_, OCI_HTYPE_SERVER, &status, nullptr, OCI_ATTR_SERVER_STATUS, err_),
                         err_, "TOD::Disconnect-AG1");
    // Detaching makes sense only while the server handle is still attached. After a lost
    // connection or a failed attach the status differs, and only the handle is freed.
    if (status == OCI_SERVER_NORMAL) {
      LogMessage(7, "Really!");
      last = ShowOraStatus(Oci().OCIServerDetach(srv_, err_, OCI_DEFAULT), err_, "TOD::Disconnect-SD");
    }
    LogMessage(7, "Server handle free");
    Oci().OCIHandleFree(srv_, OCI_HTYPE_SERVER);
    srv_ = nullptr;
  }
  if (svc_) {
    LogMessage(7, "Service handle free");
    Oci().OCIHandleFree(svc_, OCI_HTYPE_SVCCTX);
    svc_ = nullptr;
  }
  // Reported only when the session ended properly and the last call after it succeeded too.
  // Clearing up after a failed logon, where ses_ was never set, is therefore not logged as a
  // disconnection.
  if (ended && last == 0) LogTimedMessage(3, "Disconnected from Oracle DB: %s", ConnectionString.c_str());
}

// Gives back one use, or ends the session when this is the last use or force is set. With UseCount
// 3 an unforced call only lowers it to 2; a forced one ends the session for all three and gives
// back all three dial-up uses. A call without a connection is logged and changes nothing.
void TOraDatabase::Disconnect(bool force) {
  LogMessage(7, "TOraDatabase::Disconnect");
  if (!svc_) {
    LogMessage(1, "Oracle disconnect error: not connected");
    return;
  }
  if (UseCount < 2 || force) {
    // A connection that no longer answers is hung up even where the database keeps its connection.
    const bool answering = OraPing(err_, svc_);
    InternalDisconnect();
    // The ping had to come before InternalDisconnect, which clears svc_. At least one use is given
    // back, even if the count stood at 0.
    RASGiveUsesBack(RasEntry, std::max(UseCount, 1), !answering || !KeepConnection);
    UseCount = 0;
  } else {
    UseCount--;
    if (RasEntry) RASDecrementConnectCount(RasEntry);
  }
}

// Makes a round trip to the server rather than testing a flag, so a session that was cut off shows
// as not connected although its handles still exist.
bool TOraDatabase::Connected() { return svc_ && OraPing(err_, svc_); }

// The bool argument is ignored. False means that there was no connection or that Oracle did not
// report plain success, so callers have to look at the result: a failed commit is not signalled by
// an exception here.
bool TOraDatabase::CommitTransaction(bool) {
  LogMessage(7, "Commit Oracle Transaction");
  if (!svc_) return false;
  return ShowOraStatus(Oci().OCITransCommit(svc_, err_, OCI_DEFAULT), err_, "TOD::Commit") == 0;
}

// Without a connection there is nothing to roll back, so the call returns quietly. The status is
// only reported, which lets callers use it while they are already handling another error.
void TOraDatabase::RollbackTransaction() {
  LogMessage(7, "Rollback Oracle Transaction");
  if (!svc_) return;
  ShowOraStatus(Oci().OCITransRollback(svc_, err_, OCI_DEFAULT), err_, "TOD:Rollback");
}

// ---- metadata ----

TNameList TOraDatabase::GetCols(const std::string& schema, const std::string& name, char kind) {
  LogMessage(7, "TOraDatabase::GetCols");
  if (!Connected() && Connect(AdminUser, AdminRole, AdminPassword) != 0)
    throw ReplException("TOD::GetCols", "Unable to connect to template DB for retrieving field names");
  void* h = nullptr;
  CheckOraEnvStatus(Oci().OCIHandleAlloc(env_, &h, OCI_HTYPE_DESCRIBE, 0, nullptr), env_, "TOD::GetCols-ADH");
  auto* describe = static_cast<OCIDescribe*>(h);
  TNameList names;
  try {
    const std::string object = QualifiedOraName(schema, name);
    LogMessage(7, "Getting columns for %s", object.c_str());
    LogMessage(7, "Describe %s", object.c_str());
    ub1 type = kind == 'T' ? OCI_PTYPE_TABLE : kind == 'V' ? OCI_PTYPE_VIEW : kind == 'P' ? OCI_PTYPE_PROC
                                                                                       : OCI_PTYPE_UNK;
    Check(Oci().OCIDescribeAny(svc_, err_, const_cast<char*>(object.c_str()), static_cast<ub4>(object.size()),
                               OCI_OTYPE_NAME, OCI_DEFAULT, type, describe),
          err_, "TOD::GetCols-DescribeAny");
    void* param = nullptr;
    Check(Oci().OCIAttrGet(describe, OCI_HTYPE_DESCRIBE, &param, nullptr, OCI_ATTR_PARAM, err_), err_,
          "TOD::GetCols-GP");
    void* list = nullptr;
    sword rc = Oci().OCIAttrGet(param, OCI_DTYPE_PARAM, &list, nullptr,
                                kind == 'P' ? OCI_ATTR_LIST_ARGUMENTS : OCI_ATTR_LIST_COLUMNS, err_);
    // OCI_NO_DATA means that the object has no such list, as with a procedure without arguments.
    // The result is then an empty list and not an error.
    if (rc != OCI_NO_DATA) {
      Check(rc, err_, "TOD::GetCols-GLC");
      ub2 count = 0;
      Check(Oci().OCIAttrGet(list, OCI_DTYPE_PARAM, &count, nullptr, OCI_ATTR_NUM_PARAMS, err_), err_,
            "TOD::GetCols-GNC");
      // OCI numbers the columns of a table and the arguments of a procedure from 1, so the loop
      // runs from 1 up to and including count.
      for (ub4 i = 1; i <= count; ++i) {
        void* column = nullptr;
        Check(Oci().OCIParamGet(list, OCI_DTYPE_PARAM, err_, &column, i), err_, "TOD::GetCols-GCD");
        char* text = nullptr;
        ub4 length = 0;
        Check(Oci().OCIAttrGet(column, OCI_DTYPE_PARAM, &text, &length, OCI_ATTR_NAME, err_), err_,
              "TOD::GetCols-GCN");
        // The name points into memory owned by the describe handle and has no terminator, so it is
        // copied by its length, at most 100 bytes, before the handle is freed below.
        std::string column_name(text, std::min<ub4>(length, 100));
        LogMessage(7, "%s", column_name.c_str());
        names.push_back(column_name);
      }
    }
  } catch (...) {
    CheckOraEnvStatus(Oci().OCIHandleFree(describe, OCI_HTYPE_DESCRIBE), env_, "TOD::GetCols-FDH");
    throw;
  }
  CheckOraEnvStatus(Oci().OCIHandleFree(describe, OCI_HTYPE_DESCRIBE), env_, "TOD::GetCols-FDH");
  return names;
}

// Reads the primary key's columns from the dictionary views. Schema and name are bound as they
// are, without quoting or folding, so they have to be written as the dictionary holds them, for
// example EMP and not emp. A table without a primary key, or one the user cannot see, gives an
// empty list.
TNameList TOraDatabase::GetKey(const std::string& schema, const std::string& name) {
  LogMessage(7, "TOraDatabase::GetKey");
  if (!key_stmt_) {
    LogMessage(7, "Preparing statement");
    key_stmt_ = Allocate("TOD::GK-A");
    Prepare(key_stmt_,
            "select column_name from all_constraints c join all_cons_columns cc on c.owner=cc.owner and "
            "c.constraint_name=cc.constraint_name where constraint_type='P' and c.owner=:S and c.table_name=:N",
            "TOD::GK-P");
  }
  OCIDefine* define = nullptr;
  Check(Oci().OCIDefineByPos(key_stmt_, &define, err_, 1, key_column_, sizeof key_column_, SQLT_STR, nullptr, nullptr,
                             nullptr, OCI_DEFAULT),
        err_, "TOD::GK-D");
  OCIBind* bind = nullptr;
  // These binds point into the caller's strings and not into members, so they are made again in
  // every call. An address from an earlier call may no longer be valid.
  Check(Oci().OCIBindByPos(key_stmt_, &bind, err_, 1, const_cast<char*>(schema.data()),
                           static_cast<sb4>(schema.size()), SQLT_CHR, nullptr, nullptr, nullptr, 0, nullptr,
                           OCI_DEFAULT),
        err_, "TOD::GK-B1");
  bind = nullptr;
  Check(Oci().OCIBindByPos(key_stmt_, &bind, err_, 2, const_cast<char*>(name.data()), static_cast<sb4>(name.size()),
                           SQLT_CHR, nullptr, nullptr, nullptr, 0, nullptr, OCI_DEFAULT),
        err_, "TOD::GK-B2");
  Check(Oci().OCIStmtExecute(svc_, key_stmt_, err_, 0, 0, nullptr, nullptr, OCI_DEFAULT), err_, "TOD::GK-E");
  TNameList names;
  while (true) {
    sword rc = Oci().OCIStmtFetch2(key_stmt_, err_, 1, OCI_FETCH_NEXT, 0, OCI_DEFAULT);
    if (rc == OCI_NO_DATA) break;
    Check(rc, err_, "TOD::GK-F");
    LogMessage(7, "%s", key_column_);
    names.insert(names.begin(), key_column_);
  }
  // Fetching 0 rows closes the cursor but keeps the prepared statement for the next table. The
  // other kept queries end in the same way.
  Check(Oci().OCIStmtFetch2(key_stmt_, err_, 0, OCI_FETCH_NEXT, 0, OCI_DEFAULT), err_, "TOD::GK-EoF");
  return names;
}

// ---- target ----

void TOraDatabase::EatThis(REPLINFO& pair, TLogRow& row) {
  LogMessage(7, "TOraDatabase::EatThis");
  EatTargetRow(pair, row, *this);
}

// Gives the statement object that applies rows of this row's relation, using the function below
// where one has to be made. A target of type P is a procedure to be called; other types are
// written with insert, update and delete.
TOraStatement& TOraDatabase::RowStatement(TLogRow& row) {
  return RelationStatement<TOraStatement>(row, 1, "TOD::ET", [this](TRelation& relation) {
    if (relation.TargetType == 'P') return static_cast<TOraStatement*>(new TProcedureStatement(*this));
    return static_cast<TOraStatement*>(new TOraDMLStatement(*this));
  });
}

TApplyTarget* TOraDatabase::ApplyTargetFor(TLogRow& row) { return RowStatement(row).ApplyTargetFor(row); }

const std::vector<TReferringKey>* TOraDatabase::TargetReferringKeys(TLogRow& row) {
  return ReferringKeysOfTarget(*this, row);
}

void TOraDatabase::ApplyChangeRow(REPLINFO& pair, TLogRow& row) { RowStatement(row).EatThis(pair, row); }

// A sequence row carries its number as the new value at index 0. The setter converts that value to
// an OCINumber, whatever its own type, and SetSequence moves the target sequence past it. The
// number has to be taken from the setter before another value is sent through it.
void TOraDatabase::ApplySequenceRow(TLogRow& row) {
  if (!row.Sequence || row.Values.empty() || !row.Values[0].New)
    throw ReplException("TOD::ET", "Sequence row without a value");
  row.Values[0].New->SetValueTo(sequence_value_setter_, 0);
  SetSequence(*row.Sequence, sequence_value_setter_.Value);
}

bool TOraDatabase::CommitTargetRows() { return CommitTransaction(false); }

void TOraDatabase::RollBackTargetRows() { RollbackTransaction(); }

// Draws one number, which uses it up for good: Oracle does not return it on a rollback. The name
// has to come quoted, as it is joined into the text. LastSequenceSteps is raised only after a
// successful draw.
OCINumber TOraDatabase::DrawNextValue(const std::string& quoted) {
  const std::string sql = "SELECT " + quoted + ".NEXTVAL FROM DUAL";
  OCIStmt* s = Allocate("TOD::SSeq-A");
  OCINumber drawn = {};
  try {
    Prepare(s, sql, "TOD::SSeq-P");
    OCIDefine* define = nullptr;
    Check(Oci().OCIDefineByPos(s, &define, err_, 1, &drawn, sizeof drawn, SQLT_VNU, nullptr, nullptr, nullptr,
                               OCI_DEFAULT),
          err_, "TOD::SSeq-D");
    Check(Oci().OCIStmtExecute(svc_, s, err_, 1, 0, nullptr, nullptr, OCI_DEFAULT), err_, "TOD::SSeq-E");
  } catch (...) {
    FreeStatement(s);
    throw;
  }
  FreeStatement(s);
  ++LastSequenceSteps;
  return drawn;
}

// Moves the target sequence until its next number is above the value. LAST_NUMBER tells the next number only
// of a sequence without a cache; with a cache it is the end of the cached numbers, and the number to come is
// learnt by drawing one. Numbers are then drawn until one reaches the value; a far value is reached in a few
// draws with a widened increment.
void TOraDatabase::SetSequence(TSequence& sequence, const OCINumber& value) {
  LogMessage(7, "TOraDatabase::SetSequence");
  LastSequenceSteps = 0;
  // A sequence named without its owner is the session user's, as Oracle resolves the name.
  const bool own = sequence.TargetSchema.empty();
  // QuotedIdentifier is used here and not QuoteOraName, so a dot within the schema or the name
  // stays part of it. The variable shown holds the same name without quotes for messages.
  const std::string quoted =
      (own ? "" : QuotedIdentifier(sequence.TargetSchema) + ".") + QuotedIdentifier(sequence.TargetName);
  const std::string shown = (own ? "" : sequence.TargetSchema + ".") + sequence.TargetName;
  const auto& oci = Oci();
  OCINumber last = {}, increment = {}, cache = {};
  {
    OCIStmt* s = Allocate("TOD::SSeq-A");
    try {
      Prepare(s,
              own ? "SELECT LAST_NUMBER, INCREMENT_BY, CACHE_SIZE FROM USER_SEQUENCES WHERE SEQUENCE_NAME=:n"
                  : "SELECT LAST_NUMBER, INCREMENT_BY, CACHE_SIZE FROM ALL_SEQUENCES WHERE SEQUENCE_OWNER=:o AND "
                    "SEQUENCE_NAME=:n",
              "TOD::SSeq-P");
      OCINumber* targets[] = {&last, &increment, &cache};
      for (ub4 i = 0; i < 3; ++i) {
        OCIDefine* d = nullptr;
        Check(oci.OCIDefineByPos(s, &d, err_, i + 1, targets[i], sizeof(OCINumber), SQLT_VNU, nullptr, nullptr,
                                 nullptr, OCI_DEFAULT),
              err_, i == 0 ? "TOD::SSeq-D1" : i == 1 ? "TOD::SSeq-D2" : "TOD::SSeq-D3");
      }
      OCIBind* b = nullptr;
      // The query on USER_SEQUENCES has no owner placeholder, so the name is bound at position 1
      // there and at position 2 in the query on ALL_SEQUENCES.
      if (!own)
        Check(oci.OCIBindByPos(s, &b, err_, 1, const_cast<char*>(sequence.TargetSchema.data()),
                               static_cast<sb4>(sequence.TargetSchema.size()), SQLT_CHR, nullptr, nullptr, nullptr, 0,
                               nullptr, OCI_DEFAULT),
              err_, "TOD::SSeq-B1");
      b = nullptr;
      Check(oci.OCIBindByPos(s, &b, err_, own ? 1 : 2, const_cast<char*>(sequence.TargetName.data()),
                             static_cast<sb4>(sequence.TargetName.size()), SQLT_CHR, nullptr, nullptr, nullptr, 0,
                             nullptr, OCI_DEFAULT),
            err_, "TOD::SSeq-B2");
      sword rc = oci.OCIStmtExecute(svc_, s, err_, 1, 0, nullptr, nullptr, OCI_DEFAULT);
      if (rc == OCI_NO_DATA)
        RaiseError("TOD::SSeq-E", "Sequence %s not found in target database %s", shown.c_str(), Name.c_str());
      Check(rc, err_, "TOD::SSeq-E");
    } catch (...) {
      FreeStatement(s);
      throw;
    }
    FreeStatement(s);
  }
  auto sign = [&](const OCINumber& n) {
    sword s = 0;
    Check(oci.OCINumberSign(err_, &n, &s), err_, "TOD::SSeq-NSg");
    return s;
  };
  // The distance from a number to the value, in increments (above 0 while the number is short of the value).
  auto steps_from = [&](const OCINumber& from) {
    // Computes (value - from) / increment. Dividing by the increment makes the sign hold for
    // descending sequences as well: from 50 to the value 20 with increment -1 gives -30 / -1 = 30,
    // still short by 30 steps. The result can have a fraction.
    OCINumber negative = {}, distance = {}, steps = {};
    Check(oci.OCINumberNeg(err_, &from, &negative), err_, "TOD::SSeq-NN");
    Check(oci.OCINumberAdd(err_, &value, &negative, &distance), err_, "TOD::SSeq-NA");
    Check(oci.OCINumberDiv(err_, &distance, &increment, &steps), err_, "TOD::SSeq-ND");
    return steps;
  };
  // Without a cache LAST_NUMBER is the next number: one already above the value needs no draw.
  if (sign(cache) == 0 && sign(steps_from(last)) < 0) return;
  // A LAST_NUMBER equal to the value does not end the method above. With value 20 and next number
  // 20, this draw takes the 20, the loop finds 0 steps left and stops, and the next number handed
  // out is 21.
  OCINumber drawn = DrawNextValue(quoted);
  // Each pass measures the distance from the last number drawn. Example with increment 5, value
  // 1003 and 10 drawn: 198.6 steps are more than 100, so the increment is widened to 198 * 5 = 990
  // and the draw gives 1000. Now 0.6 steps remain, a plain draw gives 1005, the distance is
  // negative and the loop ends.
  for (int jump = 0;;) {
    const OCINumber steps = steps_from(drawn);
    if (sign(steps) <= 0) break;  // the number drawn has reached the value: the next one is above it
    double approx = 0;
    Check(oci.OCINumberToReal(err_, &steps, sizeof approx, &approx), err_, "TOD::SSeq-NTR");
    // Up to 100 steps plain draws are used, which need no ALTER privilege. After 8 jumps only
    // plain draws follow, so a sequence that is not moved as expected cannot keep the method
    // altering its increment without end.
    if (approx <= kDrawLimit || jump >= kJumpLimit) {
      drawn = DrawNextValue(quoted);
      continue;
    }
    // A far value: the increment is widened to cover the whole steps of the distance, one number is drawn and
    // the increment is put back.
    ++jump;
    OCINumber whole = {}, wide = {};
    // Cutting off the fraction keeps the jump from going past the value, and multiplying back
    // gives a whole multiple of the old increment. The sequence therefore stays on its own grid of
    // numbers.
    Check(oci.OCINumberTrunc(err_, &steps, 0, &whole), err_, "TOD::SSeq-NT");
    Check(oci.OCINumberMul(err_, &whole, &increment, &wide), err_, "TOD::SSeq-NM");
    const std::string widen = "ALTER SEQUENCE " + quoted + " INCREMENT BY " + NumToStr(err_, &wide);
    // Built before anything is changed, so that the text that puts the old increment back is at
    // hand when the draw fails.
    const std::string restore = "ALTER SEQUENCE " + quoted + " INCREMENT BY " + NumToStr(err_, &increment);
    LogMessage(5, "%s", widen.c_str());
    try {
      ExecuteSQL(env_, err_, svc_, widen, false);
    } catch (const ReplException& e) {
      // Drawing another user's sequence needs SELECT on it, widening its increment ALTER: a user granted only
      // SELECT gets this far and no further, and Oracle's text names neither the sequence nor the grant.
      if (std::strstr(e.Message(), "ORA-01031") == nullptr) throw;
      RaiseError("TOD::SSeq-Priv",
                 "Sequence %s.%s in target database %s cannot be moved up to %s by user %s: it needs the ALTER "
                 "privilege on it (GRANT ALTER ON %s.%s TO %s): %s",
                 sequence.TargetSchema.c_str(), sequence.TargetName.c_str(), Name.c_str(),
                 NumToStr(err_, &value).c_str(), ConnectedUser.c_str(), sequence.TargetSchema.c_str(),
                 sequence.TargetName.c_str(), ConnectedUser.c_str(), e.Message());
    }
    ++LastSequenceSteps;
    try {
      drawn = DrawNextValue(quoted);
    } catch (...) {
      // The widened increment is a lasting change in the target database, not part of a
      // transaction. Left in place, it would make every later user of the sequence skip the whole
      // distance with each number, so it is put back before the error goes on.
      ExecuteSQL(env_, err_, svc_, restore, false);
      throw;
    }
    LogMessage(5, "%s", restore.c_str());
    ExecuteSQL(env_, err_, svc_, restore, false);
    ++LastSequenceSteps;
  }
}

// ---- source ----

void TOraDatabase::PrepareAndExecuteLogSelect(REPLINFO& pair) {
  LogMessage(7, "TOraDatabase::PrepareAndExecuteLogSelect");
  // Numbers batched earlier and never sent are dropped here. Deletions that belong to a finished
  // run have to be sent with DeleteLogRows before the next run starts.
  delete_count_ = 0;
  const auto& oci = Oci();
  if (!log_select_) {
    LogMessage(7, "Log statement need to be prepared");
    log_select_ = Allocate("TOD::PaELS-AllocateStatement");
    Prepare(log_select_,
            "Select relationno,reptype,oldkey,newkey,sep,seqno,forcecount       from " + Owner() +
                ".repl$log where replno = :RplNo and subdbno = :TgtDb order by replno,subdbno,seqno",
            "TOD::PaELS-Prepare");
    OCIBind* b = nullptr;
    Check(oci.OCIBindByPos(log_select_, &b, err_, 1, &schema_no_, sizeof schema_no_, SQLT_UIN, nullptr, nullptr,
                           nullptr, 0, nullptr, OCI_DEFAULT),
          err_, "TOD::PaELS-Bind1");
    // Cleared for each position, because OCI takes a null pointer as a request for a new handle
    // and a non-null one as a change to an existing bind or define. The handles belong to the
    // statement and go with it.
    b = nullptr;
    Check(oci.OCIBindByPos(log_select_, &b, err_, 2, &target_db_no_, sizeof target_db_no_, SQLT_UIN, nullptr,
                           nullptr, nullptr, 0, nullptr, OCI_DEFAULT),
          err_, "TOD::PaELS-Bind2");
    OCIDefine* d = nullptr;
    Check(oci.OCIDefineByPos(log_select_, &d, err_, 1, &relation_no_, sizeof relation_no_, SQLT_INT, nullptr,
                             nullptr, nullptr, OCI_DEFAULT),
          err_, "TOD::PaELS-Define1");
    d = nullptr;
    Check(oci.OCIDefineByPos(log_select_, &d, err_, 2, &op_letter_, 1, SQLT_AFC, &op_ind_, nullptr, nullptr,
                             OCI_DEFAULT),
          err_, "TOD::PaELS-Define2");
    d = nullptr;
    Check(oci.OCIDefineByPos(log_select_, &d, err_, 3, old_key_, sizeof old_key_, SQLT_STR, &old_key_ind_,
                             &old_key_len_, nullptr, OCI_DEFAULT),
          err_, "TOD::PaELS-Define3");
    d = nullptr;
    Check(oci.OCIDefineByPos(log_select_, &d, err_, 4, new_key_, sizeof new_key_, SQLT_STR, &new_key_ind_,
                             &new_key_len_, nullptr, OCI_DEFAULT),
          err_, "TOD::PaELS-Define4");
    d = nullptr;
    Check(oci.OCIDefineByPos(log_select_, &d, err_, 5, &separator_, 1, SQLT_AFC, &separator_ind_, nullptr, nullptr,
                             OCI_DEFAULT),
          err_, "TOD::PaELS-Define5");
    d = nullptr;
    Check(oci.OCIDefineByPos(log_select_, &d, err_, 6, &seq_no_, sizeof seq_no_, SQLT_VNU, nullptr, nullptr, nullptr,
                             OCI_DEFAULT),
          err_, "TOD::PaELS-Define6");
    d = nullptr;
    Check(oci.OCIDefineByPos(log_select_, &d, err_, 7, &force_count_, sizeof force_count_, SQLT_INT, &force_ind_,
                             nullptr, nullptr, OCI_DEFAULT),
          err_, "TOD::PaELS-Define7");
  }
  // The binds hold the addresses of these members, and OCI reads them when the statement is
  // executed. Setting them just before the execute is enough to use the prepared statement for
  // another pair.
  schema_no_ = static_cast<uint32_t>(pair.SchemaNo);
  target_db_no_ = static_cast<uint32_t>(pair.TargetDbNo);
  // Executed with 0 iterations, which opens the cursor without fetching. The first row arrives
  // with the first OCIStmtFetch2 of FetchLogRow.
  Check(oci.OCIStmtExecute(svc_, log_select_, err_, 0, 0, nullptr, nullptr, OCI_DEFAULT), err_,
        "TOD::PaELS-Execute");
}

// Delivers the next log row that can be applied, with its keys split into values, and answers
// false when the log is read to its end. Rows with a NULL key value, or with a trailing blank that
// the target cannot tell apart, are parked on the way and the loop goes on, so one call may
// consume several rows. The select must have been executed for the same pair.
bool TOraDatabase::FetchLogRow(REPLINFO& pair, TLogRowPtr& row) {
  LogMessage(7, "TOraDatabase::FetchLogRow");
  const auto& oci = Oci();
  for (;;) {
    old_key_len_ = new_key_len_ = 0;
    old_key_[0] = new_key_[0] = '\0';
    sword rc = oci.OCIStmtFetch2(log_select_, err_, 1, OCI_FETCH_NEXT, 0, OCI_DEFAULT);
    if (rc == OCI_NO_DATA) {
      Check(oci.OCIStmtFetch2(log_select_, err_, 0, OCI_FETCH_NEXT, 0, OCI_DEFAULT), err_, "TOD::FLR-EoF");
      return false;
    }
    Check(rc, err_, "TOD::FLR");
    // For a NULL, OCI sets only the indicator and leaves the variable as it was. Without this line
    // the count of an earlier row would be carried over.
    if (force_ind_ == -1) force_count_ = 0;
    // A NULL key text is an empty text, whatever the buffer held from the row before.
    if (old_key_ind_ == -1) old_key_len_ = 0, old_key_[0] = '\0';
    if (new_key_ind_ == -1) new_key_len_ = 0, new_key_[0] = '\0';
    TRelation* relation = pair.FindRelation(relation_no_);
    pair.AssureFields(relation);
    const uint32_t type = GetOpType(op_letter_);
    row = NewLogRow(relation, type);
    uint64_t seq = 0;
    Check(oci.OCINumberToInt(err_, &seq_no_, sizeof seq, OCI_NUMBER_UNSIGNED, &seq), err_, "TOD::FLR-NTI");
    row->SeqNo = seq;
    row->ForceCount = force_count_;
    const char separator = separator_ind_ == -1 ? relation->Separator : separator_;
    // The capture trigger joins every key field it was made with, a NULL one as an empty part: a key text of fewer
    // parts than the table's key fields comes from another configuration, and the pair stops rather than park
    // every change.
    const int key_count = relation ? relation->KeyCount : 0;
    // Checks the old key and then the new one, skipping the side that the change does not have: an
    // insert has no old key, a delete no new one. With three key fields and the separator ';', the
    // text "a;b" holds two values and stops the pair. More values than fields are let through,
    // since a value may itself contain the separator.
    for (const bool old : {true, false}) {
      if (key_count < 2 || (old ? type == ROW_INSERT : type == ROW_DELETE)) continue;
      const char* text = old ? old_key_ : new_key_;
      const size_t length = std::min<size_t>(old ? old_key_len_ : new_key_len_, kKeyText);
      if (length == 0) continue;
      int values = 1;
      for (size_t i = 0; i < length; ++i) values += text[i] == separator;
      if (values >= key_count) continue;
      RaiseError("TOD::FLR-Keys",
                 "The log rows of table %.100s hold %d key values, but the configuration names %d key fields: the "
                 "configuration no longer matches the capture objects in the source database. Give the table back "
                 "the key fields its capture trigger was made with, or make the capture objects again (CREATE "
                 "OBJECTS ... SILENTLY deletes the changes still pending)",
                 relation->Name.c_str(), values, key_count);
    }
    bool null_key = false;
    if (type != ROW_INSERT) {
      LogMessage(7, "TOD::Filling old keys");
      const size_t length = std::min<size_t>(old_key_len_, kKeyText);
      SetKeys(*row, old_key_, length, separator, true);
      null_key = null_key || HoldsNullKeyValue(*row, old_key_, length, separator);
    }
    if (type != ROW_DELETE) {
      LogMessage(7, "TOD::Filling new keys");
      const size_t length = std::min<size_t>(new_key_len_, kKeyText);
      SetKeys(*row, new_key_, length, separator, false);
      null_key = null_key || HoldsNullKeyValue(*row, new_key_, length, separator);
    }
    // The blank test needs the values that SetKeys has just put into the row, so it comes last. A
    // row that passes both tests leaves the loop here.
    if (!null_key) {
      if (!KeyEndsInBlankForPaddedTarget(pair, *row)) return true;
      char text[320];
      snprintf(text, sizeof text,
               "A key value of table %.100s ends in a blank: the target compares text without trailing blanks and "
               "cannot tell it from another key",
               relation->Name.c_str());
      ParkLogRow(pair, *row, kKeyNotHeldCode, text);
      // The parked row is released and the loop fetches the next one. The caller never gets to see
      // it, so it is neither applied nor counted as a failed apply there.
      row.reset();
      continue;
    }
    // The key the row would be applied by is not the row's key: parked for a DBA, the pair goes on.
    char text[256];
    snprintf(text, sizeof text, "A key value of table %.100s is NULL: the log row holds no key to apply it by",
             relation->Name.c_str());
    ParkLogRow(pair, *row, kNullKeyCode, text);
    row.reset();
  }
}

// Decides on the raw text and not on the split values, because the number of separators matters.
// With two key fields and ';', both ";x" and "a;" have an empty part and answer true, while "a;b"
// answers false. "a;;b" has two separators where one is expected, so it cannot be judged and
// answers false.
bool TOraDatabase::HoldsNullKeyValue(const TLogRow& row, const char* text, size_t length, char separator) {
  // Oracle joins a NULL into a text as nothing (NULL||';'||'x' is ';x', and '' is NULL itself), so the capture
  // trigger logs a NULL key value as an empty part of the key text, or the whole text as NULL. No key value of
  // the types a key text carries is an empty text: such a part is a NULL.
  if (length == 0) return true;
  const int k = row.Relation ? row.Relation->KeyCount : 1;
  if (k < 2) return false;
  size_t separators = 0;
  for (size_t i = 0; i < length; ++i) separators += text[i] == separator;
  // More separators than the key has parts less one: some value holds the separator, and an empty part can be
  // a value's own edge. Such a text is split as before.
  if (separators != static_cast<size_t>(k - 1)) return false;
  size_t start = 0;
  // Running to i == length, one past the last character, treats the end of the text like a
  // separator. That is how an empty last part is found: in "a;" start is 2 and i reaches 2.
  for (size_t i = 0; i <= length; ++i) {
    if (i == length || text[i] == separator) {
      if (i == start) return true;
      start = i + 1;
    }
  }
  return false;
}

// True when a key value ends in a blank that matters in the source but not in a Firebird or
// InterBase target. 'a' and 'a ' are two keys in a VARCHAR2 column, yet equal in such a target, so
// applying one could hit the other's row. Values are looked at first, and the source table is
// described only when a blank was found.
bool TOraDatabase::KeyEndsInBlankForPaddedTarget(REPLINFO& pair, const TLogRow& row) {
  if (!pair.Target || (pair.Target->Kind != DB_FIREBIRD && pair.Target->Kind != DB_INTERBASE) || !row.Relation)
    return false;
  const TRelation& relation = *row.Relation;
  const int k = relation.KeyCount;
  bool blank = false;
  for (int j = 0; j < k && static_cast<size_t>(j) < row.Values.size(); ++j)
    for (const TValue* v : {row.Values[j].Old.get(), row.Values[j].New.get()})
      if (const auto* text = dynamic_cast<const TStringValue*>(v); text && text->Length() > 0)
        blank = blank || text->Data()[text->Length() - 1] == ' ';
  if (!blank) return false;
  // Only now, for a key that ends in a blank: a CHAR key is logged padded and compares padded in Oracle too, so
  // its blanks are never all that tells two keys apart.
  const std::string object = QualifiedOraName(relation.Schema, relation.Name);
  auto known = nonpadded_keys_.find(object);
  if (known == nonpadded_keys_.end()) {
    // One flag for each key field, false until a matching column is found, so a key field that the
    // describe does not list counts as padded. The finished list is kept under the table's name,
    // and later rows need no further describe.
    std::vector<bool> nonpadded(static_cast<size_t>(k), false);
    void* h = nullptr;
    CheckOraEnvStatus(Oci().OCIHandleAlloc(env_, &h, OCI_HTYPE_DESCRIBE, 0, nullptr), env_, "TOD::KEB-ADH");
    auto* describe = static_cast<OCIDescribe*>(h);
    try {
      Check(Oci().OCIDescribeAny(svc_, err_, const_cast<char*>(object.c_str()), static_cast<ub4>(object.size()),
                                 OCI_OTYPE_NAME, OCI_DEFAULT, OCI_PTYPE_TABLE, describe),
            err_, "TOD::KEB-DescribeAny");
      void* param = nullptr;
      Check(Oci().OCIAttrGet(describe, OCI_HTYPE_DESCRIBE, &param, nullptr, OCI_ATTR_PARAM, err_), err_,
            "TOD::KEB-GP");
      void* list = nullptr;
      sword rc = Oci().OCIAttrGet(param, OCI_DTYPE_PARAM, &list, nullptr, OCI_ATTR_LIST_COLUMNS, err_);
      if (rc != OCI_NO_DATA) {
        Check(rc, err_, "TOD::KEB-GLC");
        ub2 count = 0;
        Check(Oci().OCIAttrGet(list, OCI_DTYPE_PARAM, &count, nullptr, OCI_ATTR_NUM_PARAMS, err_), err_,
              "TOD::KEB-GNC");
        for (ub4 i = 1; i <= count; ++i) {
          void* column = nullptr;
          Check(Oci().OCIParamGet(list, OCI_DTYPE_PARAM, err_, &column, i), err_, "TOD::KEB-GCD");
          char* name = nullptr;
          ub4 length = 0;
          Check(Oci().OCIAttrGet(column, OCI_DTYPE_PARAM, &name, &length, OCI_ATTR_NAME, err_), err_, "TOD::KEB-GCN");
          ub2 type = 0;
          Check(Oci().OCIAttrGet(column, OCI_DTYPE_PARAM, &type, nullptr, OCI_ATTR_DATA_TYPE, err_), err_,
                "TOD::KEB-GCT");
          for (int j = 0; j < k && static_cast<size_t>(j) < relation.KeySourceNames.size(); ++j)
            if (relation.KeySourceNames[j] == std::string(name, length)) nonpadded[j] = type == SQLT_CHR;
        }
      }
    } catch (...) {
      Oci().OCIHandleFree(describe, OCI_HTYPE_DESCRIBE);
      throw;
    }
    CheckOraEnvStatus(Oci().OCIHandleFree(describe, OCI_HTYPE_DESCRIBE), env_, "TOD::KEB-FDH");
    known = nonpadded_keys_.emplace(object, std::move(nonpadded)).first;
  }
  for (int j = 0; j < k && static_cast<size_t>(j) < row.Values.size(); ++j) {
    if (!known->second[static_cast<size_t>(j)]) continue;
    // Old and new values are both tested: an update may move a row away from such a key or onto
    // it, and either side can meet the wrong row in the target.
    for (const TValue* v : {row.Values[j].Old.get(), row.Values[j].New.get()})
      if (const auto* text = dynamic_cast<const TStringValue*>(v);
          text && text->Length() > 0 && text->Data()[text->Length() - 1] == ' ')
        return true;
  }
  return false;
}

// Puts a fetched row that cannot be applied into the manual log with its error and takes it out of
// the change log. The copy is written before the deletion, so an error while copying leaves the
// row in the change log.
void TOraDatabase::ParkLogRow(REPLINFO& pair, TLogRow& row, uint32_t code, const std::string& message) {
  LogMessage(7, "TOraDatabase::ParkLogRow");
  row.ErrorCode = code;
  row.ErrorText = message;
  row.HasErrorText = true;
  row.ForceCount++;
  // Tells MoveLogRow to keep the key buffers as the last fetch filled them. Joining the split
  // values again would lose the difference between a NULL and an empty text. It works only for the
  // row fetched last, and the flag is reset on both ways out so that later moves join their own
  // values.
  park_fetched_ = true;
  try {
    MoveLogRow(row);
  } catch (...) {
    park_fetched_ = false;
    throw;
  }
  park_fetched_ = false;
  // Deleted at once, in the source's transaction: when no later row of the pair brings a commit point, the
  // batched deletions would otherwise never be sent, and the row would be parked again in the next run.
  DeleteLogRow(row);
  DeleteLogRows();
  ReportParkedLogRow(pair, row, message);
}

// Splits a key text into the row's old or new values. The last key field takes all that is left,
// so with two fields "a;b;c" gives "a" and "b;c". When the text runs out early, the remaining
// fields get empty texts. A row without a relation, or with no key fields, is treated as having
// one value.
void TOraDatabase::SetKeys(TLogRow& row, const char* text, size_t length, char separator, bool old_values) {
  LogMessage(7, "TOraDatabase::SetKeys");
  int k = row.Relation ? row.Relation->KeyCount : 1;
  if (k < 1) k = 1;
  size_t pos = 0;
  for (int i = 0; i < k; ++i) {
    size_t end = length;
    if (i < k - 1) {
      const void* hit = pos < length ? memchr(text + pos, separator, length - pos) : nullptr;
      if (hit) end = static_cast<size_t>(static_cast<const char*>(hit) - text);
    }
    auto value = std::make_unique<TStringValue>(end - pos, text + pos);
    if (static_cast<size_t>(i) < row.Values.size()) {
      if (old_values)
        row.Values[i].Old = std::move(value);
      else
        row.Values[i].New = std::move(value);
    }
    pos = end < length ? end + 1 : end;
  }
}

// Only notes the number; the database is not asked until the batch is full or DeleteLogRows is
// called. The caller therefore has to call DeleteLogRows before a commit that is meant to include
// the last deletions.
void TOraDatabase::DeleteLogRow(const TLogRow& row) {
  LogMessage(7, "TOraDatabase::DeleteLogRow");
  uint64_t seq = row.SeqNo;
  Check(Oci().OCINumberFromInt(err_, &seq, sizeof seq, OCI_NUMBER_UNSIGNED, &delete_buffer_[delete_count_]), err_,
        "TOD::DLR-NFI");
  if (++delete_count_ >= kDeleteBatch) DeleteLogRows();
}

void TOraDatabase::DeleteLogRows() {
  LogMessage(7, "TOraDatabase::DeleteLogRows");
  if (delete_count_ == 0) return;
  LogMessage(7, "Deleting %d rows from log table", delete_count_);
  const auto& oci = Oci();
  if (!delete_stmt_) {
    LogMessage(7, "Delete log statement need to be prepared");
    delete_stmt_ = Allocate("TOD::DLR-Allocate stmt");
    Prepare(delete_stmt_, "DELETE FROM " + Owner() + ".REPL$LOG WHERE SEQNO=:SN", "TOD::DLR-Prepare");
    OCIBind* b = nullptr;
    Check(oci.OCIBindByPos(delete_stmt_, &b, err_, 1, delete_buffer_.get(), sizeof(OCINumber), SQLT_VNU, nullptr,
                           nullptr, nullptr, 0, nullptr, OCI_DEFAULT),
          err_, "TOD::DLR-Bind1");
  }
  // The iteration count runs the DELETE once for each noted number in a single round trip. OCI
  // steps through the bound array by the given size of one OCINumber, so with 3 numbers noted,
  // elements 0 to 2 are used.
  Check(oci.OCIStmtExecute(svc_, delete_stmt_, err_, static_cast<ub4>(delete_count_), 0, nullptr, nullptr,
                           OCI_DEFAULT),
        err_, "TOD::DLR-Execute");
  delete_count_ = 0;
}

namespace {

// The key values of the row joined by the separator, at most 4,000 bytes.
std::string KeyText(const TLogRow& row, bool old_values, char separator) {
  std::string text;
  int k = row.Relation ? row.Relation->KeyCount : 0;
  for (int i = 0; i < k && static_cast<size_t>(i) < row.Values.size(); ++i) {
    const TValuePtr& v = old_values ? row.Values[i].Old : row.Values[i].New;
    if (i) text += separator;
    if (v) text += v->SafeText();
  }
  if (text.size() > TOraDatabase::kKeyText) text.resize(TOraDatabase::kKeyText);
  return text;
}

}  // namespace

// Copies a row into the manual log, within the session's open transaction. The change log itself
// is not touched, so the caller deletes the row there. The schema and target numbers are not taken
// from the row but from the last PrepareAndExecuteLogSelect.
void TOraDatabase::MoveLogRow(const TLogRow& row) {
  LogMessage(7, "TOraDatabase::MoveLogRow");
  const auto& oci = Oci();
  if (!move_stmt_) {
    LogMessage(7, "Move log into manual log statement need to be prepared");
    move_stmt_ = Allocate("TOD::MLRow-Allocate stmt");
    Prepare(move_stmt_,
            "INSERT INTO " + Owner() +
                ".REPL$MANUAL_LOG(FORCECOUNT,REPLNO,SUBDBNO,SEQNO,RELATIONNO,REPTYPE,OLDKEY,NEWKEY,ERROR_CODE,"
                "ERROR_MSG,SEP) VALUES (:FC,:RN,:SD,:SN,:RLN,:RT,:OK,:NK,:EC,:EM,:S)",
            "TOD::MLRow-Prepare");
    struct B {
      void* value;
      sb4 size;
      ub2 type;
      sb2* ind;
      const char* tag;
    };
    // Bound by position, so the order here has to follow the placeholders in VALUES. The buffers
    // are those that the log select fetches into: a move overwrites the fetched row, and the next
    // fetch fills them again.
    const B binds[] = {
        {&force_count_, sizeof force_count_, SQLT_INT, nullptr, "TOD::MLR-Bind1"},
        {&schema_no_, sizeof schema_no_, SQLT_UIN, nullptr, "TOD::MLR-Bind2"},
        {&target_db_no_, sizeof target_db_no_, SQLT_UIN, nullptr, "TOD::MLR-Bind3"},
        {&seq_no_, sizeof seq_no_, SQLT_VNU, nullptr, "TOD::MLR-Bind4"},
        {&relation_no_, sizeof relation_no_, SQLT_INT, nullptr, "TOD::MLR-Bind5"},
        {&op_letter_, 1, SQLT_AFC, &op_ind_, "TOD::MLR-Bind6"},
        {old_key_, sizeof old_key_, SQLT_STR, &old_key_ind_, "TOD::MLR-Bind7"},
        {new_key_, sizeof new_key_, SQLT_STR, &new_key_ind_, "TOD::MLR-Bind8"},
        {&error_code_, sizeof error_code_, SQLT_INT, nullptr, "TOD::MLR-Bind9"},
        {error_text_, sizeof error_text_, SQLT_STR, nullptr, "TOD::MLR-Bind10"},
        {&separator_, 1, SQLT_AFC, &separator_ind_, "TOD::MLR-Bind11"},
    };
    ub4 position = 1;
    for (const B& b : binds) {
      OCIBind* h = nullptr;
      Check(oci.OCIBindByPos(move_stmt_, &h, err_, position++, b.value, b.size, b.type, b.ind, nullptr, nullptr, 0,
                             nullptr, OCI_DEFAULT),
            err_, b.tag);
    }
  }
  force_count_ = row.ForceCount;
  uint64_t seq = row.SeqNo;
  Check(oci.OCINumberFromInt(err_, &seq, sizeof seq, OCI_NUMBER_UNSIGNED, &seq_no_), err_, "TOD::MLRow-NFI");
  relation_no_ = row.Relation ? row.Relation->Number : 0;
  op_letter_ = GetRepType(row.Type);
  op_ind_ = 0;
  const char separator = row.Relation ? row.Relation->Separator : '\t';
  // Parked as fetched (park_fetched_): the key texts stay as the trigger logged them, a NULL text NULL.
  if (row.Type == ROW_INSERT) {
    old_key_ind_ = -1;
    old_key_[0] = '\0';
  } else if (!park_fetched_) {
    const std::string text = KeyText(row, true, separator);
    memcpy(old_key_, text.c_str(), text.size() + 1);
    // An empty key text is stored as NULL by way of the indicator, as a NULL comes from the log
    // itself. The side that a change does not have is stored as NULL too.
    old_key_ind_ = text.empty() ? -1 : 0;
  }
  if (row.Type == ROW_DELETE) {
    new_key_ind_ = -1;
    new_key_[0] = '\0';
  } else if (!park_fetched_) {
    const std::string text = KeyText(row, false, separator);
    memcpy(new_key_, text.c_str(), text.size() + 1);
    new_key_ind_ = text.empty() ? -1 : 0;
  }
  error_code_ = static_cast<int32_t>(row.ErrorCode);
  // A message longer than the buffer is cut and always ends in a terminator, which SQLT_STR needs
  // to find its end.
  snprintf(error_text_, sizeof error_text_, "%s", row.ErrorText.c_str());
  separator_ = separator;
  separator_ind_ = 0;
  Check(oci.OCIStmtExecute(svc_, move_stmt_, err_, 1, 0, nullptr, nullptr, OCI_DEFAULT), err_, "TOD::MLRow-Execute");
}

// Asks whether a later log row of the same pair and table mentions the key that this update moved
// away from. It answers 1 for yes, 0 for no, and -1 when the question does not apply because the
// row is not an update or has no relation. The pair is the one of the last
// PrepareAndExecuteLogSelect.
int TOraDatabase::LaterLogRowNamesOldKey(const TLogRow& row) {
  LogMessage(7, "TOraDatabase::LaterLogRowNamesOldKey");
  if (!row.Relation || row.Type != ROW_UPDATE) return -1;
  const auto& oci = Oci();
  if (!later_stmt_) {
    later_stmt_ = Allocate("TOD::LLR-Allocate stmt");
    Prepare(later_stmt_,
            "SELECT COUNT(*) FROM DUAL WHERE EXISTS (SELECT 1 FROM " + Owner() +
                ".REPL$LOG WHERE REPLNO = :RN AND SUBDBNO = :SD AND SEQNO > :SN AND RELATIONNO = :RL AND (OLDKEY = "
                ":OK OR NEWKEY = :NK))",
            "TOD::LLR-Prepare");
    struct B {
      void* value;
      sb4 size;
      ub2 type;
      const char* tag;
    };
    // The row's number, table and key have buffers of their own, so this query can run between two
    // fetches without changing the log row just read. The key buffer is bound twice, since each
    // placeholder in the SQL text takes its own position.
    const B binds[] = {
        {&schema_no_, sizeof schema_no_, SQLT_UIN, "TOD::LLR-Bind1"},
        {&target_db_no_, sizeof target_db_no_, SQLT_UIN, "TOD::LLR-Bind2"},
        {&later_seq_, sizeof later_seq_, SQLT_VNU, "TOD::LLR-Bind3"},
        {&later_relation_, sizeof later_relation_, SQLT_INT, "TOD::LLR-Bind4"},
        {later_key_, sizeof later_key_, SQLT_STR, "TOD::LLR-Bind5"},
        {later_key_, sizeof later_key_, SQLT_STR, "TOD::LLR-Bind6"},
    };
    ub4 position = 1;
    for (const B& b : binds) {
      OCIBind* h = nullptr;
      Check(oci.OCIBindByPos(later_stmt_, &h, err_, position++, b.value, b.size, b.type, nullptr, nullptr, nullptr, 0,
                             nullptr, OCI_DEFAULT),
            err_, b.tag);
    }
    OCIDefine* d = nullptr;
    Check(oci.OCIDefineByPos(later_stmt_, &d, err_, 1, &later_count_, sizeof later_count_, SQLT_INT, nullptr, nullptr,
                             nullptr, OCI_DEFAULT),
          err_, "TOD::LLR-Define");
  }
  // The log's key columns are compared as whole texts, so the old values have to be joined with
  // the separator the relation's log rows use. For the old key (5, x) and ';' the text looked for
  // is "5;x".
  const std::string text = KeyText(row, true, row.Relation->Separator);
  memcpy(later_key_, text.c_str(), text.size() + 1);
  uint64_t seq = row.SeqNo;
  Check(oci.OCINumberFromInt(err_, &seq, sizeof seq, OCI_NUMBER_UNSIGNED, &later_seq_), err_, "TOD::LLR-NFI");
  later_relation_ = row.Relation->Number;
  later_count_ = 0;
  Check(oci.OCIStmtExecute(svc_, later_stmt_, err_, 1, 0, nullptr, nullptr, OCI_DEFAULT), err_, "TOD::LLR-Execute");
  Check(oci.OCIStmtFetch2(later_stmt_, err_, 0, OCI_FETCH_NEXT, 0, OCI_DEFAULT), err_, "TOD::LLR-Close");
  return later_count_ > 0 ? 1 : 0;
}

// Reads the target's present row for this change and answers 1 when the select marks the row
// RESULT_DONE, otherwise 0. The select object is created at the first call for a relation and kept
// in slot 2 of its target statements.
int TOraDatabase::ExecuteSelect(TLogRow& row) {
  LogMessage(7, "TOraDatabase::ExecuteSelect");
  TRelation* relation = row.Relation;
  if (!relation) throw ReplException("TOD::ES", "Change row without a relation");
  auto* select = dynamic_cast<TOraSelectStatement*>(relation->TargetStatements[2]);
  if (!select) {
    select = new TOraSelectStatement(*this);
    relation->TargetStatements[2] = static_cast<TOraStatement*>(select);
  }
  select->ExecuteSelect(nullptr, row);
  return row.Result == RESULT_DONE ? 1 : 0;
}

// Reads the source sequence's LAST_NUMBER from the dictionary without drawing, so the source
// sequence does not move. For a sequence with a cache this is the end of the cached numbers and
// may lie ahead of the last one handed out.
TValuePtr TOraDatabase::GetNewSequenceValue(TSequence& sequence) {
  LogMessage(7, "TOraDatabase::GetNewSequenceValue");
  const auto& oci = Oci();
  if (!sequence_stmt_) {
    LogMessage(7, "Preparing statement");
    sequence_stmt_ = Allocate("TOD::GNSV-A");
    Prepare(sequence_stmt_, "SELECT LAST_NUMBER FROM ALL_SEQUENCES WHERE SEQUENCE_OWNER=:o AND SEQUENCE_NAME=:n",
            "TOD::GNSV-P");
    OCIDefine* d = nullptr;
    Check(oci.OCIDefineByPos(sequence_stmt_, &d, err_, 1, &sequence_value_, sizeof sequence_value_, SQLT_VNU,
                             nullptr, nullptr, nullptr, OCI_DEFAULT),
          err_, "TOD::GNSV-D");
  }
  // The names go into members, cut to their size if need be. They are bound without quotes, so
  // they must match the dictionary's spelling.
  snprintf(seq_owner_, sizeof seq_owner_, "%s", sequence.Schema.c_str());
  snprintf(seq_name_, sizeof seq_name_, "%s", sequence.Name.c_str());
  OCIBind* b = nullptr;
  Check(oci.OCIBindByPos(sequence_stmt_, &b, err_, 1, seq_owner_, sizeof seq_owner_, SQLT_STR, nullptr, nullptr,
                         nullptr, 0, nullptr, OCI_DEFAULT),
        err_, "TOD::GNSV-B1");
  b = nullptr;
  Check(oci.OCIBindByPos(sequence_stmt_, &b, err_, 2, seq_name_, sizeof seq_name_, SQLT_STR, nullptr, nullptr,
                         nullptr, 0, nullptr, OCI_DEFAULT),
        err_, "TOD::GNSV-B2");
  sword rc = oci.OCIStmtExecute(svc_, sequence_stmt_, err_, 1, 0, nullptr, nullptr, OCI_DEFAULT);
  if (rc == OCI_NO_DATA) {
    // The cursor is closed before the error is raised, as RaiseError does not come back here and
    // the statement is kept for the next sequence.
    oci.OCIStmtFetch2(sequence_stmt_, err_, 0, OCI_FETCH_NEXT, 0, OCI_DEFAULT);
    RaiseError("TOD::GNSV-E", "Sequence %s.%s not found in source database %s (or not visible to %s)",
               sequence.Schema.c_str(), sequence.Name.c_str(), Name.c_str(), ConnectedUser.c_str());
  }
  Check(rc, err_, "TOD::GNSV-E");
  Check(oci.OCIStmtFetch2(sequence_stmt_, err_, 0, OCI_FETCH_NEXT, 0, OCI_DEFAULT), err_, "TOD::GNSV-C");
  return std::make_unique<TNumberValue>(&sequence_value_);
}

}  // namespace repl
