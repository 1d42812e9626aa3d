#include "drivers/fib/fib_configuration.h"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "core/call_watch.h"
#include "core/config_reading.h"
#include "core/control.h"
#include "core/database.h"
#include "core/exceptions.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/model.h"
#include "core/scheduler.h"
#include "core/services.h"
#include "drivers/fib/fb_client.h"
#include "drivers/fib/sqlda.h"

namespace repl {

namespace {

// Every transaction of the reader: read committed, record versions, so that it never waits for the editor.
const char kTPB[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed, isc_tpb_rec_version};
// The same for a transaction that only reads (a table's data fields at its first use in a run): the engine
// counts a read-only read-committed transaction as committed from its start, so its commit writes nothing, where
// a read-write one writes its end to the database (a synced write), once for each table a run first uses.
const char kReadTPB[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_read_committed, isc_tpb_rec_version};

const char* const kEventNames[3] = {"RELOAD", "REPLNOW", "EXITNOW"};
constexpr int kReloadEvent = 0, kReplicateEvent = 1, kExitEvent = 2;

// How long Init waits for the engine's first answer to an event wait, which is taken as the baseline.
constexpr auto kBaselineWait = std::chrono::seconds(10);

// Process-wide event state. Never destroyed: the client may call back on its own thread at any time, also after
// the reader that queued the wait is gone. `generation` tells a current callback from a stale one (a wait of an
// earlier attachment that the client still answers when it is cancelled or detached).
struct EventState {
  ISC_UCHAR* epb = nullptr;     // parameter buffer: the counts the next wait compares against
  ISC_UCHAR* result = nullptr;  // result buffer: the baseline answer lands here
  int16_t length = 0;
  ISC_ULONG counts[3] = {};
  std::atomic<bool> pending{false};  // a wait is queued and has not been answered
  ISC_LONG id = 0;                   // the queued wait, for cancelling it
  std::atomic<intptr_t> generation{1};
  std::atomic<std::chrono::steady_clock::rep> answered_at{0};  // when the client last answered one of our waits
  // The client of the reader that queued the waits (every reader of the process binds the same engine).
  std::atomic<const FBClientEntries*> client{nullptr};
  // Baseline hand-over from the client's thread to Init.
  std::mutex mutex;
  std::condition_variable arrived_cv;
  bool arrived = false;
  ISC_USHORT arrived_length = 0;
  // The attachment a reload keeps between the end of one load and the start of the next, with its event wait
  // still queued: an event is kept only while some attachment waits for it, so one posted in that gap (SIGNAL
  // RELOAD, then SIGNAL EXIT a moment later) would otherwise be lost. `held_key` is the connection it was made
  // with (database name and parameter block); the next load takes it over only for the same connection.
  isc_db_handle held = 0;
  std::string held_key;
  bool held_ready = false;  // its events were set up (a baseline was taken)
  // The events die with the server: the client then answers the queued wait without counts, and nothing is
  // heard until the configuration is attached again. `lost` says so from that answer until events are set up
  // again; meanwhile the prober tries the connection (`probe_key`, under `mutex`) and asks for a reload, which
  // listens anew, as soon as the server answers.
  std::atomic<bool> lost{false};
  bool probing = false;  // under mutex
  std::string probe_key;
  std::condition_variable probe_cv;
  bool prober_started = false;  // under mutex
};

EventState& Events() {
  static EventState* state = new EventState;
  return *state;
}

void EventsLost();

void* GenerationArg(intptr_t generation) { return reinterpret_cast<void*>(generation); }

// The answer to the wait that Init queues first: every event reported once. Copied aside as the baseline.
void BaselineRoutine(void* arg, ISC_USHORT length, const ISC_UCHAR* updated) {
  EventState& s = Events();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (reinterpret_cast<intptr_t>(arg) != s.generation.load()) return;
  s.arrived_length = 0;
  if (updated && length > 0 && length <= static_cast<ISC_USHORT>(s.length)) {
    memcpy(s.result, updated, length);
    s.arrived_length = length;
  }
  s.arrived = true;
  s.answered_at.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
  s.arrived_cv.notify_all();
}

// The answer to the server's wait: acts on the counts that changed since the baseline. Runs on a client thread;
// it only sets flags and events and never throws.
//
// The control loop may detach the attachment as soon as it is woken, and the client frees the wait's callback
// with the attachment even while its own thread is still inside it (cancelling a wait that is being answered
// does the same). So the wait is marked answered first and the control loop is woken last, and Final lets a
// just-finished answer leave the client before it detaches.
void ast_routine(void* arg, ISC_USHORT length, const ISC_UCHAR* updated) {
  EventState& s = Events();
  if (reinterpret_cast<intptr_t>(arg) != s.generation.load()) return;
  int wake = -1;
  bool lost = false;
  try {
    LogMessage(7, "ast_routine");
    // A current wait answered without counts: the client gave up on the server (it died, or the link did).
    lost = !updated || length == 0;
    if (updated && length != 0 && length <= static_cast<ISC_USHORT>(s.length)) {
      s.client.load()->isc_event_counts(s.counts, s.length, s.epb, updated);
      if (s.counts[kExitEvent]) {
        LogMessage(7, "Event: Exit Now");
        ExitFlag = 1;
        wake = EVENT_SHUTDOWN;
      } else if (s.counts[kReplicateEvent]) {
        LogMessage(7, "Event: Replicate Now");
        wake = EVENT_REPLICATE;
      } else if (s.counts[kReloadEvent]) {
        LogMessage(7, "Event: Reload Config");
        wake = EVENT_RELOAD;
      }
    }
  } catch (...) {
  }
  s.answered_at.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
  // Released after the parameter buffer was updated, so the control loop's next wait compares against it.
  s.pending.store(false, std::memory_order_release);
  if (lost) EventsLost();
  if (wake >= 0) SignalControlEvent(wake);
}

// How often the prober tries the configuration's server, and how long one try may take to connect.
constexpr auto kProbeInterval = std::chrono::seconds(1);
constexpr char kProbeConnectTimeoutSeconds = 3;

// The prober's thread: runs for the rest of the process, and only while the events are lost does it attach
// (and at once detach) with the configuration's own connection.
void ProbeLostEvents() {
  EventState& s = Events();
  IgnoreCallsOfThisThread();  // its tries are no calls of a run: a stop or a stall must not see them
  std::unique_lock<std::mutex> lock(s.mutex);
  for (;;) {
    s.probe_cv.wait(lock, [&s] { return s.probing; });
    std::string key = s.probe_key;
    lock.unlock();
    const FBClientEntries* fb = s.client.load();
    const size_t split = key.find('\0');
    bool answered = false;
    if (fb && split != std::string::npos) {
      std::string name = key.substr(0, split);
      std::string dpb = key.substr(split + 1);
      dpb += static_cast<char>(isc_dpb_connect_timeout);
      dpb += static_cast<char>(1);
      dpb += kProbeConnectTimeoutSeconds;
      ISC_STATUS_ARRAY st = {};
      isc_db_handle probe = 0;
      if (fb->isc_attach_database(st, 0, name.c_str(), &probe, static_cast<short>(dpb.size()), dpb.data()) == 0) {
        fb->isc_detach_database(st, &probe);
        answered = true;
      }
    }
    lock.lock();
    if (answered && s.probing) {
      s.probing = false;
      lock.unlock();
      SignalControlEvent(EVENT_RELOAD);
      lock.lock();
      continue;
    }
    s.probe_cv.wait_for(lock, kProbeInterval, [&s] { return !s.probing; });
  }
}

// On the client's thread, from the answer without counts: said once, then the prober takes over.
void EventsLost() {
  EventState& s = Events();
  if (s.lost.exchange(true)) return;
  LogMessage(1, "Error: the configuration database's events are lost (its server does not answer): they are "
                "listened to again once it answers");
  std::lock_guard<std::mutex> lock(s.mutex);
  s.probing = true;
  if (!s.prober_started) {
    s.prober_started = true;
    std::thread(&ProbeLostEvents).detach();
  }
  s.probe_cv.notify_all();
}

// Ends the probing (the events are set up again, or the configuration is unloaded for good).
void StopProbing() {
  EventState& s = Events();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.probing = false;
  s.probe_cv.notify_all();
}

// Waits until an answer delivered moments ago has had time to return into the client, whose thread still uses
// the wait's callback after ast_routine returns.
void LetTheLastAnswerLeave() {
  constexpr auto kGrace = std::chrono::milliseconds(250);
  const auto answered =
      std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(Events().answered_at.load()));
  const auto now = std::chrono::steady_clock::now();
  if (now - answered < kGrace) std::this_thread::sleep_for(kGrace - (now - answered));
}

// Output columns of a prepared query, bound to buffers of their own: integers as 32-bit numbers, blobs as their
// identifiers, everything else as VARCHAR of the described width (so no text of the column can be cut). Every
// column gets a null indicator.
class FBRow : public ConfigSourceRow {
 public:
  void Bind(XSQLDA* d) {
    int n = d->sqld < d->sqln ? d->sqld : d->sqln;
    data_.assign(n, {});
    ind_.assign(n, 0);
    for (int i = 0; i < n; ++i) {
      XSQLVAR& v = d->sqlvar[i];
      int type = v.sqltype & ~1;
      if ((type == SQL_SHORT || type == SQL_LONG || type == SQL_INT64) && v.sqlscale == 0) {
        v.sqltype = SQL_LONG | 1;
        v.sqllen = sizeof(ISC_LONG);
      } else if (type == SQL_BLOB) {
        v.sqltype = SQL_BLOB | 1;
        v.sqllen = sizeof(ISC_QUAD);
      } else {
        int width = (type == SQL_TEXT || type == SQL_VARYING) ? v.sqllen : 64;
        v.sqltype = SQL_VARYING | 1;
        v.sqllen = static_cast<ISC_SHORT>(width);
      }
      data_[i].assign((static_cast<size_t>(v.sqllen) + 2 + 7) / 8, 0);
      v.sqldata = reinterpret_cast<ISC_SCHAR*>(data_[i].data());
      v.sqlind = &ind_[i];
      types_.push_back(v.sqltype & ~1);
      lens_.push_back(v.sqllen);
    }
  }
  int Count() const { return static_cast<int>(data_.size()); }
  bool Null(int i) const override { return i >= Count() || ind_[i] != 0; }
  int32_t Int(int i, int32_t if_null = 0) const override {
    if (Null(i) || types_[i] != SQL_LONG) return if_null;
    ISC_LONG value;
    memcpy(&value, data_[i].data(), sizeof value);
    return value;
  }
  std::string Text(int i) const override {
    if (Null(i)) return std::string();
    const char* p = reinterpret_cast<const char*>(data_[i].data());
    if (types_[i] == SQL_LONG) return std::to_string(Int(i));
    if (types_[i] != SQL_VARYING) return std::string();
    uint16_t len;
    memcpy(&len, p, sizeof len);
    if (len > lens_[i]) len = static_cast<uint16_t>(lens_[i]);  // never past the buffer
    return std::string(p + 2, len);
  }
  // The passwords are kept as text.
  std::string Bytes(int i) const override { return Text(i); }
  ISC_QUAD Blob(int i) const {
    ISC_QUAD q = {};
    if (!Null(i) && types_[i] == SQL_BLOB) memcpy(&q, data_[i].data(), sizeof q);
    return q;
  }

 private:
  std::vector<std::vector<int64_t>> data_;
  std::vector<ISC_SHORT> ind_;
  std::vector<int> types_;
  std::vector<int> lens_;
};

struct QueryTags {
  const char* allocate;
  const char* prepare;
  const char* execute;
  const char* fetch;
  const char* free;
};

// Binds n integer parameters of a described statement to the values (no null indicators).
void BindIntegers(XSQLDA* d, int32_t* values, int n) {
  for (int i = 0; i < n && i < d->sqln; ++i) {
    XSQLVAR& v = d->sqlvar[i];
    v.sqltype = SQL_LONG;
    v.sqlscale = 0;
    v.sqllen = sizeof(int32_t);
    v.sqldata = reinterpret_cast<ISC_SCHAR*>(&values[i]);
    v.sqlind = nullptr;
  }
  d->sqld = static_cast<ISC_SHORT>(n);
}

// Closes the reader's blob quietly when the scope ends with it still open (a failed registration).
class TCloseOnExit {
 public:
  explicit TCloseOnExit(TBlobHandle& blob) : blob_(blob) {}
  ~TCloseOnExit() { blob_.Abandon(); }
  TCloseOnExit(const TCloseOnExit&) = delete;
  TCloseOnExit& operator=(const TCloseOnExit&) = delete;

 private:
  TBlobHandle& blob_;
};

}  // namespace

// ---- the reader ----------------------------------------------------------------------------------------------

TFBConfiguration::TFBConfiguration(const TFIBPolicy& policy) : TConfiguration(policy.database_kind), policy_(&policy) {
  LogMessage(7, "%s", Policy().Text("TFBConfiguration created"));
}

void TFBConfiguration::Trace(const char* firebird_text) const {
  const char* text = Policy().Text(firebird_text);
  if (*text) LogMessage(7, "%s", text);
}

TFBConfiguration::~TFBConfiguration() { LogMessage(7, "%s", Policy().Text("TFBConfiguration is about to be destructed")); }

TConfiguration* CreateFBConfiguration() {
  LoadFBClient();
  return new TFBConfiguration();
}

ISC_STATUS TFBConfiguration::CheckStatus(ISC_STATUS status, const char* tag) {
  if (status == 0 || status == 100) return status;
  RunErrorFlag = 1;
  Policy().ThrowStatus(status_, Policy().Tag(tag));
}

namespace {

// Runs one query of Init: allocate, prepare with the row descriptor, bind, execute, fetch (one row or every
// row), free. Each step is checked under its own tag; the work statement is null again afterwards.
class InitQuery {
 public:
  InitQuery(TFBConfiguration& config, TAttachmentHandle& db, TTransactionHandle& tr, TStatementHandle& statement,
            ISC_STATUS* status, XSQLDA* row, uint16_t dialect)
      : config_(config), db_(db), tr_(tr), statement_(statement), status_(status), row_(row), dialect_(dialect) {}

  void Run(const char* sql, const QueryTags& tags, const char* announce, bool single,
           const std::function<void(const FBRow&)>& each) {
    const auto& fb = config_.Client();
    config_.CheckStatus(statement_.Allocate(status_, db_), tags.allocate);
    config_.CheckStatus(fb.isc_dsql_prepare(status_, tr_.get(), statement_.get(), 0, sql, dialect_, row_), tags.prepare);
    if (row_->sqld > row_->sqln) RaiseError("BUGCHECK", "Too many columns (%d) in \"%s\"", row_->sqld, sql);
    FBRow row;
    row.Bind(row_);
    config_.CheckStatus(fb.isc_dsql_execute(status_, tr_.get(), statement_.get(), config_.DescriptorArgument(nullptr), nullptr), tags.execute);
    if (announce) LogMessage(7, "%s", config_.Policy().Text(announce));
    while (true) {
      ISC_STATUS r = config_.CheckStatus(fb.isc_dsql_fetch(status_, statement_.get(), config_.DescriptorArgument(row_), row_), tags.fetch);
      if (r == 100) break;
      each(row);
      if (single) break;
    }
    config_.CheckStatus(fb.isc_dsql_free_statement(status_, statement_.get(), DSQL_drop), tags.free);
    statement_.Forget();
  }

 private:
  TFBConfiguration& config_;
  TAttachmentHandle& db_;
  TTransactionHandle& tr_;
  TStatementHandle& statement_;
  ISC_STATUS* status_;
  XSQLDA* row_;
  uint16_t dialect_;
};

}  // namespace

namespace {

std::string OsAccountName() {
  const struct passwd* pw = getpwuid(geteuid());
  return pw && pw->pw_name ? pw->pw_name : std::to_string(geteuid());
}

}  // namespace

int TFBConfiguration::Init(const std::string& user, const std::string& role, const std::string& password,
                           const std::string& name) {
  // A reader loaded again (ConfigInit keeps the reader of the same kind) reads every pair's data fields anew.
  data_fields_.clear();
  // 1. Parameter block: each value at most 255 bytes (its length is one byte).
  std::string dpb(1, static_cast<char>(isc_dpb_version1));
  auto add = [&dpb](char item, const std::string& value) {
    if (value.empty()) return;
    std::string v = Bounded(value, 255);
    dpb += item;
    dpb += static_cast<char>(v.size());
    dpb += v;
  };
  add(isc_dpb_user_name, user);
  add(isc_dpb_password, password);
  add(isc_dpb_sql_role_name, role);

  // 2.-4. Attach (or take over the attachment the reload kept for this connection), ask the dialect, start the
  // reading transaction.
  key_ = name + '\0' + dpb;
  adopted_ = TakeHeldAttachment();
  if (!adopted_ && attachment_.Attach(status_, name.c_str(), static_cast<short>(dpb.size()), dpb.data())) {
    Policy().show_status(status_, Policy().Tag("FBC-Attach"));
    return 1;
  }
  LogMessage(7, "ConfigInit - connected to config");
  int32_t ods = 0;
  if (Policy().database_info(attachment_.value(), ods, dialect_)) {
    Policy().show_status(Policy().shared_status(), Policy().Tag("FBC-GDI"));
    return 1;
  }
  LogMessage(7, "ConfigInit - config ODS version is %d, dialect %d", ods, dialect_);
  if (transaction_.Start(status_, attachment_, sizeof kTPB, kTPB)) {
    Policy().show_status(status_, Policy().Tag("FBC-ST"));
    return 1;
  }
  LogMessage(7, "ConfigInit - transaction started");

  try {
    ReadConfiguration();
  } catch (const std::bad_alloc&) {
    LogMessage(1, "Configuration Initialise - Memory Allocation error");
    RollbackInit();
    return 3;
  } catch (const ReplException& e) {
    // Read before the rollback reuses the status vector.
    const bool refused = status_[0] == isc_arg_gds && status_[1] == isc_no_priv;
    RollbackInit();
    std::string text =
        Bounded(ErrorLine(e.Kind(), " happen during %s configuration initialization", Policy().short_name), 4095);
    LogTimedText(1, text.c_str());
    LogText(1, e.Message());
    // Without a user name the engine attaches as the operating-system account, which has rights on nothing the
    // DBA made: the engine's refusal names the table, not that account, so say who was refused and what to do.
    if (refused && user.empty()) {
      std::string advice = "The configuration database was opened without a user name, so as the operating-system "
                           "account " + OsAccountName() + ": save a user and password with the default connection "
                           "(ostrel: OPEN <connection> USER <name> PASSWORD <password>, then SET AS DEFAULT), or "
                           "give them with -u= and -p=";
      LogText(1, advice.c_str());
    }
    if (Services().MailError) Services().MailError(text.c_str(), nullptr, e.Message());
    return 2;
  }
  SetUpEvents();
  if (Policy().config_loaded_text) LogMessage(7, "%s", Policy().config_loaded_text);
  return 0;
}

void TFBConfiguration::RollbackInit() {
  // A statement left by the failed query would otherwise live until the detach.
  work_statement_.Free();
  transaction_.Abandon();
}

void TFBConfiguration::ReadConfiguration() {
  // 5. Descriptors.
  if (!row_) row_.reset(AllocXSQLDA1(kRowColumns));
  if (!stats_params_) stats_params_.reset(AllocXSQLDA1(9));
  if (!field_params_) field_params_.reset(AllocXSQLDA1(3));
  if (!field_row_) field_row_.reset(AllocXSQLDA1(3));
  LogMessage(7, "Initialise - XSQLDAs allocated");

  // 6. The tables, from the version on.
  ConfigRowSource& source = *this;
  ReadConfigurationTables(source);
  PrepareStatistics();
  LogMessage(7, "Transaction is going to be commited");
  CheckStatus(transaction_.Commit(status_), "FBC-CT");
}

namespace {

// Each step's tags (allocate, prepare, execute, fetch, free) and the line traced when its rows come.
struct StepTags {
  QueryTags tags;
  const char* announce;
};

const StepTags& TagsOf(ConfigStep step) {
  static const StepTags kVersion{{"FB-RV AS", "FB-RV P", "FB-RV E", "FB-RV F", "FB-RV FS"}, nullptr};
  static const StepTags kDefaults{{"FBC-D AS", "FBC-D P", "FBC-D E", "FBC-D F", "FBC-D FS"}, nullptr};
  static const StepTags kDatabases{{"FBC-DB AS", "FBC-DB P", "FBC-DB E", "FBC-DB F", "FBC-DB FS"},
                                   "ConfigInit - loading databases' info:"};
  static const StepTags kPairs{{"FBC-ST AS", "FBC-ST P", "FBC-ST E", "FBC-ST F", "FBC-ST FS"},
                               "ConfigInit - reading source/target pairs"};
  static const StepTags kRelations{{"FBC-R AS", "FBC-R P", "FBC-R E", "FBC-R F", "FBC-R FS"},
                                   "ConfigInit - Reading relations:"};
  static const StepTags kKeyFields{{"FBC-KF AS", "FBC-KF P", "FBC-KF E", "FBC-KF F", "FBC-KF C"},
                                   "TFBConfiguration::ReadFields reading key fields:"};
  static const StepTags kSequences{{"FBC-Seq AS", "FBC-Seq P", "FBC-Seq E", "FBC-Seq F", "FBC-Seq FS"},
                                   "FB Config Init - Reading sequences:"};
  static const StepTags kSchedule{{"FBC-S AS", "FBC-S P", "FBC-S E", "FBC-S F", "FBC-S FS"}, "Reading schedule:"};
  switch (step) {
    case ConfigStep::Version:
      return kVersion;
    case ConfigStep::Defaults:
      return kDefaults;
    case ConfigStep::Databases:
      return kDatabases;
    case ConfigStep::Pairs:
      return kPairs;
    case ConfigStep::Relations:
      return kRelations;
    case ConfigStep::KeyFields:
      return kKeyFields;
    case ConfigStep::Sequences:
      return kSequences;
    case ConfigStep::Schedule:
      break;
  }
  return kSchedule;
}

}  // namespace

void TFBConfiguration::Run(const ConfigQuery& query, const std::function<void(const ConfigSourceRow&)>& each) {
  const StepTags& step = TagsOf(query.step);
  InitQuery init(*this, attachment_, transaction_, work_statement_, status_, row_.get(), dialect_);
  init.Run(query.sql.c_str(), step.tags, step.announce, query.single, [&](const FBRow& row) { each(row); });
}

void TFBConfiguration::WithMoreParams(const ConfigSourceRow& row, int column,
                                      const std::function<void()>& registration) {
  const auto& fb = Client();
  blob_.Closed();
  if (!row.Null(column)) {
    ISC_QUAD id = static_cast<const FBRow&>(row).Blob(column);
    CheckStatus(fb.isc_open_blob2(status_, attachment_.get(), transaction_.get(), blob_.get(), &id, 0, nullptr), "FBC-MPO");
  }
  TCloseOnExit close(blob_);  // a failed registration leaves no blob open
  registration();
  if (blob_) {
    ISC_STATUS closed = fb.isc_close_blob(status_, blob_.get());
    blob_.Closed();
    CheckStatus(closed, "FBC-MPC");
  }
}

void TFBConfiguration::PrepareStatistics() {
  const auto& fb = Client();
  CheckStatus(stats_statement_.Allocate(status_, attachment_), "FBC-T AS");
  const std::string update = StatisticsUpdateSql(StoreKind());
  CheckStatus(
      fb.isc_dsql_prepare(status_, transaction_.get(), stats_statement_.get(), 0, update.c_str(), dialect_, nullptr),
      "FBC-T P");
  CheckStatus(fb.isc_dsql_describe_bind(status_, stats_statement_.get(), Policy().sqlda_version, stats_params_.get()),
              "FBC-T DB");
  CheckStatus(notify_statement_.Allocate(status_, attachment_), "FBC-T AS");
  CheckStatus(fb.isc_dsql_prepare(status_, transaction_.get(), notify_statement_.get(), 0, "EXECUTE PROCEDURE REPL$NOTIFY 7",
                                  dialect_, nullptr),
              "FBC-T P");
  LogMessage(7, "Statistic query prepared");
}

// ---- events --------------------------------------------------------------------------------------------------

bool TFBConfiguration::TakeHeldAttachment() {
  EventState& s = Events();
  if (!s.held) return false;
  if (s.held_key == key_ && Policy().ping(s.held) == 1) {
    attachment_.Adopt(s.held);
    s.held = 0;
    events_ready_ = s.held_ready;
    LogMessage(7, "ConfigInit - the attachment kept over the reload is used again");
    return true;
  }
  ReleaseHeldAttachment();
  return false;
}

void TFBConfiguration::ReleaseHeldAttachment() {
  EventState& s = Events();
  if (!s.held) return;
  const auto& fb = Client();
  ISC_STATUS_ARRAY st = {};
  ++s.generation;  // before the cancel, whose answer is stale
  if (s.pending.load(std::memory_order_acquire) && fb.isc_cancel_events) {
    ISC_LONG id = s.id;
    fb.isc_cancel_events(st, &s.held, &id);
  }
  s.pending.store(false);
  LetTheLastAnswerLeave();
  if (fb.isc_detach_database(st, &s.held) && !s.lost.load()) Policy().show_status(st, "FBC-Detach");
  s.held = 0;
  s.held_key.clear();
  s.held_ready = false;
}

void TFBConfiguration::SetUpEvents() {
  EventState& s = Events();
  const auto& fb = Client();
  s.client.store(&fb);
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.probe_key = key_;
  }
  if (adopted_ && events_ready_ && s.epb && !s.lost.load()) {
    // The wait queued before the reload is still there, or was answered during it (and acted on): queue the
    // next one against the counts it left.
    if (QueueEventWait() != 0) LogMessage(2, "%s", Policy().Text("Failed to set up event processing - work in stand-alone mode"));
    return;
  }
  events_ready_ = false;
  if (!s.epb) {
    ISC_LONG length = fb.isc_event_block(&s.epb, &s.result, 3, kEventNames[0], kEventNames[1], kEventNames[2]);
    if (length <= 0 || length > INT16_MAX) {
      LogMessage(2, "Initialise - Error Allocating Event block buffers");
      s.epb = nullptr;
      return;
    }
    s.length = static_cast<int16_t>(length);
    LogMessage(7, "Initialise - event blocks allocated");
  }
  // The baseline: the engine answers the first wait on an attachment at once, reporting every event once. Acting
  // on that answer would reload, replicate and shut down at every load, so it only sets the counts that later
  // answers are compared with.
  bool ok = false;
  {
    LogMessage(7, "InitEvents");
    ClearEventCounts(s.epb, s.length);
    intptr_t generation = ++s.generation;
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      s.arrived = false;
    }
    ISC_STATUS_ARRAY st = {};
    ISC_LONG id = 0;
    if (fb.isc_que_events(st, attachment_.get(), &id, s.length, s.epb, &BaselineRoutine, GenerationArg(generation))) {
      Policy().show_status(st, Policy().Tag("FBC-InitEvents"));
    } else {
      std::unique_lock<std::mutex> lock(s.mutex);
      if (s.arrived_cv.wait_for(lock, kBaselineWait, [&s] { return s.arrived; })) {
        if (s.arrived_length > 0) {
          fb.isc_event_counts(s.counts, s.length, s.epb, s.result);
          ok = true;
        } else {
          LogMessage(2, "InitEvents: the engine gave no event counts");
        }
      } else {
        lock.unlock();
        LogMessage(2, "InitEvents: no answer from the engine");
        ++s.generation;  // whatever comes late for this wait is ignored
        if (fb.isc_cancel_events) fb.isc_cancel_events(st, attachment_.get(), &id);
      }
    }
  }
  if (!ok || QueueEventWait() != 0) {
    LogMessage(2, "%s", Policy().Text("Failed to set up event processing - work in stand-alone mode"));
    return;
  }
  events_ready_ = true;
  if (s.lost.exchange(false)) {
    StopProbing();
    LogMessage(2, "The configuration database's events are listened to again");
  }
}

int TFBConfiguration::QueueEventWait() {
  EventState& s = Events();
  if (Policy().queue_call_text) LogMessage(7, "%s", Policy().queue_call_text);
  if (s.pending.load(std::memory_order_acquire)) return 0;
  if (!s.epb || !attachment_) return 1;
  Trace("QueueEvents");
  ISC_STATUS_ARRAY st = {};
  ISC_LONG id = 0;
  // Pending before the call: the client may answer on its thread before isc_que_events returns.
  s.pending.store(true, std::memory_order_release);
  if (Client().isc_que_events(st, attachment_.get(), &id, s.length, s.epb, &ast_routine,
                              GenerationArg(s.generation.load()))) {
    s.pending.store(false);
    // A server that is gone is said once, as a loss that the prober ends; any other failure as it is.
    if (Policy().ping(*attachment_.get()) != 1)
      EventsLost();
    else
      Policy().show_status(st, Policy().Tag("FBC-QueEvents"));
    return 1;
  }
  s.id = id;
  return 0;
}

void TFBConfiguration::QueueEvents() { QueueEventWait(); }

// ---- statistics and notifications ----------------------------------------------------------------------------

void TFBConfiguration::UpdateRelationStats(REPLINFO& pair) {
  const auto& fb = Client();
  ISC_STATUS_ARRAY st = {};
  TTransactionHandle tr(fb);  // rolled back on every way out before its commit
  const char* tag = nullptr;
  try {
    for (StatisticsParameters values : StatisticsUpdates(pair)) {
      if (!stats_statement_ || !notify_statement_) RaiseError(Policy().Tag("FBC-URS E"), "Statistics statement is not prepared");
      if (!tr) CheckFBStatus(tr.Start(st, attachment_, sizeof kTPB, kTPB), Policy().Tag("FBC-URS ST"));
      BindIntegers(stats_params_.get(), values.data(), static_cast<int>(values.size()));
      CheckFBStatus(fb.isc_dsql_execute(st, tr.get(), stats_statement_.get(), DescriptorArgument(stats_params_.get()), stats_params_.get()), Policy().Tag("FBC-URS E"));
    }
    if (tr) {
      CheckFBStatus(fb.isc_dsql_execute(st, tr.get(), notify_statement_.get(), DescriptorArgument(nullptr), nullptr), Policy().Tag("FBC-Stats Notify"));
      CheckFBStatus(tr.Commit(st), Policy().Tag("FBC-URS CT"));
    }
    return;
  } catch (const FBException& e) {
    tag = e.Tag();
  }
  // The counters stay as they are: the caller resets them only after a write that committed.
  RunErrorFlag = 1;
  tr.Abandon();
  Policy().ThrowStatus(st, tag);
}

void TFBConfiguration::ErrorNotify() {
  const auto& fb = Client();
  ISC_STATUS_ARRAY st = {};
  TTransactionHandle tr(fb);
  try {
    CheckFBStatus(tr.Start(st, attachment_, sizeof kTPB, kTPB), Policy().Tag("FBC::EN-TS"));
    CheckFBStatus(fb.isc_dsql_execute_immediate(st, attachment_.get(), tr.get(), 0, "EXECUTE PROCEDURE REPL$NOTIFY 8",
                                                dialect_, nullptr),
                  Policy().Tag("FBC::EN-EI"));
    CheckFBStatus(tr.Commit(st), Policy().Tag("FBC::EN-CT"));
  } catch (const FBException& e) {
    RunErrorFlag = 1;
    Policy().show_status(st, e.Tag());
    tr.Abandon();
  }
}

// ---- data fields, keywords, extra parameters, liveness -------------------------------------------------------

void TFBConfiguration::ReadFields(REPLINFO& pair, TRelation& relation) {
  const std::pair<int32_t, int32_t> key(pair.SchemaNo, pair.TargetDbNo);
  auto fields = data_fields_.find(key);
  if (fields == data_fields_.end()) fields = data_fields_.emplace(key, ReadPairFields(pair)).first;
  LogMessage(7, "%s", Policy().Text("TFBConfiguration::ReadFields reading data fields:"));
  auto table = fields->second.find(relation.Number);
  if (table == fields->second.end()) return;
  for (const auto& [source, target] : table->second) pair.AddDataPair(&relation, source, target);
}

// One query and one read-only transaction for the pair's tables, at the first use of one of them: read for each
// table, a run over a thousand tables paid a thousand executions and transactions for what one gives.
TFBConfiguration::TPairFields TFBConfiguration::ReadPairFields(const REPLINFO& pair) {
  const auto& fb = Client();
  // A failure on the way: the cursor may still be open; the owner's rollback ends it, and the statement stays
  // prepared. Nothing is kept, so the next table asks again.
  TTransactionHandle tr(fb);
  CheckStatus(tr.Start(status_, attachment_, sizeof kReadTPB, kReadTPB), "FBC-RF ST");
  if (!field_params_) field_params_.reset(AllocXSQLDA1(3));
  if (!field_row_) field_row_.reset(AllocXSQLDA1(3));
  if (!field_statement_) {
    LogMessage(7, "%s", Policy().Text("TFBConfiguration::ReadFields need prepare statement"));
    CheckStatus(field_statement_.Allocate(status_, attachment_), "FBC-RF AS2");
    const std::string select = PairDataFieldsSql(StoreKind());
    CheckStatus(fb.isc_dsql_prepare(status_, tr.get(), field_statement_.get(), 0, select.c_str(), dialect_,
                                    field_row_.get()),
                "FBC-RF P2");
    CheckStatus(fb.isc_dsql_describe_bind(status_, field_statement_.get(), Policy().sqlda_version, field_params_.get()),
                "FBC-RF DB");
  }
  std::array<int32_t, 2> keys = PairDataFieldKeys(pair);
  BindIntegers(field_params_.get(), keys.data(), static_cast<int>(keys.size()));
  FBRow row;
  row.Bind(field_row_.get());
  CheckStatus(fb.isc_dsql_execute(status_, tr.get(), field_statement_.get(), DescriptorArgument(field_params_.get()), field_params_.get()), "FBC-RF E2");
  TPairFields fields;
  while (CheckStatus(fb.isc_dsql_fetch(status_, field_statement_.get(), DescriptorArgument(field_row_.get()), field_row_.get()), "FBC-RF F2") != 100)
    fields[row.Int(0, 0)].emplace_back(row.Text(1), row.Text(2));
  CheckStatus(field_statement_.CloseCursor(status_), "FBC-RF C");
  CheckStatus(tr.Commit(status_), "FBC-RF CT");
  return fields;
}

bool TFBConfiguration::IsAlive() { return Policy().ping(*attachment_.get()) == 1; }

int TFBConfiguration::GetKeywords(int32_t kind, char* buffer, size_t size, int32_t* count) {
  const auto& fb = Client();
  ISC_STATUS_ARRAY st = {};
  TTransactionHandle tr(fb);  // rolled back on every way out before its commit
  if (tr.Start(st, attachment_, sizeof kTPB, kTPB)) {
    Policy().show_status(st, Policy().Tag("FBC-LK ST"));
    return 0;
  }
  size_t used = 0;
  TStatementHandle statement(Policy());  // dropped on every way out
  TSQLDAPtr descriptor;
  try {
    descriptor.reset(AllocXSQLDA1(1));
    XSQLDA* out = descriptor.get();
    CheckFBStatus(statement.Allocate(st, attachment_), Policy().Tag("FBC-LK AS"));
    char sql[80];
    snprintf(sql, sizeof sql, "SELECT WORD FROM REPL$KEYWORDS WHERE DBMS=%d", static_cast<int>(kind));
    CheckFBStatus(fb.isc_dsql_prepare(st, tr.get(), statement.get(), 0, sql, dialect_, out), Policy().Tag("FBC-LK P"));
    FBRow row;
    row.Bind(out);
    CheckFBStatus(fb.isc_dsql_execute(st, tr.get(), statement.get(), DescriptorArgument(nullptr), nullptr), Policy().Tag("FBC-LK E"));
    while (CheckFBStatus(fb.isc_dsql_fetch(st, statement.get(), DescriptorArgument(out), out), Policy().Tag("FBC-LK F")) != 100) {
      std::string word = row.Text(0);
      if (!buffer || used + word.size() + 1 > size) {
        LogMessage(2, "Warning: Too many keywords for DB type %d.", static_cast<int>(kind));
        break;
      }
      memcpy(buffer + used, word.c_str(), word.size() + 1);
      used += word.size() + 1;
      if (count) ++*count;
    }
    ISC_STATUS dropped = fb.isc_dsql_free_statement(st, statement.get(), DSQL_drop);
    if (!dropped) statement.Forget();
    CheckFBStatus(dropped, Policy().Tag("FBC-LK FS"));
    CheckFBStatus(tr.Commit(st), Policy().Tag("FBC-LK CT"));
  } catch (const FBException& e) {
    Policy().show_status(st, e.Tag());
    statement.Free();
    tr.Abandon();
  } catch (const std::bad_alloc&) {
    LogMessage(1, "GetKeywords - Memory Allocation error");
    tr.Abandon();
  }
  return static_cast<int>(used);
}

size_t TFBConfiguration::GetSomeMoreParams(char* buffer, size_t size) {
  if (!blob_ || !buffer || size == 0) return 0;
  unsigned short got = 0;
  unsigned short want = size > 65535 ? 65535 : static_cast<unsigned short>(size);
  ISC_STATUS r = Client().isc_get_segment(status_, blob_.get(), &got, want, buffer);
  if (r == isc_segstr_eof) return 0;
  if (r == isc_segment) return got;
  CheckStatus(r, "FBC-GSMP");
  return got;
}

// ---- end ------------------------------------------------------------------------------------------------------

void TFBConfiguration::Final() {
  const auto& fb = Client();
  EventState& s = Events();
  const bool lost = s.lost.load();
  data_fields_.clear();  // the next load reads them anew
  if (ConfigurationReloading() && attachment_ && events_ready_ && !s.held && !lost) {
    // A reload: the attachment stays, with its event wait, until the next load takes it over.
    LogMessage(7, "FBConfigFinal - keeping the attachment and its event wait over the reload");
    // Its statements go now: the next load prepares its own on the attachment it takes over.
    stats_statement_.Free();
    notify_statement_.Free();
    field_statement_.Free();
    transaction_.Abandon();
    s.held = attachment_.Release();
    s.held_key = key_;
    s.held_ready = true;
    events_ready_ = false;
    return;
  }
  // Whatever the client delivers for this attachment's waits from here on, also for the cancel, is stale.
  ++s.generation;
  if (s.pending.load(std::memory_order_acquire)) {
    Trace("FBConfigFinal - cancelling events");
    if (!fb.isc_cancel_events) {
      LogMessage(1, "BUGCHECK: fb_cancel_events is NULL");
    } else {
      ISC_STATUS_ARRAY st = {};
      ISC_LONG id = s.id;
      if (fb.isc_cancel_events(st, attachment_.get(), &id)) LogMessage(7, "Error cancelling events");
      s.pending.store(false);
      Trace("Events cancelled");
    }
  }
  // Whatever the client still delivers for this attachment's waits is stale from here on.
  ++s.generation;
  s.pending.store(false);
  LetTheLastAnswerLeave();
  if (stats_statement_) Trace("Free stats statement");
  stats_statement_.Free();
  notify_statement_.Free();
  if (attachment_) {
    Trace("Detaching config DB");
    ISC_STATUS_ARRAY st = {};
    if (fb.isc_detach_database(st, attachment_.get())) {
      // With the events lost the server is gone, which was said once already.
      if (!lost) Policy().show_status(st, "FBC-Detach");
      if (fb.fb_cancel_operation) {
        fb.fb_cancel_operation(st, attachment_.get(), fb_cancel_abort);
        fb.isc_detach_database(st, attachment_.get());
      }
    }
  }
  // Whatever the detach left is the client's no more; the field statement went with the attachment.
  attachment_.Forget();
  field_statement_.Forget();
  events_ready_ = false;
  // An attachment a reload kept and no load took over ends with the reader too (not while the reload itself
  // ends this reader); so does the probing for lost events, and their loss with it.
  if (!ConfigurationReloading()) {
    ReleaseHeldAttachment();
    StopProbing();
    s.lost.store(false);
  }
}

}  // namespace repl
