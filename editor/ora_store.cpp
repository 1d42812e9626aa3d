/*
 * Stores the editor's configuration in an Oracle schema through the Oracle Call Interface. Init
 * opens one session, and Release undoes it in reverse and also serves as the cleanup of a failed
 * Init. Calls from the entities arrive as SQL with a list of values: Bind turns the values into
 * OCI parameters, Statement finds or prepares the kept statement, and Change, Singleton or
 * Enumerate runs it. Scripts and upgrade steps go through ExecuteStatement instead, which uses a
 * throwaway handle and commits at once. All statements share the error handle err_ and the single
 * MOREPARAMS locator, so an error code or a large value must be read before the next call replaces
 * it.
 */
#include "editor/ora_store.h"
#include "editor/ora_capture.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include "core/exceptions.h"
#include "core/scramble.h"
#include "editor/creators.h"
#include "editor/entity_store.h"
#include "editor/databases.h"
#include "editor/reader.h"
#include "editor/store_common.h"
#include "editor/records.h"
#include "editor/state.h"

namespace editor {

namespace {

using Param = TOraConfiguration::Param;
using repl::CheckOraEnvStatus;
using repl::CheckOraStatus;
using repl::Oci;

constexpr size_t kTextColumn = 4100;  // wider than every text column of the configuration tables
constexpr size_t kRawColumn = 64;     // wider than every RAW column

// Oracle's answers the store looks at.
constexpr int32_t kNoTable = 942;          // table or view does not exist
constexpr int32_t kNoSequence = 2289;      // sequence does not exist
constexpr int32_t kNoColumn = 904;         // invalid identifier
constexpr int32_t kNameUsed = 955;         // name is already used by an existing object
constexpr int32_t kParentKeyNotFound = 2291;  // a constraint's parent row is not there
constexpr int32_t kColumnExists = 1430;    // column being added already exists in table

// The exceptions keep their tag by pointer, so every composed tag is kept for the life of the process.
const char* Tag(const char* code, const char* step, int n = 0) {
  // A std::set never moves its elements, so a returned pointer stays valid while later tags are
  // inserted, and an equal tag gives the same pointer back. Tag("Prepare", "D", 2) gives
  // "TOC::Prepare-D2"; with n left at 0 the number is omitted.
  static std::mutex mutex;
  static std::set<std::string> tags;
  char text[64];
  if (n > 0) {
    std::snprintf(text, sizeof text, "TOC::%s-%s%d", code, step, n);
  } else {
    std::snprintf(text, sizeof text, "TOC::%s-%s", code, step);
  }
  std::lock_guard<std::mutex> lock(mutex);
  return tags.insert(text).first->c_str();
}

// Takes a reference because the Param keeps the address, and OCI reads the value only when the
// statement executes. The integer must therefore outlive the execution; a temporary would leave a
// dangling pointer.
Param Int(const int32_t& value) { return {SQLT_INT, &value, 4, false}; }
// Exact length, no terminator: an empty text is NULL.
Param Str(const std::string& text) {
  return {SQLT_CHR, text.data(), static_cast<int32_t>(text.size()), text.empty()};
}
Param Char(const char& c) { return {SQLT_CHR, &c, 1, false}; }
// The length comes from the string and not from a terminator, so zero bytes inside the value are
// kept. Empty bytes are bound as NULL.
Param Bytes(const std::string& bytes) {
  return {SQLT_BIN, bytes.data(), static_cast<int32_t>(bytes.size()), bytes.empty()};
}

// Ignores leading white space and letter case, so "\n drop table X" starts with "DROP ". Callers
// include the blank in the word so that a longer word with the same beginning does not match.
bool StartsWith(const char* text, const char* word) {
  while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r') ++text;
  return strncasecmp(text, word, std::strlen(word)) == 0;
}

}  // namespace

// ---- kept statements and their rows --------------------------------------------------------------------------

// One prepared statement with its select columns. Column kinds: 'I' 32-bit integer, 'T' text, 'R' bytes, 'C'
// the store's MOREPARAMS locator. Every column has its null indicator and returned length.
struct TOraConfiguration::Kept final : TStoreRow {
  // Not copyable, because OCI holds the addresses of this object's buffers, indicators and lengths
  // from the defines on. The object sits behind a unique_ptr for the same reason: moving the map's
  // entry does not move it.
  Kept() = default;
  Kept(const Kept&) = delete;
  Kept& operator=(const Kept&) = delete;
  virtual ~Kept() = default;

  // The destructor does not free this handle. Statement frees it when the preparation fails, and
  // Release does so for every kept statement before it clears the map.
  OCIStmt* stmt = nullptr;
  std::string kinds;
  // One buffer for each select column, at the column's index. A 'C' column has an empty entry,
  // since its value lands in the store's locator_; Buffer must not be read for it.
  std::vector<std::unique_ptr<char[]>> buffers;
  std::vector<sb2> indicators;
  std::vector<ub2> lengths;
  // A member and not a local of Bind, because OCI reads the indicators at execution, after Bind
  // has returned.
  std::vector<sb2> bind_indicators;

  bool Null(int i) const override { return indicators[static_cast<size_t>(i)] < 0; }
  // NULL reads as 0, so a caller that must tell the two apart asks Null first. The copy avoids
  // reading an integer through a char buffer.
  int32_t Integer(int i) const override {
    if (Null(i)) return 0;
    int32_t v;
    std::memcpy(&v, Buffer(i), 4);
    return v;
  }
  std::string Text(int i) const override { return Null(i) ? std::string() : std::string(Buffer(i)); }
  // Uses the returned length, since the bytes may contain zeros and the buffer of an 'R' column
  // gets no terminator. Text, in contrast, relies on the terminator that SQLT_STR writes.
  std::string Password(int i) const override {
    return Null(i) ? std::string() : std::string(Buffer(i), lengths[static_cast<size_t>(i)]);
  }
  char Letter(int i) const override { return Null(i) ? '\0' : Buffer(i)[0]; }
  const char* Buffer(int i) const { return buffers[static_cast<size_t>(i)].get(); }
};

TOraConfiguration::TOraConfiguration() = default;

TOraConfiguration::~TOraConfiguration() { Release(); }

// Prepares a statement on its first use and returns the same object afterwards. The column kinds
// of that first call stay in force, so the same SQL must always come with the same kinds. The
// reference is valid until Release.
TOraConfiguration::Kept& TOraConfiguration::Statement(const char* sql, const char* columns) {
  auto found = kept_.find(sql);
  if (found != kept_.end()) return *found->second;
  // The locator descriptor has to exist before a CLOB column can be fetched into it; the define
  // below only passes its address.
  if (std::strchr(columns, 'C')) AllocMoreParams();
  auto kept = std::make_unique<Kept>();
  CheckOraEnvStatus(Oci().OCIHandleAlloc(env_, reinterpret_cast<void**>(&kept->stmt), OCI_HTYPE_STMT, 0, nullptr),
                    env_, "TOC::Prepare-HA");
  Kept* raw = kept.get();
  try {
    Describe(*raw, sql, columns);
  } catch (...) {
    // Not kept: the next call prepares the text again rather than running a statement that never prepared.
    Oci().OCIHandleFree(raw->stmt, OCI_HTYPE_STMT);
    throw;
  }
  // Entered into the map only after Describe has succeeded, so a lookup never finds a statement
  // without its defines.
  kept_[sql] = std::move(kept);
  return *raw;
}

void TOraConfiguration::Describe(Kept& kept, const char* sql, const char* columns) {
  Kept* raw = &kept;
  CheckOraStatus(Oci().OCIStmtPrepare(raw->stmt, err_, reinterpret_cast<const OraText*>(sql),
                                      static_cast<ub4>(std::strlen(sql)), OCI_NTV_SYNTAX, OCI_DEFAULT),
                 err_, "TOC::Prepare-P");
  raw->kinds = columns;
  const size_t n = raw->kinds.size();
  // All three vectors get their final size before the first define. OCI keeps the addresses of
  // their elements and writes through them at every fetch, so a later resize would leave it
  // writing to freed memory.
  raw->buffers.resize(n);
  raw->indicators.assign(n, 0);
  raw->lengths.assign(n, 0);
  for (size_t i = 0; i < n; ++i) {
    void* value = nullptr;
    sb4 size = 0;
    ub2 type = 0;
    switch (raw->kinds[i]) {
      case 'I':
        raw->buffers[i].reset(new char[4]());
        value = raw->buffers[i].get();
        size = 4;
        type = SQLT_INT;
        break;
      case 'T':
        raw->buffers[i].reset(new char[kTextColumn]());
        value = raw->buffers[i].get();
        size = kTextColumn;
        type = SQLT_STR;
        break;
      case 'R':
        raw->buffers[i].reset(new char[kRawColumn]());
        value = raw->buffers[i].get();
        size = kRawColumn;
        type = SQLT_BIN;
        break;
      default:  // 'C'
        // Every 'C' column of every statement shares this one locator, so a fetched MOREPARAMS
        // value has to be read before another row or statement overwrites it.
        value = &locator_;
        size = sizeof(OCILobLocator*);
        type = SQLT_CLOB;
        break;
    }
    // OCI counts positions from 1. With the kinds "IT", index 0 is defined as the integer at
    // position 1 and index 1 as the text at position 2, and a failure of the second carries the
    // tag "TOC::Prepare-D2".
    OCIDefine* define = nullptr;
    CheckOraStatus(Oci().OCIDefineByPos(raw->stmt, &define, err_, static_cast<ub4>(i + 1), value, size, type,
                                        &raw->indicators[i], &raw->lengths[i], nullptr, OCI_DEFAULT),
                   err_, Tag("Prepare", "D", static_cast<int>(i + 1)));
  }
}

// Binds by position, in the order of the params, whatever the placeholders are called. It is
// repeated before every run, because the addresses, lengths and indicators of the previous run no
// longer hold.
void TOraConfiguration::Bind(Kept& kept, const std::vector<Param>& params, const char* code) {
  kept.bind_indicators.assign(params.size(), 0);
  for (size_t i = 0; i < params.size(); ++i) {
    kept.bind_indicators[i] = params[i].null ? -1 : 0;
    OCIBind* bind = nullptr;
    CheckOraStatus(Oci().OCIBindByPos(kept.stmt, &bind, err_, static_cast<ub4>(i + 1), const_cast<void*>(params[i].data),
                                      params[i].size, params[i].type, &kept.bind_indicators[i], nullptr, nullptr, 0,
                                      nullptr, OCI_DEFAULT),
                   err_, Tag(code, "B", static_cast<int>(i + 1)));
  }
}

// Runs a statement without select columns. With commit set, success commits the whole open
// transaction, including earlier changes made with commit off; without it the change waits for a
// later commit or is lost in a rollback.
void TOraConfiguration::Change(const char* sql, const std::vector<Param>& params, const char* code, bool commit) {
  Kept& kept = Statement(sql, "");
  Bind(kept, params, code);
  CheckOraStatus(Oci().OCIStmtExecute(svc_, kept.stmt, err_, 1, 0, nullptr, nullptr,
                                      commit ? OCI_COMMIT_ON_SUCCESS : OCI_DEFAULT),
                 err_, Tag(code, "E"));
}

// A fetch of zero rows cancels the cursor. The handle is kept for the next run, so without this
// the cursor would stay open on the server between runs.
void TOraConfiguration::EndCursor(Kept& kept, const char* tag) {
  CheckOraStatus(Oci().OCIStmtFetch2(kept.stmt, err_, 0, OCI_FETCH_NEXT, 0, OCI_DEFAULT), err_, tag);
}

// Returns 0 for exactly one row, 1 for none and 2 for more than one. The execute itself fetches
// the first row, and a second fetch looks for another. After a 2 the buffers hold the second row,
// so the row is meaningful only after a 0.
int TOraConfiguration::Singleton(Kept& kept, const std::vector<Param>& params, const char* code) {
  Bind(kept, params, code);
  const sword first =
      CheckOraStatus(Oci().OCIStmtExecute(svc_, kept.stmt, err_, 1, 0, nullptr, nullptr, OCI_DEFAULT), err_,
                     "TOC::ES-E");
  if (first == OCI_NO_DATA) {
    EndCursor(kept, "TOC::ES-EoF");
    return 1;
  }
  const sword second =
      CheckOraStatus(Oci().OCIStmtFetch2(kept.stmt, err_, 1, OCI_FETCH_NEXT, 0, OCI_DEFAULT), err_, "TOC::ES-F");
  EndCursor(kept, "TOC::ES-EoF");
  return second == OCI_NO_DATA ? 0 : 2;
}

// Executes without fetching and then calls each once per row, with the values in the kept buffers
// until the next fetch. The callback must not run the same SQL through the store, since that would
// re-execute the statement whose cursor is being read here.
template <typename Each>
void TOraConfiguration::Enumerate(Kept& kept, const std::vector<Param>& params, const char* code, Each each) {
  Bind(kept, params, code);
  CheckOraStatus(Oci().OCIStmtExecute(svc_, kept.stmt, err_, 0, 0, nullptr, nullptr, OCI_DEFAULT), err_,
                 Tag(code, "E"));
  try {
    while (CheckOraStatus(Oci().OCIStmtFetch2(kept.stmt, err_, 1, OCI_FETCH_NEXT, 0, OCI_DEFAULT), err_,
                          Tag(code, "F")) != OCI_NO_DATA) {
      each();
    }
  } catch (...) {
    // The result is left unchecked on purpose: a check could throw and replace the exception that
    // is on its way to the caller.
    Oci().OCIStmtFetch2(kept.stmt, err_, 0, OCI_FETCH_NEXT, 0, OCI_DEFAULT);
    throw;
  }
  EndCursor(kept, Tag(code, "EoF"));
}

// Reads the first error record of err_, or 0 when there is none. It has to be asked directly after
// the failed call, before another call on the same handle replaces the record.
int32_t TOraConfiguration::LastErrorCode() {
  OraText text[512];
  sb4 code = 0;
  if (Oci().OCIErrorGet(err_, 1, nullptr, &code, text, sizeof text, OCI_HTYPE_ERROR) != OCI_SUCCESS) return 0;
  return code;
}

// ---- connection ---------------------------------------------------------------------------------------------

void TOraConfiguration::Init(const char* user, const char* role, const char* password, const char* connection) {
  // A second Init on an open store first closes the old session and drops its prepared statements,
  // which belong to the old connection.
  Release();
  const repl::OraEnvironment& environment = repl::InitOraEnvironment("");
  // Both handles are borrowed from the shared environment. Release frees only what is allocated
  // below and leaves these two alone.
  env_ = environment.Env;
  err_ = environment.Error;
  try {
    CheckOraEnvStatus(Oci().OCIHandleAlloc(env_, reinterpret_cast<void**>(&svc_), OCI_HTYPE_SVCCTX, 0, nullptr), env_,
                      "TOC::Init-AH00");
    CheckOraEnvStatus(Oci().OCIHandleAlloc(env_, reinterpret_cast<void**>(&srv_), OCI_HTYPE_SERVER, 0, nullptr), env_,
                      "TOC::Init-AH01");
    CheckOraStatus(Oci().OCIServerAttach(srv_, err_, reinterpret_cast<const OraText*>(connection),
                                         static_cast<sb4>(std::strlen(connection)), OCI_DEFAULT),
                   err_, "TOC::Init-SA");
    // The service context needs its attached server before a session can begin on it, and the
    // session has to be set on it before any statement is executed.
    CheckOraStatus(Oci().OCIAttrSet(svc_, OCI_HTYPE_SVCCTX, srv_, 0, OCI_ATTR_SERVER, err_), err_, "TOC::Init-AS00");
    CheckOraEnvStatus(Oci().OCIHandleAlloc(env_, reinterpret_cast<void**>(&ses_), OCI_HTYPE_SESSION, 0, nullptr), env_,
                      "TOC::Init-AH02");
    CheckOraStatus(Oci().OCIAttrSet(ses_, OCI_HTYPE_SESSION, const_cast<char*>(user),
                                    static_cast<ub4>(std::strlen(user)), OCI_ATTR_USERNAME, err_),
                   err_, "TOC::Init-AS01");
    CheckOraStatus(Oci().OCIAttrSet(ses_, OCI_HTYPE_SESSION, const_cast<char*>(password),
                                    static_cast<ub4>(std::strlen(password)), OCI_ATTR_PASSWORD, err_),
                   err_, "TOC::Init-AS02");
    CheckOraStatus(Oci().OCISessionBegin(svc_, err_, ses_, OCI_CRED_RDBMS, OCI_DEFAULT), err_, "TOC::Init-SB");
    // Set before the next call that can fail, so that Release in the catch block ends a session
    // that has already begun.
    session_begun_ = true;
    CheckOraStatus(Oci().OCIAttrSet(svc_, OCI_HTYPE_SVCCTX, ses_, 0, OCI_ATTR_SESSION, err_), err_, "TOC::Init-AS03");
    if (role && *role) {
      if (std::strlen(role) > 190) repl::RaiseError("", "Too long role name (at most 190 characters)");
      // Quoted as the server quotes it, so that both sessions take the same role (a role that is not a plain
      // upper-case name, as Oracle folds unquoted ones) and no role text reaches the statement as SQL.
      std::string quoted;
      // A first digit already rules out the plain form. APP_ADMIN is used as it is; app"x contains
      // lower-case letters and a quote and becomes "app""x" with its outer quotes.
      bool plain = role[0] < '0' || role[0] > '9';
      for (const char* c = role; *c; ++c) {
        plain = plain && ((*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '#' || *c == '_' || *c == '$');
      }
      if (plain) {
        quoted = role;
      } else {
        quoted = "\"";
        for (const char* c = role; *c; ++c) {
          quoted += *c;
          if (*c == '"') quoted += '"';
        }
        quoted += '"';
      }
      const std::string sql = "SET ROLE " + quoted;
      ExecuteStatement(sql.c_str());
    }
  } catch (...) {
    // A half-made connection is of no use and would keep a session open on the server.
    Release();
    throw;
  }
}

void TOraConfiguration::CreateDatabase(const char* user, const char* role, const char* password,
                                       const char* connection) {
  Init(user, role, password, connection);
  RunCreateScript();
}

void TOraConfiguration::Attach(const char* user, const char* role, const char* password, const char* connection) {
  Init(user, role, password, connection);
}

// Takes down whatever exists, so it works after a half-finished Init and can be called repeatedly.
// The order matters: statements and the temporary LOB go while the session lives, the session ends
// before the server is detached, and the handles go last. Errors are shown or ignored, never
// thrown, since the destructor calls this too.
void TOraConfiguration::Release() noexcept {
  for (auto& [sql, kept] : kept_) {
    if (kept->stmt) Oci().OCIHandleFree(kept->stmt, OCI_HTYPE_STMT);
  }
  kept_.clear();
  if (locator_) {
    // A temporary LOB can only be freed through a live session. The descriptor is client memory
    // and is freed in either case.
    if (svc_ && session_begun_) {
      boolean temporary = FALSE;
      if (Oci().OCILobIsTemporary(env_, err_, locator_, &temporary) == OCI_SUCCESS && temporary) {
        Oci().OCILobFreeTemporary(svc_, err_, locator_);
      }
    }
    Oci().OCIDescriptorFree(locator_, OCI_DTYPE_LOB);
    locator_ = nullptr;
  }
  if (session_begun_ && ses_) {
    // The session's open transaction ends with it; what the store wrote was committed as it went.
    Oci().OCITransRollback(svc_, err_, OCI_DEFAULT);
    repl::ShowOraStatus(Oci().OCISessionEnd(svc_, err_, ses_, OCI_DEFAULT), err_, "TOC::Fini-SEnd");
  }
  session_begun_ = false;
  // The server is detached only while its connection is still reported as normal; after a broken
  // connection just the handle is left to free.
  if (srv_) {
    ub4 status = 0;
    if (repl::ShowOraStatus(Oci().OCIAttrGet(srv_, OCI_HTYPE_SERVER, &status, nullptr, OCI_ATTR_SERVER_STATUS, err_),
                            err_, "TOC::Fini-AG1") == OCI_SUCCESS &&
        status == OCI_SERVER_NORMAL) {
      repl::ShowOraStatus(Oci().OCIServerDetach(srv_, err_, OCI_DEFAULT), err_, "TOC::Fini-SD");
    }
    Oci().OCIHandleFree(srv_, OCI_HTYPE_SERVER);
    srv_ = nullptr;
  }
  if (ses_) Oci().OCIHandleFree(ses_, OCI_HTYPE_SESSION);
  ses_ = nullptr;
  if (svc_) Oci().OCIHandleFree(svc_, OCI_HTYPE_SVCCTX);
  svc_ = nullptr;
}

void TOraConfiguration::Finalize() { Release(); }

void TOraConfiguration::Commit() {
  if (!svc_) return;
  CheckOraStatus(Oci().OCITransCommit(svc_, err_, OCI_DEFAULT), err_, "TOC::CT");
}

// Shows a failure and does not throw, so a catch block can call it and still pass on its original
// exception.
void TOraConfiguration::Rollback() {
  if (!svc_ || !session_begun_) return;
  repl::ShowOraStatus(Oci().OCITransRollback(svc_, err_, OCI_DEFAULT), err_, "TOC::RT");
}

// A drawn number is used up even if the transaction is rolled back, so gaps in the numbering are
// normal. The sequence name is pasted into the text because an identifier cannot be bound.
int32_t TOraConfiguration::NextNumber(const char* sequence) {
  char sql[120];
  std::snprintf(sql, sizeof sql, "SELECT %s.NextVal from DUAL", sequence);
  return repl::GetInteger(env_, err_, svc_, sql);
}

// The lock lasts only until the transaction ends. Between this call and the insert nothing may
// commit, which rules out ExecuteStatement, as it commits on success.
int32_t TOraConfiguration::NextSortKey(const char* table) {
  // Two editors adding at once would both read the same MAX+1: the configuration row is locked first (in the
  // transaction the insert commits), so the second one waits and then reads the MAX after the first one's row.
  Change("UPDATE REPL$CONFIG SET VERSION = VERSION", {}, "NO", false);
  char sql[96];
  std::snprintf(sql, sizeof sql, "SELECT MAX(SORT_KEY)+1 FROM %s", table);
  return repl::GetInteger(env_, err_, svc_, sql);
}

// After this call the next draw is above the given number. If the sequence draws 7 and the number
// is 20, the step becomes 13, the second draw gives 20 and the step returns to 1, so the next
// number is 21. If the first draw is already 20 or more, that draw is simply spent and nothing is
// altered.
void TOraConfiguration::MoveNumberPast(const char* sequence, int32_t number) {
  RefuseGivenNumber(number);
  const int32_t value = NextNumber(sequence);
  if (value >= number) return;
  // A sequence cannot be set, and drawing it up one value at a time takes as many statements as the gap: the
  // step is widened for one draw, which then hands out the number itself, and put back to 1. ALTER SEQUENCE is
  // DDL and commits what the transaction did before it, so every caller moves the sequence before its first
  // write. Both values are integers, so the step pasted into the text is one too.
  char sql[160];
  // The number is widened before the subtraction, so the gap between two 32-bit values cannot
  // overflow.
  std::snprintf(sql, sizeof sql, "ALTER SEQUENCE %s INCREMENT BY %lld", sequence,
                static_cast<long long>(number) - value);
  ExecuteStatement(sql);
  try {
    NextNumber(sequence);
  } catch (...) {
    // The wide step must not outlive the move, or every later draw would jump by it.
    std::snprintf(sql, sizeof sql, "ALTER SEQUENCE %s INCREMENT BY 1", sequence);
    // A failure of this reset is swallowed so that the caller sees the error of the draw, which
    // came first.
    try {
      ExecuteStatement(sql);
    } catch (...) {
    }
    throw;
  }
  std::snprintf(sql, sizeof sql, "ALTER SEQUENCE %s INCREMENT BY 1", sequence);
  ExecuteStatement(sql);
}

// ---- scripts, version, keywords, upgrade, signal ------------------------------------------------------------

void TOraConfiguration::ExecuteStatement(const char* sql) {
  // Each call allocates and frees its own handle, as script and DDL texts are usually run once and
  // need no place in kept_. Success commits the transaction, including changes that other methods
  // left open.
  OCIStmt* stmt = nullptr;
  CheckOraEnvStatus(Oci().OCIHandleAlloc(env_, reinterpret_cast<void**>(&stmt), OCI_HTYPE_STMT, 0, nullptr), env_,
                    "TOC::ES-HA");
  try {
    CheckOraStatus(Oci().OCIStmtPrepare(stmt, err_, reinterpret_cast<const OraText*>(sql),
                                        static_cast<ub4>(std::strlen(sql)), OCI_NTV_SYNTAX, OCI_DEFAULT),
                   err_, "TOC::ES-P");
    CheckOraStatus(Oci().OCIStmtExecute(svc_, stmt, err_, 1, 0, nullptr, nullptr, OCI_COMMIT_ON_SUCCESS), err_,
                   "TOC::ES-E");
  } catch (const repl::ReplException&) {
    // Read first, while err_ still holds the record of the failed call.
    const int32_t code = LastErrorCode();
    // Only answers that the object is already gone (drop) or already there (upgrade); every other refusal
    // still stops the script.
    bool tolerated = false;
    if (DropMode && StartsWith(sql, "DROP ")) tolerated = code == kNoTable || code == kNoSequence;
    // During an upgrade this assignment replaces the drop rule above. An ALTER that adds a column
    // already there answers 1430, one that drops a missing column answers 904, and a CREATE of an
    // existing object answers 955; those mean the step was done by an earlier run.
    if (upgrading_) {
      tolerated = (StartsWith(sql, "ALTER ") && (code == kColumnExists || code == kNoColumn)) ||
                  (StartsWith(sql, "CREATE ") && code == kNameUsed);
    }
    Oci().OCIHandleFree(stmt, OCI_HTYPE_STMT);
    if (tolerated) return;
    throw;
  }
  CheckOraEnvStatus(Oci().OCIHandleFree(stmt, OCI_HTYPE_STMT), env_, "ESQL-HF");
}

// Returns 0 when the configuration table does not exist, has no row or holds a NULL version. Any
// other failure throws, so a lost connection is not mistaken for an empty schema.
int32_t TOraConfiguration::GetVersion() {
  OCIStmt* stmt = nullptr;
  CheckOraEnvStatus(Oci().OCIHandleAlloc(env_, reinterpret_cast<void**>(&stmt), OCI_HTYPE_STMT, 0, nullptr), env_,
                    "TOC::GV-HA");
  int32_t version = 0;
  try {
    static const char kSql[] = "SELECT VERSION FROM REPL$CONFIG";
    CheckOraStatus(Oci().OCIStmtPrepare(stmt, err_, reinterpret_cast<const OraText*>(kSql), sizeof kSql - 1,
                                        OCI_NTV_SYNTAX, OCI_DEFAULT),
                   err_, "TOC::GV-P");
    OCIDefine* define = nullptr;
    sb2 indicator = 0;
    CheckOraStatus(Oci().OCIDefineByPos(stmt, &define, err_, 1, &version, 4, SQLT_INT, &indicator, nullptr, nullptr,
                                        OCI_DEFAULT),
                   err_, "TOC::GV-D");
    // The result is not passed to the check at once, because a missing table is an expected answer
    // here and must not throw.
    const sword result = Oci().OCIStmtExecute(svc_, stmt, err_, 1, 0, nullptr, nullptr, OCI_DEFAULT);
    if (result != OCI_SUCCESS && result != OCI_NO_DATA && LastErrorCode() == kNoTable) {
      version = 0;
    } else {
      CheckOraStatus(result, err_, "TOC::GV-E");
      if (result == OCI_NO_DATA || indicator < 0) version = 0;
    }
  } catch (...) {
    Oci().OCIHandleFree(stmt, OCI_HTYPE_STMT);
    throw;
  }
  CheckOraEnvStatus(Oci().OCIHandleFree(stmt, OCI_HTYPE_STMT), env_, "TOC::GV-HF");
  return version;
}

void TOraConfiguration::LoadKeywords(std::unique_ptr<char[]>& words, std::unique_ptr<const char*[]>& entries,
                                     int32_t& count) {
  OCIStmt* stmt = nullptr;
  CheckOraEnvStatus(Oci().OCIHandleAlloc(env_, reinterpret_cast<void**>(&stmt), OCI_HTYPE_STMT, 0, nullptr), env_,
                    "TOC::LK-HA");
  // Collected locally and delivered only after the last row is read and the handle is freed, so a
  // failure on the way leaves the caller's arguments unchanged.
  TKeywordList list;
  try {
    static const char kSql[] = "SELECT DBMS,WORD FROM REPL$KEYWORDS";
    CheckOraStatus(Oci().OCIStmtPrepare(stmt, err_, reinterpret_cast<const OraText*>(kSql), sizeof kSql - 1,
                                        OCI_NTV_SYNTAX, OCI_DEFAULT),
                   err_, "TOC::LK-P");
    // Executing with zero iterations fetches nothing, which is why the defines may follow; they
    // have to be in place before the first fetch.
    CheckOraStatus(Oci().OCIStmtExecute(svc_, stmt, err_, 0, 0, nullptr, nullptr, OCI_DEFAULT), err_, "TOC::LK-E");
    int32_t kind = 0;
    char word[64] = {};
    sb2 kind_null = 0, word_null = 0;
    OCIDefine* define = nullptr;
    CheckOraStatus(Oci().OCIDefineByPos(stmt, &define, err_, 1, &kind, 4, SQLT_INT, &kind_null, nullptr, nullptr,
                                        OCI_DEFAULT),
                   err_, "TOC::LK-D1");
    CheckOraStatus(Oci().OCIDefineByPos(stmt, &define, err_, 2, word, sizeof word, SQLT_STR, &word_null, nullptr,
                                        nullptr, OCI_DEFAULT),
                   err_, "TOC::LK-D2");
    while (CheckOraStatus(Oci().OCIStmtFetch2(stmt, err_, 1, OCI_FETCH_NEXT, 0, OCI_DEFAULT), err_, "TOD::LK-F") !=
           OCI_NO_DATA) {
      // The NULL indicators are tested because a NULL column may leave the previous row's value in
      // the buffer. A NULL kind counts as 0 and a NULL word as length 0.
      list.Add(kind_null < 0 ? 0 : kind, word, word_null < 0 ? 0 : std::strlen(word));
    }
    CheckOraStatus(Oci().OCIStmtFetch2(stmt, err_, 0, OCI_FETCH_NEXT, 0, OCI_DEFAULT), err_, "TOC::LK-EOF");
  } catch (...) {
    Oci().OCIHandleFree(stmt, OCI_HTYPE_STMT);
    throw;
  }
  CheckOraEnvStatus(Oci().OCIHandleFree(stmt, OCI_HTYPE_STMT), env_, "TOC::LK-HF");
  list.Deliver(words, entries, count);
}

void TOraConfiguration::RunCreateScript() { RunStoreScript(*this, "OraConfig.sql", false); }

void TOraConfiguration::RunDropScript(bool silently) { RunStoreScript(*this, "OraCfgDrop.sql", silently); }

void TOraConfiguration::DropDatabase() { RunDropScript(true); }

void TOraConfiguration::Upgrade() {
  DropMode = false;
  const int32_t version = GetVersion();
  const std::string script = UpgradeScript(version, "OraFrom");
  // No script for this version means there is nothing to upgrade, and the store is left untouched.
  if (script.empty()) return;
  // A run that stopped half-way left some of the script's additions behind: they are passed over.
  upgrading_ = true;
  try {
    RunScript(ScriptPath(script).c_str());
    // The passwords are moved before their old columns are dropped. MovePasswords does not commit,
    // but the first ALTER is DDL and commits the moved values before it removes a column. After a
    // stop the version is still 40, and a new run passes over the columns already gone.
    if (version == 40) {
      MovePasswords();
      ExecuteStatement("ALTER TABLE REPL$DATABASES DROP COLUMN ADMINPASSWORD");
      ExecuteStatement("ALTER TABLE REPL$SCHEMATA DROP COLUMN PSWORD");
      ExecuteStatement("ALTER TABLE REPL$SUBSCRIBEDDB DROP COLUMN PSWORD");
      // Last, so that a configuration stays at 40 until every step above is done.
      ExecuteStatement("UPDATE REPL$CONFIG SET VERSION = 41");
    }
  } catch (...) {
    // Cleared on the failure path as well; otherwise later statements would go on having these
    // errors tolerated.
    upgrading_ = false;
    // Undoes only what is still uncommitted. Statements that went through ExecuteStatement stay,
    // which is why a repeated run has to tolerate their results.
    Rollback();
    throw;
  }
  upgrading_ = false;
  Commit();
}

void TOraConfiguration::MovePasswords() {
  // One table to convert. The select lists the key columns first and the password last, and the
  // update takes the password first and then the keys in the same order; keys is the number of key
  // columns and n only numbers the error tags.
  struct Pass {
    const char* select;
    const char* update;
    int keys;
    int n;
  };
  static const Pass kPasses[] = {
      {"select dbno,adminpassword from repl$databases", "update repl$databases set adminpasswd=:p where dbno=:n", 1, 1},
      {"select replno,psword from repl$schemata", "update repl$schemata set passwd=:p where replno=:n", 1, 2},
      {"select replno,dbno,psword from repl$subscribeddb",
       "update repl$subscribeddb set passwd=:p where replno=:r and dbno=:d", 2, 3},
  };
  for (const Pass& pass : kPasses) {
    OCIStmt* select = nullptr;
    OCIStmt* update = nullptr;
    // Resets both pointers after freeing, so no handle is freed twice whichever way the pass ends.
    auto free_both = [&] {
      if (select) Oci().OCIHandleFree(select, OCI_HTYPE_STMT);
      if (update) Oci().OCIHandleFree(update, OCI_HTYPE_STMT);
      select = update = nullptr;
    };
    try {
      CheckOraEnvStatus(Oci().OCIHandleAlloc(env_, reinterpret_cast<void**>(&select), OCI_HTYPE_STMT, 0, nullptr),
                        env_, Tag("U", "HA", pass.n));
      CheckOraStatus(Oci().OCIStmtPrepare(select, err_, reinterpret_cast<const OraText*>(pass.select),
                                          static_cast<ub4>(std::strlen(pass.select)), OCI_NTV_SYNTAX, OCI_DEFAULT),
                     err_, Tag("U", "P", pass.n));
      int32_t keys[2] = {};
      sb2 key_null[2] = {};
      char password[51] = {};
      ub2 password_length = 0;
      sb2 password_null = 0;
      OCIDefine* define = nullptr;
      for (int k = 0; k < pass.keys; ++k) {
        CheckOraStatus(Oci().OCIDefineByPos(select, &define, err_, static_cast<ub4>(k + 1), &keys[k], 4, SQLT_INT,
                                            &key_null[k], nullptr, nullptr, OCI_DEFAULT),
                       err_, Tag("U", "D", pass.n));
      }
      // The password follows the keys: in the third pass, with two keys, it is column 3 of the
      // select. SQLT_CHR adds no terminator, so the returned length tells how many of the 50 bytes
      // count.
      CheckOraStatus(Oci().OCIDefineByPos(select, &define, err_, static_cast<ub4>(pass.keys + 1), password, 50,
                                          SQLT_CHR, &password_null, &password_length, nullptr, OCI_DEFAULT),
                     err_, Tag("U", "D", pass.n));
      const sword executed = Oci().OCIStmtExecute(svc_, select, err_, 0, 0, nullptr, nullptr, OCI_DEFAULT);
      if (executed != OCI_SUCCESS && LastErrorCode() == kNoColumn) {
        // The old column is gone: a stopped upgrade moved this table's passwords and dropped it already.
        free_both();
        continue;
      }
      CheckOraStatus(executed, err_, Tag("U", "E", pass.n));
      while (CheckOraStatus(Oci().OCIStmtFetch2(select, err_, 1, OCI_FETCH_NEXT, 0, OCI_DEFAULT), err_,
                            Tag("U", "F", pass.n)) != OCI_NO_DATA) {
        // Prepared at the first row and reused for the others, so an empty table needs no update
        // statement.
        if (!update) {
          CheckOraEnvStatus(Oci().OCIHandleAlloc(env_, reinterpret_cast<void**>(&update), OCI_HTYPE_STMT, 0, nullptr),
                            env_, Tag("U", "HA", pass.n));
          CheckOraStatus(Oci().OCIStmtPrepare(update, err_, reinterpret_cast<const OraText*>(pass.update),
                                              static_cast<ub4>(std::strlen(pass.update)), OCI_NTV_SYNTAX,
                                              OCI_DEFAULT),
                         err_, Tag("U", "P", pass.n));
        }
        // The stored bytes are scrambled already: copied unchanged; NULL stays NULL.
        sb2 bytes_null = password_null < 0 || password_length == 0 ? -1 : 0;
        // Bound again for every row, since the length is passed by value and differs between rows.
        // The indicator is a local of the loop body and is still alive when the update executes
        // below.
        OCIBind* bind = nullptr;
        CheckOraStatus(Oci().OCIBindByPos(update, &bind, err_, 1, password, bytes_null < 0 ? 0 : password_length,
                                          SQLT_BIN, &bytes_null, nullptr, nullptr, 0, nullptr, OCI_DEFAULT),
                       err_, Tag("U", "UB", pass.n));
        for (int k = 0; k < pass.keys; ++k) {
          CheckOraStatus(Oci().OCIBindByPos(update, &bind, err_, static_cast<ub4>(k + 2), &keys[k], 4, SQLT_INT,
                                            nullptr, nullptr, nullptr, 0, nullptr, OCI_DEFAULT),
                         err_, Tag("U", "UB", pass.n));
        }
        CheckOraStatus(Oci().OCIStmtExecute(svc_, update, err_, 1, 0, nullptr, nullptr, OCI_DEFAULT), err_,
                       Tag("U", "UE", pass.n));
      }
      CheckOraStatus(Oci().OCIStmtFetch2(select, err_, 0, OCI_FETCH_NEXT, 0, OCI_DEFAULT), err_,
                     Tag("U", "EoF", pass.n));
    } catch (...) {
      free_both();
      throw;
    }
    free_both();
  }
}

// Accepts only the codes 1, 2 and 4; any other raises an error before something is posted, so the
// name is set whenever the notification is sent.
void TOraConfiguration::Signal(int32_t code) {
  const char* name = nullptr;
  switch (code) {
    case 1:
      name = "REPL$RELOAD";
      break;
    case 2:
      name = "REPL$REPLICATE";
      break;
    case 4:
      name = "REPL$EXIT";
      break;
    default:
      repl::RaiseError("", "Invalid signal %d", code);
  }
  repl::PostOraNotification(env_, err_, svc_, name);
}

// ---- MOREPARAMS values --------------------------------------------------------------------------------------

void TOraConfiguration::AllocMoreParams() {
  // One descriptor serves the whole connection. It is reused for values written and values
  // fetched, and only Release frees it.
  if (locator_) return;
  CheckOraEnvStatus(Oci().OCIDescriptorAlloc(env_, reinterpret_cast<void**>(&locator_), OCI_DTYPE_LOB, 0, nullptr),
                    env_, "TOC::AMP");
}

// Starts a value to be written: the buffer is then flushed piece by piece into this temporary
// CLOB, a statement binds the locator, and CloseBlob frees the LOB. OCI counts LOB positions from
// 1, hence the start offset.
void TOraConfiguration::CreateBlob() {
  AllocMoreParams();
  CheckOraStatus(Oci().OCILobCreateTemporary(svc_, err_, locator_, 0, SQLCS_IMPLICIT, OCI_TEMP_CLOB, FALSE,
                                             OCI_DURATION_SESSION),
                 err_, "TOC::CAP-CT");
  lob_offset_ = 1;
}

void TOraConfiguration::FlushBlobBuffer() {
  const size_t length = TextLength();
  if (length == 0) return;
  ub4 amount = static_cast<ub4>(length);
  CheckOraStatus(Oci().OCILobWrite(svc_, err_, locator_, &amount, lob_offset_, const_cast<char*>(Text()),
                                   static_cast<ub4>(length), OCI_ONE_PIECE, nullptr, nullptr, 0, SQLCS_IMPLICIT),
                 err_, "TOC::FS");
  // The amount comes back in characters; the offset counts characters too.
  size_t characters = 0;
  // Counts the bytes that are not UTF-8 continuation bytes. The bytes 61 C3 A9 are 3 bytes but 2
  // characters. The count serves only for the comparison below; the offset advances by the amount
  // OCI reported.
  for (size_t i = 0; i < length; ++i) characters += (static_cast<unsigned char>(Text()[i]) & 0xC0) != 0x80;
  if (amount != characters) {
    std::printf("BUGCHECK: Written additional parametes (%d) less that expected (%d)\n", static_cast<int>(amount),
                static_cast<int>(characters));
  }
  lob_offset_ += amount;
}

void TOraConfiguration::OpenBlob() { lob_offset_ = 1; }

// Appends the next piece at the read end of the buffer and returns its size in bytes. A 0 means
// either that the value is finished or that the buffer has no room left.
size_t TOraConfiguration::ReadBlob() {
  const size_t room = ReadRoom();
  if (room == 0) return 0;
  ub4 amount = 0;  // polling: the pieces follow one another until the last
  const sword result =
      CheckOraStatus(Oci().OCILobRead(svc_, err_, locator_, &amount, lob_offset_, ReadEnd(), static_cast<ub4>(room),
                                      nullptr, nullptr, 0, SQLCS_IMPLICIT),
                     err_, "TOC::FS");
  if (result == OCI_NO_DATA) return 0;
  // The offset counts UCS-2 code units: a four-byte character is two.
  size_t characters = 0;
  // The amount is in bytes while the offset needs code units, so the lead bytes are counted. For
  // 61 C3 A9 F0 9F 98 80 that is 1 + 1 + 2 = 4 units from 7 bytes.
  for (ub4 i = 0; i < amount; ++i) {
    const auto b = static_cast<unsigned char>(ReadEnd()[i]);
    if ((b & 0xC0) != 0x80) characters += b >= 0xF0 ? 2 : 1;
  }
  lob_offset_ += static_cast<uint32_t>(characters);
  return amount;
}

// Frees the LOB only if it is temporary, as made by CreateBlob. A locator fetched from a row
// refers to stored data, which must stay. The descriptor itself is kept for the next value.
void TOraConfiguration::CloseBlob() {
  if (!locator_) return;
  if (repl::LobIsTemp(env_, err_, locator_)) {
    CheckOraStatus(Oci().OCILobFreeTemporary(svc_, err_, locator_), err_, "TOC::CAP");
  }
}

// ---- the calls of the entities ------------------------------------------------------------------------------

// Every text with its exact length (so NULL when empty), a password as RAW bytes, MOREPARAMS as the locator.
std::vector<Param> TOraConfiguration::Bind(const TStoreValues& values) {
  // The params hold pointers into the values and to locator_, not copies, so the caller's values
  // must stay alive until the statement has run.
  return ClientParams<Param>(values, [this](const TStoreValue& value) -> Param {
    switch (value.kind) {
      case TStoreValue::Kind::Integer:
        return Int(value.integer);
      case TStoreValue::Kind::Password:
        return Bytes(value.text);
      case TStoreValue::Kind::MoreParams:
        return {SQLT_CLOB, &locator_, static_cast<int32_t>(sizeof(OCILobLocator*)), false};
      case TStoreValue::Kind::Letter:
        // Binds exactly one byte and is never NULL, unlike an empty text.
        return Char(value.text[0]);
      case TStoreValue::Kind::Text:
      case TStoreValue::Kind::Comment:
        break;
    }
    return Str(value.text);
  });
}

void TOraConfiguration::Execute(const std::string& sql, const TStoreValues& params, const char* code, bool commit) {
  Change(sql.c_str(), Bind(params), code, commit);
}

// The row handed out is the kept statement itself, so its values last only until the same SQL runs
// again or the store is released. It is set even when no row was found; the caller has to look at
// the result, 0 for exactly one row, before reading it.
int TOraConfiguration::SelectOne(const std::string& sql, const std::string& kinds, const TStoreValues& params,
                                 const char* code, bool, const TStoreRow*& row) {
  Kept& kept = Statement(sql.c_str(), kinds.c_str());
  const int found = Singleton(kept, Bind(params), code);
  row = &kept;
  return found;
}

void TOraConfiguration::SelectEach(const std::string& sql, const std::string& kinds, const TStoreValues& params,
                                   const char* code, const std::function<void(const TStoreRow&)>& each) {
  Kept& kept = Statement(sql.c_str(), kinds.c_str());
  Enumerate(kept, Bind(params), code, [&] { each(kept); });
}

// Meaningful only directly after a failed call, while err_ still holds that call's error.
bool TOraConfiguration::ParentMissing() { return LastErrorCode() == kParentKeyNotFound; }

// ---- creation -----------------------------------------------------------------------------------------------

TConfiguration* CreateOraConfiguration() { return new TOraConfiguration(); }

// Has to run before the Oracle entries of the two creator tables are used. Each creator returns a
// new object that the caller owns.
void RegisterOraCreators() {
  ConfigurationCreators[DBMS_ORACLE] = CreateOraConfiguration;
  DatabaseCreators[DBMS_ORACLE] = CreateOraDatabase;
}

}  // namespace editor
