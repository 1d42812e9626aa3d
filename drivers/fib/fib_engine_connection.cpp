// TFBDatabase's attachment and transaction: Connect (an open attachment reused, a dial-up entry dialled first),
// the detach that ends the database-level statements, and the one snapshot transaction a run works in.
#include "drivers/fib/fib_engine.h"

#include <algorithm>
#include <vector>

#include "core/connection_use.h"
#include "core/dialup.h"
#include "core/exceptions.h"
#include "core/log.h"
#include "core/scramble.h"
#include "core/services.h"

namespace repl {

// ---- connection ----

int TFBDatabase::Connect(const std::string& user, const std::string& role, const std::string& password) {
  LogMessage(7, "%sDatabase::Connect", Prefix());
  if (ConnectionString.empty()) {
    LogMessage(1, "Connect error: Connection string is not set");
    return 1;
  }
  // The entry is dialled on every call, even when the attachment is then reused, so each counted
  // use holds a dial-up use of its own. The failure path below gives them back on that basis.
  if (RasEntry && RASConnect(RasEntry, RASName, DialUser, DialPassword) != 0) {
    LogMessage(1, "Error connecting to RAS server (%s)", RASName.c_str());
    return 1;
  }
  const bool answers = db_ && Policy().ping(db_);
  // Used in place of a disconnect when the old handle no longer answers: it only zeroes the
  // handles and resets the statements, with no rollback or detach. A stale transaction handle left
  // here would make StartTransaction return without starting one.
  const auto forget = [this] {
    // The attachment died (or never was): its statements died with it.
    db_ = 0;
    tr_ = 0;
    ResetStatements();
  };
  const auto close = [this] { InternalDisconnect(); };
  if (ReuseConnection(*this, answers, user, &role, close, forget)) return 0;
  std::string clear = UnscramblePassword(password);
  if (clear.size() > 50) clear.resize(50);
  LogMessage(6, "Attaching to database %s as user \"%s\", role \"%s\"", ConnectionString.c_str(), user.c_str(),
             role.c_str());
  // The parameter block is a version byte followed by items of one code byte, one length byte and
  // the value: a six-character user name takes 8 bytes. The single length byte is why values are
  // cut at 255.
  std::string dpb(1, static_cast<char>(isc_dpb_version1));
  auto add = [&dpb](int item, const std::string& value) {
    size_t n = std::min<size_t>(value.size(), 255);
    dpb += static_cast<char>(item);
    dpb += static_cast<char>(n);
    dpb.append(value, 0, n);
  };
  const bool always = Policy().always_sends_credentials;
  if (always || !user.empty()) add(isc_dpb_user_name, user);
  if (always || !clear.empty()) add(isc_dpb_password, clear);
  if (!CharacterSet.empty()) add(isc_dpb_lc_ctype, CharacterSet);
  if (!role.empty() && always) {
    add(isc_dpb_sql_role_name, role);
  } else if (!role.empty()) {
    // This item is written by hand because its value is a binary zero byte: code, length 1, value
    // 0.
    dpb += static_cast<char>(isc_dpb_sql_dialect);
    dpb += static_cast<char>(1);
    dpb += static_cast<char>(0);
    add(isc_dpb_sql_role_name, role);
  }
  std::fill(clear.begin(), clear.end(), '\0');
  try {
    // The client refuses to attach into a handle that is not zero.
    db_ = 0;
    ISC_STATUS r = Client().isc_attach_database(status_, 0, ConnectionString.c_str(), &db_,
                                                static_cast<short>(dpb.size()), dpb.data());
    // The block holds the password in clear, so it is wiped before CheckStatus can throw. The
    // catch wipes it too, for a throw that comes earlier.
    std::fill(dpb.begin(), dpb.end(), '\0');
    CheckStatus(r, Tag("FBDatabase::Connect"));
    LogTimedMessage(3, "%s%s", Policy().connected_text, ConnectionString.c_str());

    const char items[] = {isc_info_db_sql_dialect, isc_info_ods_version, isc_info_ods_minor_version, isc_info_end};
    char answer[512] = {};
    CheckStatus(Client().isc_database_info(status_, &db_, sizeof items, items, sizeof answer, answer), Tag("Get DB props"));
    int major = 0, minor = 0, database_dialect = 0;
    size_t pos = 0;
    // Each answer is a code byte, a two-byte length in the client's portable order and the value,
    // so a one-byte dialect moves pos on by 4. The loop needs a whole 3-byte header inside the
    // buffer, and a length that would run past the end stops it.
    while (pos + 3 <= sizeof answer && static_cast<unsigned char>(answer[pos]) != isc_info_end) {
      int item = static_cast<unsigned char>(answer[pos]);
      auto len =
          static_cast<size_t>(Client().isc_portable_integer(reinterpret_cast<const ISC_UCHAR*>(answer + pos + 1), 2));
      if (pos + 3 + len > sizeof answer) break;
      const auto* value = reinterpret_cast<const ISC_UCHAR*>(answer + pos + 3);
      if (item == isc_info_db_sql_dialect && len > 0) database_dialect = value[0];
      if (item == isc_info_ods_version)
        major = static_cast<int>(Client().isc_portable_integer(value, static_cast<short>(len)));
      if (item == isc_info_ods_minor_version)
        minor = static_cast<int>(Client().isc_portable_integer(value, static_cast<short>(len)));
      if (item == isc_info_error || item == isc_info_truncated) break;
      pos += 3 + len;
    }
    // Major 12 and minor 1 give 121, the form StartTransaction compares with; a policy that counts
    // the major number alone gets 12.
    ODSVersion = Policy().ods_major_only ? major : major * 10 + minor;
    // A registered dialect may be lower than the database's but not higher: 1 on a dialect 3
    // database stays 1, while 3 on a dialect 1 database becomes 1. Zero means none was registered
    // and takes the database's.
    if (!Policy().keeps_registered_dialect || Dialect == 0) {
      Dialect = static_cast<uint32_t>(database_dialect);
    } else if (Dialect > static_cast<uint32_t>(database_dialect)) {
      LogMessage(2, "Warning: Invalid Client SQL Dialect for database \"%s\" - Reset to %d", Name.c_str(),
                 database_dialect);
      Dialect = static_cast<uint32_t>(database_dialect);
    }
    LogMessage(4, "Char Set: %s; Dialect: %u; ODS: %d", CharacterSet.c_str(), static_cast<unsigned>(Dialect),
               static_cast<int>(ODSVersion));
    CountNewConnection(*this, user, &role);
    return 0;
  } catch (const ReplException& e) {
    std::fill(dpb.begin(), dpb.end(), '\0');
    // A handle here means the attach succeeded and a later step failed. The detach reports into
    // its own vector, so status_ keeps the first error.
    if (db_) {
      ISC_STATUS_ARRAY own = {};
      Client().isc_detach_database(own, &db_);
    }
    db_ = 0;
    // The attachment is gone for every user of it: their dial-up uses go back with this call's.
    RASGiveUsesBack(RasEntry, UseCount + 1, true);
    // Zeroed only after the count was used to give the dial-up uses back.
    UseCount = 0;
    return ReportConnectFailure(*this, e,
                                std::string(" happen attempt to connect to ") + Policy().engine + " database " + Name);
  }
}

void TFBDatabase::ResetStatements() {
  TFIBDatabase::ResetStatements();
  for (TStatementHandle* h : {&log_stmt_, &del_log_stmt_, &move_log_stmt_, &pk_stmt_, &unique_stmt_, &cols_stmt_})
    h->Forget();
  cols_kind_ = 0;
  ForgetCatalogue();
}

void TFBDatabase::ForgetCatalogue() {
  // A DBA may widen a column between two runs, and each run attaches anew.
  wide_columns_.clear();
  wide_columns_read_ = false;
  // Only the flags are cleared; the lists stay in the entries until they are read again.
  for (auto& table : tables_) table.second.wide_source_read = table.second.wide_target_read = false;
}

void TFBDatabase::DropTableStatements() {
  std::vector<TFIBStatement*> held;
  for (TChainedStatement* c = Statements.ChainHead(); c; c = c->NextStatement()) {
    auto* s = dynamic_cast<TFIBStatement*>(c);
    if (s && s->Handle()) held.push_back(s);
  }
  // The chain holds the newest first. A drop that fails leaves the handle to the detach.
  ISC_STATUS_ARRAY own = {};
  // A dropped handle is zeroed so that nothing frees it a second time.
  for (auto it = held.rbegin(); it != held.rend(); ++it)
    if (!Client().isc_dsql_free_statement(own, &(*it)->Handle(), DSQL_drop)) (*it)->Handle() = 0;
}

void TFBDatabase::InternalDisconnect() {
  LogMessage(7, "%sDatabase::InternalDisconnect", Prefix());
  // The transaction ends first because the engine refuses to detach while one is open.
  RollbackTransaction();
  for (TStatementHandle* h : {&log_stmt_, &del_log_stmt_, &move_log_stmt_, &pk_stmt_, &unique_stmt_, &cols_stmt_})
    h->Free();
  // Table statements go before the detach, each dropped: left to the detach, the statements of a run over a
  // thousand tables cost the engine nearly three times as much to release (measured).
  if (db_) DropTableStatements();
  // DropTableStatements finds the handles by walking this chain, so the chain is cleared only
  // after it.
  Statements.ClearStatements();
  // The foreign keys that refer to a table are read again by the next connection: a DBA may change them between
  // runs.
  for (auto& table : tables_) table.second.referring_read = false;
  const FBClientEntries& fb = Client();
  if (db_ && fb.isc_detach_database(status_, &db_)) {
    ShowStatus(status_, "Database::Disconnect"_tag);
    // Not every client library has this entry, hence the test. The abort breaks the connection by
    // force so that the second detach can release the handle.
    if (fb.fb_cancel_operation) {
      ISC_STATUS_ARRAY own = {};
      fb.fb_cancel_operation(own, &db_, fb_cancel_abort);
      fb.isc_detach_database(own, &db_);
    }
  } else {
    LogTimedMessage(3, "Disconnected from DB: %s", ConnectionString.c_str());
  }
  ResetStatements();
  db_ = 0;
  tr_ = 0;
  ConnectedUser.clear();
  ConnectedRole.clear();
}

// ---- transactions ----

void TFBDatabase::StartTransaction() {
  if (tr_) return;
  LogMessage(7, "Start %s transaction", Policy().short_name);
  static const char tpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_concurrency, isc_tpb_wait, 22};
  // The block has five bytes, but the length passed is 4 unless the structure is 12.1, so the last
  // option reaches only that one.
  bool ava = ODSVersion == 121;
  CheckStatus(Client().isc_start_transaction(status_, &tr_, 1, &db_, static_cast<unsigned short>(ava ? 5 : 4), tpb),
              ava ? "Database::StartTransaction-Ava"_tag : "Database::StartTransaction"_tag);
}

bool TFBDatabase::CommitTransaction(bool retaining) {
  if (!tr_) return true;
  LogMessage(7, "Commit %s Transaction", Policy().short_name);
  ISC_STATUS r =
      retaining ? Client().isc_commit_retaining(status_, &tr_) : Client().isc_commit_transaction(status_, &tr_);
  if (r) {
    // The handle is kept after a failed commit, so the caller can still roll the transaction back.
    ShowStatus(status_, "DB::CT"_tag);
    return false;
  }
  // A retaining commit leaves the handle open, and the next StartTransaction goes on with it.
  if (!retaining) tr_ = 0;
  return true;
}

void TFBDatabase::RollbackTransaction() {
  if (!tr_) return;
  LogMessage(7, "Rollback %s Transaction", Policy().short_name);
  if (Client().isc_rollback_transaction(status_, &tr_)) ShowStatus(status_, "Database::RollbackTransaction"_tag);
  // Cleared even when the rollback failed, so the next StartTransaction begins a new one.
  tr_ = 0;
}

}  // namespace repl
