/*
 * Runs one Firebird attachment as either side of a replication: it attaches, walks the replication
 * log, reads source rows, prepares and runs target statements and reads names from the system
 * tables. On the source side PrepareAndExecuteLogSelect opens the log cursor, FetchLogRow turns
 * its records into rows, ExecuteSelect adds the data values and DeleteLogRows removes what was
 * marked. On the target side the Prepare methods return statements cached per relation, which the
 * fix methods bind and execute. These steps share db_, tr_ and status_, so calls on one object
 * must not overlap. A zero statement handle means "prepare again", which is how the caches recover
 * after a reconnect. The log methods, PrepareSelect and GetNewSequenceValue expect tr_ to be open
 * already, while the target prepares and the name queries start it themselves.
 */
#include "drivers/fib/fb_database.h"

#include <cstring>

#include "core/dialup.h"
#include "core/exceptions.h"
#include "core/log.h"
#include "core/services.h"
#include "core/scramble.h"
#include "core/text_buffer.h"

namespace repl {

namespace {

// The column order is a contract with PrepareAndExecuteLogSelect, which binds the seven results by
// position, and FetchLogRow hands rows out in the SEQNO order requested here. Adding or moving a
// column means changing the bindings and the check for 7 results as well.
const char kLogSelect[] =
    "Select relationno,reptype,oldkey,newkey,sep,seqno,forcecount from repl$log where replno=? and subdbno=? order "
    "by replno,subdbno,seqno";
// Only the rows marked since the previous delete: the source transaction is commit-retained for the whole run,
// so the rows deleted at earlier commit points cannot be collected yet, and a range open at the bottom would walk
// the index over every one of them again (the cost of each delete would grow with the rows replicated before it).
// The lower bound also keeps rows with lower sequence numbers that this run never fetched.
const char kLogDelete[] = "DELETE FROM REPL$LOG WHERE replno = ? and subdbno = ? and SEQNO>=? and SEQNO<=?";
// The eleven markers are filled by position in MoveLogRow, where bind(0) is FORCECOUNT and
// bind(10) is SEP, so the column list and those calls must change together.
const char kMoveLog[] =
    "INSERT INTO REPL$MANUAL_LOG(FORCECOUNT,REPLNO,SUBDBNO,SEQNO,RELATIONNO,REPTYPE,OLDKEY,NEWKEY,ERROR_CODE,"
    "ERROR_MSG,SEP) VALUES (?,?,?,?,?,?,?,?,?,?,?)";
// Computed columns are left out because they cannot be written. The rows arrive in field order,
// but ReadNames builds its list back to front.
const char kColsQuery[] =
    "SELECT RF.RDB$FIELD_NAME FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = "
    "RF.RDB$FIELD_SOURCE WHERE F.RDB$COMPUTED_BLR IS NULL AND RF.RDB$RELATION_NAME=? ORDER BY RF.RDB$FIELD_POSITION";
// Parameter type 0 selects a procedure's inputs; its outputs have type 1 and are not wanted as
// target fields.
const char kParamsQuery[] =
    "SELECT RDB$PARAMETER_NAME FROM RDB$PROCEDURE_PARAMETERS WHERE RDB$PROCEDURE_NAME=? AND RDB$PARAMETER_TYPE=0 "
    "ORDER BY RDB$PARAMETER_NUMBER";
// Index segments hold the key's columns, and their position gives the order within the key, which
// may differ from the column order in the table.
const char kPKQuery[] =
    "SELECT I.RDB$FIELD_NAME FROM RDB$RELATION_CONSTRAINTS C JOIN RDB$INDEX_SEGMENTS I ON "
    "C.RDB$INDEX_NAME=I.RDB$INDEX_NAME WHERE C.RDB$CONSTRAINT_TYPE='PRIMARY KEY' AND C.RDB$RELATION_NAME=? ORDER BY "
    "I.RDB$FIELD_POSITION";
// Asked by GetKey when the primary key query returned no names.
const char kUniqueQuery[] =
    "SELECT I.RDB$FIELD_NAME FROM RDB$RELATION_CONSTRAINTS C JOIN RDB$INDEX_SEGMENTS I ON "
    "C.RDB$INDEX_NAME=I.RDB$INDEX_NAME WHERE C.RDB$CONSTRAINT_TYPE='UNIQUE' AND C.RDB$RELATION_NAME=? ORDER BY "
    "I.RDB$FIELD_POSITION";

// Copies what describes a parameter, never where its value lives: the areas belong to the entry they were laid
// out for, and copying the pointers would make two parameters read one value.
void CopyDescription(XSQLVAR& to, const XSQLVAR& from) {
  // sqldata and sqlind keep whatever the target entry already had. The four fields copied here are
  // what a describe would have filled in for it.
  to.sqltype = from.sqltype;
  to.sqlscale = from.sqlscale;
  to.sqlsubtype = from.sqlsubtype;
  to.sqllen = from.sqllen;
}

// Level 5 is the level at which PrepareStatement logs plans, so "above 4" on either the window or
// the file means that somebody would see one.
bool PlanWanted() { return LogWindowLevel() > 4 || LogFileLevel() > 4; }

// Accepts one optional minus followed by at least one digit: "-12" and "007" pass, while "", "-",
// "+5" and "1.0" fail. The size of the number is not checked. SetSequence relies on this before it
// puts the text into SQL.
bool IsInteger(const char* text) {
  const char* p = text;
  if (*p == '-') ++p;
  if (!*p) return false;
  for (; *p; ++p)
    if (*p < '0' || *p > '9') return false;
  return true;
}

}  // namespace

// The client is bound before the object exists, so when loading throws the integer 3 there is no
// half-made database to destroy.
TDatabase* CreateFBDatabase() {
  LoadFBClient();
  return new TFBDatabase();
}

// Kind is what marks the object as Firebird; nothing is attached until Connect.
TFBDatabase::TFBDatabase() {
  LogMessage(7, "TFBDatabase constructed");
  Kind = DB_FIREBIRD;
}

// Detaches if still attached, then releases statements and descriptors. Exceptions are swallowed
// here because one that left a destructor would end the process.
TFBDatabase::~TFBDatabase() {
  if (db_) {
    try {
      InternalDisconnect();
    } catch (...) {
      LogMessage(1, "TFBDatabase: detach at destruction failed");
    }
  }
  Statements.DeleteStatements();  // before the descriptors they may point into
  for (XSQLDA** d : {&log_in_, &log_out_, &del_log_, &move_log_, &key_in_, &key_out_, &cols_in_, &cols_out_}) {
    FreeIfSet(*d);
    *d = nullptr;
  }
}

// This is more than a query: FB_Ping sets db_ to 0 when the attachment is dead, so a false answer
// also means that the handle has been dropped.
bool TFBDatabase::Connected() { return FB_Ping(db_) == 1; }

// Asks the server for the access plan of a prepared statement. The answer is one item byte, a
// two-byte length and the text: for a plan of 10 characters the text occupies buffer[3] to
// buffer[12]. The buffer is static and therefore shared by every database object, so two threads
// must not run this at once; the caller gets its own string.
std::string TFBDatabase::GetPlan(isc_stmt_handle* handle) {
  static char buffer[4096];
  char item = isc_info_sql_get_plan;
  memset(buffer, 0, sizeof buffer);
  CheckStatus(FBClient().isc_dsql_sql_info(status_, handle, 1, &item, sizeof buffer, buffer), "FBDB::GetPlan");
  // Another leading byte means that the server returned no plan, and that is reported as an empty
  // text, not as an error.
  if (buffer[0] != isc_info_sql_get_plan) return "";
  auto length = static_cast<size_t>(FBClient().isc_portable_integer(reinterpret_cast<const ISC_UCHAR*>(buffer + 1), 2));
  // The text can fill at most 4,096 - 3 = 4,093 bytes, so a larger length is cut to keep the copy
  // inside the buffer.
  if (length > sizeof buffer - 3) length = sizeof buffer - 3;
  return std::string(buffer + 3, length);
}

// The level is tested first because fetching a plan costs a call to the server.
void TFBDatabase::LogPlan(int level, isc_stmt_handle* handle) {
  if (!LogWanted(level)) return;
  std::string plan = GetPlan(handle);
  LogText(level, plan.c_str());
}

// Drops a statement and zeroes the caller's handle, which makes the next use prepare it again. A
// zero handle is ignored, so repeated calls do no harm. The drop reports into a local vector, so
// an error already held in status_ survives this cleanup, and a failing drop is ignored.
void TFBDatabase::FreeHandle(isc_stmt_handle& handle) {
  if (!handle) return;
  ISC_STATUS_ARRAY own = {};
  FBClient().isc_dsql_free_statement(own, &handle, DSQL_drop);
  handle = 0;
}

// ---- connection ----

int TFBDatabase::Connect(const std::string& user, const std::string& role, const std::string& password) {
  // Returns 0 with a usable attachment and 1 when none could be made. Failures raised as
  // ReplException while attaching are logged and mailed here instead of reaching the caller; other
  // exception types pass through.
  LogMessage(7, "TFBDatabase::Connect");
  if (ConnectionString.empty()) {
    LogMessage(1, "Connect error: Connection string is not set");
    return 1;
  }
  // The dial-up link has to be up before the server can be pinged or attached through it.
  if (RasEntry && RASConnect(RasEntry, RASName, DialUser, DialPassword) != 0) {
    LogMessage(1, "Error connecting to RAS server (%s)", RASName.c_str());
    return 1;
  }
  // A living attachment is reused when user and role are unchanged, and one more use is counted.
  // With a different user or role it has to be closed, because both are fixed when attaching.
  if (db_ && FB_Ping(db_)) {
    // The stored names went through the same Bounded call. Comparing the raw text would make a
    // name longer than the limit look changed on each call and force a reconnect every time.
    if (Bounded(user, 32) == ConnectedUser && Bounded(role, 32) == ConnectedRole) {
      UseCount++;
      return 0;
    }
    LogMessage(4, "Old user - %s, new user - %s\nOld role - %s, new role - %s\nMust reconnect...",
               ConnectedUser.c_str(), user.c_str(), ConnectedRole.c_str(), role.c_str());
    InternalDisconnect();
  } else {
    // The attachment died (or never was): its statements died with it.
    db_ = 0;
    // Left non-zero, this would make StartTransaction believe that a transaction is open and
    // return without starting one on the new attachment.
    tr_ = 0;
    ResetStatements();
  }
  // The configured password is scrambled; its clear form lives in this local and in the parameter
  // block, and both are overwritten below.
  std::string clear = UnscramblePassword(password);
  if (clear.size() > 50) clear.resize(50);
  LogMessage(6, "Attaching to database %s as user \"%s\", role \"%s\"", ConnectionString.c_str(), user.c_str(),
             role.c_str());
  // The parameter block is a version byte followed by items, each made of a code, a one-byte
  // length and the value. A user "REPL" adds 6 bytes: the code, 4 and the four letters. Since the
  // length is a single byte, longer values are cut to 255.
  std::string dpb(1, static_cast<char>(isc_dpb_version1));
  auto add = [&dpb](int item, const std::string& value) {
    size_t n = std::min<size_t>(value.size(), 255);
    dpb += static_cast<char>(item);
    dpb += static_cast<char>(n);
    dpb.append(value, 0, n);
  };
  if (!user.empty()) add(isc_dpb_user_name, user);
  if (!clear.empty()) add(isc_dpb_password, clear);
  if (!CharacterSet.empty()) add(isc_dpb_lc_ctype, CharacterSet);
  // With a role, a dialect item of one value byte precedes the role name. An empty role adds
  // neither item.
  if (!role.empty()) {
    dpb += static_cast<char>(isc_dpb_sql_dialect);
    dpb += static_cast<char>(1);
    dpb += static_cast<char>(0);
    add(isc_dpb_sql_role_name, role);
  }
  // The block now holds its own copy, so the clear text is no longer needed here.
  std::fill(clear.begin(), clear.end(), '\0');
  try {
    // The client refuses to attach into a handle that is not zero.
    db_ = 0;
    // The 0 for the name's length tells the client to read the connection string up to its
    // terminating zero.
    ISC_STATUS r = FBClient().isc_attach_database(status_, 0, ConnectionString.c_str(), &db_,
                                                  static_cast<short>(dpb.size()), dpb.data());
    // Overwritten before the status is checked, because CheckStatus may throw and leave this path.
    std::fill(dpb.begin(), dpb.end(), '\0');
    CheckStatus(r, "FBDatabase::Connect");
    LogTimedMessage(3, "Connected to DB: %s", ConnectionString.c_str());

    // The dialect and the on-disk structure version are needed for later calls: StartTransaction
    // looks at ODSVersion. An error here is handled like a failed attach.
    const char items[] = {isc_info_db_sql_dialect, isc_info_ods_version, isc_info_ods_minor_version, isc_info_end};
    char answer[512] = {};
    CheckStatus(FBClient().isc_database_info(status_, &db_, sizeof items, items, sizeof answer, answer),
                "Get DB props");
    int major = 0, minor = 0;
    size_t pos = 0;
    // Walks the answer item by item, each a code, a two-byte length and the value. At least 3
    // bytes must remain for a header, so a reply without an end mark cannot lead the loop past the
    // array.
    while (pos + 3 <= sizeof answer && static_cast<unsigned char>(answer[pos]) != isc_info_end) {
      int item = static_cast<unsigned char>(answer[pos]);
      auto len =
          static_cast<size_t>(FBClient().isc_portable_integer(reinterpret_cast<const ISC_UCHAR*>(answer + pos + 1), 2));
      // A value reaching beyond the buffer is not read; what was collected so far is kept.
      if (pos + 3 + len > sizeof answer) break;
      const auto* value = reinterpret_cast<const ISC_UCHAR*>(answer + pos + 3);
      if (item == isc_info_db_sql_dialect && len > 0) Dialect = value[0];
      if (item == isc_info_ods_version)
        major = static_cast<int>(FBClient().isc_portable_integer(value, static_cast<short>(len)));
      if (item == isc_info_ods_minor_version)
        minor = static_cast<int>(FBClient().isc_portable_integer(value, static_cast<short>(len)));
      // After an error or truncation mark there are no further usable items.
      if (item == isc_info_error || item == isc_info_truncated) break;
      pos += 3 + len;
    }
    // Packs both numbers into one, so major 12 and minor 1 give 121, the form StartTransaction
    // compares with.
    ODSVersion = major * 10 + minor;
    LogMessage(4, "Char Set: %s; Dialect: %u; ODS: %d", CharacterSet.c_str(), static_cast<unsigned>(Dialect),
               static_cast<int>(ODSVersion));
    // Counted and remembered after the last step that can fail, so a failed attempt does not leave
    // a user name that a later call could match.
    UseCount++;
    ConnectedUser = Bounded(user, 32);
    ConnectedRole = Bounded(role, 32);
    return 0;
  } catch (const ReplException& e) {
    // Reached when attaching failed, and also when it succeeded but the property query did not. In
    // the second case db_ is set and has to be detached, or the server would keep an attachment
    // that nobody owns.
    std::fill(dpb.begin(), dpb.end(), '\0');
    if (db_) {
      ISC_STATUS_ARRAY own = {};
      FBClient().isc_detach_database(own, &db_);
    }
    // Cleared even if the detach failed, so that the next Connect starts from nothing.
    db_ = 0;
    UseCount = 0;
    if (RasEntry) RASDisConnect(RasEntry);
    char subject[4096];
    snprintf(subject, sizeof subject, "Error (id \"%s\") happen attempt to connect to Firebird database %s", e.Kind(),
             Name.c_str());
    LogTimedText(1, subject);
    LogText(1, e.Message());
    // The mail hook is optional; without one the log lines above are the only report.
    if (Services().MailError) Services().MailError(subject, ConnectionString.c_str(), e.Message());
    return 1;
  }
}

// Forgets the handles without freeing them on the server, because their attachment is already gone
// or going. The descriptors stay allocated and are used again by the next prepare.
void TFBDatabase::ResetStatements() {
  TFIBDatabase::ResetStatements();
  log_stmt_ = del_log_stmt_ = move_log_stmt_ = pk_stmt_ = unique_stmt_ = cols_stmt_ = 0;
  cols_kind_ = 0;
}

// Closes in dependency order: transaction, statements, attachment. The client refuses to detach
// while a transaction is open, so the rollback must come first, and uncommitted work is lost.
void TFBDatabase::InternalDisconnect() {
  LogMessage(7, "TFBDatabase::InternalDisconnect");
  RollbackTransaction();
  for (isc_stmt_handle* h : {&log_stmt_, &del_log_stmt_, &move_log_stmt_, &pk_stmt_, &unique_stmt_, &cols_stmt_})
    FreeHandle(*h);
  // Table statements go before the detach: their handles are freed with the attachment.
  Statements.ClearStatements();
  const FBClientEntries& fb = FBClient();
  // A refused detach is logged and then forced: the cancel aborts the attachment and the second
  // detach releases the handle. Both use their own vector and their results are ignored, since
  // nothing more can be done. The cancel entry may be null, and then the force is skipped.
  if (db_ && fb.isc_detach_database(status_, &db_)) {
    ShowFBStatus(status_, "TFBDatabase::Disconnect");
    if (fb.fb_cancel_operation) {
      ISC_STATUS_ARRAY own = {};
      fb.fb_cancel_operation(own, &db_, fb_cancel_abort);
      fb.isc_detach_database(own, &db_);
    }
    if (RasEntry) RASDisConnect(RasEntry);
  } else {
    LogTimedMessage(3, "Disconnected from DB: %s", ConnectionString.c_str());
  }
  // The object's handles are reset whether or not the detach worked, so that Connect can be called
  // again afterwards.
  ResetStatements();
  db_ = 0;
  tr_ = 0;
  ConnectedUser.clear();
  ConnectedRole.clear();
}

// ---- transactions ----

void TFBDatabase::StartTransaction() {
  // An open transaction is kept, which is why the prepare methods can call this each time without
  // splitting the caller's work.
  if (tr_) return;
  LogMessage(7, "Start FB transaction");
  // Concurrency gives a stable snapshot, and wait makes a lock conflict block until the other side
  // finishes instead of failing at once. The fifth byte is sent only when ODSVersion is 121; for
  // other versions the length of 4 cuts it off.
  static const char tpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_concurrency, isc_tpb_wait, 22};
  bool ava = ODSVersion == 121;
  CheckStatus(FBClient().isc_start_transaction(status_, &tr_, 1, &db_, static_cast<unsigned short>(ava ? 5 : 4), tpb),
              ava ? "TFBDatabase::StartTransaction-Ava" : "TFBDatabase::StartTransaction");
}

// Returns false on failure instead of throwing, so the caller must test the result. With no
// transaction open there is nothing to commit, and that counts as success.
bool TFBDatabase::CommitTransaction(bool retaining) {
  if (!tr_) return true;
  LogMessage(7, "Commit FB Transaction");
  ISC_STATUS r =
      retaining ? FBClient().isc_commit_retaining(status_, &tr_) : FBClient().isc_commit_transaction(status_, &tr_);
  // tr_ keeps its value after a failure, so the caller can still roll back.
  if (r) {
    ShowFBStatus(status_, "TFBDB::CT");
    return false;
  }
  // A retaining commit keeps the same handle and its snapshot in use, so open cursors such as the
  // log's survive it. A full commit ends the handle.
  if (!retaining) tr_ = 0;
  return true;
}

// A failure is logged and not raised, and tr_ is zeroed regardless, so the next StartTransaction
// begins a new one.
void TFBDatabase::RollbackTransaction() {
  if (!tr_) return;
  LogMessage(7, "Rollback FB Transaction");
  if (FBClient().isc_rollback_transaction(status_, &tr_)) ShowFBStatus(status_, "TFBDatabase::RollbackTransaction");
  tr_ = 0;
}

// ---- source side ----

void TFBDatabase::PrepareAndExecuteLogSelect(REPLINFO& pair) {
  LogMessage(7, "TFBDatabase::PrepareAndExecuteLogSelect");
  // A mark left from an earlier run would make DeleteLogRows delete with that run's sequence
  // range.
  DeletePending = false;
  const FBClientEntries& fb = FBClient();
  // Preparing and binding happen once per attachment. Later calls change the two bound numbers and
  // execute again.
  if (!log_stmt_) {
    LogMessage(7, "Log statement need to be prepared");
    CheckStatus(fb.isc_dsql_allocate_statement(status_, &db_, &log_stmt_), "TFBDB::PaELS-AS");
    if (!log_in_) log_in_ = AllocXSQLDA1(2);
    if (!log_out_) log_out_ = AllocXSQLDA1(7);
    try {
      CheckStatus(fb.isc_dsql_prepare(status_, &tr_, &log_stmt_, 0, kLogSelect, SQLDialect(), log_out_),
                  "TFBDatabase::PrepareAndExecuteLogSelect-Prepare");
      CheckStatus(fb.isc_dsql_describe_bind(status_, &log_stmt_, SQLDA_VERSION1, log_in_),
                  "TFBDB::PrepareAndExecuteLogSelect-Describe Bind");
      // A different count would shift the positional bindings below, so it is refused before any
      // pointer is set.
      if (log_in_->sqld != 2 || log_out_->sqld != 7)
        throw ReplException("TFBDB::PaELS-BOFCheck", "Unexpected layout of the log table REPL$LOG");
      CheckNotNull(log_in_->sqlvar[0].sqltype, "REPLNO");
      CheckNotNull(log_in_->sqlvar[1].sqltype, "SUBDBNO");
      CheckNotNull(log_out_->sqlvar[0].sqltype, "RELATIONNO");
      CheckNotNull(log_out_->sqlvar[5].sqltype, "SEQNO");
      // These widths are the ones the table really has, and they stay in the descriptor for the
      // four text columns. The letter and the separator each have a single char to land in and the
      // keys have kMaxKeyText, so a wider column would let the client write past them.
      XSQLVAR* o = log_out_->sqlvar;
      if (o[1].sqllen > 1 || o[4].sqllen > 1 || o[2].sqllen > static_cast<int>(kMaxKeyText) ||
          o[3].sqllen > static_cast<int>(kMaxKeyText))
        throw ReplException(
            "TFBDB::PaELS-BOFCheck",
            "Text fields in log table bigger than buffers. Brenvald cannot work with such system objects");
    } catch (...) {
      // Without the drop, the next call would find a non-zero handle, skip this block and execute
      // with descriptors that were never bound.
      FreeHandle(log_stmt_);
      throw;
    }
    LogPlan(6, &log_stmt_);
    XSQLVAR* in = log_in_->sqlvar;
    for (int i = 0; i < 2; ++i) {
      // The described types are replaced by the types of the members bound below, and the client
      // converts between the two.
      in[i].sqltype = SQL_LONG;
      in[i].sqlscale = 0;
      in[i].sqllen = 4;
      in[i].sqlind = &zero_ind_[i];
    }
    in[0].sqldata = reinterpret_cast<char*>(&bound_replno_);
    in[1].sqldata = reinterpret_cast<char*>(&bound_subdbno_);
    XSQLVAR* o = log_out_->sqlvar;
    // The low bit of a type says that the entry has a null indicator, so the client needs
    // somewhere to write it. Columns whose null state is not examined use a slot of zero_ind_; the
    // others have named indicators that FetchLogRow reads.
    o[0].sqltype = SQL_LONG | 1;
    o[0].sqlscale = 0;
    o[0].sqllen = 4;
    o[0].sqldata = reinterpret_cast<char*>(&relation_no_);
    o[0].sqlind = &zero_ind_[2];
    o[1].sqltype = SQL_TEXT | 1;
    o[1].sqldata = &op_letter_;
    o[1].sqlind = &reptype_ind_;
    // A varying value arrives as a two-byte length followed by the characters, which is why the
    // key buffers have a length member.
    o[2].sqltype = SQL_VARYING | 1;
    o[2].sqldata = reinterpret_cast<char*>(&old_key_);
    o[2].sqlind = &oldkey_ind_;
    o[3].sqltype = SQL_VARYING | 1;
    o[3].sqldata = reinterpret_cast<char*>(&new_key_);
    o[3].sqlind = &newkey_ind_;
    o[4].sqltype = SQL_TEXT | 1;
    o[4].sqldata = &separator_;
    o[4].sqlind = &sep_ind_;
    o[5].sqltype = SQL_INT64 | 1;  // a dialect-1 log has a 32-bit SEQNO: the client widens it
    o[5].sqlscale = 0;
    o[5].sqllen = 8;
    o[5].sqldata = reinterpret_cast<char*>(&seqno_);
    o[5].sqlind = &zero_ind_[3];
    o[6].sqltype = SQL_LONG | 1;
    o[6].sqlscale = 0;
    o[6].sqllen = 4;
    o[6].sqldata = reinterpret_cast<char*>(&force_count_);
    o[6].sqlind = &force_ind_;
  }
  // The descriptor points at these two members, so assigning them is the whole binding.
  // DeleteLogRows, ParkLogRow and MoveLogRow use the same members and therefore act on the pair
  // selected here last.
  bound_replno_ = pair.SchemaNo;
  bound_subdbno_ = pair.TargetDbNo;
  CheckStatus(fb.isc_dsql_execute(status_, &tr_, &log_stmt_, SQLDialect(), log_in_), "TFBDB::PaELS-Execute");
}

bool TFBDatabase::FetchLogRow(REPLINFO& pair, TLogRowPtr& row) {
  LogMessage(7, "TFBDatabase::FetchLogRow");
  const FBClientEntries& fb = FBClient();
  // Repeats until a row can be handed out or the cursor ends. Rows whose key text is ambiguous are
  // parked on the way, so the caller does not see them.
  for (;;) {
    seqno_ = 0;
    ISC_STATUS r = CheckStatus(fb.isc_dsql_fetch(status_, &log_stmt_, SQLDialect(), log_out_), "TFBDB::FLR");
    // 100 is the end of the cursor. Closing it keeps the statement prepared for the next
    // PrepareAndExecuteLogSelect.
    if (r == 100) {
      CheckStatus(fb.isc_dsql_free_statement(status_, &log_stmt_, DSQL_close), "TFBDB::FLR-C");
      return false;
    }
    // The buffers are reused for each record, so a null column must be given its default here;
    // otherwise a key, count or separator of an earlier record could be taken for this one's.
    if (oldkey_ind_) old_key_.length = 0;
    if (newkey_ind_) new_key_.length = 0;
    if (force_ind_) force_count_ = 0;
    if (sep_ind_) separator_ = '\t';
    TRelation* relation = pair.FindRelation(relation_no_);
    pair.AssureFields(relation);
    // A null operation letter is passed on as '?', so the leftover letter of an earlier record is
    // not used.
    uint32_t type = GetOpType(reptype_ind_ ? '?' : op_letter_);
    row = NewLogRow(relation, type);
    row->SeqNo = static_cast<uint64_t>(seqno_);
    row->ForceCount = force_count_;
    Filling(*row);
    std::string ambiguous = AmbiguousKeyMessage(*row);
    if (ambiguous.empty()) return true;
    // The row is moved to the manual log and dropped here, and the loop goes on with the next one.
    ParkLogRow(pair, *row, ambiguous);
    row.reset();
  }
}

void TFBDatabase::ParkLogRow(REPLINFO& pair, TLogRow& row, const std::string& message) {
  LogMessage(7, "TFBDatabase::ParkLogRow");
  // Moves one row that cannot be applied into the manual log, removes it from the replication log
  // and reports it. The error fields and the raised count are set first because MoveLogRow stores
  // them: a row that arrived with count 0 is parked with 1.
  row.ErrorCode = kAmbiguousKeyCode;
  row.ErrorText = message;
  row.HasErrorText = true;
  row.ForceCount++;
  // The split above kept every surplus separator in the last key value, so the manual log gets the key texts
  // exactly as the trigger stored them.
  MoveLogRow(row);
  // The moved row leaves the log in the same source transaction, whether or not another row of this pair follows
  // and brings a commit point.
  const char sql[] = "DELETE FROM REPL$LOG WHERE replno = ? and subdbno = ? and SEQNO = ?";
  // The descriptor lives on the stack with room for three entries and starts zeroed. Its null
  // indicators can stay null pointers because the types set below do not carry the null flag.
  alignas(XSQLDA) char area[XSQLDA_LENGTH(3)] = {};
  auto* in = reinterpret_cast<XSQLDA*>(area);
  in->version = SQLDA_VERSION1;
  in->sqln = in->sqld = 3;
  // One exact number is deleted, not a range, because neighbouring rows may still be waiting for
  // their own commit point.
  int64_t seq = static_cast<int64_t>(row.SeqNo);
  void* data[3] = {&bound_replno_, &bound_subdbno_, &seq};
  for (int i = 0; i < 3; ++i) {
    XSQLVAR& v = in->sqlvar[i];
    v.sqltype = i == 2 ? SQL_INT64 : SQL_LONG;
    v.sqllen = i == 2 ? 8 : 4;
    v.sqldata = static_cast<char*>(data[i]);
  }
  // Prepares, executes and drops in one call, so there is no handle to cache or free.
  CheckStatus(FBClient().isc_dsql_exec_immed2(status_, &db_, &tr_, 0, sql, SQLDialect(), in, nullptr),
              "TFBDB::ParkLogRow");
  // Each name is cut to 100 characters, so three names take at most 300 and the whole sentence
  // fits the 512 bytes.
  char subject[512];
  snprintf(subject, sizeof subject,
           "Conflict happen during execution of schema %.100s (%.100s -> %.100s) and waits for manual resolution.",
           pair.Name.c_str(), pair.Source ? pair.Source->Name.c_str() : "",
           pair.Target ? pair.Target->Name.c_str() : "");
  LogTimedText(1, subject);
  LogText(1, row.Describe().c_str());
  LogText(1, message.c_str());
  if (Services().MailError) Services().MailError(subject, row.Describe().c_str(), message.c_str());
  // Counted for the batch and for the relation, so the two totals stay in step.
  pair.Batch.Conflicts++;
  if (row.Relation) row.Relation->Statistics.Conflicts++;
}

void TFBDatabase::DeleteLogRows() {
  LogMessage(7, "TFBDatabase::DeleteLogRows");
  // A commit point reached with nothing newly marked needs no delete.
  if (!DeletePending) return;
  const FBClientEntries& fb = FBClient();
  if (!del_log_stmt_) {
    LogMessage(7, "Delete log statement need to be prepared");
    CheckStatus(fb.isc_dsql_allocate_statement(status_, &db_, &del_log_stmt_), "TFBDB::DLRows-AS");
    try {
      CheckStatus(fb.isc_dsql_prepare(status_, &tr_, &del_log_stmt_, 0, kLogDelete, SQLDialect(), nullptr),
                  "TFBDB::DLRows-P");
      // The descriptor outlives the statement handle, so it is allocated once and filled again by
      // a later prepare.
      if (!del_log_) del_log_ = AllocXSQLDA1(4);
      CheckStatus(fb.isc_dsql_describe_bind(status_, &del_log_stmt_, SQLDA_VERSION1, del_log_), "TFBDB::DLRows-D");
    } catch (...) {
      FreeHandle(del_log_stmt_);
      throw;
    }
    XSQLVAR* v = del_log_->sqlvar;
    // Entries 0 and 1 are the 32-bit pair numbers, 2 and 3 the 64-bit sequence bounds. None is
    // ever null, so one zero indicator serves the four of them.
    for (int i = 0; i < 4; ++i) {
      v[i].sqltype = i >= 2 ? SQL_INT64 : SQL_LONG;
      v[i].sqlscale = 0;
      v[i].sqllen = i >= 2 ? 8 : 4;
      v[i].sqlind = &zero_ind_[0];
    }
    v[0].sqldata = reinterpret_cast<char*>(&bound_replno_);
    v[1].sqldata = reinterpret_cast<char*>(&bound_subdbno_);
    // The bounds are read from the members at execution, so later calls need no new binding. With
    // FirstSeqNo 101 and LastSeqNo 150, both ends and what lies between them are deleted for this
    // pair.
    v[2].sqldata = reinterpret_cast<char*>(&FirstSeqNo);
    v[3].sqldata = reinterpret_cast<char*>(&LastSeqNo);
    LogPlan(6, &del_log_stmt_);
  }
  CheckStatus(fb.isc_dsql_execute(status_, &tr_, &del_log_stmt_, SQLDialect(), del_log_), "TFBDB::DLRows-E");
  // A later commit row deletes only what is marked after this one. Should the source commit fail, the rollback
  // brings these rows back and a later run fetches them again.
  DeletePending = false;
}

// Writes one row to the manual log within the source transaction, so the insert and the removal of
// the log row are committed or rolled back together. The pair numbers come from the bound members,
// not from the row.
void TFBDatabase::MoveLogRow(const TLogRow& row) {
  LogMessage(7, "TFBDatabase::MoveLogRow");
  const FBClientEntries& fb = FBClient();
  if (!move_log_stmt_) {
    LogMessage(7, "Move log into manual log statement need to be prepared");
    CheckStatus(fb.isc_dsql_allocate_statement(status_, &db_, &move_log_stmt_), "TFBDB::MLRow-AS");
    try {
      CheckStatus(fb.isc_dsql_prepare(status_, &tr_, &move_log_stmt_, 0, kMoveLog, SQLDialect(), nullptr),
                  "TFBDB::MLRow-P");
      if (!move_log_) move_log_ = AllocXSQLDA1(11);
      CheckStatus(fb.isc_dsql_describe_bind(status_, &move_log_stmt_, SQLDA_VERSION1, move_log_), "TFBDB::MLRow-D");
      if (move_log_->sqld != 11)
        throw ReplException("TFBDB::MLRow-D", "Unexpected layout of the manual log table REPL$MANUAL_LOG");
    } catch (...) {
      FreeHandle(move_log_stmt_);
      throw;
    }
    // The described widths bound what is written: the manual log's columns are not wider than the log's. They
    // are kept here because every execution below overwrites the entries' lengths with the lengths of its texts.
    const XSQLVAR* d = move_log_->sqlvar;
    // The narrower of the two key columns limits both texts: widths of 200 and 150 give 150. A
    // negative width would become huge as size_t, hence the floor of 0.
    move_key_width_ = static_cast<size_t>(std::max<int>(0, std::min<int>(d[6].sqllen, d[7].sqllen)));
    move_msg_width_ = static_cast<size_t>(std::max<int>(0, d[9].sqllen));
  }
  XSQLVAR* v = move_log_->sqlvar;
  const size_t key_width = move_key_width_;
  const size_t msg_width = move_msg_width_;
  const char separator = row.Relation ? row.Relation->Separator : '\t';
  std::string old_text, new_text;
  // An indicator of -1 stores null. An insert has no old key and a delete no new key, while an
  // update fills both.
  int16_t old_ind = -1, new_ind = -1, zero = 0;
  if (row.Type != ROW_INSERT) {
    old_text = JoinKeyText(row, true, separator, std::min(key_width, kMaxKeyText));
    old_ind = 0;
  }
  if (row.Type != ROW_DELETE) {
    new_text = JoinKeyText(row, false, separator, std::min(key_width, kMaxKeyText));
    new_ind = 0;
  }
  // Cut to the column's width, since the server would refuse a longer text and the row could then
  // not be parked.
  std::string message = row.ErrorText.substr(0, std::min(row.ErrorText.size(), msg_width));
  int32_t force = row.ForceCount;
  int64_t seq = static_cast<int64_t>(row.SeqNo);
  // A row without a relation is stored under number 0 and with a tab as separator.
  int32_t relation = row.Relation ? row.Relation->Number : 0;
  char letter = GetRepType(row.Type);
  int32_t code = static_cast<int32_t>(row.ErrorCode);
  // Points an entry at a local value and sets the null flag, so the indicator is honoured. The
  // const_cast is needed for the client's type; input values are only read.
  auto bind = [&](int i, short type, short length, const void* data, int16_t* ind) {
    v[i].sqltype = static_cast<short>(type | 1);
    v[i].sqlscale = 0;
    v[i].sqllen = length;
    v[i].sqldata = const_cast<char*>(static_cast<const char*>(data));
    v[i].sqlind = ind;
  };
  bind(0, SQL_LONG, 4, &force, &zero);
  bind(1, SQL_LONG, 4, &bound_replno_, &zero);
  bind(2, SQL_LONG, 4, &bound_subdbno_, &zero);
  bind(3, SQL_INT64, 8, &seq, &zero);
  bind(4, SQL_LONG, 4, &relation, &zero);
  bind(5, SQL_TEXT, 1, &letter, &zero);
  bind(6, SQL_TEXT, static_cast<short>(old_text.size()), old_text.data(), &old_ind);
  bind(7, SQL_TEXT, static_cast<short>(new_text.size()), new_text.data(), &new_ind);
  bind(8, SQL_LONG, 4, &code, &zero);
  bind(9, SQL_TEXT, static_cast<short>(message.size()), message.data(), &zero);
  bind(10, SQL_TEXT, 1, &separator, &zero);
  // The result is kept and checked after the clean-up, because CheckStatus may throw and the
  // descriptor would then keep pointers into this call's stack.
  ISC_STATUS r = fb.isc_dsql_execute(status_, &tr_, &move_log_stmt_, SQLDialect(), move_log_);
  for (int i = 0; i < 11; ++i) {  // the locals must not stay referenced
    v[i].sqldata = nullptr;
    v[i].sqlind = nullptr;
  }
  CheckStatus(r, "TFBDB::MLRow-E");
}

// Works in two stages: the object and its text are made once per relation, the handle once per
// attachment. After a reconnect only the second stage runs again.
TFIBSelectStatement* TFBDatabase::PrepareSelect(TRelation& relation) {
  TFBTableStatements& t = Table(relation);
  if (!t.select) {
    LogMessage(7, "TFBDatabase::PrepareSelect allocate statement");
    t.select = new TFBSelectStatement(*this);
    t.select_text = MakeSelect(relation);
  }
  TFBSelectStatement& s = *t.select;
  if (!s.Handle()) {
    LogMessage(7, "TFBDatabase::PrepareSelect prepare query");
    // A negative count is treated as none, so descriptor sizes and loops cannot go below zero.
    const int k = std::max<int>(relation.KeyCount, 0);
    const int d = std::max<int>(relation.DataCount, 0);
    if (!s.InSQLDA()) s.SetInSQLDA(AllocXSQLDA1(k), true);
    // Without data columns there is nothing to receive, and ExecuteSelect returns before asking
    // for such a statement.
    if (d > 0 && !s.OutSQLDA()) s.SetOutSQLDA(AllocXSQLDA1(d));
    PrepareStatement(s, t.select_text, s.OutSQLDA(), "TFBDB::PrepareSelect-A", "TFBDB::PrepareSelect-P",
                     "TFBDB::PrepareSelect-D", true);
    // Follows the prepare because the describe has by then filled in the types and lengths of the
    // values.
    s.SetUpBuffers(relation.Name, relation.KeySourceNames, relation.DataSourceNames);
  }
  return &s;
}

// Loads a log row's data values from the source table. Returns 1 when the row was found or the
// relation has keys alone, and 0 when the source row no longer exists.
int TFBDatabase::ExecuteSelect(TLogRow& row) {
  LogMessage(7, "TFBDatabase::ExecuteSelect");
  TRelation& relation = *row.Relation;
  if (relation.DataCount <= 0) return 1;
  auto* select = static_cast<TFBSelectStatement*>(PrepareSelect(relation));
  const int k = std::max<int>(relation.KeyCount, 0);
  for (int i = 0; i < k; ++i) {
    // A missing key value would leave the parameter of the previous row in place and read the
    // wrong record, so it is an error.
    if (!row.Values[i].New) RaiseError("TFBDB::ExecuteSelect", "BUGCHECK: new value %d is not set", i);
    row.Values[i].New->SetValueTo(*select, static_cast<int16_t>(i));
  }
  // Opened as a cursor, fetched once and closed rather than executed as a singleton: a singleton select that
  // finds no row, or finds one and must make sure there is no second, costs the engine an internal exception on
  // every call. The key is the table's primary or unique key, so there is never a second row to miss.
  const FBClientEntries& fb = FBClient();
  CheckStatus(fb.isc_dsql_execute(status_, &tr_, &select->Handle(), SQLDialect(), select->InSQLDA()), "TFBS::Execute");
  ISC_STATUS fetched = fb.isc_dsql_fetch(status_, &select->Handle(), SQLDialect(), select->OutSQLDA());
  // The cursor is closed into a separate vector so that status_ still describes the failed fetch
  // when CheckStatus reports it.
  if (fetched != 0 && fetched != 100) {
    ISC_STATUS_ARRAY ignored = {};
    fb.isc_dsql_free_statement(ignored, &select->Handle(), DSQL_close);  // the next row opens it again
    CheckStatus(fetched, "TFBS::Execute");
  }
  // Closed before "not found" is returned as well, because the statement cannot be executed again
  // while its cursor is open.
  CheckStatus(fb.isc_dsql_free_statement(status_, &select->Handle(), DSQL_close), "TFBDB::ExecuteSelect-C");
  if (fetched == 100) return 0;
  // Row values hold the keys first, while the select returns data columns alone. With 2 keys,
  // value 2 comes from column 0 and value 3 from column 1.
  for (int i = k; i < row.ValueCount(); ++i) row.Values[i].New = select->GetValue(i - k);
  return 1;
}

TValuePtr TFBDatabase::GetNewSequenceValue(TSequence& sequence) {
  LogMessage(7, "TFBD::GetNewSequenceValue");
  // Adding 0 makes gen_id report the current value without advancing the generator, and
  // rdb$database supplies exactly one row.
  std::string sql = "select gen_id(" + QuoteName(sequence.Name) + ",0) from rdb$database";
  OneVarSQLDA out;
  InitOneVarSQLDA(out.sqlda());
  out.sqlda()->sqld = 1;
  int64_t value = 0;
  int16_t ind = 0;
  XSQLVAR& v = out.sqlda()->sqlvar[0];
  v.sqltype = SQL_INT64;
  v.sqllen = 8;
  v.sqlscale = 0;
  v.sqldata = reinterpret_cast<char*>(&value);
  v.sqlind = &ind;
  // The singleton form writes straight into the local value, so there is no cursor to close. The
  // result is 64 bits wide and has no decimal places.
  CheckStatus(FBClient().isc_dsql_exec_immed2(status_, &db_, &tr_, 0, sql.c_str(), SQLDialect(), nullptr, out.sqlda()),
              "TFBD::GNSV-E");
  LogMessage(7, "New value of %s = %lld", sequence.Name.c_str(), static_cast<long long>(value));
  return std::make_unique<TDecimalValue>(value, 0);
}

// ---- preparation ----

void TFBDatabase::PrepareStatement(TFBStatement& statement, const std::string& text, XSQLDA* out, const char* tag_a,
                                   const char* tag_p, const char* tag_d, bool log_plan) {
  // Takes a statement from nothing to ready: allocate, prepare, describe the parameters. The
  // caller sets the input descriptor beforehand, and one without it skips the describe. The three
  // tags tell in the log which step failed.
  const FBClientEntries& fb = FBClient();
  isc_stmt_handle& h = statement.Handle();
  // The client allocates only into a zero handle.
  h = 0;
  CheckStatus(fb.isc_dsql_allocate_statement(status_, &db_, &h), tag_a);
  try {
    CheckStatus(fb.isc_dsql_prepare(status_, &tr_, &h, 0, text.c_str(), SQLDialect(), out), tag_p);
    XSQLDA* in = statement.InSQLDA();
    if (in) {
      CheckStatus(fb.isc_dsql_describe_bind(status_, &h, SQLDA_VERSION1, in), tag_d);
      // sqln is the room allocated and sqld the number the statement has. With room for 3 and 4
      // markers in the text, the fourth would have no entry, so the statement is refused.
      if (in->sqld > in->sqln)
        RaiseError(tag_d, "Statement has %d parameters, %d expected: %s", in->sqld, in->sqln, text.c_str());
    }
    if (out && out->sqld > out->sqln)
      RaiseError(tag_p, "Statement has %d result columns, %d expected: %s", out->sqld, out->sqln, text.c_str());
  } catch (...) {
    // A zero handle after a failure makes the caller's next attempt prepare again instead of
    // executing something unfinished.
    FreeHandle(h);
    throw;
  }
  if (log_plan && PlanWanted()) LogPlan(5, &h);
}

// Points a statement at the relation's shared parameter area and sets how many entries it sends.
// Insert and both updates use the same entries, keys first, then data, then keys again. With 1 key
// and 3 data fields the counts are 4 for an insert, 5 for a forced update and 6 for a guarded one.
void TFBDatabase::TakeShared(TFBStatement& statement, TRelation& relation, int count) {
  const int k = std::max<int>(relation.KeyCount, 0);
  const int d = std::max<int>(relation.DataCount, 0);
  statement.SetUpInSQLDA(Table(relation).shared, k, d);
  statement.InSQLDA()->sqld = static_cast<ISC_SHORT>(count);
}

TParametrizedStatement* TFBDatabase::PrepareDelete(TRelation& relation) {
  LogMessage(7, "TFBDatabase::PrepareDelete");
  // Preparing needs an open transaction, and so does the execution that follows.
  StartTransaction();
  // Type 'P' means that the target is a stored procedure; one statement then serves the three
  // operations and is told by letter which one it is.
  if (relation.TargetType == 'P') return PrepareProcedure(relation, 'D');
  TFBTableStatements& t = Table(relation);
  if (!t.remove) {
    t.remove = new TFBStatement(*this);
    t.remove_text = MakeDelete(relation);
  }
  TFBStatement& s = *t.remove;
  if (!s.Handle()) {
    const int k = std::max<int>(relation.KeyCount, 0);
    // A delete binds keys alone, so it has its own descriptor and does not touch the shared area.
    if (!s.InSQLDA()) s.SetInSQLDA(AllocXSQLDA1(k), true);
    PrepareStatement(s, t.remove_text, nullptr, "TFBDB::PrepareDelete-A", "TFBDB::PrepareDelete-P",
                     "TFBDB::PrepareDelete-D", true);
    // The size depends on the lengths that the describe has just filled in. The space is taken
    // from the pool once and kept with the statement.
    if (!s.ParameterBuffer()) {
      size_t size = CalcBufferSize(s.InSQLDA(), k);
      s.SetParameterBuffer(ParameterPool().Get(static_cast<TFIBStatement*>(&s), size), &ParameterPool());
      SetUpSQLVARs(s.InSQLDA(), s.ParameterBuffer(), k, relation.TargetName, {&relation.KeyTargetNames, nullptr});
    }
  }
  return &s;
}

TParametrizedStatement* TFBDatabase::PrepareInsert(TRelation& relation) {
  LogMessage(7, "TFBDatabase::PrepareInsert");
  StartTransaction();
  if (relation.TargetType == 'P') return PrepareProcedure(relation, 'I');
  TFBTableStatements& t = Table(relation);
  if (!t.insert) {
    t.insert = new TFBInsertStatement(*this);
    t.insert_text = MakeInsert(relation);
  }
  TFBInsertStatement& s = *t.insert;
  const int k = std::max<int>(relation.KeyCount, 0);
  const int d = std::max<int>(relation.DataCount, 0);
  // Comes before the handle test because another statement may have left its own count in the
  // shared descriptor.
  TakeShared(s, relation, k + d);
  if (!s.Handle()) {
    PrepareStatement(s, t.insert_text, nullptr, "TFBDB::PrepareInsert-A", "TFBDB::PrepareInsert-P",
                     "TFBDB::PrepareInsert-D", false);
    // The insert's describe covers the first k + d entries. The trailing key entries, used by
    // updates, get their description from the leading ones so that the area can be laid out for
    // the full 2k + d. With 2 keys and 3 data fields, entry 5 copies entry 0 and entry 6 copies
    // entry 1.
    XSQLVAR* v = s.InSQLDA()->sqlvar;
    for (int i = 0; i < k; ++i) CopyDescription(v[k + d + i], v[i]);
    s.SetUpBuffer(t.shared, 2 * k + d, relation.TargetName, relation.KeyTargetNames, relation.DataTargetNames);
  }
  // Set again after the preparation so that execution sends exactly the markers of the insert
  // text, without the trailing keys.
  s.InSQLDA()->sqld = static_cast<ISC_SHORT>(k + d);
  return &s;
}

TParametrizedStatement* TFBDatabase::PrepareUpdate(TRelation& relation) {
  LogMessage(7, "TFBDatabase::PrepareUpdate");
  StartTransaction();
  if (relation.TargetType == 'P') return PrepareProcedure(relation, 'U');
  // Checked after the procedure branch, so a procedure target does not need a timestamp field.
  if (relation.TimeFieldIndex < 0)
    RaiseError("SchemaError",
               "Conflict resolution method for %s -> %s relation set to timestamp-based, but timestamp field name is "
               "not set",
               relation.Name.c_str(), relation.TargetName.c_str());
  TFBTableStatements& t = Table(relation);
  if (!t.update) t.update = new TFBUpdateStatement(*this);
  TFBUpdateStatement& s = *t.update;
  const int k = std::max<int>(relation.KeyCount, 0);
  const int d = std::max<int>(relation.DataCount, 0);
  TakeShared(s, relation, 2 * k + d + 1);
  if (!s.Handle()) {
    LogMessage(7, "TFBDatabase::ReallyPrepareUpdate");
    LogMessage(7, "TimeFieldPos = %d", relation.TimeFieldIndex);
    // The guard lets the update through only when the target's timestamp is not later than the
    // incoming one. An incoming 10:00 does not touch a target row stamped 10:05, while equal times
    // do update.
    t.update_text = MakeUpdate(relation) + " AND " + QuoteName(relation.TimeFieldName) + "<=?";
    LogText(5, t.update_text.c_str());
    PrepareStatement(s, t.update_text, nullptr, "TFBDB::PrepareUpdate-A", "TFBDB::PrepareUpdate-P",
                     "TFBDB::PrepareUpdate-D", true);
    s.SetUpBuffer(t.shared, 2 * k + d, relation.TargetName, relation.KeyTargetNames, relation.DataTargetNames);
    // The guard's parameter reads the time field's own value: the one entry that shares an area on purpose.
    XSQLVAR* v = s.InSQLDA()->sqlvar;
    // With 1 key, 3 data fields and TimeFieldIndex 2, entry 5 reads the area of entry 2. Binding
    // the new time value therefore feeds the guard too, and BindAndExecuteUpdate needs no extra
    // step for it.
    XSQLVAR& last = v[2 * k + d];
    const XSQLVAR& time = v[relation.TimeFieldIndex];
    CopyDescription(last, time);
    last.sqldata = time.sqldata;
    last.sqlind = time.sqlind;
  }
  s.InSQLDA()->sqld = static_cast<ISC_SHORT>(2 * k + d + 1);
  return &s;
}

TParametrizedStatement* TFBDatabase::PrepareForceUpdate(TRelation& relation) {
  LogMessage(7, "TFBDatabase::PrepareForceUpdate");
  StartTransaction();
  if (relation.TargetType == 'P') return PrepareProcedure(relation, 'U');
  TFBTableStatements& t = Table(relation);
  if (!t.force_update) {
    t.force_update = new TFBUpdateStatement(*this);
    t.procedure_text.clear();
  }
  TFBUpdateStatement& s = *t.force_update;
  const int k = std::max<int>(relation.KeyCount, 0);
  const int d = std::max<int>(relation.DataCount, 0);
  // One parameter fewer than PrepareUpdate, because this update has no timestamp guard and
  // overwrites the target row whatever its age.
  TakeShared(s, relation, 2 * k + d);
  if (!s.Handle()) {
    std::string text = MakeUpdate(relation);
    LogText(5, text.c_str());
    PrepareStatement(s, text, nullptr, "TFBDB::PFU-A", "TFBDB::PFU-P", "TFBDB::PFU-D", true);
    s.SetUpBuffer(t.shared, 2 * k + d, relation.TargetName, relation.KeyTargetNames, relation.DataTargetNames);
  }
  s.InSQLDA()->sqld = static_cast<ISC_SHORT>(2 * k + d);
  return &s;
}

// One procedure statement per relation serves delete, insert and update. It is prepared once and
// then cleared and given its letter on each call.
TFBProcedureStatement* TFBDatabase::PrepareProcedure(TRelation& relation, char letter) {
  LogMessage(7, "TFBDatabase::PrepareProcedure");
  TFBTableStatements& t = Table(relation);
  if (!t.procedure) t.procedure = new TFBProcedureStatement(*this);
  if (t.procedure_text.empty()) t.procedure_text = MakeProcedure(relation);
  TFBProcedureStatement& s = *t.procedure;
  const int k = std::max<int>(relation.KeyCount, 0);
  const int d = std::max<int>(relation.DataCount, 0);
  if (!s.Handle()) {
    s.SetUpInSQLDA(t.shared, k, d);
    s.InSQLDA()->sqld = static_cast<ISC_SHORT>(2 * k + d + 1);
    // The prepare describes the procedure's outputs: only the first is read, as its result code.
    std::vector<unsigned char> described(SQLDA1Size(8));
    // A temporary descriptor with room for eight outputs; PrepareStatement raises an error for
    // more. What is kept from it is whether there is an output at all, so it can go when this
    // block ends.
    auto* outputs = reinterpret_cast<XSQLDA*>(described.data());
    outputs->version = SQLDA_VERSION1;
    outputs->sqln = 8;
    PrepareStatement(s, t.procedure_text, outputs, "TFBDB::PrepareProcedure-A", "TFBDB::PrepareProcedure-P",
                     "TFBDB::PrepareProcedure-D", false);
    s.SetHasResult(outputs->sqld > 0);
    s.SetUpBuffer(t.shared, s.InSQLDA()->sqld, relation.TargetName, relation.KeyTargetNames, relation.DataTargetNames);
  }
  // Parameters that the coming operation does not bind would otherwise still carry the values of
  // the previous row.
  for (int i = 0; i < s.InSQLDA()->sqld; ++i) s.SetToNull(static_cast<int16_t>(i));
  s.SetOperation(letter);
  return &s;
}

// ---- conflict fixes ----

int TFBDatabase::ExecuteInsertFix(TLogRow& row) {
  LogMessage(7, "TFBDatabase::ExecuteInsertFix");
  // Returns the statement already prepared where there is one, so a retry costs a new binding and
  // an execution.
  TParametrizedStatement* s = PrepareInsert(*row.Relation);
  // Bound again whatever the server: the statement that failed before may have consumed a blob handed to it.
  for (int j = 0; j < row.ValueCount(); ++j)
    if (row.Values[j].New) row.Values[j].New->SetValueTo(*s, static_cast<int16_t>(j));
  return s->Execute();
}

int TFBDatabase::ExecuteUpdateFix(TLogRow& row) {
  LogMessage(7, "TFBDatabase::ExecuteUpdateFix");
  // For a procedure target this is the procedure statement, not an update. Both take their values
  // by the same positions, so one binding routine serves them.
  auto* s = dynamic_cast<TFBStatement*>(PrepareUpdate(*row.Relation));
  return BindAndExecuteUpdate(*s, row);
}

int TFBDatabase::ExecuteForceUpdateFix(TLogRow& row) {
  LogMessage(7, "TFBDatabase::ExecuteForceUpdateFix");
  auto* s = dynamic_cast<TFBStatement*>(PrepareForceUpdate(*row.Relation));
  return BindAndExecuteUpdate(*s, row);
}

// Binds the new values at 0 to n - 1 and then the key values a second time from n on, for the
// search condition. With 4 values and 1 key, the key goes to parameters 0 and 4. The row is thus
// looked up by its new key.
int TFBDatabase::BindAndExecuteUpdate(TFBStatement& statement, TLogRow& row) {
  const int n = row.ValueCount();
  for (int j = 0; j < n; ++j)
    if (row.Values[j].New) row.Values[j].New->SetValueTo(statement, static_cast<int16_t>(j));
  const int k = std::max<int>(row.Relation->KeyCount, 0);
  for (int i = 0; i < k && i < n; ++i)
    if (row.Values[i].New) row.Values[i].New->SetValueTo(statement, static_cast<int16_t>(n + i));
  return statement.Execute();
}

// ---- metadata ----

void TFBDatabase::PrepareNameQuery(isc_stmt_handle& handle, XSQLDA*& in, XSQLDA*& out, const char* sql,
                                   const char* tag_a, const char* tag_p) {
  // Prepares one of the system table queries with a single name in and a single name out. The
  // descriptors are kept by the caller and may be shared by two queries, as the key queries do.
  const FBClientEntries& fb = FBClient();
  CheckStatus(fb.isc_dsql_allocate_statement(status_, &db_, &handle), tag_a);
  if (!in) {
    in = AllocXSQLDA1(1);
    // Set by hand because the parameter is not described here; ReadNames fills in its type and
    // value.
    in->sqld = 1;
  }
  if (!out) out = AllocXSQLDA1(1);
  ISC_STATUS r = fb.isc_dsql_prepare(status_, &tr_, &handle, 0, sql, SQLDialect(), out);
  if (r) {
    // The error is copied before the handle is dropped, and the exception is built from that copy.
    ISC_STATUS_ARRAY saved;
    memcpy(saved, status_, sizeof saved);
    FreeHandle(handle);
    ThrowFBStatus(saved, tag_p);
  }
}

// Runs a prepared name query for one object and collects the names. They come back in reverse of
// the query's order, which callers have to expect.
TNameList TFBDatabase::ReadNames(isc_stmt_handle& handle, XSQLDA* in_sqlda, XSQLDA* out_sqlda, const std::string& name,
                                 const char* tag_e, const char* tag_f, const char* tag_fs, const char* heading) {
  const FBClientEntries& fb = FBClient();
  XSQLVAR& in = in_sqlda->sqlvar[0];
  in.sqltype = SQL_TEXT;
  in.sqlsubtype = 0;
  in.sqlscale = 0;
  // The name is sent with its own length, at most 255 bytes, and needs no terminating zero.
  in.sqllen = static_cast<short>(std::min<size_t>(name.size(), 255));
  in.sqldata = const_cast<char*>(name.data());
  in.sqlind = nullptr;
  XSQLVAR& out = out_sqlda->sqlvar[0];
  LogMessage(7, "sqllen of fieldname = %d", out.sqllen);
  // Sized from the described column width, with at least one byte so that there is an area to
  // point at.
  std::string area(static_cast<size_t>(std::max<int>(out.sqllen, 1)), ' ');
  int16_t ind = 0;
  out.sqltype = SQL_TEXT | 1;
  out.sqldata = area.data();
  out.sqlind = &ind;
  CheckStatus(fb.isc_dsql_execute(status_, &tr_, &handle, SQLDialect(), in_sqlda), tag_e);
  LogText(7, heading);
  TNameList names;
  for (;;) {
    ISC_STATUS r = CheckStatus(fb.isc_dsql_fetch(status_, &handle, SQLDialect(), out_sqlda), tag_f);
    if (r == 100) break;
    // A null name leaves the text of the previous record in the area, so it is skipped before the
    // area is read.
    if (ind) continue;
    // The system tables pad names with blanks, so "ID" arrives with trailing spaces that have to
    // go before names can be compared.
    std::string n = area;
    while (!n.empty() && n.back() == ' ') n.pop_back();
    if (n.empty()) continue;
    if (n.size() > kMaxObjectName) RaiseError("TFBD::GK", "BUGCHECK: Field name %s is too long", n.c_str());
    LogText(7, n.c_str());
    // Inserting at the front turns A, B, C into C, B, A.
    names.insert(names.begin(), n);
  }
  CheckStatus(fb.isc_dsql_free_statement(status_, &handle, DSQL_close), tag_fs);
  // The output area dies with this call and the name belongs to the caller, while the descriptors
  // live on.
  in.sqldata = nullptr;
  out.sqldata = nullptr;
  out.sqlind = nullptr;
  return names;
}

TNameList TFBDatabase::GetCols(const std::string& schema, const std::string& name, char kind) {
  LogMessage(7, "TFBDatabase::GetCols");
  // Field names may be wanted before a replication has connected, so a missing or dead attachment
  // is opened with the administrator's account.
  if (!db_ || !FB_Ping(db_)) {
    if (Connect(AdminUser, AdminRole, AdminPassword) != 0)
      throw ReplException("TFBD::GC", "Unable to connect to template DB for retrieving field names");
  }
  // Remembers whether the transaction is this call's own. It is read after Connect, which may have
  // dropped an earlier one.
  bool started = !tr_;
  StartTransaction();
  const bool procedure = kind == 'P';
  // Tables and procedures take turns on one handle, and cols_kind_ tells which query it holds.
  // Kinds other than 'P' count as a table. Asking for the other sort drops the statement and
  // prepares the right one.
  if (cols_stmt_ && cols_kind_ != (procedure ? 'P' : 'T')) FreeHandle(cols_stmt_);
  if (!cols_stmt_) {
    LogMessage(7, "TFBDatabase::GetCols need prepare statement");
    PrepareNameQuery(cols_stmt_, cols_in_, cols_out_, procedure ? kParamsQuery : kColsQuery, "TFBD::GC-A",
                     procedure ? "TFBD::GC-PP" : "TFBD::GC-P");
    cols_kind_ = procedure ? 'P' : 'T';
  }
  TNameList names = ReadNames(cols_stmt_, cols_in_, cols_out_, name, "TFBD::GC-E", "TFBD::GC-F", "TFBD::GC-FS",
                              "TFBDatabase::GetCols is reading fields:");
  // A transaction that was already open belongs to the caller and must not be committed here.
  if (started) CommitTransaction(false);
  return names;
}

// Returns the primary key's columns, else those under unique constraints, else an empty list.
// Unlike GetCols it expects a living attachment and leaves the transaction it may have started
// open.
TNameList TFBDatabase::GetKey(const std::string& schema, const std::string& name) {
  LogMessage(7, "TFBDatabase::GetKey");
  StartTransaction();
  if (!pk_stmt_) {
    LogMessage(7, "TFBDatabase::GetKey need to prepare PK statement");
    PrepareNameQuery(pk_stmt_, key_in_, key_out_, kPKQuery, "TFBD::GK-A1", "TFBD::GK-P1");
  }
  TNameList names = ReadNames(pk_stmt_, key_in_, key_out_, name, "TFBD::GK-E1", "TFBD::GK-F1", "TFBD::GK-FS1",
                              "TFBDatabase::GetKey is reading PK fields:");
  if (!names.empty()) return names;
  // Prepared on first need, so databases whose tables have primary keys do not pay for it.
  if (!unique_stmt_) {
    LogMessage(7, "TFBDatabase::GetKey need to prepare Unique statement");
    PrepareNameQuery(unique_stmt_, key_in_, key_out_, kUniqueQuery, "TFBD::GK-A2", "TFBD::GK-P2");
  }
  return ReadNames(unique_stmt_, key_in_, key_out_, name, "TFBD::GK-E2", "TFBD::GK-F2", "TFBD::GK-FS2",
                   "TFBDatabase::GetKey is reading unique fields:");
}

// ---- generators ----

TParametrizedStatement* TFBDatabase::GetSequenceStatement(TSequence& sequence) {
  // A single statement object serves all sequences and is pointed at the one requested. A result
  // obtained earlier is the same object, so it must be used before the next sequence is asked for.
  if (!sequence_) sequence_ = new TFBSequenceStatement(*this);
  sequence_->Bind(&sequence);
  return sequence_;
}

// Sets the target generator to an absolute value. A database error comes back as the status, with
// details in status_, so the caller must check it; a null or non-integer value is raised as an
// error instead.
ISC_STATUS TFBDatabase::SetSequence(TSequence* sequence, const char* value) {
  LogMessage(7, "TFBDB::SetSeq");
  StartTransaction();
  // The value is pasted into the text: nothing but an integer may get there.
  if (!value || !IsInteger(value))
    RaiseError("TFBSeqS::Execute", "Sequence value \"%s\" is not an integer", value ? value : "");
  std::string sql = "set generator " + QuoteName(sequence->TargetName) + " to " + value;
  LogText(7, sql.c_str());
  return FBClient().isc_dsql_execute_immediate(status_, &db_, &tr_, 0, sql.c_str(), SQLDialect(), nullptr);
}

}  // namespace repl
