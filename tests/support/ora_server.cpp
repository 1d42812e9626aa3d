/*
 * Logs on to a folder-based server through the process's OCI binding to run statements, and reads
 * rows back by opening a user's SQLite file directly, past the client. The constructor binds the
 * client before the first logon, then opens the server, service and session handles that Close
 * releases. Execute and Integer ping that session first and log on again when it is lost. The
 * commit faults swap the process-wide OCITransCommit entry for a wrapper. Both kinds share one
 * saved pointer, so arming either one first undoes the other.
 */
#include "tests/support/ora_server.h"

#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "core/exceptions.h"
#include "tests/support/support.h"

namespace testsupport {

namespace {

// A plain decimal text split for comparing by value: sign, integer digits without leading zeros, fraction digits
// without trailing zeros. False for anything that is not such a number.
bool SplitDecimal(const std::string& text, bool* negative, std::string* whole, std::string* fraction) {
  size_t i = 0;
  *negative = i < text.size() && text[i] == '-';
  if (*negative || (i < text.size() && text[i] == '+')) ++i;
  const size_t point = text.find('.', i);
  *whole = text.substr(i, point == std::string::npos ? std::string::npos : point - i);
  *fraction = point == std::string::npos ? "" : text.substr(point + 1);
  // Refuses "", "-" and ".", while "5." and ".5" pass with one part empty.
  if (whole->empty() && fraction->empty()) return false;
  for (char c : *whole + *fraction)
    if (!isdigit(static_cast<unsigned char>(c))) return false;
  // A whole part of zeros only becomes empty, so "-007.50" splits into "7" and "5", and "0.5" and
  // ".5" split alike.
  whole->erase(0, whole->find_first_not_of('0') == std::string::npos ? whole->size() : whole->find_first_not_of('0'));
  while (!fraction->empty() && fraction->back() == '0') fraction->pop_back();
  // Zero has no sign, so "-0.00" compares equal to "0".
  if (whole->empty() && fraction->empty()) *negative = false;
  return true;
}

// The order of the stand-in's number columns, which keep every digit as text: by value, anything that is not a
// number after every number. The rows a test reads straight from a user's file are ordered as the client orders them.
// CHAR columns of the stand-in compare as Oracle's blank-padded comparison: trailing blanks do not count.
int CompareBlankPadded(void*, int n1, const void* s1, int n2, const void* s2) {
  // SQLite passes a length with each text, so the strings are built from it and not from a
  // terminator.
  std::string a(static_cast<const char*>(s1), static_cast<size_t>(n1));
  std::string b(static_cast<const char*>(s2), static_cast<size_t>(n2));
  while (!a.empty() && a.back() == ' ') a.pop_back();
  while (!b.empty() && b.back() == ' ') b.pop_back();
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

// Compares by digits instead of converting to a floating-point type, so long numbers keep their
// full precision.
int CompareNumbers(void*, int n1, const void* s1, int n2, const void* s2) {
  const std::string a(static_cast<const char*>(s1), static_cast<size_t>(n1));
  const std::string b(static_cast<const char*>(s2), static_cast<size_t>(n2));
  bool na = false, nb = false;
  std::string wa, fa, wb, fb;
  const bool ka = SplitDecimal(a, &na, &wa, &fa), kb = SplitDecimal(b, &nb, &wb, &fb);
  // A single number sorts before the text that is not one; two such texts fall back to byte order,
  // which keeps the collation consistent.
  if (!ka || !kb) return ka != kb ? (ka ? -1 : 1) : a.compare(b);
  if (na != nb) return na ? -1 : 1;
  // Without leading zeros the longer whole part is the larger: 10 beats 9 by length, and only
  // equal lengths compare digit by digit.
  int order = wa.size() != wb.size() ? (wa.size() < wb.size() ? -1 : 1) : wa.compare(wb);
  // Fractions align at the point, so plain text order is right: .25 comes before .3, and .5 before
  // .51.
  if (order == 0) order = fa.compare(fb);
  order = order < 0 ? -1 : (order > 0 ? 1 : 0);
  // Between two negatives the larger magnitude is the smaller value: -10 against -9 gives 1 above
  // and -1 here.
  return na ? -order : order;
}

}  // namespace

using namespace repl;

bool OraServer::BindClient() {
  // The static initializer runs once, and the variable must be set before OciLoaded looks for the
  // library; later calls repeat the first answer.
  static const bool loaded = [] {
    setenv("YORVMIRROR_OCI", BinaryPath("platform/oci/libclntsh.so").c_str(), 1);
    return OciLoaded();
  }();
  return loaded;
}

OraServer::OraServer(const std::string& folder, const std::string& user, const std::string& password)
    : folder_(folder), user_(user), password_(password) {
  // Done before the logon because the same name is used for the session and for the file name in
  // Query.
  for (char& c : user_) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  mkdir(folder_.c_str(), 0770);
  BindClient();
  // Stays in scope until the constructor returns, so it covers the first logon made by Open.
  ScopedEnv first("YORVMIRROR_OCI_FIRST_USER", user_ + "/" + password_);
  Open();
}

OraServer::~OraServer() { Close(); }

// Each handle goes into its member as soon as it is allocated, so a Close after a failed reopening
// can release what was already made.
void OraServer::Open() {
  const OraEnvironment& e = InitOraEnvironment("");
  const auto& oci = Oci();
  void* h = nullptr;
  CheckOraEnvStatus(oci.OCIHandleAlloc(e.Env, &h, OCI_HTYPE_SERVER, 0, nullptr), e.Env, "OraServer-AS");
  srv_ = static_cast<OCIServer*>(h);
  CheckOraStatus(oci.OCIServerAttach(srv_, e.Error, reinterpret_cast<const OraText*>(folder_.c_str()),
                                     static_cast<sb4>(folder_.size()), OCI_DEFAULT),
                 e.Error, "OraServer-SA");
  h = nullptr;
  CheckOraEnvStatus(oci.OCIHandleAlloc(e.Env, &h, OCI_HTYPE_SVCCTX, 0, nullptr), e.Env, "OraServer-AC");
  svc_ = static_cast<OCISvcCtx*>(h);
  // The service context needs its attached server before the session can begin on it; the session
  // itself is set on it only after the logon succeeded.
  oci.OCIAttrSet(svc_, OCI_HTYPE_SVCCTX, srv_, 0, OCI_ATTR_SERVER, e.Error);
  h = nullptr;
  CheckOraEnvStatus(oci.OCIHandleAlloc(e.Env, &h, OCI_HTYPE_SESSION, 0, nullptr), e.Env, "OraServer-AU");
  ses_ = static_cast<OCISession*>(h);
  oci.OCIAttrSet(ses_, OCI_HTYPE_SESSION, const_cast<char*>(user_.c_str()), static_cast<ub4>(user_.size()),
                 OCI_ATTR_USERNAME, e.Error);
  oci.OCIAttrSet(ses_, OCI_HTYPE_SESSION, const_cast<char*>(password_.c_str()), static_cast<ub4>(password_.size()),
                 OCI_ATTR_PASSWORD, e.Error);
  CheckOraStatus(oci.OCISessionBegin(svc_, e.Error, ses_, OCI_CRED_RDBMS, OCI_DEFAULT), e.Error, "OraServer-SB");
  oci.OCIAttrSet(svc_, OCI_HTYPE_SVCCTX, ses_, 0, OCI_ATTR_SESSION, e.Error);
}

// Ends the session, then detaches, then frees the handles. The statuses are ignored, so a lost
// connection does not stop the cleanup, and the nulls at the end let Close run twice.
void OraServer::Close() {
  const OraEnvironment& e = InitOraEnvironment("");
  const auto& oci = Oci();
  if (ses_ && svc_) oci.OCISessionEnd(svc_, e.Error, ses_, OCI_DEFAULT);
  if (srv_) oci.OCIServerDetach(srv_, e.Error, OCI_DEFAULT);
  if (ses_) oci.OCIHandleFree(ses_, OCI_HTYPE_SESSION);
  if (svc_) oci.OCIHandleFree(svc_, OCI_HTYPE_SVCCTX);
  if (srv_) oci.OCIHandleFree(srv_, OCI_HTYPE_SERVER);
  ses_ = nullptr, svc_ = nullptr, srv_ = nullptr;
}

void OraServer::Execute(const std::string& sql) {
  const OraEnvironment& e = InitOraEnvironment("");
  // Replaces a lost session before the statement is sent. This frees the old service handle, so a
  // pointer taken earlier from Service() must not be used afterwards.
  if (!OraPing(e.Error, svc_)) {
    Close();
    Open();
  }
  ExecuteSQL(e.Env, e.Error, svc_, sql, true);
}

int32_t OraServer::Integer(const std::string& sql) {
  const OraEnvironment& e = InitOraEnvironment("");
  if (!OraPing(e.Error, svc_)) {
    Close();
    Open();
  }
  return GetInteger(e.Env, e.Error, svc_, sql);
}

std::vector<OraServer::Row> OraServer::Query(const std::string& sql, const std::string& schema) {
  // Only the first user's name was upper-cased; a given schema must be spelled as its file is.
  const std::string path = folder_ + "/" + (schema.empty() ? user_ : schema) + ".sqlite";
  sqlite3* db = nullptr;
  // Read-only opening makes a missing user file an error instead of creating an empty one.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    std::string error = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    throw std::runtime_error(path + ": " + error);
  }
  sqlite3_busy_timeout(db, 30000);
  // Collations belong to a connection, and SQLite rejects a statement that needs an unregistered
  // one, so both are added before preparing.
  sqlite3_create_collation(db, "YORV_NUMBER", SQLITE_UTF8, nullptr, &CompareNumbers);
  sqlite3_create_collation(db, "YORV_CHAR", SQLITE_UTF8, nullptr, &CompareBlankPadded);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    // The message is copied first, as closing the database ends its lifetime.
    std::string error = sqlite3_errmsg(db);
    sqlite3_close(db);
    throw std::runtime_error(sql + ": " + error);
  }
  std::vector<Row> rows;
  while (sqlite3_step(st) == SQLITE_ROW) {
    Row row;
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      // The type is asked before the text is fetched, because that call may convert the value.
      if (sqlite3_column_type(st, i) == SQLITE_NULL) {
        row.emplace_back(std::nullopt);
      } else if (sqlite3_column_type(st, i) == SQLITE_BLOB) {
        const void* b = sqlite3_column_blob(st, i);
        row.emplace_back(std::string(static_cast<const char*>(b), static_cast<size_t>(sqlite3_column_bytes(st, i))));
      } else {
        const unsigned char* t = sqlite3_column_text(st, i);
        row.emplace_back(std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(st, i))));
      }
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

std::string OraServer::QueryText(const std::string& sql, const std::string& schema) {
  auto rows = Query(sql, schema);
  // No row, no column and NULL all give "", so use Query where the difference matters.
  return rows.empty() || rows[0].empty() || !rows[0][0] ? "" : *rows[0][0];
}

void OraServer::SwitchOff() {
  FILE* f = fopen((folder_ + "/server.down").c_str(), "w");
  if (f) fclose(f);
}

// Removing an absent file has no effect, so switching on a running server is harmless.
void OraServer::SwitchOn() { remove((folder_ + "/server.down").c_str()); }

namespace {

struct CommitFault {
  // Non-null exactly while a wrapper stands in the binding's entry.
  OCITransCommitFn saved = nullptr;
  KillPoint point;
  int commits = 0;
  std::string refused_folder;  // set while commits are refused
};
CommitFault g_fault;

// The real commit comes first, so the counted one is durable when the process dies. With a count
// of 3 and no failures, two commits return normally and the third does not; failed commits are not
// counted.
sword KillingCommit(OCISvcCtx* service, OCIError* error, ub4 flags) {
  const sword r = g_fault.saved(service, error, flags);
  if (r == OCI_SUCCESS && ++g_fault.commits == g_fault.point.count) {
    fprintf(stderr, "%s\n", KilledMark(g_fault.point).c_str());
    // SIGKILL runs no exit handlers, so the mark has to be flushed beforehand.
    fflush(stderr);
    raise(SIGKILL);
  }
  return r;
}

// Still calls the real commit, so the error and the lost session come from the client itself.
sword RefusingCommit(OCISvcCtx* service, OCIError* error, ub4 flags) {
  FILE* f = fopen((g_fault.refused_folder + "/server.down").c_str(), "w");
  if (f) fclose(f);
  return g_fault.saved(service, error, flags);
}

void Restore() {
  if (g_fault.saved) MutableOci().OCITransCommit = g_fault.saved;
  g_fault.saved = nullptr;
}

}  // namespace

// Both faults are undone first; otherwise the saved entry could be a wrapper, and KillingCommit
// would end up calling itself. The counter is reset before the wrapper is installed.
void ArmOracleCommitKill(const KillPoint& point) {
  DisarmOracleCommitKill();
  AcceptOracleCommits();
  g_fault.point = point;
  g_fault.commits = 0;
  g_fault.saved = MutableOci().OCITransCommit;
  MutableOci().OCITransCommit = &KillingCommit;
}

int DisarmOracleCommitKill() {
  // While commits are refused, the saved entry belongs to that fault and is left for
  // AcceptOracleCommits.
  if (g_fault.refused_folder.empty()) Restore();
  g_fault.point = KillPoint{};
  return g_fault.commits;
}

// The folder must not be empty, since an empty name means that no refusal is active.
void RefuseOracleCommits(const std::string& folder) {
  DisarmOracleCommitKill();
  AcceptOracleCommits();
  g_fault.refused_folder = folder;
  g_fault.saved = MutableOci().OCITransCommit;
  MutableOci().OCITransCommit = &RefusingCommit;
}

void AcceptOracleCommits() {
  if (g_fault.refused_folder.empty()) return;
  // The entry goes back before the file is removed, so no later commit creates the file again.
  Restore();
  remove((g_fault.refused_folder + "/server.down").c_str());
  g_fault.refused_folder.clear();
}

}  // namespace testsupport
