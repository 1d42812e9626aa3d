/*
 * Loads the replicator's configuration from Oracle through OCI and keeps the session open for
 * statistics, data field lookups and notifications. Init connects, or takes over the session a
 * reload kept, runs the configuration queries through QueryRun, prepares the statistics update and
 * then registers three subscriptions whose callback, ast_routine, turns a posted notification into
 * a control event. Connection handles go into members as soon as they exist, so that EndSession
 * can free whatever a failed load left behind. Final either parks a subscribed session in the
 * process-wide HeldSession or ends it.
 */
#include "drivers/oracle/ora_configuration.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/config_reading.h"
#include "core/control.h"
#include "core/creators.h"
#include "core/database.h"
#include "core/exceptions.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/model.h"
#include "core/scheduler.h"
#include "core/services.h"
#include "drivers/oracle/ora_database.h"

namespace repl {

namespace {

// The integer thrown by the creator when the Oracle client is missing (the database kind of Oracle).
constexpr int kOracleMissing = 1;

// Fetch buffers of text columns: the widest VARCHAR2 of the configuration tables with room to spare, so that no
// stored text is ever cut on the way in.
constexpr size_t kTextBuffer = 4004;
// RAW password columns are at most a few dozen bytes.
constexpr size_t kRawBuffer = 256;

// For calls whose status is not needed afterwards. Where OCI_NO_DATA or OCI_NEED_DATA must be told
// apart, the code calls CheckOraStatus itself and compares its result.
void Check(sword code, OCIError* error, const char* tag) { CheckOraStatus(code, error, tag); }

// The columns of one query, each defined by position into a buffer of its own with an indicator and a length.
// 'I' a 32-bit integer, 'T' a text, 'R' raw bytes, 'C' the reader's CLOB locator.
class Row : public ConfigSourceRow {
 public:
  // `kinds` holds one letter per select-list column, in order. The buffers get their final size
  // here and must not be resized later, because Define hands their addresses to OCI. A 'C' column
  // gets no buffer: its NULL state goes to `locator_ind`, so its own ind_ entry stays 0 and Null()
  // says nothing about a CLOB.
  Row(const char* kinds, OCILobLocator** locator, sb2* locator_ind)
      : kinds_(kinds), locator_(locator), locator_ind_(locator_ind) {
    const size_t n = kinds_.size();
    buffers_.resize(n);
    ind_.assign(n, 0);
    len_.assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
      switch (kinds_[i]) {
        case 'I':
          buffers_[i].assign(4, '\0');
          break;
        case 'T':
          buffers_[i].assign(kTextBuffer, '\0');
          break;
        case 'R':
          buffers_[i].assign(kRawBuffer, '\0');
          break;
        default:
          break;
      }
    }
  }

  // Must run on a prepared statement, and this Row must outlive every fetch from it, since OCI
  // writes straight into the buffers. Positions and tags count from 1: with prefix "TOC::Init-"
  // and step "5" the first column is tagged "TOC::Init-DBP5/1".
  void Define(OCIStmt* stmt, OCIError* err, const std::string& prefix, const std::string& step) {
    for (size_t i = 0; i < kinds_.size(); ++i) {
      OCIDefine* define = nullptr;
      const std::string tag = prefix + "DBP" + step + "/" + std::to_string(i + 1);
      if (kinds_[i] == 'C') {
        Check(Oci().OCIDefineByPos(stmt, &define, err, static_cast<ub4>(i + 1), locator_, sizeof(OCILobLocator*),
                                   SQLT_CLOB, locator_ind_, nullptr, nullptr, OCI_DEFAULT),
              err, tag.c_str());
        continue;
      }
      // SQLT_STR makes OCI end the text with a NUL inside the buffer, which Text() relies on.
      // SQLT_BIN adds no terminator, so Bytes() needs the returned length.
      const ub2 type = kinds_[i] == 'I' ? SQLT_INT : kinds_[i] == 'T' ? SQLT_STR : SQLT_BIN;
      Check(Oci().OCIDefineByPos(stmt, &define, err, static_cast<ub4>(i + 1), buffers_[i].data(),
                                 static_cast<sb4>(buffers_[i].size()), type, &ind_[i], &len_[i], nullptr,
                                 OCI_DEFAULT),
            err, tag.c_str());
    }
  }

  // OCI sets the indicator to -1 for NULL; 0 or a positive value means that the column has a
  // value.
  bool Null(int i) const override { return ind_[i] == -1; }
  int32_t Int(int i, int32_t if_null = 0) const override {
    if (Null(i)) return if_null;
    int32_t value;
    // Copied bytewise, because a character buffer promises no alignment for an int32_t.
    memcpy(&value, buffers_[i].data(), sizeof value);
    return value;
  }
  // NULL comes back as an empty string; a caller that must tell the two apart asks Null() first.
  std::string Text(int i) const override {
    if (Null(i)) return std::string();
    const char* p = buffers_[i].data();
    return std::string(p, strnlen(p, buffers_[i].size()));
  }
  std::string Bytes(int i) const override {
    if (Null(i)) return std::string();
    // Raw data may contain zero bytes, so the length comes from len_ and not from a search for a
    // terminator. The cap keeps the read inside the buffer.
    size_t n = len_[i] < buffers_[i].size() ? len_[i] : buffers_[i].size();
    return std::string(buffers_[i].data(), n);
  }

 private:
  std::string kinds_;
  OCILobLocator** locator_;
  sb2* locator_ind_;
  std::vector<std::string> buffers_;
  std::vector<sb2> ind_;
  std::vector<ub2> len_;
};

// The range check keeps an unexpected number from indexing past the name table while a message is
// being written.
const char* KindName(int32_t kind) {
  return kind >= 0 && kind < kDatabaseKinds ? DatabaseKindNames[kind] : "unknown DBMS";
}

}  // namespace

// ---- notifications from the client's thread ---------------------------------------------------------------

ub4 ast_routine(void* context, OCISubscription*, void*, ub4, void*, ub4) {
  // The context is the event number itself, stored in the pointer by Subscribe, and not an address
  // to follow. This runs on a thread of the client library, so it only logs and signals and leaves
  // the reader's handles alone.
  const long event = static_cast<long>(reinterpret_cast<intptr_t>(context));
  try {
    LogMessage(7, "ast_routine");
    LogMessage(7, "Event %ld received", event);
    if (event < 0 || event > 2) {
      LogMessage(1, "TOC::BUGCHECK wrong event (%ld) received", event);
      return 1;
    }
  } catch (...) {
  }
  // Placed after the try block so that the event is signalled even when logging threw. No
  // exception may leave this function, as its caller is the C client library.
  SignalControlEvent(static_cast<int>(event));
  return 1;
}

// ---- the reader ---------------------------------------------------------------------------------------------

TOraConfiguration::TOraConfiguration() : TConfiguration(DB_ORACLE) { LogMessage(7, "TOraConfiguration created"); }

TOraConfiguration::~TOraConfiguration() {
  LogMessage(7, "TOraConfiguration is about to be destructed");
  Final();  // harmless after the core's own call
}

TConfiguration* CreateOraConfiguration() {
  // Tested before anything is built: every other method reaches OCI through Oci(). The caller has
  // to catch an int here, not a ReplException.
  if (!OciLoaded()) throw kOracleMissing;
  return new TOraConfiguration();
}

// The caller owns the handle. Short-lived statements belong in work_, where FreeWork finds them;
// the long-lived ones end up in stats_ and fields_. The status is checked against the environment
// because OCIHandleAlloc takes no error handle.
OCIStmt* TOraConfiguration::Allocate(const char* tag) {
  void* h = nullptr;
  CheckOraEnvStatus(Oci().OCIHandleAlloc(env_, &h, OCI_HTYPE_STMT, 0, nullptr), env_, tag);
  return static_cast<OCIStmt*>(h);
}

// Clearing the pointer makes repeated calls harmless, so error handlers call this without knowing
// whether a statement was in use.
void TOraConfiguration::FreeWork() {
  if (work_) Oci().OCIHandleFree(work_, OCI_HTYPE_STMT);
  work_ = nullptr;
}

// The order is the one OCI needs: the server is attached and set on the service context before the
// session begins, and the session is set on the context before any statement runs through it. On
// failure nothing is undone here; the members keep what was built until EndSession.
void TOraConfiguration::Connect(const std::string& user, const std::string& password, const std::string& name,
                                int& result) {
  const OraEnvironment& environment = InitOraEnvironment("");
  env_ = environment.Env;
  err_ = environment.Error;
  void* h = nullptr;
  CheckOraEnvStatus(Oci().OCIHandleAlloc(env_, &h, OCI_HTYPE_SVCCTX, 0, nullptr), env_, "TOC::Init-AH00");
  svc_ = static_cast<OCISvcCtx*>(h);
  h = nullptr;
  CheckOraEnvStatus(Oci().OCIHandleAlloc(env_, &h, OCI_HTYPE_SERVER, 0, nullptr), env_, "TOC::Init-AH01");
  srv_ = static_cast<OCIServer*>(h);
  Check(Oci().OCIServerAttach(srv_, err_, reinterpret_cast<const OraText*>(name.c_str()),
                              static_cast<sb4>(name.size()), OCI_DEFAULT),
        err_, "TOC::Init-SA");
  // Set only once the attach succeeded, so that EndSession detaches a server that was really
  // attached and otherwise just frees the handle.
  attached_ = true;
  Check(Oci().OCIAttrSet(svc_, OCI_HTYPE_SVCCTX, srv_, 0, OCI_ATTR_SERVER, err_), err_, "TOC::Init-AS00");
  h = nullptr;
  CheckOraEnvStatus(Oci().OCIHandleAlloc(env_, &h, OCI_HTYPE_SESSION, 0, nullptr), env_, "TOC::Init-AH02");
  ses_ = static_cast<OCISession*>(h);
  Check(Oci().OCIAttrSet(ses_, OCI_HTYPE_SESSION, const_cast<char*>(user.c_str()), static_cast<ub4>(user.size()),
                         OCI_ATTR_USERNAME, err_),
        err_, "TOC::Init-AS01");
  Check(Oci().OCIAttrSet(ses_, OCI_HTYPE_SESSION, const_cast<char*>(password.c_str()),
                         static_cast<ub4>(password.size()), OCI_ATTR_PASSWORD, err_),
        err_, "TOC::Init-AS02");
  // From here on a failure is reported as 2 instead of 1. A server that cannot be reached raises
  // above and leaves 1; a refused password raises in the next call and gives 2.
  result = 2;
  Check(Oci().OCISessionBegin(svc_, err_, ses_, OCI_CRED_RDBMS, OCI_DEFAULT), err_, "TOC::Init-SB");
  // EndSession ends the session only if this flag is set; a refused login leaves a session handle
  // to free but no session to end.
  session_begun_ = true;
  Check(Oci().OCIAttrSet(svc_, OCI_HTYPE_SVCCTX, ses_, 0, OCI_ATTR_SESSION, err_), err_, "TOC::Init-AS03");
}

void TOraConfiguration::SetRole(const std::string& role) {
  // SET ROLE accepts no bind variable, so the name has to be quoted into the statement text. The
  // role stays enabled for the life of the session, which is why a session taken over from a
  // reload does not need this call again.
  const std::string sql = "SET ROLE " + QuoteOraName(role);
  // Held in work_ so that Init's handlers free the statement if the prepare or the execute raises.
  work_ = Allocate("TOC::Init-AH1");
  Check(Oci().OCIStmtPrepare(work_, err_, reinterpret_cast<const OraText*>(sql.c_str()),
                             static_cast<ub4>(sql.size()), OCI_NTV_SYNTAX, OCI_DEFAULT),
        err_, "TOC::Init-SP1");
  Check(Oci().OCIStmtExecute(svc_, work_, err_, 1, 0, nullptr, nullptr, OCI_DEFAULT), err_, "TOC::Init-SE1");
  FreeWork();
}

namespace {

// The session a reload keeps between the end of one load and the start of the next, with its three
// subscriptions still registered: a notification reaches only the subscriptions registered when it is posted,
// so one posted in that gap (SIGNAL RELOAD, then SIGNAL EXIT a moment later) would otherwise be lost.
struct HeldSession {
  // Init's key of the load that opened the session; only a load with an identical key may take it
  // over.
  std::string key;
  OCISvcCtx* svc = nullptr;
  OCIServer* srv = nullptr;
  OCISession* ses = nullptr;
  OCISubscription* subscriptions[3] = {};
  bool attached = false;
};

// One slot for the whole process. Final fills it, TakeHeldSession or ReleaseHeldSession empties
// it, and a null `svc` means that nothing is held.
HeldSession& Held() {
  static HeldSession* held = new HeldSession;  // never destroyed: the process may end during a reload
  return *held;
}

}  // namespace

bool TOraConfiguration::TakeHeldSession(const std::string& key) {
  HeldSession& held = Held();
  if (!held.svc) return false;
  // Another user, role, password or database must not run on the old session, so that one is ended
  // and false tells Init to connect afresh.
  if (held.key != key) {
    ReleaseHeldSession();
    return false;
  }
  svc_ = held.svc;
  srv_ = held.srv;
  ses_ = held.ses;
  for (int n = 0; n < 3; ++n) subscriptions_[n] = held.subscriptions[n];
  attached_ = held.attached;
  session_begun_ = true;
  subscribed_ = true;
  // Emptied as soon as this reader owns the handles, so that they never have two owners that would
  // both free them.
  held = HeldSession{};
  const OraEnvironment& environment = InitOraEnvironment("");
  env_ = environment.Env;
  err_ = environment.Error;
  // The connection may have died during the reload. EndSession then unregisters and frees what was
  // just taken over, which is why the flags, env_ and err_ are set before this test.
  if (!IsAlive()) {
    EndSession();
    return false;
  }
  // Nothing of the last load's reading stays open: this load reads what is committed now.
  Oci().OCITransRollback(svc_, err_, OCI_DEFAULT);
  LogMessage(7, "TOC::Init - the session kept over the reload is used again");
  return true;
}

void TOraConfiguration::ReleaseHeldSession() {
  HeldSession& held = Held();
  if (!held.svc) return;
  // Ended as this reader's own: first whatever this reader holds is set aside.
  TOraConfiguration other;
  other.svc_ = held.svc;
  other.srv_ = held.srv;
  other.ses_ = held.ses;
  for (int n = 0; n < 3; ++n) other.subscriptions_[n] = held.subscriptions[n];
  other.attached_ = held.attached;
  other.session_begun_ = true;
  other.subscribed_ = true;
  other.env_ = env_;
  other.err_ = err_;
  // A reader that never connected has no environment of its own yet, but ending the session needs
  // an error handle.
  if (!other.env_) {
    const OraEnvironment& environment = InitOraEnvironment("");
    other.env_ = environment.Env;
    other.err_ = environment.Error;
  }
  // Emptied before `other` is destroyed: its destructor runs Final, which may call this method
  // again and must then find nothing held.
  held = HeldSession{};
  other.EndSession();
}

// Returns 0 when the configuration is loaded, 1 when the failure came before the login, 2 when the
// login or anything after it failed, and 3 when memory ran out. A failed subscription does not
// change the result.
int TOraConfiguration::Init(const std::string& user, const std::string& role, const std::string& password,
                            const std::string& name) {
  LogMessage(7, "TOraConfiguration::Init");
  EndSession();  // a reader loaded again without its end in between keeps no second session
  int result = 1;
  try {
    // The NUL separators keep different inputs from giving the same key: user "ab" with role "c"
    // differs from user "a" with role "bc".
    key_ = user + '\0' + role + '\0' + password + '\0' + name;
    if (TakeHeldSession(key_)) {
      // The session is already logged in, so a failure in the reading below counts as 2, just as
      // it does after Connect.
      result = 2;
    } else {
      Connect(user, password, name, result);
      if (!role.empty()) SetRole(role);
    }
    ReadConfiguration();
    PrepareStatistics();
    result = 0;
  } catch (const std::bad_alloc&) {
    LogMessage(1, "TOC::Init - Memory Allocation error");
    FreeWork();
    return 3;
  } catch (const ReplException& e) {
    // Only the statement of the interrupted query goes here. The session and the other handles
    // stay until Final or until the next Init, which starts with EndSession.
    FreeWork();
    std::string text = Bounded(ErrorLine(e.Kind(), " happen during Oracle configuration initialization"), 4095);
    LogTimedText(1, text.c_str());
    LogText(1, e.Message());
    if (Services().MailError) Services().MailError(text.c_str(), nullptr, e.Message());
    return result;
  }
  // Reached only after a successful load. A session taken over still has its subscriptions
  // registered, and registering again would add a second set.
  if (!subscribed_) Subscribe();
  LogMessage(7, "TOC::Init finished");
  return result;
}


namespace {

// One query of Init (or GetKeywords): allocate ("AH"), prepare ("SP"), define ("DBP"), execute ("SE"), fetch
// ("F") one row or every row, end the cursor ("EoF"), free ("HF"), every tag with the step's number. The
// statement is held in `work` while it runs, so that after a failure the reader frees it.
struct QueryRun {
  OCIEnv* env;
  OCIError* err;
  OCISvcCtx* svc;
  // A reference to the reader's work_, which is a single slot. `each` must therefore not start
  // another query on the same reader: it would overwrite the handle of the one still running.
  OCIStmt*& work;
  OCILobLocator** locator;
  sb2* locator_ind;
  std::string prefix;  // "TOC::Init-"

  std::string T(const std::string& what) const { return prefix + what; }

  // `bind` may be empty. A variable it binds must stay alive until the execute, because OCI reads
  // it only then. With `single` the callback runs at most once and its result is ignored;
  // otherwise rows are fetched until the data ends or `each` returns false.
  void Run(const std::string& step, const char* sql, const char* kinds, bool single,
           const std::function<void(OCIStmt*)>& bind, const std::function<bool(const Row&)>& each) {
    void* h = nullptr;
    CheckOraEnvStatus(Oci().OCIHandleAlloc(env, &h, OCI_HTYPE_STMT, 0, nullptr), env, T("AH" + step).c_str());
    work = static_cast<OCIStmt*>(h);
    Check(Oci().OCIStmtPrepare(work, err, reinterpret_cast<const OraText*>(sql), static_cast<ub4>(strlen(sql)),
                               OCI_NTV_SYNTAX, OCI_DEFAULT),
          err, T("SP" + step).c_str());
    Row row(kinds, locator, locator_ind);
    row.Define(work, err, prefix, step);
    if (bind) bind(work);
    // One iteration makes the execute fetch the first row itself, and OCI_NO_DATA then means there
    // was none. Zero iterations only open the cursor and leave the rows to the loop below.
    sword r = CheckOraStatus(Oci().OCIStmtExecute(svc, work, err, single ? 1 : 0, 0, nullptr, nullptr, OCI_DEFAULT),
                             err, T("SE" + step).c_str());
    if (single) {
      if (r != OCI_NO_DATA) each(row);
    } else {
      while (CheckOraStatus(Oci().OCIStmtFetch2(work, err, 1, OCI_FETCH_NEXT, 0, OCI_DEFAULT), err,
                            T("F" + step).c_str()) != OCI_NO_DATA) {
        if (!each(row)) break;
      }
    }
    // Fetching zero rows cancels the cursor, which also closes it when `each` stopped the loop
    // early or a single-row query had more rows.
    CheckOraStatus(Oci().OCIStmtFetch2(work, err, 0, OCI_FETCH_NEXT, 0, OCI_DEFAULT), err, T("EoF" + step).c_str());
    OCIStmt* done = work;
    // Cleared before the checked free: if that check raises, FreeWork must not free the same
    // handle again.
    work = nullptr;
    CheckOraEnvStatus(Oci().OCIHandleFree(done, OCI_HTYPE_STMT), env, T("HF" + step).c_str());
  }
};

}  // namespace

void TOraConfiguration::ReadConfiguration() {
  // The reader acts as its own row source, so the queries come back to Run below, which executes
  // them on this session.
  ConfigRowSource& source = *this;
  ReadConfigurationTables(source);
}

namespace {

// Each step's number in its tags and the line traced before it runs.
struct StepTags {
  const char* number;
  const char* announce;
};

// The number ends up in every tag of the step: Databases gives "TOC::Init-SE5" for its execute.
// Schedule leaves the switch by `break`, and a step added to the enum without a case here would
// get the same tags.
StepTags TagsOf(ConfigStep step) {
  switch (step) {
    case ConfigStep::Version:
      return {"2", nullptr};
    case ConfigStep::Defaults:
      return {"3", nullptr};
    case ConfigStep::Databases:
      return {"5", "TOC::Init - loading databases' info:"};
    case ConfigStep::Pairs:
      return {"7", "TOC::Init - reading source/target pairs"};
    case ConfigStep::Relations:
      return {"6", "TOC::Init - Reading relations:"};
    case ConfigStep::KeyFields:
      return {"7", "TOC::Init - reading keys:"};
    case ConfigStep::Sequences:
      return {"10", "TOC::Init - Reading sequences:"};
    case ConfigStep::Schedule:
      break;
  }
  return {"8", "TOC::Init - Reading schedule:"};
}

// How each kind of column is fetched: integers, texts (and letters), a password's raw bytes, the CLOB locator.
char FetchKind(config::ColumnType type) {
  switch (type) {
    case config::ColumnType::Integer:
      return 'I';
    case config::ColumnType::Password:
      return 'R';
    case config::ColumnType::Params:
      return 'C';
    case config::ColumnType::Text:
    case config::ColumnType::Letter:
      break;
  }
  return 'T';
}

}  // namespace

void TOraConfiguration::Run(const ConfigQuery& query, const std::function<void(const ConfigSourceRow&)>& each) {
  const StepTags step = TagsOf(query.step);
  if (step.announce) LogMessage(7, "%s", step.announce);
  std::string kinds;
  // Columns of type Integer, Text and Params, for instance, give "ITC".
  for (const ConfigQueryColumn& column : query.columns) kinds += FetchKind(column.type);
  const bool locator = kinds.find('C') != std::string::npos;
  // The descriptor must exist before the define. One descriptor serves the whole query and every
  // fetched row replaces what it refers to, so a row's CLOB has to be read while `each` handles
  // that row.
  if (locator && !more_params_) {
    void* h = nullptr;
    CheckOraEnvStatus(Oci().OCIDescriptorAlloc(env_, &h, OCI_DTYPE_LOB, 0, nullptr), env_,
                      (std::string("TOC::Init-DA") + step.number).c_str());
    more_params_ = static_cast<OCILobLocator*>(h);
  }
  QueryRun q{env_, err_, svc_, work_, &more_params_, &more_params_ind_, "TOC::Init-"};
  q.Run(step.number, query.sql.c_str(), kinds.c_str(), query.single, nullptr, [&](const Row& row) {
    each(row);
    return true;
  });
  // With no locator and the indicator at -1, GetSomeMoreParams returns 0 between queries. If the
  // query raised, the descriptor stays in more_params_, where the next such query reuses it or
  // EndSession frees it.
  if (locator) {
    Oci().OCIDescriptorFree(more_params_, OCI_DTYPE_LOB);
    more_params_ = nullptr;
    more_params_ind_ = -1;
  }
}

void TOraConfiguration::WithMoreParams(const ConfigSourceRow&, int, const std::function<void()>& registration) {
  // The locator of the row's MOREPARAMS was defined with the query; NULL leaves nothing to read.
  more_params_pos_ = 1;
  // LOB offsets start at 1, and a NULL value counts as read to the end from the start.
  // `registration` can then pull the text through GetSomeMoreParams.
  more_params_done_ = more_params_ind_ == -1;
  registration();
  // Closes the reading window: whatever was left unread, later calls get 0 until the next row
  // opens it again.
  more_params_done_ = true;
}

void TOraConfiguration::PrepareStatistics() {
  // Kept for the life of the session, so that each statistics update only executes and does not
  // parse its text again.
  stats_ = Allocate("TOC::Init-AH9");
  const std::string update = StatisticsUpdateSql(StoreKind());
  Check(Oci().OCIStmtPrepare(stats_, err_, reinterpret_cast<const OraText*>(update.c_str()),
                             static_cast<ub4>(update.size()), OCI_NTV_SYNTAX, OCI_DEFAULT),
        err_, "TOC::Init-SP9");
  // Bound once, by address. UpdateRelationStats changes the values by overwriting stats_values_,
  // so the array must stay in place and its order must match the placeholders of the statement.
  for (int i = 0; i < 8; ++i) {
    OCIBind* bind = nullptr;
    const std::string tag = "TOC::Init-BBP9/" + std::to_string(i + 1);
    Check(Oci().OCIBindByPos(stats_, &bind, err_, static_cast<ub4>(i + 1), &stats_values_[i], sizeof(int32_t),
                             SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr, OCI_DEFAULT),
          err_, tag.c_str());
  }
  LogMessage(7, "Statistic query prepared");
}

// ---- subscriptions ----------------------------------------------------------------------------------------

void TOraConfiguration::Subscribe() {
  // A failure here is logged and not passed on: the load stands and the program works without
  // notifications. `tag` is set before each step so that the message names the one that failed.
  LogMessage(7, "TOC::Init - Initializing subscription");
  std::string tag;
  try {
    for (int n = 0; n < 3; ++n) {
      const std::string c = std::to_string(n);
      tag = "TOC::Init-SHA" + c;
      void* h = nullptr;
      CheckOraEnvStatus(Oci().OCIHandleAlloc(env_, &h, OCI_HTYPE_SUBSCRIPTION, 0, nullptr), env_, tag.c_str());
      OCISubscription* s = static_cast<OCISubscription*>(h);
      // Stored before the attributes are set, so that Unsubscribe can free the handle if a later
      // step raises.
      subscriptions_[n] = s;
      const char* name = kNotifications[n];
      tag = "TOC::Init-SAS" + c + "/1";
      Check(Oci().OCIAttrSet(s, OCI_HTYPE_SUBSCRIPTION, const_cast<char*>(name), static_cast<ub4>(strlen(name)),
                             OCI_ATTR_SUBSCR_NAME, err_),
            err_, tag.c_str());
      tag = "TOC::Init-SAS" + c + "/2";
      Check(Oci().OCIAttrSet(s, OCI_HTYPE_SUBSCRIPTION, reinterpret_cast<void*>(&ast_routine), 0,
                             OCI_ATTR_SUBSCR_CALLBACK, err_),
            err_, tag.c_str());
      tag = "TOC::Init-SAS" + c + "/3";
      // The index itself travels as the context and comes back to ast_routine as the event number.
      // The order of kNotifications therefore decides which event a name triggers and cannot be
      // changed alone.
      Check(Oci().OCIAttrSet(s, OCI_HTYPE_SUBSCRIPTION, reinterpret_cast<void*>(static_cast<intptr_t>(n)), 0,
                             OCI_ATTR_SUBSCR_CTX, err_),
            err_, tag.c_str());
      ub4 space = OCI_SUBSCR_NAMESPACE_ANONYMOUS;
      tag = "TOC::Init-SAS" + c + "/4";
      Check(Oci().OCIAttrSet(s, OCI_HTYPE_SUBSCRIPTION, &space, 0, OCI_ATTR_SUBSCR_NAMESPACE, err_), err_,
            tag.c_str());
      ub4 protocol = OCI_SUBSCR_PROTO_OCI;
      tag = "TOC::Init-SAS" + c + "/5";
      Check(Oci().OCIAttrSet(s, OCI_HTYPE_SUBSCRIPTION, &protocol, 0, OCI_ATTR_SUBSCR_RECPTPROTO, err_), err_,
            tag.c_str());
      LogMessage(7, "%s set", name);
    }
    tag = "TOC::Init-SR";
    Check(Oci().OCISubscriptionRegister(svc_, subscriptions_, 3, err_, OCI_DEFAULT), err_, tag.c_str());
    // Stays false after any failure above; Unsubscribe then frees the handles without
    // unregistering them, and Final does not keep the session over a reload.
    subscribed_ = true;
  } catch (const ReplException& e) {
    LogMessage(2, "Error initializing subscription (id \"%s\"), work in stand-alone mode", tag.c_str());
    LogText(2, e.Message());
  }
}

void TOraConfiguration::Unsubscribe() {
  static const char* const kLines[3] = {"Unsubscribe EVENT_RELOAD", "Unsubscribe EVENT_REPLICATE",
                                        "Unsubscribe EVENT_SHUTDOWN"};
  static const char* const kTags[3] = {"TOC::Fini-SUR0", "TOC::Fini-SUR1", "TOC::Fini-SUR2"};
  for (int n = 0; n < 3; ++n) {
    // A subscription setup that stopped part way leaves the later slots null.
    if (!subscriptions_[n]) continue;
    LogMessage(7, "%s", kLines[n]);
    // Unregistering waits for a callback that is running; after it no callback of this handle comes.
    if (subscribed_ && svc_) ShowOraStatus(Oci().OCISubscriptionUnRegister(svc_, subscriptions_[n], err_, OCI_DEFAULT),
                                          err_, kTags[n]);
    Oci().OCIHandleFree(subscriptions_[n], OCI_HTYPE_SUBSCRIPTION);
    subscriptions_[n] = nullptr;
  }
  subscribed_ = false;
}

// ---- statistics and notifications ---------------------------------------------------------------------------

void TOraConfiguration::UpdateRelationStats(REPLINFO& pair) {
  LogMessage(7, "TOC::UpdateRelationStats");
  const char* tag = "TOC::URS-E";
  bool written = false;
  try {
    // All rows of one pair form one transaction: if the second update fails, the rollback below
    // takes the first one back too.
    for (const StatisticsParameters& values : StatisticsUpdates(pair)) {
      if (!stats_) RaiseError("TOC::URS-E", "Statistics statement is not prepared");
      // The memcpy relies on both sides having the same size; a parameter added on one side only
      // stops the build here.
      static_assert(sizeof stats_values_ == sizeof(StatisticsParameters));
      memcpy(stats_values_, values.data(), sizeof stats_values_);
      tag = "TOC::URS-E";
      written = true;
      Check(Oci().OCIStmtExecute(svc_, stats_, err_, 1, 0, nullptr, nullptr, OCI_DEFAULT), err_, tag);
    }
    // Committed at once: an open transaction would keep the configuration user's tables locked.
    tag = "TOC::URS-C";
    // With no updates there is nothing to commit, yet the notification below is still sent.
    if (written) Check(Oci().OCITransCommit(svc_, err_, OCI_DEFAULT), err_, tag);
  } catch (const ReplException& e) {
    if (svc_) ShowOraStatus(Oci().OCITransRollback(svc_, err_, OCI_DEFAULT), err_, "TOC::URS-R");
    LogMessage(2, "Error saving statistics (id \"%s\")", e.Kind());
    LogText(2, e.Message());
    RunErrorFlag = 1;
    // Passed on after the rollback, so the caller learns of the failure and no REPL$STAT is posted
    // for figures that were not saved.
    throw;
  }
  SendNotification("REPL$STAT");
}

void TOraConfiguration::ErrorNotify() { SendNotification("REPL$ERROR"); }

// A failed notification is only logged, so neither saving statistics nor reporting an error fails
// because of it. The missing connection is raised inside the try to end up in the same log lines.
void TOraConfiguration::SendNotification(const char* name) {
  try {
    if (!svc_ || !session_begun_) RaiseError("TOC::SN-HA", "Not connected to the configuration database");
    PostOraNotification(env_, err_, svc_, name);
  } catch (const ReplException& e) {
    LogMessage(1, "Error sending notification %s (id \"%s\")", name, e.Kind());
    LogText(2, e.Message());
  }
}

// ---- data fields, keywords, extra parameters, liveness --------------------------------------------------------

void TOraConfiguration::ReadFields(REPLINFO& pair, TRelation& relation) {
  LogMessage(7, "TOC::ReadFields");
  // Prepared on first use and kept, since the method runs once per relation and only the three key
  // values change between calls.
  if (!fields_) {
    LogMessage(7, "Must prepare statement");
    // A local handle until everything is bound and defined: after a failure fields_ is still null
    // and the next call prepares again, instead of running a half-built statement.
    OCIStmt* stmt = Allocate("TOC::ReadFields-AH");
    try {
      const std::string select = DataFieldsSql(StoreKind());
      Check(Oci().OCIStmtPrepare(stmt, err_, reinterpret_cast<const OraText*>(select.c_str()),
                                 static_cast<ub4>(select.size()), OCI_NTV_SYNTAX, OCI_DEFAULT),
            err_, "TOC::ReadFields-SP");
      for (int i = 0; i < 3; ++i) {
        OCIBind* bind = nullptr;
        const std::string tag = "TOC::ReadFields-BBP" + std::to_string(i + 1);
        Check(Oci().OCIBindByPos(stmt, &bind, err_, static_cast<ub4>(i + 1), &field_keys_[i], sizeof(int32_t),
                                 SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr, OCI_DEFAULT),
              err_, tag.c_str());
      }
      OCIDefine* define = nullptr;
      Check(Oci().OCIDefineByPos(stmt, &define, err_, 1, field_name_, sizeof field_name_, SQLT_STR, &field_name_ind_,
                                 nullptr, nullptr, OCI_DEFAULT),
            err_, "TOC::ReadFields-DBP2");
      define = nullptr;
      Check(Oci().OCIDefineByPos(stmt, &define, err_, 2, target_name_, sizeof target_name_, SQLT_STR,
                                 &target_name_ind_, nullptr, nullptr, OCI_DEFAULT),
            err_, "TOC::ReadFields-DBP3");
    } catch (...) {
      Oci().OCIHandleFree(stmt, OCI_HTYPE_STMT);
      throw;
    }
    fields_ = stmt;
  }
  const std::array<int32_t, 3> keys = DataFieldKeys(pair, relation);
  static_assert(sizeof field_keys_ == sizeof keys);
  // The binds point at field_keys_, so the new keys must be in place before the execute.
  memcpy(field_keys_, keys.data(), sizeof field_keys_);
  LogMessage(7, "TOC::ReadFields - reading fields:");
  Check(Oci().OCIStmtExecute(svc_, fields_, err_, 0, 0, nullptr, nullptr, OCI_DEFAULT), err_, "TOC::ReadFields-SE");
  try {
    while (CheckOraStatus(Oci().OCIStmtFetch2(fields_, err_, 1, OCI_FETCH_NEXT, 0, OCI_DEFAULT), err_,
                          "TOC::ReadFields-F") != OCI_NO_DATA) {
      // The statement writes each row into the same two buffers, so the names are copied into
      // strings before the next fetch. A NULL name is passed as an empty string.
      pair.AddDataPair(&relation, field_name_ind_ == -1 ? std::string() : std::string(field_name_),
                       target_name_ind_ == -1 ? std::string() : std::string(target_name_));
    }
  } catch (...) {
    // Cancels the cursor so that the kept statement can be executed again. The status is
    // deliberately not checked: the exception under way is the one the caller should see.
    Oci().OCIStmtFetch2(fields_, err_, 0, OCI_FETCH_NEXT, 0, OCI_DEFAULT);
    throw;
  }
  Check(Oci().OCIStmtFetch2(fields_, err_, 0, OCI_FETCH_NEXT, 0, OCI_DEFAULT), err_, "TOC::ReadFields-EoF");
}

// Packs the words one after another, each with its NUL, and returns the bytes used: "ADD" and
// "ALL" give 8 bytes and raise *count by 2. The count is added to, not reset, so the caller sets
// its start value. After an error the words already copied are still returned.
int TOraConfiguration::GetKeywords(int32_t kind, char* buffer, size_t size, int32_t* count) {
  LogMessage(7, "TOC::GetKeywords");
  size_t used = 0;
  int32_t dbms = kind;
  QueryRun q{env_, err_, svc_, work_, &more_params_, &more_params_ind_, "TOC::GetKeywords-"};
  try {
    if (!svc_ || !session_begun_) RaiseError("TOC::GetKeywords-AH", "Not connected to the configuration database");
    // The empty step leaves the tags without a number, as in "TOC::GetKeywords-SE".
    q.Run(
        "", "SELECT WORD FROM REPL$KEYWORDS WHERE DBMS=:d", "T", false,
        [&](OCIStmt* stmt) {
          OCIBind* bind = nullptr;
          Check(Oci().OCIBindByPos(stmt, &bind, err_, 1, &dbms, sizeof dbms, SQLT_INT, nullptr, nullptr, nullptr, 0,
                                   nullptr, OCI_DEFAULT),
                err_, "TOC::GetKeywords-BBP");
        },
        [&](const Row& r) {
          const std::string word = r.Text(0);
          // The terminator needs room as well: with 8 of 13 bytes used, "ALTER" needs 6 and does
          // not fit. Reading stops at the first such word, and a null buffer stops at the first
          // word of all.
          if (!buffer || used + word.size() + 1 > size) {
            LogMessage(2, "Warning: Too many keywords for %s.", KindName(kind));
            return false;
          }
          memcpy(buffer + used, word.c_str(), word.size() + 1);
          used += word.size() + 1;
          if (count) ++*count;
          return true;
        });
  } catch (const ReplException& e) {
    FreeWork();
    LogMessage(1, "Error reading keyword list for %s (id \"%s\")", KindName(kind), e.Kind());
    LogText(2, e.Message());
  }
  return static_cast<int>(used);
}

size_t TOraConfiguration::GetSomeMoreParams(char* buffer, size_t size) {
  LogMessage(7, "TOC::GetSomeMoreParams");
  // A return of 0 means that there is nothing more: no CLOB, a NULL one, or one read to its end.
  if (!more_params_ || more_params_ind_ == -1 || more_params_done_ || !buffer || size == 0) return 0;
  // Polled: the value comes piece after piece, each at most the buffer, until the last piece. Every piece counts,
  // the ones that announce more as well, so that the text arrives whole.
  ub4 amount = 0;
  // An amount of 0 on entry asks for streaming; on return it holds the bytes of this piece.
  // OCI_NEED_DATA means that more pieces follow, and any other status ends the value.
  const sword r = CheckOraStatus(Oci().OCILobRead(svc_, err_, more_params_, &amount, more_params_pos_, buffer,
                                                  static_cast<ub4>(size), nullptr, nullptr, 0, SQLCS_IMPLICIT),
                                 err_, "TOC::GSMP");
  if (r == OCI_NO_DATA) {
    more_params_done_ = true;
    return 0;
  }
  if (r != OCI_NEED_DATA) more_params_done_ = true;
  // The offset counts characters (UCS-2 code units: a four-byte character is two); the amount read is in bytes.
  for (ub4 i = 0; i < amount; ++i) {
    const auto b = static_cast<unsigned char>(buffer[i]);
    // Continuation bytes (10xxxxxx) add nothing, so a character split between two pieces is
    // counted once, by its first byte. For "a", "é" and a four-byte emoji the seven bytes add 1 +
    // 1 + 2, moving the offset from 1 to 5.
    if ((b & 0xC0) != 0x80) more_params_pos_ += b >= 0xF0 ? 2 : 1;
  }
  return amount;
}

// The flags are tested first, so that no ping is sent without a session.
bool TOraConfiguration::IsAlive() { return session_begun_ && svc_ && OraPing(err_, svc_); }

// ---- end ------------------------------------------------------------------------------------------------------

void TOraConfiguration::Final() {
  HeldSession& held = Held();
  // Only a subscribed session is worth keeping, and only while the slot is free; in any other case
  // the session ends normally.
  if (ConfigurationReloading() && subscribed_ && session_begun_ && svc_ && !held.svc) {
    // A reload: the session stays, with its subscriptions, until the next load takes it over.
    LogMessage(7, "TOC::Final - keeping the session and its subscriptions over the reload");
    FreeWork();
    if (more_params_) {
      Oci().OCIDescriptorFree(more_params_, OCI_DTYPE_LOB);
      more_params_ = nullptr;
    }
    // The statements cannot go along with the session: their binds point into this reader's
    // members, which vanish with it. The next load prepares its own.
    if (stats_) Oci().OCIHandleFree(stats_, OCI_HTYPE_STMT);
    stats_ = nullptr;
    if (fields_) Oci().OCIHandleFree(fields_, OCI_HTYPE_STMT);
    fields_ = nullptr;
    held.key = key_;
    held.svc = svc_;
    held.srv = srv_;
    held.ses = ses_;
    for (int n = 0; n < 3; ++n) {
      held.subscriptions[n] = subscriptions_[n];
      subscriptions_[n] = nullptr;
    }
    held.attached = attached_;
    // Ownership has passed to the slot. With these members cleared, the destructor's second Final
    // finds nothing to end.
    svc_ = nullptr;
    srv_ = nullptr;
    ses_ = nullptr;
    attached_ = false;
    session_begun_ = false;
    subscribed_ = false;
    return;
  }
  EndSession();
  // A session a reload kept and no load took over ends with the reader too (not while the reload itself ends
  // this reader: the destructor runs Final once more).
  if (!ConfigurationReloading()) ReleaseHeldSession();
}

void TOraConfiguration::EndSession() {
  // With nothing held there is nothing to log or free. This also covers a reader that never
  // connected, whose err_ was never set.
  if (!svc_ && !srv_ && !ses_ && !stats_ && !fields_ && !work_ && !more_params_ && !subscriptions_[0] &&
      !subscriptions_[1] && !subscriptions_[2])
    return;
  LogMessage(7, "TOC::Final");
  // First, because unregistering needs the service context and the session that are taken down
  // below.
  Unsubscribe();
  FreeWork();
  if (more_params_) {
    Oci().OCIDescriptorFree(more_params_, OCI_DTYPE_LOB);
    more_params_ = nullptr;
  }
  if (stats_) {
    LogMessage(7, "Free stats statement");
    Oci().OCIHandleFree(stats_, OCI_HTYPE_STMT);
    stats_ = nullptr;
  }
  if (fields_) {
    LogMessage(7, "Free fields statement");
    Oci().OCIHandleFree(fields_, OCI_HTYPE_STMT);
    fields_ = nullptr;
  }
  // The session ends while the server is still attached, since the call has to reach the database.
  if (session_begun_ && ses_ && svc_) {
    LogMessage(7, "End session");
    ShowOraStatus(Oci().OCISessionEnd(svc_, err_, ses_, OCI_DEFAULT), err_, "TOC::Fini-SEnd");
  }
  session_begun_ = false;
  if (srv_) {
    LogMessage(7, "Detaching from server");
    if (attached_) {
      // The status only decides whether the extra log line is written.
      ub4 status = 0;
      ShowOraStatus(Oci().OCIAttrGet(srv_, OCI_HTYPE_SERVER, &status, nullptr, OCI_ATTR_SERVER_STATUS, err_), err_,
                    "TOC::Fini-AG1");
      if (status == OCI_SERVER_NORMAL) LogMessage(7, "Really!");
      // Detached whatever the status: a server that went away still holds the attachment's resources.
      ShowOraStatus(Oci().OCIServerDetach(srv_, err_, OCI_DEFAULT), err_, "TOC::Fini-SD");
    }
    attached_ = false;
    // The handles go only after the session has ended and the server is detached, and each pointer
    // is cleared so that a second call returns at the top.
    Oci().OCIHandleFree(srv_, OCI_HTYPE_SERVER);
    srv_ = nullptr;
  }
  if (ses_) {
    LogMessage(7, "Free session handle");
    Oci().OCIHandleFree(ses_, OCI_HTYPE_SESSION);
    ses_ = nullptr;
  }
  if (svc_) {
    LogMessage(7, "Free context handle");
    Oci().OCIHandleFree(svc_, OCI_HTYPE_SVCCTX);
    svc_ = nullptr;
  }
}

}  // namespace repl
