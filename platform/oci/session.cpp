// Servers, sessions and service contexts of the stand-in client; handle attributes, transactions and the
// server-up switch.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "platform/oci/tier2.h"

namespace platform::oci {

// Set up of a session's SQLite side: functions, DUAL and the dictionary views (sql.cpp).
sword SetUpSession(Conn* c, ErrorSink* err);
// The types behind these two factories are not visible here, so NewTierTwoHandle can only create
// such handles through them. NewStatement is defined in sql.cpp.
Object* NewStatement(Env* env);
Object* NewDescribe(Env* env);

namespace {

// ---- Password digests of the users table ----
// A password is kept as "pbkdf2-sha256$<iterations>$<hex>", PBKDF2 with HMAC-SHA-256 over the user's random salt.
// Catalogs written before held the hex SHA-256 of salt and password: such a digest is still accepted, and
// replaced by the PBKDF2 form at the user's next successful logon.
constexpr int kPbkdf2Iterations = 10000;
// The prefix marks the current digest form. The older form is hex digits alone and holds no '$',
// so a test for this prefix at position 0 tells the two apart.
constexpr char kPbkdf2Prefix[] = "pbkdf2-sha256$";

// Writes two lowercase digits per byte, high half first: 0x3f gives "3f", and a 32-byte key gives
// 64 characters.
std::string Hex(const unsigned char* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) out += digits[p[i] >> 4], out += digits[p[i] & 15];
  return out;
}

// The salt goes in as the characters stored in the table, not as bytes decoded from hex. With
// 10000 iterations the result is 14 + 5 + 1 + 64 = 84 characters. An empty result means that
// OpenSSL failed; callers must not store it, and SameText never matches it.
std::string Pbkdf2Digest(const std::string& salt, const std::string& password, int iterations) {
  unsigned char key[32];
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), iterations,
                        EVP_sha256(), sizeof key, key) != 1)
    return "";
  return kPbkdf2Prefix + std::to_string(iterations) + "$" + Hex(key, sizeof key);
}

// Hashes the salt followed directly by the password, with no separator; stored digests depend on
// exactly this order. Returns an empty string when the hash fails.
std::string LegacyDigest(const std::string& salt, const std::string& password) {
  const std::string text = salt + password;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(text.data(), text.size(), md, &n, EVP_sha256(), nullptr) != 1) return "";
  OPENSSL_cleanse(const_cast<char*>(text.data()), text.size());
  return Hex(md, n);
}

// An empty first text never matches. PasswordMatches passes the computed digest there, so a failed
// computation cannot equal an empty stored digest. CRYPTO_memcmp takes the same time wherever the
// first difference lies.
bool SameText(const std::string& a, const std::string& b) {
  return !a.empty() && a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Changes ASCII letters only ('a' 97 becomes 'A' 65) and ignores the locale; bytes of multi-byte
// characters pass through as they are.
std::string Upper(std::string s) {
  for (char& ch : s)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
  return s;
}

// Takes exactly `len` bytes, so the caller's text needs no terminator. A null pointer gives an
// empty text whatever the length.
std::string Text(const void* p, ub4 len) {
  if (p == nullptr) return "";
  return std::string(static_cast<const char*>(p), len);
}

// How long a write waits for another session's open transaction on the same user's file. Oracle's DML waits for
// a locked row until the holding transaction ends, without limit, and so does the stand-in by default (the
// longest wait SQLite takes, some 24 days). YORVMIRROR_OCI_LOCK_WAIT_MS sets a limit in milliseconds, after
// which the write fails with ORA-00054, for tests.
int LockWaitMs() {
  constexpr int kNoLimit = INT_MAX;
  const char* v = getenv("YORVMIRROR_OCI_LOCK_WAIT_MS");
  // An unset or empty variable means no limit, and so does a value that is negative or not wholly
  // a number, such as "50ms". A value of 0 is a valid limit: the write then fails at the first
  // meeting with a lock.
  if (v == nullptr || *v == '\0') return kNoLimit;
  char* end = nullptr;
  long ms = strtol(v, &end, 10);
  if (*end != '\0' || ms < 0) return kNoLimit;
  // A given limit is capped at 86400000 ms, one day, which also keeps the cast to int in range.
  // Only the default goes beyond that.
  return ms > 24L * 3600 * 1000 ? 24 * 3600 * 1000 : static_cast<int>(ms);
}

// SQLite's busy handler of a session's files: a write that meets another session's open transaction waits here,
// in short steps, until SQLite gets the lock, the lock wait is over, or a break asks the call to stop.
int WaitForLock(void* arg, int count) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kStep = std::chrono::milliseconds(20);
  auto* c = static_cast<Conn*>(arg);
  // wait_for gives this mutex back while it sleeps, which is what lets Conn::Break set the flag
  // from another thread during the wait.
  std::unique_lock<std::mutex> lock(c->break_lock);
  const Clock::time_point now = Clock::now();
  // SQLite passes count 0 on the first call for a given lock, so the clock starts anew for each
  // wait and not once per session.
  if (count == 0) c->wait_started = now;
  // With a limit of 50 ms the calls see about 50, 30 and 10 ms left and sleep 20, 20 and 10 ms;
  // the next call sees nothing left and returns 0, which makes SQLite give up with SQLITE_BUSY.
  const Clock::duration left = std::chrono::milliseconds(c->lock_wait_ms) - (now - c->wait_started);
  if (!c->break_asked && left > Clock::duration::zero())
    c->break_wake.wait_for(lock, std::min<Clock::duration>(left, kStep), [c] { return c->break_asked; });
  // wait_broken records that the wait ended by a break and not by its limit. SQLite reports both
  // as busy, and BreakableCall::Ended needs the difference to choose the error.
  if (c->break_asked) {
    c->wait_broken = true;
    return 0;
  }
  return left > Clock::duration::zero() ? 1 : 0;
}

// Opens or creates a database file and ties its busy handler to `owner`, which must therefore
// outlive the handle. SQLite's own mutexes are off (NOMUTEX), so a connection may serve one thread
// at a time; a break from another thread touches only the flags of Conn.
sword OpenFile(const std::string& path, sqlite3** db, ErrorSink* err, Conn* owner) {
  int rc = sqlite3_open_v2(path.c_str(), db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a handle even when the open fails, and the message must be read
    // from it before it is closed. The pointer is then cleared so that ~Conn does not close it a
    // second time.
    std::string msg = *db ? sqlite3_errmsg(*db) : "out of memory";
    sqlite3_close_v2(*db);
    *db = nullptr;
    return Fail(err, 1034, "ORACLE not available (" + msg + ")");
  }
  owner->lock_wait_ms = LockWaitMs();
  sqlite3_busy_handler(*db, WaitForLock, owner);
  // CreateUser and the error mapping in sql.cpp compare against extended codes such as
  // SQLITE_CONSTRAINT_PRIMARYKEY; without this call SQLite would return the plain
  // SQLITE_CONSTRAINT and those tests would not match.
  sqlite3_extended_result_codes(*db, 1);
  return OCI_SUCCESS;
}

// Run at every session begin, hence IF NOT EXISTS throughout. That clause leaves an existing table
// as it is, so a column added here later also needs a step in UpgradeCatalog for catalogs already
// on disk.
const char kCatalogTables[] =
    "PRAGMA journal_mode=WAL;"
    "CREATE TABLE IF NOT EXISTS users(name TEXT PRIMARY KEY, salt TEXT NOT NULL, digest TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS sequences(owner TEXT, name TEXT, last_number INTEGER, increment_by INTEGER,"
    " min_value INTEGER, max_value INTEGER, cycle_flag TEXT, cache_size INTEGER, next_value INTEGER,"
    " PRIMARY KEY(owner, name));"
    "CREATE TABLE IF NOT EXISTS procedures(owner TEXT, name TEXT, body TEXT, PRIMARY KEY(owner, name));"
    "CREATE TABLE IF NOT EXISTS arguments(owner TEXT, name TEXT, position INTEGER, argument_name TEXT,"
    " data_type TEXT, in_out TEXT, PRIMARY KEY(owner, name, position));"
    "CREATE TABLE IF NOT EXISTS notices(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, payload BLOB,"
    " posted INTEGER);"
    "CREATE TABLE IF NOT EXISTS counters(name TEXT PRIMARY KEY, value INTEGER);"
    "CREATE TABLE IF NOT EXISTS grants(owner TEXT, object TEXT, privilege TEXT, grantee TEXT,"
    " PRIMARY KEY(owner, object, privilege, grantee));";

// A catalog written before the stand-in cached sequence numbers has no next_value: its last_number was the next
// number, which is what an empty cache means.
void UpgradeCatalog(sqlite3* cat) {
  sqlite3_stmt* st = nullptr;
  bool has_next = false;
  if (sqlite3_prepare_v2(cat, "SELECT name FROM pragma_table_info('sequences')", -1, &st, nullptr) == SQLITE_OK)
    while (sqlite3_step(st) == SQLITE_ROW)
      has_next = has_next || strcmp(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "next_value") == 0;
  sqlite3_finalize(st);
  // A catalog just created by kCatalogTables already has the column and skips this. For an older
  // one, a sequence with last_number 41 gets next_value 41, so its next NEXTVAL is 41.
  if (!has_next)
    Exec(cat, "ALTER TABLE sequences ADD COLUMN next_value INTEGER; UPDATE sequences SET next_value=last_number");
}

// Four 32-bit random numbers at eight hex digits each make 32 characters; the buffer's 33rd byte
// is the terminator.
std::string NewSalt() {
  std::random_device rd;
  char salt[33];
  snprintf(salt, sizeof salt, "%08x%08x%08x%08x", rd(), rd(), rd(), rd());
  return salt;
}

// Replaces a user's stored digest by one of the current form, with a new salt.
void StorePassword(sqlite3* cat, const std::string& user, const std::string& password) {
  const std::string salt = NewSalt();
  const std::string digest = PasswordDigest(salt, password);
  // Without a digest the row is left alone, so the old password form keeps working.
  if (digest.empty()) return;
  sqlite3_stmt* st = nullptr;
  // Salt and digest change in one UPDATE, because a digest can be checked only with the salt it
  // was made from. The step's result is not examined: the logon has already succeeded, and a row
  // that still holds the old form is tried again at the next one.
  sqlite3_prepare_v2(cat, "UPDATE users SET salt=?2, digest=?3 WHERE name=?1", -1, &st, nullptr);
  sqlite3_bind_text(st, 1, user.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 2, salt.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 3, digest.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_step(st);
  sqlite3_finalize(st);
}

// Checks the user's password in the users table; a folder without users takes its first user from the setting
// YORVMIRROR_OCI_FIRST_USER ("NAME/PASSWORD").
sword CheckUser(sqlite3* cat, const std::string& user, const std::string& password, ErrorSink* err) {
  // An unknown user and a wrong password get the same code and text, so the answer does not tell
  // which of the two was wrong.
  const char* denied = "invalid username/password; logon denied";
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(cat, "SELECT salt, digest FROM users WHERE name=?1", -1, &st, nullptr) != SQLITE_OK)
    return Fail(err, 1034, "ORACLE not available");
  sqlite3_bind_text(st, 1, user.c_str(), -1, SQLITE_TRANSIENT);
  int rc = sqlite3_step(st);
  if (rc == SQLITE_ROW) {
    // Both texts are copied before sqlite3_finalize, since the pointers SQLite returns are valid
    // only while the statement stands on the row.
    std::string salt = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    std::string digest = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
    sqlite3_finalize(st);
    if (!PasswordMatches(salt, digest, password)) return Fail(err, 1017, denied);
    // Only here, after a successful match, is the plain password known to be right and available
    // for a new digest. A PBKDF2 digest with another iteration count is not rewritten.
    if (digest.rfind(kPbkdf2Prefix, 0) != 0) StorePassword(cat, user, password);
    return OCI_SUCCESS;
  }
  sqlite3_finalize(st);
  // Anything but SQLITE_DONE is a failed read, for example a locked catalog. It must not pass for
  // "no such user", which would lead on to the first-user setting.
  if (rc != SQLITE_DONE) return Fail(err, 1034, "ORACLE not available");
  int users = 0;
  if (sqlite3_prepare_v2(cat, "SELECT count(*) FROM users", -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW)
    users = sqlite3_column_int(st, 0);
  sqlite3_finalize(st);
  const char* first = getenv("YORVMIRROR_OCI_FIRST_USER");
  // The setting counts only while the users table is empty; once one user exists, an unknown name
  // is simply refused.
  if (users != 0 || first == nullptr) return Fail(err, 1017, denied);
  std::string setting = first;
  size_t slash = setting.find('/');
  // The setting is split at its first slash, so a password may contain slashes: "scott/a/b" means
  // user SCOTT with password "a/b". The name is compared in upper case and the password exactly,
  // and the user is created only if this logon gives both.
  if (slash == std::string::npos || Upper(setting.substr(0, slash)) != user || setting.substr(slash + 1) != password)
    return Fail(err, 1017, denied);
  return CreateUser(cat, user, password, err);
}

}  // namespace

// Callers pass the name already in upper case, because CheckUser looks it up by exact comparison.
// The primary key on the name, not a query beforehand, detects a duplicate, so two sessions
// creating the same user at once cannot both succeed.
sword CreateUser(sqlite3* cat, const std::string& user, const std::string& password, ErrorSink* err) {
  const std::string salt = NewSalt();
  const std::string digest = PasswordDigest(salt, password);
  if (digest.empty()) return Fail(err, 1034, "ORACLE not available");
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(cat, "INSERT INTO users(name, salt, digest) VALUES (?1, ?2, ?3)", -1, &st, nullptr);
  sqlite3_bind_text(st, 1, user.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 2, salt.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 3, digest.c_str(), -1, SQLITE_TRANSIENT);
  int rc = sqlite3_step(st);
  sqlite3_finalize(st);
  if (rc == SQLITE_CONSTRAINT_PRIMARYKEY || rc == SQLITE_CONSTRAINT_UNIQUE)
    return Fail(err, 1920, "user name '" + user + "' conflicts with another user or role name");
  if (rc != SQLITE_DONE) return Fail(err, 1034, "ORACLE not available");
  return OCI_SUCCESS;
}

// The iteration count becomes part of the digest, so changing kPbkdf2Iterations affects new
// digests only and PasswordMatches can still check the ones already stored.
std::string PasswordDigest(const std::string& salt, const std::string& password) {
  return Pbkdf2Digest(salt, password, kPbkdf2Iterations);
}

// Recomputes the digest with the count stored in it and compares the whole text, prefix and count
// included. A count written with leading zeros therefore never matches, since the recomputed text
// has none.
bool PasswordMatches(const std::string& salt, const std::string& digest, const std::string& password) {
  if (digest.rfind(kPbkdf2Prefix, 0) != 0) return SameText(LegacyDigest(salt, password), digest);
  // sizeof counts the terminator, so `at` is 14, the first digit of the count. In
  // "pbkdf2-sha256$10000$..." the next '$' is at 19, which gives five digits.
  const size_t at = sizeof kPbkdf2Prefix - 1;
  const size_t dollar = digest.find('$', at);
  // At least one and at most seven digits are accepted, so the count is at most 9999999 and atoi
  // below cannot overflow.
  if (dollar == std::string::npos || dollar == at || dollar - at > 7) return false;
  for (size_t i = at; i < dollar; ++i)
    if (digest[i] < '0' || digest[i] > '9') return false;
  const int iterations = atoi(digest.c_str() + at);
  if (iterations < 1) return false;
  return SameText(Pbkdf2Digest(salt, password, iterations), digest);
}

// Guards what OCIBreak reads from another thread: a service context's session, a session's
// connection and a server's list of begun sessions. Code that changes one of these while a break
// may come must hold it.
std::mutex& SessionsLock() {
  static std::mutex* lock = new std::mutex;  // never destroyed: a break may come while the process exits
  return *lock;
}

void Conn::Break() {
  // The flag and the test of in_call share one lock with the start and end of a call, so a late
  // break cannot carry over into the next call. If the running call is not waiting at this moment,
  // the flag stays set and ends its next lock wait; a call that never waits finishes normally.
  std::lock_guard<std::mutex> lock(break_lock);
  if (!in_call) return;  // nothing runs: the break has nothing to end
  break_asked = true;
  break_wake.notify_all();
}

// Marks a connection as busy for the lifetime of this object, so that Break takes effect. Clearing
// both flags here keeps the outcome of an earlier call out of this one. A null connection turns
// the object into a no-op.
BreakableCall::BreakableCall(Conn* c) : c_(c) {
  if (c_ == nullptr) return;
  std::lock_guard<std::mutex> lock(c_->break_lock);
  c_->in_call = true;
  c_->break_asked = false;
  c_->wait_broken = false;
}

BreakableCall::~BreakableCall() {
  if (c_ == nullptr) return;
  std::lock_guard<std::mutex> lock(c_->break_lock);
  c_->in_call = false;
  c_->break_asked = false;
}

// Must be called while the object still lives, with the result of the finished call. Only an error
// is replaced: a call that succeeded although a break arrived keeps its success, because its work
// was done.
sword BreakableCall::Ended(sword rc, ErrorSink* err) {
  if (rc != OCI_ERROR || c_ == nullptr) return rc;
  bool broken = false;
  {
    std::lock_guard<std::mutex> lock(c_->break_lock);
    broken = c_->wait_broken;
  }
  // The error of the wait (ORA-00054 or the like) is replaced: the statement changed nothing, as after a timeout.
  if (broken) return Fail(err, 1013, "user requested cancel of current operation");
  return rc;
}

// A connection released with a transaction still open, as when OCISessionEnd finds the server
// down, loses its uncommitted work. sqlite3_close_v2 puts off the real close while prepared
// statements remain on the handle.
Conn::~Conn() {
  if (db != nullptr) {
    if (in_tx) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db);
  }
  if (cat != nullptr) sqlite3_close_v2(cat);
}

// Runs one or more statements and stops at the first that fails. `msg` is set on success too, to
// an empty text, so an old message never lingers; SQLite allocates the message, so it is freed
// here after copying.
int Exec(sqlite3* db, const std::string& sql, std::string* msg) {
  char* m = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &m);
  if (msg != nullptr) *msg = m ? m : "";
  sqlite3_free(m);
  return rc;
}

// The server counts as down while a file named server.down exists in its folder. It is looked up
// on each call, so creating or removing the file takes effect at once.
bool ServerDown(const std::string& folder) {
  struct stat st;
  return stat((folder + "/server.down").c_str(), &st) == 0;
}

// Only records the error; marking the connection as lost is left to the caller.
sword Lost(ErrorSink* err) { return Fail(err, 3114, "not connected to ORACLE"); }

// The gate that calls on a service context pass before they touch the database. A bad service
// handle returns null without recording an error, so callers check the handle first to answer
// OCI_INVALID_HANDLE.
Session* SessionOf(OCISvcCtx* svchp, ErrorSink* err) {
  auto* svc = As<SvcCtx>(svchp, OCI_HTYPE_SVCCTX);
  if (svc == nullptr) return nullptr;
  auto* s = As<Session>(svc->session, OCI_HTYPE_SESSION);
  if (s == nullptr || !s->conn) {
    Lost(err);
    return nullptr;
  }
  // Once the server was seen down, the connection stays lost even if the server.down file is
  // removed afterwards, and the program has to begin a new session.
  if (s->conn->lost || ServerDown(s->conn->folder)) {
    s->conn->lost = true;
    Lost(err);
    return nullptr;
  }
  return s;
}

sword EndTransaction(Session* s, ErrorSink* err, bool commit) {
  Conn* c = s->conn.get();
  // Without an open transaction there is nothing to end, and commit and rollback both succeed
  // without running any SQL.
  if (!c->in_tx) return OCI_SUCCESS;
  int rc = Exec(c->db, commit ? "COMMIT" : "ROLLBACK");
  if (rc != SQLITE_OK) {
    // SQLite can leave the transaction open when COMMIT fails, for instance on a busy file. It is
    // rolled back here so that the session does not go on holding locks. After a failed ROLLBACK
    // in_tx stays set, so the caller can try again.
    if (commit) {
      Exec(c->db, "ROLLBACK");
      c->in_tx = false;
    }
    return Fail(err, 1034, std::string("ORACLE not available (") + sqlite3_errmsg(c->db) + ")");
  }
  c->in_tx = false;
  return OCI_SUCCESS;
}

namespace {

// Builds the connection completely in a local object and publishes it only at the end. Each early
// return drops that object, which closes its files and leaves the session handle and the service
// context unchanged.
sword BeginSession(SvcCtx* svc, Session* s, ErrorSink* err) {
  auto* srv = As<Server>(svc->server, OCI_HTYPE_SERVER);
  if (srv == nullptr || !srv->attached) return Fail(err, 3114, "not connected to ORACLE");
  if (ServerDown(srv->folder)) return Lost(err);
  std::string user = Upper(s->user);
  // The name becomes a file name in the server's folder and a schema name in SQL, so path
  // separators, dots and double quotes are refused before any file is opened.
  if (user.empty() || user.find_first_of("\"/\\.") != std::string::npos)
    return Fail(err, 1017, "invalid username/password; logon denied");
  auto conn = std::make_shared<Conn>();
  conn->folder = srv->folder;
  conn->user = user;
  std::string catalog = srv->folder + "/catalog.sqlite";
  if (OpenFile(catalog, &conn->cat, err, conn.get()) != OCI_SUCCESS) return OCI_ERROR;
  std::string msg;
  if (Exec(conn->cat, kCatalogTables, &msg) != SQLITE_OK) return Fail(err, 1034, "ORACLE not available (" + msg + ")");
  UpgradeCatalog(conn->cat);
  // The password is checked before the user's own file is opened, because OpenFile creates missing
  // files and a refused logon must not leave one behind.
  if (CheckUser(conn->cat, user, s->password, err) != OCI_SUCCESS) return OCI_ERROR;
  if (OpenFile(srv->folder + "/" + user + ".sqlite", &conn->db, err, conn.get()) != OCI_SUCCESS) return OCI_ERROR;
  // Each other user and the catalog take one attached database, and SQLite's default limit is ten.
  // The call raises it no further than the limit the library was compiled with.
  sqlite3_limit(conn->db, SQLITE_LIMIT_ATTACHED, 125);
  // Foreign keys and recursive triggers are settings of the connection and not of the file, so
  // each session has to switch them on. WAL lets other sessions read while one writes.
  Exec(conn->db, "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; PRAGMA recursive_triggers=ON");
  // The own user must come first: sql.cpp takes schemas[0] as the database "main" and uses the
  // later entries as names of attached files.
  conn->schemas.push_back(user);
  sqlite3_stmt* st = nullptr;
  std::string sql = "ATTACH DATABASE '" + catalog + "' AS yorv_cat";
  if (Exec(conn->db, sql, &msg) != SQLITE_OK) return Fail(err, 1034, "ORACLE not available (" + msg + ")");
  sqlite3_prepare_v2(conn->cat, "SELECT name FROM users WHERE name<>?1 ORDER BY name", -1, &st, nullptr);
  sqlite3_bind_text(st, 1, user.c_str(), -1, SQLITE_TRANSIENT);
  std::vector<std::string> others;
  while (sqlite3_step(st) == SQLITE_ROW) others.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  // Each other user's file is attached under the user's name, so "HR".T in a statement resolves to
  // the file HR.sqlite. %Q and %w escape the path and the name for their kind of quotes.
  for (const std::string& o : others) {
    char* q = sqlite3_mprintf("ATTACH DATABASE %Q AS \"%w\"; PRAGMA \"%w\".journal_mode=WAL",
                              (srv->folder + "/" + o + ".sqlite").c_str(), o.c_str(), o.c_str());
    int rc = Exec(conn->db, q, &msg);
    sqlite3_free(q);
    if (rc != SQLITE_OK) return Fail(err, 1034, "ORACLE not available (" + msg + ")");
    conn->schemas.push_back(o);
  }
  if (SetUpSession(conn.get(), err) != OCI_SUCCESS) return OCI_ERROR;
  // From here on OCIBreak may find the connection through the server or the service context, so
  // all three links are set under one lock.
  std::lock_guard<std::mutex> lock(SessionsLock());
  auto& begun = srv->sessions;
  // The server holds weak references, which do not keep ended connections alive. Those that have
  // expired are dropped here, so the list does not grow with each logon.
  begun.erase(std::remove_if(begun.begin(), begun.end(), [](const std::weak_ptr<Conn>& w) { return w.expired(); }),
              begun.end());
  begun.push_back(conn);
  s->conn = std::move(conn);
  svc->session = s;
  return OCI_SUCCESS;
}

// Attaching opens nothing; it checks the folder and remembers it for BeginSession. Trailing
// slashes go, "/data/db//" becoming "/data/db", but a lone "/" stays.
sword AttachServer(Server* srv, ErrorSink* err, const std::string& link) {
  std::string folder = link;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  struct stat st;
  if (folder.empty() || stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return Fail(err, 12154, "TNS:could not resolve the connect identifier specified");
  if (ServerDown(folder)) return Fail(err, 12541, "TNS:no listener");
  srv->folder = folder;
  srv->attached = true;
  return OCI_SUCCESS;
}

// The caller names the type T explicitly, since the number of bytes written must match what the
// attribute has in OCI. memcpy makes no demand on the alignment of the caller's buffer.
template <class T>
sword Put(void* attributep, ub4* sizep, T v) {
  if (attributep == nullptr) return OCI_ERROR;
  memcpy(attributep, &v, sizeof v);
  if (sizep != nullptr) *sizep = sizeof v;
  return OCI_SUCCESS;
}

sword AttrError(ErrorSink* err) { return Fail(err, 24315, "illegal attribute type"); }

}  // namespace

// Maps a handle type to a new object of its class; null tells the caller that the type is not one
// of these.
Object* NewTierTwoHandle(Env* env, ub4 type) {
  switch (type) {
    case OCI_HTYPE_SVCCTX:
      return new SvcCtx(type, env);
    case OCI_HTYPE_STMT:
      return NewStatement(env);
    case OCI_HTYPE_DESCRIBE:
      return NewDescribe(env);
    case OCI_HTYPE_SERVER:
      return new Server(type, env);
    case OCI_HTYPE_SESSION:
      return new Session(type, env);
    // A transaction handle carries no data of its own. It exists so that programs can allocate one
    // and set it on the service context, where OCIAttrSet accepts it without effect.
    case OCI_HTYPE_TRANS: {
      struct Trans : Object {
        using Object::Object;
      };
      return new Trans(type, env);
    }
    case OCI_HTYPE_SUBSCRIPTION:
      return NewSubscription(env);
    default:
      return nullptr;  // binds and defines come from their calls, never from OCIHandleAlloc
  }
}

Object* NewTierTwoDescriptor(Env* env, ub4 type) {
  if (type == OCI_DTYPE_LOB) return NewLob(env);
  if (type == OCI_DTYPE_PARAM) return NewParam(env);
  return nullptr;
}

// Statement attributes (sql.cpp) and parameter attributes (describe.cpp).
sword StmtAttrGet(Object* o, void* attributep, ub4* sizep, ub4 attrtype, ErrorSink* err);
sword ParamAttrGet(Object* o, void* attributep, ub4* sizep, ub4 attrtype, ErrorSink* err);
sword DescribeAttrGet(Object* o, void* attributep, ub4* sizep, ub4 attrtype, ErrorSink* err);

}  // namespace platform::oci

using namespace platform::oci;

extern "C" {

sword OCIServerAttach(OCIServer* srvhp, OCIError* errhp, const OraText* dblink, sb4 dblink_len, ub4) {
  auto* srv = As<Server>(srvhp, OCI_HTYPE_SERVER);
  ErrorSink* err = Sink(errhp);
  if (srv == nullptr || err == nullptr) return OCI_INVALID_HANDLE;
  return Guard(err, [&]() -> sword {
    // A negative length means a text ended by a zero byte. A null pointer or a length of 0 gives
    // an empty link, which AttachServer refuses with ORA-12154.
    std::string link = dblink == nullptr ? ""
                       : dblink_len < 0  ? std::string(reinterpret_cast<const char*>(dblink))
                                         : std::string(reinterpret_cast<const char*>(dblink), dblink_len);
    return AttachServer(srv, err, link);
  });
}

sword OCIServerDetach(OCIServer* srvhp, OCIError* errhp, ub4) {
  auto* srv = As<Server>(srvhp, OCI_HTYPE_SERVER);
  if (srv == nullptr || Sink(errhp) == nullptr) return OCI_INVALID_HANDLE;
  if (!srv->attached) return Fail(Sink(errhp), 24324, "service handle not initialized");
  // Sessions already begun keep working, since each connection has its own copy of the folder and
  // SessionOf does not look at the server handle. New sessions are refused until the next attach.
  srv->attached = false;
  return OCI_SUCCESS;
}

sword OCISessionBegin(OCISvcCtx* svchp, OCIError* errhp, OCISession* usrhp, ub4 credt, ub4) {
  auto* svc = As<SvcCtx>(svchp, OCI_HTYPE_SVCCTX);
  auto* s = As<Session>(usrhp, OCI_HTYPE_SESSION);
  ErrorSink* err = Sink(errhp);
  if (svc == nullptr || s == nullptr || err == nullptr) return OCI_INVALID_HANDLE;
  // Only logon by user name and password is supported; any other credential type is answered like
  // a failed logon.
  if (credt != OCI_CRED_RDBMS) return Fail(err, 1017, "invalid username/password; logon denied");
  return Guard(err, [&]() -> sword { return BeginSession(svc, s, err); });
}

sword OCISessionEnd(OCISvcCtx* svchp, OCIError* errhp, OCISession* usrhp, ub4) {
  auto* svc = As<SvcCtx>(svchp, OCI_HTYPE_SVCCTX);
  ErrorSink* err = Sink(errhp);
  if (svc == nullptr || err == nullptr) return OCI_INVALID_HANDLE;
  // Without a session handle the one set on the service context is ended.
  auto* s = As<Session>(usrhp != nullptr ? usrhp : svc->session, OCI_HTYPE_SESSION);
  if (s == nullptr || !s->conn) return Fail(err, 3114, "not connected to ORACLE");
  // Oracle commits the open transaction of a session that ends normally.
  sword rc = OCI_SUCCESS;
  // On a lost connection no commit is tried. The session is still taken apart below, and the call
  // returns the error of the lost connection.
  if (!s->conn->lost && !ServerDown(s->conn->folder))
    rc = EndTransaction(s, err, true);
  else
    rc = Lost(err);
  std::shared_ptr<Conn> ended;  // closed after the lock is given back
  {
    std::lock_guard<std::mutex> lock(SessionsLock());
    // The connection leaves the session whatever the commit returned, so a failed commit still
    // ends the session. Closing files can take time and needs no lock, hence the move into a
    // variable that outlives the locked block.
    ended = std::move(s->conn);
    if (svc->session == s) svc->session = nullptr;
  }
  return rc;
}

sword OCILogon2(OCIEnv* envhp, OCIError* errhp, OCISvcCtx** svchp, const OraText* username, ub4 uname_len,
                const OraText* password, ub4 passwd_len, const OraText* dbname, ub4 dbname_len, ub4) {
  Env* env = AsEnv(envhp);
  ErrorSink* err = Sink(errhp);
  if (env == nullptr || err == nullptr || svchp == nullptr) return OCI_INVALID_HANDLE;
  void *svc = nullptr, *srv = nullptr, *ses = nullptr;
  // The handles are allocated in order and the chain stops at the first failure, so the session
  // handle, being last, never needs freeing in this branch.
  if (OCIHandleAlloc(env, &svc, OCI_HTYPE_SVCCTX, 0, nullptr) != OCI_SUCCESS ||
      OCIHandleAlloc(env, &srv, OCI_HTYPE_SERVER, 0, nullptr) != OCI_SUCCESS ||
      OCIHandleAlloc(env, &ses, OCI_HTYPE_SESSION, 0, nullptr) != OCI_SUCCESS) {
    if (svc) OCIHandleFree(svc, OCI_HTYPE_SVCCTX);
    if (srv) OCIHandleFree(srv, OCI_HTYPE_SERVER);
    return Fail(err, 4030, "out of process memory");
  }
  auto* sc = static_cast<SvcCtx*>(svc);
  sc->server = srv;
  // Tells OCILogoff that the handles were made here and not by the program.
  sc->logon = true;
  auto* s = static_cast<Session*>(ses);
  s->user = Text(username, uname_len);
  s->password = Text(password, passwd_len);
  sword rc = OCIServerAttach(static_cast<OCIServer*>(srv), errhp, dbname, static_cast<sb4>(dbname_len), 0);
  if (rc == OCI_SUCCESS)
    rc = OCISessionBegin(static_cast<OCISvcCtx*>(svc), errhp, static_cast<OCISession*>(ses), OCI_CRED_RDBMS,
                         OCI_DEFAULT);
  // The password is needed only by OCISessionBegin above, so its characters are overwritten and
  // dropped whether the logon succeeded or not.
  s->password.assign(s->password.size(), '\0');
  s->password.clear();
  if (rc != OCI_SUCCESS) {
    OCIHandleFree(ses, OCI_HTYPE_SESSION);
    OCIHandleFree(srv, OCI_HTYPE_SERVER);
    OCIHandleFree(svc, OCI_HTYPE_SVCCTX);
    *svchp = nullptr;
    return rc;
  }
  *svchp = static_cast<OCISvcCtx*>(svc);
  return OCI_SUCCESS;
}

sword OCILogoff(OCISvcCtx* svchp, OCIError* errhp) {
  auto* svc = As<SvcCtx>(svchp, OCI_HTYPE_SVCCTX);
  if (svc == nullptr || Sink(errhp) == nullptr) return OCI_INVALID_HANDLE;
  sword rc = OCI_SUCCESS;
  if (As<Session>(svc->session, OCI_HTYPE_SESSION) != nullptr)
    rc = OCISessionEnd(svchp, errhp, static_cast<OCISession*>(svc->session), OCI_DEFAULT);
  // A service context that the program put together itself only has its session ended; its handles
  // remain the program's to free.
  if (svc->logon) {
    if (CheckObject(svc->session, OCI_HTYPE_SESSION)) OCIHandleFree(svc->session, OCI_HTYPE_SESSION);
    if (CheckObject(svc->server, OCI_HTYPE_SERVER)) OCIHandleFree(svc->server, OCI_HTYPE_SERVER);
    OCIHandleFree(svc, OCI_HTYPE_SVCCTX);
  }
  return rc;
}

sword OCIAttrGet(const void* trgthndlp, ub4 trghndltyp, void* attributep, ub4* sizep, ub4 attrtype, OCIError* errhp) {
  ErrorSink* err = Sink(errhp);
  Object* o = CheckObject(trgthndlp, trghndltyp);
  if (o == nullptr) return OCI_INVALID_HANDLE;
  return Guard(err, [&]() -> sword {
    switch (trghndltyp) {
      case OCI_HTYPE_STMT:
        return StmtAttrGet(o, attributep, sizep, attrtype, err);
      case OCI_DTYPE_PARAM:
        return ParamAttrGet(o, attributep, sizep, attrtype, err);
      case OCI_HTYPE_DESCRIBE:
        return DescribeAttrGet(o, attributep, sizep, attrtype, err);
      case OCI_HTYPE_SERVER:
        // The status is worked out at each request from the attach flag and the server.down file,
        // so a program can poll it to notice an outage.
        if (attrtype == OCI_ATTR_SERVER_STATUS) {
          auto* srv = static_cast<Server*>(o);
          return Put<ub4>(attributep, sizep,
                          srv->attached && !ServerDown(srv->folder) ? OCI_SERVER_NORMAL : OCI_SERVER_NOT_CONNECTED);
        }
        return AttrError(err);
      case OCI_HTYPE_SVCCTX: {
        auto* svc = static_cast<SvcCtx*>(o);
        if (attrtype == OCI_ATTR_SERVER) return Put<void*>(attributep, sizep, svc->server);
        if (attrtype == OCI_ATTR_SESSION) return Put<void*>(attributep, sizep, svc->session);
        return AttrError(err);
      }
      case OCI_HTYPE_SESSION: {
        auto* s = static_cast<Session*>(o);
        if (attrtype == OCI_ATTR_USERNAME) {
          // Hands out a pointer into the session handle, not a copy: it stays valid only until the
          // user name is set again or the handle is freed. The name comes back as it was set, not
          // in the upper case that BeginSession uses.
          if (attributep) *static_cast<const char**>(attributep) = s->user.c_str();
          if (sizep) *sizep = static_cast<ub4>(s->user.size());
          return OCI_SUCCESS;
        }
        return AttrError(err);
      }
      default:
        return AttrError(err);
    }
  });
}

sword OCIAttrSet(void* trgthndlp, ub4 trghndltyp, void* attributep, ub4 size, ub4 attrtype, OCIError* errhp) {
  ErrorSink* err = Sink(errhp);
  Object* o = CheckObject(trgthndlp, trghndltyp);
  if (o == nullptr) return OCI_INVALID_HANDLE;
  return Guard(err, [&]() -> sword {
    switch (trghndltyp) {
      case OCI_HTYPE_SVCCTX: {
        auto* svc = static_cast<SvcCtx*>(o);
        if (attrtype == OCI_ATTR_SERVER) {
          // A null value is allowed and clears the link; any other value must be a live handle of
          // the right type, as it is stored without a copy.
          if (attributep != nullptr && CheckObject(attributep, OCI_HTYPE_SERVER) == nullptr) return OCI_INVALID_HANDLE;
          svc->server = attributep;
          return OCI_SUCCESS;
        }
        if (attrtype == OCI_ATTR_SESSION) {
          if (attributep != nullptr && CheckObject(attributep, OCI_HTYPE_SESSION) == nullptr) return OCI_INVALID_HANDLE;
          // OCIBreak reads this pointer from other threads under the same lock.
          std::lock_guard<std::mutex> lock(SessionsLock());
          svc->session = attributep;
          return OCI_SUCCESS;
        }
        if (attrtype == OCI_ATTR_TRANS) return OCI_SUCCESS;
        return AttrError(err);
      }
      case OCI_HTYPE_SESSION: {
        auto* s = static_cast<Session*>(o);
        if (attrtype == OCI_ATTR_USERNAME) {
          s->user = Text(attributep, size);
          return OCI_SUCCESS;
        }
        if (attrtype == OCI_ATTR_PASSWORD) {
          s->password = Text(attributep, size);
          return OCI_SUCCESS;
        }
        return AttrError(err);
      }
      case OCI_HTYPE_SUBSCRIPTION:
        return SubscriptionAttrSet(o, attributep, size, attrtype, err);
      default:
        return AttrError(err);
    }
  });
}

sword OCIPing(OCISvcCtx* svchp, OCIError* errhp, ub4) {
  ErrorSink* err = Sink(errhp);
  if (As<SvcCtx>(svchp, OCI_HTYPE_SVCCTX) == nullptr || err == nullptr) return OCI_INVALID_HANDLE;
  // Looks only at the session and the server.down file and runs no SQL, so a ping never waits for
  // a lock. Finding the server down marks the connection as lost.
  return SessionOf(svchp, err) != nullptr ? OCI_SUCCESS : OCI_ERROR;
}

sword OCIServerVersion(void* hndlp, OCIError* errhp, OraText* bufp, ub4 bufsz, ub1 hndltype) {
  ErrorSink* err = Sink(errhp);
  if (err == nullptr) return OCI_INVALID_HANDLE;
  std::string folder;
  if (hndltype == OCI_HTYPE_SVCCTX) {
    Session* s = SessionOf(static_cast<OCISvcCtx*>(hndlp), err);
    // SessionOf returns null both for a bad handle and for a lost session; testing the handle
    // again separates the two answers.
    if (s == nullptr) return As<SvcCtx>(hndlp, OCI_HTYPE_SVCCTX) ? OCI_ERROR : OCI_INVALID_HANDLE;
  } else if (hndltype == OCI_HTYPE_SERVER) {
    auto* srv = As<Server>(hndlp, OCI_HTYPE_SERVER);
    if (srv == nullptr) return OCI_INVALID_HANDLE;
    if (!srv->attached || ServerDown(srv->folder)) return Lost(err);
  } else {
    return OCI_INVALID_HANDLE;
  }
  std::string v = std::string("Oracle Database 19c stand-in over SQLite ") + sqlite3_libversion();
  if (bufp != nullptr && bufsz > 0) {
    // The text is cut to leave room for the terminator: a buffer of 10 bytes receives 9 characters
    // and a zero byte.
    size_t n = std::min<size_t>(v.size(), bufsz - 1);
    memcpy(bufp, v.data(), n);
    bufp[n] = '\0';
  }
  return OCI_SUCCESS;
}

sword OCITransStart(OCISvcCtx* svchp, OCIError* errhp, uword, ub4) {
  ErrorSink* err = Sink(errhp);
  if (As<SvcCtx>(svchp, OCI_HTYPE_SVCCTX) == nullptr || err == nullptr) return OCI_INVALID_HANDLE;
  return SessionOf(svchp, err) != nullptr ? OCI_SUCCESS : OCI_ERROR;  // the first statement starts it
}

sword OCITransCommit(OCISvcCtx* svchp, OCIError* errhp, ub4) {
  ErrorSink* err = Sink(errhp);
  if (As<SvcCtx>(svchp, OCI_HTYPE_SVCCTX) == nullptr || err == nullptr) return OCI_INVALID_HANDLE;
  Session* s = SessionOf(svchp, err);
  if (s == nullptr) return OCI_ERROR;
  // COMMIT may have to wait for a lock, so it runs as a breakable call. The object is created
  // after SessionOf because it needs the session's connection.
  BreakableCall call(s->conn.get());
  return call.Ended(Guard(err, [&]() -> sword { return EndTransaction(s, err, true); }), err);
}

sword OCITransRollback(void* svchp, OCIError* errhp, ub4) {
  ErrorSink* err = Sink(errhp);
  if (As<SvcCtx>(svchp, OCI_HTYPE_SVCCTX) == nullptr || err == nullptr) return OCI_INVALID_HANDLE;
  Session* s = SessionOf(static_cast<OCISvcCtx*>(svchp), err);
  if (s == nullptr) return OCI_ERROR;
  BreakableCall call(s->conn.get());
  return call.Ended(Guard(err, [&]() -> sword { return EndTransaction(s, err, false); }), err);
}

// OCIBreak ends the call running on the service context's session, or on every session begun on the server
// handle, from any thread; with no call running it changes nothing. OCIReset has nothing to reset here: the
// stand-in's calls are blocking ones, and only non-blocking connections need it after a break.
sword OCIBreak(void* hndlp, OCIError* errhp) {
  ErrorSink* err = Sink(errhp);
  if (err == nullptr) return OCI_INVALID_HANDLE;
  // The connections are collected under the sessions lock and broken after it is released. The
  // shared pointers keep each one alive in between, even if its session ends on another thread
  // meanwhile.
  std::vector<std::shared_ptr<Conn>> sessions;
  {
    std::lock_guard<std::mutex> lock(SessionsLock());
    if (auto* svc = As<SvcCtx>(hndlp, OCI_HTYPE_SVCCTX)) {
      auto* s = As<Session>(svc->session, OCI_HTYPE_SESSION);
      if (s != nullptr && s->conn) sessions.push_back(s->conn);
    } else if (auto* srv = As<Server>(hndlp, OCI_HTYPE_SERVER)) {
      for (const std::weak_ptr<Conn>& w : srv->sessions)
        if (std::shared_ptr<Conn> c = w.lock()) sessions.push_back(std::move(c));
    } else {
      return OCI_INVALID_HANDLE;
    }
  }
  for (const std::shared_ptr<Conn>& c : sessions) c->Break();
  return OCI_SUCCESS;
}

sword OCIReset(void* hndlp, OCIError* errhp) {
  if (Sink(errhp) == nullptr) return OCI_INVALID_HANDLE;
  if (As<SvcCtx>(hndlp, OCI_HTYPE_SVCCTX) == nullptr && As<Server>(hndlp, OCI_HTYPE_SERVER) == nullptr)
    return OCI_INVALID_HANDLE;
  return OCI_SUCCESS;
}

}  // extern "C"
