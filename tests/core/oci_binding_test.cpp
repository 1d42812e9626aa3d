// The Oracle binding over three clients: none at all (the library missing), a scripted client of our own that
// exports only some entries and delivers scripted error records, and the Oracle stand-in.
//
// The client is loaded once per process, so every case that needs a given client runs in a child process: the
// OciBinding tests re-run this program with a filter on the DISABLED_ groups below (which never run on their own)
// and YORVMIRROR_OCI pointing at the client of that group.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "core/creators.h"
#include "core/exceptions.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/log_list.h"
#include "core/oci_binding.h"
#include "core/values.h"
#include "tests/support/recording_statement.h"
#include "tests/support/support.h"

using namespace repl;

namespace {

// Gives the path of the running program, or an empty string if the link cannot be read. readlink
// does not end its result with a zero, so one byte of the buffer is held back for it.
std::string SelfPath() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return std::string();
  path[n] = '\0';
  return path;
}

std::string ScriptedClient() { return testsupport::BinaryPath("tests/libyorv_test_oci.so"); }
std::string StandInClient() { return testsupport::BinaryPath("platform/oci/libclntsh.so"); }

// Runs the DISABLED_ tests matching the filter in a child with the given environment; every one must pass.
void RunChild(const std::string& filter, const std::map<std::string, std::optional<std::string>>& env) {
  testsupport::ProcessOptions options;
  options.env = env;
  // DISABLED_ tests are skipped unless the extra flag is given, which keeps them out of a normal
  // run where the wrong client, or none, would be loaded.
  const testsupport::ProcessResult result =
      testsupport::RunProcess({SelfPath(), "--gtest_also_run_disabled_tests", "--gtest_filter=" + filter}, options);
  EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("[  PASSED  ]"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("[  FAILED  ]"), std::string::npos) << result.out;
  // A filter that matches nothing also exits with 0 and prints PASSED, so a renamed group would go
  // unnoticed without this check. The leading blank keeps a count such as "10 tests" from
  // matching.
  EXPECT_EQ(result.out.find(" 0 tests"), std::string::npos) << "filter matched nothing: " << filter;
}

// What a call is expected to raise.
struct Raised {
  std::string kind;
  std::string message;
};

// Runs the call and returns the tag and text of the ReplException it raised, copied so that they
// outlive the exception. A call that returns normally gives the kind "(nothing)", so a missing
// exception shows up as a plain mismatch. Other exception types pass through.
template <typename F>
Raised Catch(F call) {
  try {
    call();
  } catch (const ReplException& e) {
    return {e.Kind(), e.Message()};
  }
  return {"(nothing)", ""};
}

// Calls an entry with every argument zero or null: enough for a stub, which must answer without looking.
template <typename R, typename... Args>
R CallWithZeros(R (*entry)(Args...)) {
  // The argument types are deduced from the entry's own signature and each is value-initialised,
  // so one helper fits entries with any number of parameters.
  return entry(Args{}...);
}

// Captures what the log shows in the window at levels 0 to 2.
class LogCapture {
 public:
  // ServiceMode is global, so its value is kept for the destructor before it is switched off.
  LogCapture() {
    saved_ = ServiceMode.load();
    ServiceMode = false;
    SetValues(LogSettings{"", 2, 2});
    AttachLogList(&list_);
  }
  // The list is detached while it still exists; members are destroyed after this body, so no later
  // log line can reach a dead list.
  ~LogCapture() {
    DetachLogList();
    ServiceMode = saved_;
  }
  // Empties the list after copying it, so each call returns just the lines logged since the one
  // before.
  std::vector<std::string> Take() {
    std::vector<std::string> lines = list_.Snapshot().items;
    list_.Clear();
    return lines;
  }

 private:
  LogList list_{1};
  bool saved_ = true;
};

// Gives a handle that is not null and is the same on each call. It points at a plain static
// integer, so it suits only entries that neither read nor free what it refers to.
void* FakeHandle() {
  static int dummy;
  return &dummy;
}

}  // namespace

// --- the parents: one child per client ----------------------------------------------------------------------

TEST(OciBinding, WithoutTheClientLibrary) {
  // The directory is fresh and nothing is created in it, so the path is certain to name no
  // library.
  testsupport::TempDir dir;
  RunChild("DISABLED_OciUnloaded.*", {{"YORVMIRROR_OCI", dir.File("missing/libclntsh.so")}});
}

TEST(OciBinding, OverAScriptedClient) {
  RunChild("DISABLED_OciScripted.*", {{"YORVMIRROR_OCI", ScriptedClient()}, {"YORV_TEST_OCI_CSID", std::nullopt}});
}

TEST(OciBinding, DefaultEnvironmentFailures) {
  // Nothing is kept after a failed first environment, so each failure needs a process of its own.
  RunChild("DISABLED_OciDefaultEnv.NoDefaultCharset",
           {{"YORVMIRROR_OCI", ScriptedClient()}, {"YORV_TEST_OCI_CSID", "fail"}});
  // The two values stop the default environment at different steps: with "fail" there is no
  // default character set, with "0" the creation of the environment fails.
  RunChild("DISABLED_OciDefaultEnv.EnvironmentNotCreated",
           {{"YORVMIRROR_OCI", ScriptedClient()}, {"YORV_TEST_OCI_CSID", "0"}});
}

TEST(OciBinding, OverTheStandIn) {
  if (!testsupport::FileExists(StandInClient())) GTEST_SKIP() << "the Oracle stand-in is not built";
  RunChild("DISABLED_OciStandIn.*", {{"YORVMIRROR_OCI", StandInClient()}, {"NLS_LANG", std::nullopt}});
}

// Two children are needed because the client is loaded once per process and the hook under test is
// process-wide.
TEST(OciBinding, ALoadedHookRegistersOnlyOnceTheClientLoads) {
  testsupport::TempDir dir;
  RunChild("DISABLED_OciHookFirst.WithoutTheClient", {{"YORVMIRROR_OCI", dir.File("missing/libclntsh.so")}});
  RunChild("DISABLED_OciHookFirst.WithTheClient",
           {{"YORVMIRROR_OCI", ScriptedClient()}, {"YORV_TEST_OCI_CSID", std::nullopt}});
}

// --- a loaded hook set before the client is bound, as a family's registration sets it from main -----------

namespace {

int g_hook_runs = 0;
// The creators are compared by address and not called in these tests, so returning null is enough.
TDatabase* CreateHookDatabase() { return nullptr; }
TConfiguration* CreateHookConfiguration() { return nullptr; }
// Counts its runs and fills both Oracle slots, which lets the tests see how often and when the
// hook was called.
void StoreHookCreators() {
  ++g_hook_runs;
  RegisterCreators(DB_ORACLE, &CreateHookDatabase, &CreateHookConfiguration);
}

}  // namespace

// Loading fails without raising anything, the hook stays unused and both creator slots remain
// empty.
TEST(DISABLED_OciHookFirst, WithoutTheClient) {
  SetOciLoadedHook(&StoreHookCreators);
  LoadOCI();
  EXPECT_FALSE(OciLoaded());
  EXPECT_EQ(g_hook_runs, 0);
  EXPECT_EQ(DatabaseCreators[DB_ORACLE], nullptr);
  EXPECT_EQ(ConfigurationCreators[DB_ORACLE], nullptr);
  SetOciLoadedHook(nullptr);
}

// Follows the run counter through the whole order of calls: 0 after the hook is set, 1 after the
// first LoadOCI, still 1 after the second, and 2 once a hook is set with the client already there.
TEST(DISABLED_OciHookFirst, WithTheClient) {
  SetOciLoadedHook(&StoreHookCreators);
  EXPECT_EQ(g_hook_runs, 0);  // nothing registers before the client is bound
  EXPECT_EQ(DatabaseCreators[DB_ORACLE], nullptr);
  LoadOCI();
  EXPECT_TRUE(OciLoaded());
  EXPECT_EQ(g_hook_runs, 1);
  EXPECT_EQ(DatabaseCreators[DB_ORACLE], &CreateHookDatabase);
  EXPECT_EQ(ConfigurationCreators[DB_ORACLE], &CreateHookConfiguration);
  // A repeated load must not register a second time.
  LoadOCI();
  EXPECT_EQ(g_hook_runs, 1);
  // A hook set once the client is loaded runs at once.
  SetOciLoadedHook(&StoreHookCreators);
  EXPECT_EQ(g_hook_runs, 2);
  SetOciLoadedHook(nullptr);
}

// --- no client ---------------------------------------------------------------------------------------------

TEST(DISABLED_OciUnloaded, NotLoadedAndTheOracleKindStaysEmpty) {
  EXPECT_FALSE(OciLoaded());
  EXPECT_FALSE(OciHasPing());
  EXPECT_EQ(DatabaseCreators[DB_ORACLE], nullptr);
  EXPECT_EQ(ConfigurationCreators[DB_ORACLE], nullptr);
  // The name of the kind does not depend on the client, so messages can still call it Oracle.
  EXPECT_STREQ(DatabaseKindNames[DB_ORACLE], "Oracle");
}

// Without the library each entry is still a callable function, so callers need no null test before
// using one.
TEST(DISABLED_OciUnloaded, EveryEntryAnswersNotLoaded) {
  const OciEntries& oci = Oci();
  int count = 0;
// Expanded once for each name in YORV_OCI_ENTRIES, so an entry added to that list is called here
// too. The character set look-up returns an id and not a status, so it answers 0, meaning no such
// set. Results are cast to long because the entries do not share one return type.
#define YORV_CALL_ENTRY(name)                                           \
  ++count;                                                              \
  if (std::string(#name) == "OCINlsCharSetNameToId")                    \
    EXPECT_EQ(static_cast<long>(CallWithZeros(oci.name)), 0L) << #name; \
  else                                                                  \
    EXPECT_EQ(static_cast<long>(CallWithZeros(oci.name)), static_cast<long>(kOraNotLoaded)) << #name;
  YORV_OCI_ENTRIES(YORV_CALL_ENTRY)
#undef YORV_CALL_ENTRY
  EXPECT_EQ(count, 78);
}

// Each helper stops at its first client call and the tag tells which one that was. ExecuteSQL
// fails here at ESQL-HA, the handle allocation; over the scripted client it gets past that and
// fails at ESQL-P.
TEST(DISABLED_OciUnloaded, EveryCheckedCallRaisesNotLoadedWithItsTag) {
  // Zeroed and passed by address; its content does not matter because the conversion is never
  // carried out.
  OCINumber number{};
  struct Case {
    const char* tag;
    std::function<void()> call;
  };
  const std::vector<Case> cases = {
      {"NumToStr", [&] { NumToStr(nullptr, &number); }},
      {"DateTimeToStr", [] { DateTimeToStr(nullptr, nullptr, nullptr); }},
      {"IntervalToStr", [] { IntervalToStr(nullptr, nullptr, nullptr); }},
      {"LobIsTemp", [] { LobIsTemp(nullptr, nullptr, nullptr); }},
      {"ESQL-HA", [] { ExecuteSQL(nullptr, nullptr, nullptr, "DELETE FROM T", true); }},
      {"GI-HA", [] { GetInteger(nullptr, nullptr, nullptr, "SELECT 1 FROM DUAL"); }},
      {"Caller", [] { CheckOraStatus(Oci().OCITransCommit(nullptr, nullptr, 0), nullptr, "Caller"); }},
      {"CallerEnv", [] { CheckOraEnvStatus(Oci().OCIHandleFree(nullptr, 4), nullptr, "CallerEnv"); }},
  };
  for (const Case& c : cases) {
    const Raised raised = Catch(c.call);
    EXPECT_EQ(raised.kind, c.tag);
    EXPECT_EQ(raised.message, "OCI library not loaded") << c.tag;
  }
  // The environment's own first step fails before any checked call.
  for (auto call : {std::function<void()>([] { InitOraEnvironment(""); }),
                    std::function<void()>([] { InitOraEnvironment("AL32UTF8"); }),
                    std::function<void()>([] { GetAL32UTF8Id(); })}) {
    // Even a request for a named character set needs the default environment first, so all three
    // calls end with the same tag.
    const Raised raised = Catch(call);
    EXPECT_EQ(raised.kind, "DefEnv-NEVG");
    EXPECT_EQ(raised.message, "Failed to get default character set");
  }
}

// Oracle-kind values (from change files, for instance) without a client: each operation says that the library
// is missing, under its own tag, instead of failing on the default environment it would have needed.
TEST(DISABLED_OciUnloaded, OracleValuesRaiseNotLoadedWithTheirOwnTags) {
  const unsigned char bytes[22] = {2, 0xC1, 2};  // the number 1
  TNumberValue number(bytes), other(bytes);
  TIntervalYMValue years(1, 2);
  TIntervalDSValue days(1, 2, 3, 4, 5);
  // Only fills the parameter of SetValueTo: the interval calls raise before a bound value could
  // matter.
  testsupport::RecordingStatement statement;
  struct Case {
    const char* tag;
    std::function<void()> call;
  };
  const std::vector<Case> cases = {
      {"NumToStr", [&] { number.Text(); }},
      {"TNV::NE", [&] { number.NotEqual(other); }},
      {"TIYMV::SVT-IYMDA", [&] { years.SetValueTo(statement, 0); }},
      {"TIDSV::SVT-IDSDA", [&] { days.SetValueTo(statement, 0); }},
  };
  // The tags prove that each value reports its own operation; going through the default
  // environment would have given DefEnv-NEVG.
  for (const Case& c : cases) {
    const Raised raised = Catch(c.call);
    EXPECT_EQ(raised.kind, c.tag);
    EXPECT_EQ(raised.message, "OCI library not loaded") << c.tag;
  }
}

// These helpers have no way to raise: a ping answers false and the freeing calls do nothing, so
// clean-up code can use them without knowing whether a client is there.
TEST(DISABLED_OciUnloaded, UncheckedHelpersStayQuiet) {
  EXPECT_FALSE(OraPing(nullptr, nullptr));
  // The service handle is not null this time, so the false comes from the missing client and not
  // from a test of the handle.
  EXPECT_FALSE(OraPing(nullptr, static_cast<OCISvcCtx*>(FakeHandle())));
  FreeOraDescriptor(SQLT_BLOB, FakeHandle());  // the stub frees nothing
  FreeOraEnvironments();                       // nothing to free
  char text[] = "abc";
  // The first argument is the Oracle indicator: -1 marks a NULL column and empties the text, 0
  // leaves it alone.
  EXPECT_STREQ(EmptyIfNull(-1, text), "");
  char kept[] = "abc";
  EXPECT_STREQ(EmptyIfNull(0, kept), "abc");
  std::string s = "x";
  EXPECT_EQ(EmptyIfNull(-1, s), "");
}

// --- the scripted client -----------------------------------------------------------------------------------

namespace {

// Reads a counter exported by the scripted client and returns -1 if the client is not loaded or
// has no such function. RTLD_NOLOAD finds only the copy already in the process, so the count
// belongs to the client that the binding itself uses.
int ClientCounter(const char* name) {
  void* library = dlopen(ScriptedClient().c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!library) return -1;
  auto counter = reinterpret_cast<int (*)()>(dlsym(library, name));
  const int value = counter ? counter() : -1;
  // Gives back just the reference taken by the dlopen above; the binding keeps its own, so the
  // client stays loaded.
  dlclose(library);
  return value;
}

// The part in parentheses is what the foreign-key cases expect as the name of the constraint.
constexpr const char* kFkText = "ORA-02291: integrity constraint (SALES.FK_REGION) violated - parent key not found";

}  // namespace

TEST(DISABLED_OciScripted, LoadedWithoutPingAndWithoutTheOracleDriver) {
  // Loaded and yet without ping: an entry the client does not export is no reason to refuse the
  // client as a whole.
  EXPECT_TRUE(OciLoaded());
  EXPECT_FALSE(OciHasPing());
  // The client is there, but no Oracle family set a loaded hook in this program: kind 1 stays unregistered.
  EXPECT_EQ(DatabaseCreators[DB_ORACLE], nullptr);
  EXPECT_EQ(ConfigurationCreators[DB_ORACLE], nullptr);
}

TEST(DISABLED_OciScripted, AnEntryTheClientLacksAnswersNotLoaded) {
  const OraEnvironment& def = InitOraEnvironment("");
  // The missing entry answers with the same code as an absent library, while the entries the
  // client does export keep working, as the environment made above shows.
  EXPECT_EQ(Oci().OCIStmtPrepare(nullptr, nullptr, nullptr, 0, 1, 0), kOraNotLoaded);
  // The statement handle is allocated by the client, the prepare is missing: the handle must still be freed
  // (the leak checker of the sanitizer build would name it otherwise).
  Raised raised = Catch([&] { ExecuteSQL(def.Env, def.Error, nullptr, "DELETE FROM T", false); });
  EXPECT_EQ(raised.kind, "ESQL-P");
  EXPECT_EQ(raised.message, "OCI library not loaded");
  raised = Catch([&] { GetInteger(def.Env, def.Error, nullptr, "SELECT 1 FROM DUAL"); });
  EXPECT_EQ(raised.kind, "GI-P");
  EXPECT_EQ(raised.message, "OCI library not loaded");
}

TEST(DISABLED_OciScripted, StatusChecksOverTheReturnCodes) {
  const OraEnvironment& def = InitOraEnvironment("");
  // The script is a list of number, colon and text. This one record is what the client delivers
  // whenever a check asks for error details.
  testsupport::ScopedEnv records("YORV_TEST_OCI_ERRORS", "1403:ORA-01403: no data found");
  LogCapture log;
  const std::string record = "ORA-01403: no data found";
  struct Case {
    sword code;
    Raised error_check;  // CheckOraStatus; kind "" = returns the code
    Raised env_check;    // CheckOraEnvStatus
    std::vector<std::string> checked_log;
    std::vector<std::string> show_log;  // ShowOraStatus
  };
  // Codes 0 and 100 pass silently, and 1 passes but logs its record. Code 99 passes the check on
  // the error handle and is raised by the one on the environment. Code -9 is known to both checks
  // as the missing library, while ShowOraStatus reports it as an unknown code.
  const std::vector<Case> cases = {
      {0, {}, {}, {}, {}},
      {1, {}, {}, {"Some info about T :", record}, {"Some info about T :", record}},
      {99, {}, {"T", "Unknown Oracle error code 99 at T"}, {}, {}},
      {100, {}, {}, {}, {}},
      {-1, {"T", record}, {"T", record}, {}, {"Error at T :", record}},
      {-2, {"T", "Invalid Oracle Handle"}, {"T", "Invalid Oracle Handle"}, {}, {"Error: Invalid Oracle Handle at T"}},
      {-9,
       {"T", "OCI library not loaded"},
       {"T", "OCI library not loaded"},
       {},
       {"Error: Unknown Oracle error code -9 at T"}},
      {7,
       {"T", "Unknown Oracle error code 7 at T"},
       {"T", "Unknown Oracle error code 7 at T"},
       {},
       {"Error: Unknown Oracle error code 7 at T"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("code " + std::to_string(c.code));
    // A value that is none of the codes in the table, so a match below proves that the check
    // handed the code back.
    sword returned = 12345;
    Raised raised = Catch([&] { returned = CheckOraStatus(c.code, def.Error, "T"); });
    if (c.error_check.kind.empty()) {
      EXPECT_EQ(returned, c.code);
      EXPECT_EQ(raised.kind, "(nothing)");
    } else {
      EXPECT_EQ(raised.kind, c.error_check.kind);
      EXPECT_EQ(raised.message, c.error_check.message);
    }
    EXPECT_EQ(log.Take(), c.checked_log);

    returned = 12345;
    raised = Catch([&] { returned = CheckOraEnvStatus(c.code, def.Env, "T"); });
    if (c.env_check.kind.empty()) {
      EXPECT_EQ(returned, c.code);
      EXPECT_EQ(raised.kind, "(nothing)");
    } else {
      EXPECT_EQ(raised.kind, c.env_check.kind);
      EXPECT_EQ(raised.message, c.env_check.message);
    }
    // Taken separately from the first check, which shows that the environment check writes the
    // same lines by itself.
    EXPECT_EQ(log.Take(), c.checked_log);

    // Called without Catch because ShowOraStatus only logs: it returns the code even where both
    // checks raise.
    EXPECT_EQ(ShowOraStatus(c.code, def.Error, "T"), c.code);
    EXPECT_EQ(log.Take(), c.show_log);
  }
}

TEST(DISABLED_OciScripted, ErrorRecordsAndForeignKeys) {
  const OraEnvironment& def = InitOraEnvironment("");
  // Two of these with a line feed between make 6,001 characters. Cut at 4,095, the text holds the
  // first record, the line feed and 1,094 characters of the second.
  const std::string long_record(3000, 'x');
  struct Case {
    const char* name;
    std::string records;     // the client's script
    std::string message;     // the whole text raised
    std::string constraint;  // empty: not a foreign-key violation
  };
  // Entries of a script are divided by a vertical bar. Numbers 2291 and 2292 mark a foreign-key
  // violation, but only when they come last: with 2063 behind it, 2291 is raised as an ordinary
  // error. The message holds all the records either way.
  const std::vector<Case> cases = {
      {"two records, one line feed between, none at the end", "20001:ORA-20001: first|1403:ORA-01403: no data found",
       "ORA-20001: first\nORA-01403: no data found", ""},
      {"parent key not found", std::string("2291:") + kFkText, kFkText, "SALES.FK_REGION"},
      {"child record found after another record",
       "2063:ORA-02063: preceding line from REMOTE|2292:ORA-02292: integrity constraint (SALES.FK_ORDERS) violated - "
       "child record found",
       "ORA-02063: preceding line from REMOTE\nORA-02292: integrity constraint (SALES.FK_ORDERS) violated - child "
       "record found",
       "SALES.FK_ORDERS"},
      {"the last record decides", std::string("2291:") + kFkText + "|2063:ORA-02063: preceding line from REMOTE",
       std::string(kFkText) + "\nORA-02063: preceding line from REMOTE", ""},
      {"no parentheses: the name runs from the start", "2291:ORA-02291 no name", "ORA-02291 no name",
       "ORA-02291 no name"},
      {"no records", "", "", ""},
      {"cut at 4,095 characters", "1:" + long_record + "|2:" + long_record,
       (long_record + "\n" + long_record).substr(0, 4095), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Lives for one round of the loop, so each case starts with its own records.
    testsupport::ScopedEnv records("YORV_TEST_OCI_ERRORS", c.records);
    bool fk = false;
    try {
      ThrowOraStatus(def.Error, OCI_HTYPE_ERROR, "T");
    } catch (const FKViolation& e) {
      fk = true;
      EXPECT_EQ(e.Constraint(), c.constraint);
      EXPECT_EQ(e.Message(), c.message);
      EXPECT_EQ(e.Code(), CONFLICT_FK_VIOLATION);
    } catch (const ReplException& e) {
      EXPECT_STREQ(e.Kind(), "T");
      EXPECT_EQ(e.Message(), c.message);
    }
    // An empty constraint in the table means that the ordinary exception was expected.
    EXPECT_EQ(fk, !c.constraint.empty());
  }
  // The status check raises the same foreign-key violation.
  testsupport::ScopedEnv records("YORV_TEST_OCI_ERRORS", std::string("2291:") + kFkText);
  EXPECT_THROW(CheckOraStatus(OCI_ERROR, def.Error, "T"), FKViolation);
}

// There is one record per character set name, handed out by reference, so comparing addresses
// shows whether a request made a new one.
TEST(DISABLED_OciScripted, EnvironmentsPerCharacterSet) {
  const OraEnvironment& def = InitOraEnvironment("");
  EXPECT_EQ(def.CharsetName, "");
  EXPECT_EQ(def.CharsetId, 1);  // the client's default without NLS_LANG
  EXPECT_NE(def.Env, nullptr);
  EXPECT_NE(def.Error, nullptr);
  EXPECT_EQ(&DefaultOraEnvironment(), &def);
  // Counted once the default environment exists, so the later figures cover only the named ones:
  // the two requests for WE8MSWIN1252 add one and AL32UTF8 adds another, which makes created + 2.
  const int created = ClientCounter("yorv_test_oci_created_envs");

  const OraEnvironment& first = InitOraEnvironment("WE8MSWIN1252");
  const OraEnvironment& second = InitOraEnvironment("WE8MSWIN1252");
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(first.CharsetName, "WE8MSWIN1252");
  EXPECT_EQ(first.CharsetId, 178);
  const OraEnvironment& utf8 = InitOraEnvironment("AL32UTF8");
  EXPECT_NE(&utf8, &first);
  EXPECT_EQ(utf8.CharsetId, 873);
  EXPECT_NE(utf8.Env, first.Env);
  EXPECT_EQ(&GetOraEnvironment("WE8MSWIN1252"), &first);
  EXPECT_EQ(ClientCounter("yorv_test_oci_created_envs"), created + 2);

  // An unknown name is refused before an environment is made for it, as the unchanged counter
  // shows.
  const Raised raised = Catch([] { InitOraEnvironment("KLINGON"); });
  EXPECT_EQ(raised.kind, "OC::IE");
  EXPECT_EQ(raised.message, "Invalid Oracle character set KLINGON");
  EXPECT_EQ(ClientCounter("yorv_test_oci_created_envs"), created + 2);

  EXPECT_EQ(GetAL32UTF8Id(), 873);

  // Frees the default environment along with the named ones, so the references taken above must
  // not be used from here on.
  FreeOraEnvironments();
  EXPECT_EQ(ClientCounter("yorv_test_oci_live_envs"), 0);
  // Asked again, the records are made afresh.
  EXPECT_EQ(InitOraEnvironment("WE8MSWIN1252").CharsetId, 178);
  FreeOraEnvironments();
  EXPECT_EQ(ClientCounter("yorv_test_oci_live_envs"), 0);
}

// The scripted client has no ping entry, so a true answer can only come by way of the fallback.
TEST(DISABLED_OciScripted, PingFallsBackToTheServerVersionAndLobs) {
  const OraEnvironment& def = InitOraEnvironment("");
  EXPECT_TRUE(OraPing(def.Error, static_cast<OCISvcCtx*>(FakeHandle())));
  EXPECT_FALSE(OraPing(def.Error, nullptr));
  EXPECT_TRUE(LobIsTemp(def.Env, def.Error, static_cast<OCILobLocator*>(FakeHandle())));
}

// The client cannot name its default character set, and that comes first even when a different set
// is asked for.
TEST(DISABLED_OciDefaultEnv, NoDefaultCharset) {
  const Raised raised = Catch([] { InitOraEnvironment("AL32UTF8"); });
  EXPECT_EQ(raised.kind, "DefEnv-NEVG");
  EXPECT_EQ(raised.message, "Failed to get default character set");
}

TEST(DISABLED_OciDefaultEnv, EnvironmentNotCreated) {
  const Raised raised = Catch([] { InitOraEnvironment(""); });
  EXPECT_EQ(raised.kind, "DefEnvCreate");
  EXPECT_EQ(raised.message, "Error creating Oracle environment");
  // A failed creation must leave no half-made environment behind in the client.
  EXPECT_EQ(ClientCounter("yorv_test_oci_live_envs"), 0);
}

// --- the stand-in ------------------------------------------------------------------------------------------

TEST(DISABLED_OciStandIn, NumbersToText) {
  const OraEnvironment& def = InitOraEnvironment("");
  // The published NUMBER bytes (length first): 1234.5, -1234.5, 0, 0.01.
  struct Case {
    std::vector<unsigned char> bytes;
    const char* text;
  };
  const std::vector<Case> cases = {
      {{0x04, 0xC2, 0x0D, 0x23, 0x33}, "1234.5"},
      {{0x05, 0x3D, 0x59, 0x43, 0x33, 0x66}, "-1234.5"},
      {{0x01, 0x80}, "0"},
      {{0x02, 0xC1, 0x02}, "1"},
      {{0x04, 0xC3, 0x02, 0x18, 0x2E}, "12345"},
  };
  for (const Case& c : cases) {
    // Zeroed first, because the copy below fills only as many bytes as the case has and the rest
    // of the number must be defined.
    OCINumber number{};
    memcpy(number.OCINumberPart, c.bytes.data(), c.bytes.size());
    EXPECT_EQ(NumToStr(def.Error, &number), c.text);
  }
  // A real double goes through the client's own conversion.
  OCINumber number{};
  // The value goes to the client by address and size; converting it back to text must give the
  // same digits.
  const double value = 1234.5;
  CheckOraStatus(Oci().OCINumberFromReal(def.Error, &value, sizeof(value), &number), def.Error, "test");
  EXPECT_EQ(NumToStr(def.Error, &number), "1234.5");
}

// Repeats the main checks of the scripted client with another one. Both give the ids 178 and 873,
// so the tests over the scripted client rest on the same numbers as these.
TEST(DISABLED_OciStandIn, EnvironmentsPerCharacterSet) {
  EXPECT_TRUE(OciLoaded());
  const OraEnvironment& first = InitOraEnvironment("WE8MSWIN1252");
  EXPECT_EQ(&InitOraEnvironment("WE8MSWIN1252"), &first);
  EXPECT_EQ(first.CharsetId, 178);
  const OraEnvironment& utf8 = InitOraEnvironment("AL32UTF8");
  EXPECT_NE(&utf8, &first);
  EXPECT_EQ(utf8.CharsetId, 873);
  EXPECT_EQ(GetAL32UTF8Id(), 873);
  const Raised raised = Catch([] { InitOraEnvironment("NO_SUCH_CHARSET"); });
  EXPECT_EQ(raised.kind, "OC::IE");
  EXPECT_EQ(raised.message, "Invalid Oracle character set NO_SUCH_CHARSET");
  FreeOraEnvironments();
}
