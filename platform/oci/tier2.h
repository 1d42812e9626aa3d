// The session, SQL, LOB, describe and notification tier of the stand-in client, over SQLite.
//
// A connect string names a server folder. The folder holds one SQLite file per user (schema), NAME.sqlite, and a
// catalog file, catalog.sqlite, with the users and their password hashes, the sequences, the stored procedures and
// the notifications posted. A session opens its own user's file as the main database and attaches every other
// user's file under the user's name, so that "S"."T" and owner.table resolve; the catalog is attached as
// yorv_cat for the dictionary views. Every file is in WAL mode: a reader never blocks a commit and never sees
// another session's uncommitted rows. Sequences are drawn through a second connection in autocommit mode, so that
// a rollback never gives a number back, as in Oracle.
//
// Handles are owned by their callers (see oci_internal.h); a session's SQLite connections are shared with the
// statements prepared on it, so that freeing handles in any order stays safe.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/oci/oci_internal.h"

namespace platform::oci {

// The SQLite side of one open session.
struct Conn {
  ~Conn();
  sqlite3* db = nullptr;   // the user's file as main, the other users attached, the catalog as yorv_cat
  sqlite3* cat = nullptr;  // the catalog, autocommit: sequences and notifications
  std::string folder;
  std::string user;
  std::vector<std::string> schemas;  // attached users, own user first
  bool in_tx = false;
  bool lost = false;  // the server went down under this session: every call answers ORA-03114
  std::map<std::string, std::string> currval;
  // While a user's statement is prepared or run: the other users whose names it gives as qualifiers. A name
  // without one resolves in the user's own schema only, as in Oracle; SQLite would search every attached file.
  bool resolving = false;
  std::set<std::string> named;
  std::vector<std::string> whole_reads;  // tables read without a column (count(*)): SQLite names no file for them
  // The names the statement spells, unquoted ones upper-cased: SQLite finds a table or column whatever the letter
  // case, Oracle only by its exact name. A table or column that SQLite reached through a name spelled in another
  // case answers as Oracle's look-up would (ORA-00942, ORA-00904 with the name as spelled in `inexact`).
  std::set<std::string> spelled;
  std::string inexact;
  // The columns of tables the statement reads (file, table, column as stored): a LONG column may not be compared.
  struct ColumnRead {
    std::string file, table, column;
  };
  std::vector<ColumnRead> column_reads;
  // The measure of the last text or RAW value that did not fit its column, kept by the length check for the
  // ORA-12899 text: SQLite's own message names only the constraint.
  bool length_failed = false;
  // The code of the last access to another user's object that the session holds no privilege for: 942 when it
  // holds none on the object (which it then cannot see), 1031 when it holds another one.
  int denied = 0;
  unsigned long long length_actual = 0, length_maximum = 0;

  // Breaks (OCIBreak, from any thread) of the call running on this session: whether one runs, whether it was
  // asked to stop, and whether its lock wait ended for that. All under break_lock; break_wake wakes the wait.
  // A break ends a wait for another session's lock at once; a statement that does not wait runs to its end.
  void Break();
  std::mutex break_lock;
  std::condition_variable break_wake;
  bool in_call = false;
  bool break_asked = false;
  bool wait_broken = false;
  int lock_wait_ms = 0;  // how long a write waits for another session's lock (YORVMIRROR_OCI_LOCK_WAIT_MS)
  std::chrono::steady_clock::time_point wait_started;
};

// Marks one entry call that may wait on the session `c` (null: none), so that OCIBreak can end it; Ended turns
// the error of a wait that a break ended into ORA-01013. Calls do not nest.
class BreakableCall {
 public:
  explicit BreakableCall(Conn* c);
  ~BreakableCall();
  BreakableCall(const BreakableCall&) = delete;
  BreakableCall& operator=(const BreakableCall&) = delete;
  sword Ended(sword rc, ErrorSink* err);

 private:
  Conn* c_;
};

// Guards what OCIBreak reads from another thread: a service context's session, a session's connection and a
// server's sessions. The caller's own thread changes them only under it.
std::mutex& SessionsLock();

// Marks a user's statement being prepared or stepped on `c`, with the other users it names (see Conn::named).
class Resolving {
 public:
  Resolving(Conn* c, const std::set<std::string>& named, const std::set<std::string>& spelled) : c_(c) {
    c_->named = named;
    c_->spelled = spelled;
    c_->whole_reads.clear();
    c_->column_reads.clear();
    c_->resolving = true;
  }
  ~Resolving() { c_->resolving = false; }
  Resolving(const Resolving&) = delete;
  Resolving& operator=(const Resolving&) = delete;

 private:
  Conn* c_;
};

struct Server : Object {
  using Object::Object;
  std::string folder;
  bool attached = false;
  std::vector<std::weak_ptr<Conn>> sessions;  // begun on this server, for OCIBreak on the server handle
};

struct Session : Object {
  using Object::Object;
  std::string user, password;
  std::shared_ptr<Conn> conn;
};

struct SvcCtx : Object {
  using Object::Object;
  void* server = nullptr;  // checked on every use: the caller may have freed it
  void* session = nullptr;
  bool logon = false;  // made by OCILogon2: OCILogoff frees server and session too
};

struct Lob : Object {
  using Object::Object;
  bool initialised = false;
  bool temporary = false;
  bool clob = false;
  // The character-set form of a CLOB's locator: SQLCS_NCHAR for an NCLOB (a column's, or a temporary LOB made in
  // that form), SQLCS_IMPLICIT otherwise. Reads and writes must name the same form (ORA-24806).
  ub1 form = SQLCS_IMPLICIT;
  bool open = false;
  std::string data;
  bool streaming = false;  // a polled read in progress
  size_t stream_pos = 0;
  ub4 written = 0;  // a write in pieces: the amount written since its first piece
};

struct Param : Object {
  using Object::Object;
  ub1 ptype = OCI_PTYPE_UNK;
  std::string name;
  ub2 data_type = 0, data_size = 0, char_size = 0;
  ub1 char_used = 0;
  ub1 charset_form = 0;  // OCI_ATTR_CHARSET_FORM: SQLCS_NCHAR for the national types, SQLCS_IMPLICIT other text
  sb1 scale = 0;
  sb2 precision = 0;
  ub1 is_null = 1;
  bool implicit = false;      // a select-list column of an executed statement (precision is then an sb2)
  ub1 iomode = 0;             // 0 IN, 1 OUT, 2 IN/OUT
  Param* columns = nullptr;   // table or view: the column list; procedure: the argument list
  std::vector<Param*> items;  // a list's entries
  int lower_bound = 1;
};

// True when the server folder's switch says the server is down (a file named server.down in it).
bool ServerDown(const std::string& folder);
sword Lost(ErrorSink* err);  // ORA-03114

// The session behind a service context, or nullptr after recording the error (not connected, lost).
Session* SessionOf(OCISvcCtx* svchp, ErrorSink* err);

// Registers an object made by the tier itself (parameters, locators it fills) as a live handle that is owned by
// another object rather than by its environment.
void Enroll(Object* o);
void Unenroll(Object* o);

// Commits or rolls back the session's open transaction.
sword EndTransaction(Session* s, ErrorSink* err, bool commit);

// Maps the SQLite error of the session's last step to an Oracle error record; returns OCI_ERROR.
sword SqlFail(Conn* c, ErrorSink* err, int rc, const std::string& sql_kind);

// Runs one SQL text in the session, without binds (DDL and the stand-in's own work).
int Exec(sqlite3* db, const std::string& sql, std::string* msg = nullptr);

// Adds a user to the users table (ORA-01920 when it exists).
sword CreateUser(sqlite3* cat, const std::string& user, const std::string& password, ErrorSink* err);

// One-way password digest: PBKDF2 with HMAC-SHA-256 over the salt ("pbkdf2-sha256$<iterations>$<hex>").
std::string PasswordDigest(const std::string& salt, const std::string& password);
// Whether the password matches a stored digest, of the current form or of the older SHA-256 form.
bool PasswordMatches(const std::string& salt, const std::string& digest, const std::string& password);

// Fills a parameter's type attributes from a declared column type.
void FillColumn(Param* p, const std::string& declared);

// OCIParamGet on a statement handle: the select-list column at `pos` (from 1).
sword StmtParamGet(Object* stmt, ErrorSink* err, void** parmdpp, ub4 pos);

// Descriptor factories of this tier.
Object* NewLob(Env* env);
Object* NewParam(Env* env);

// The subscription handles.
Object* NewSubscription(Env* env);
sword SubscriptionAttrSet(Object* o, void* attributep, ub4 size, ub4 attrtype, ErrorSink* err);

}  // namespace platform::oci
