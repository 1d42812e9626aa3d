/*
 * Runs SQL over one Firebird attachment through the client's function table, for tests that want
 * either quick results or prepared driver statements. Execute and Query each open and end a
 * transaction of their own, so they do not see uncommitted work of the session's tr_. Prepare,
 * PrepareShared and SetSequence work in tr_ instead, which StartTransaction opens on demand and
 * Commit or Rollback ends. Many calls report into the shared status_, so clean-up after an error
 * uses a separate array to leave the first error intact.
 */
#include "tests/support/fb_session.h"

#include <cstring>

#include "core/exceptions.h"
#include "core/text_buffer.h"
#include "drivers/fib/fb_client.h"
#include "drivers/fib/sqlda.h"

namespace testsupport {

using repl::FBClient;

namespace {

// Raises on any status but 0 and 100; 100 is the fetch code for the end of the rows, not an error.
void Check(ISC_STATUS* status, ISC_STATUS r, const char* tag) {
  if (r != 0 && r != 100) repl::ThrowFBStatus(status, tag);
}

// Read-write snapshot transactions that wait on a lock conflict instead of failing at once.
const char kTpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_concurrency, isc_tpb_wait};

// Room for the parameters of a prepared statement (described again when the first descriptor was short).
XSQLDA* DescribeBind(ISC_STATUS* status, isc_stmt_handle* h, XSQLDA* d) {
  const auto& fb = FBClient();
  Check(status, fb.isc_dsql_describe_bind(status, h, SQLDA_VERSION1, d), "FbSession::DescribeBind");
  // sqld is the number of parameters, sqln the room for them. With 16 slots and 20 parameters the
  // first call only reports 20, and the second fills a descriptor of that size.
  if (d->sqld > d->sqln) {
    int n = d->sqld;
    repl::FreeIfSet(d);
    d = repl::AllocXSQLDA1(n);
    Check(status, fb.isc_dsql_describe_bind(status, h, SQLDA_VERSION1, d), "FbSession::DescribeBind");
  }
  return d;
}

// The client describes the result columns at the prepare; tests select at most this many.
constexpr int kMaxColumns = 64;

// Loops over the columns run to sqld, so a select of 65 columns over 64 slots would index past the
// array. A null descriptor, as for statements without a result set, passes.
void CheckColumns(const XSQLDA* out) {
  if (out && out->sqld > out->sqln) throw repl::ReplException("FbSession", "too many result columns");
}

}  // namespace

// Attaches to the database at path, or creates it first when create is set; no password is passed
// either way.
FbSession::FbSession(const std::string& path, int dialect, bool create, const std::string& charset,
                     const std::string& user)
    : path_(path), dialect_(dialect) {
  repl::LoadFBClient();
  const auto& fb = FBClient();
  if (create) {
    std::string sql = "CREATE DATABASE '" + path + "' USER '" + user + "'";
    if (!charset.empty()) sql += " DEFAULT CHARACTER SET " + charset;
    // CREATE DATABASE runs without an attachment or transaction: both handles go in as zero, and
    // db_ comes back attached to the new database.
    isc_tr_handle tr = 0;
    Check(status_,
          fb.isc_dsql_execute_immediate(status_, &db_, &tr, 0, sql.c_str(), static_cast<unsigned short>(dialect),
                                        nullptr),
          "FbSession::Create");
    return;
  }
  // The parameter block is a version byte, then an item tag, a length byte and the name: "SYSDBA"
  // gives 3 + 6 = 9 bytes.
  std::string dpb = {static_cast<char>(isc_dpb_version1), static_cast<char>(isc_dpb_user_name),
                     static_cast<char>(user.size())};
  dpb += user;
  Check(status_, fb.isc_attach_database(status_, 0, path.c_str(), &db_, static_cast<short>(dpb.size()), dpb.data()),
        "FbSession::Attach");
}

std::unique_ptr<FbSession> FbSession::Fresh(const std::string& name, const std::string& charset) {
  auto dir = std::make_unique<TempDir>();
  auto session = std::make_unique<FbSession>(dir->File(name), 3, true, charset);
  // The session takes over the folder, which must outlast the attachment: the destructor's body
  // detaches before the members are destroyed.
  session->dir_ = std::move(dir);
  return session;
}

FbSession::~FbSession() {
  // Statements go first, while their attachment still exists; then open work is rolled back and
  // the database detached. Errors land in a local array and are not raised, as this is a
  // destructor.
  chain_.DeleteStatements();
  ISC_STATUS_ARRAY s = {};
  const auto& fb = FBClient();
  if (tr_) fb.isc_rollback_transaction(s, &tr_);
  if (db_) fb.isc_detach_database(s, &db_);
}

void FbSession::Execute(const std::string& sql) {
  const auto& fb = FBClient();
  isc_tr_handle tr = 0;
  Check(status_, fb.isc_start_transaction(status_, &tr, 1, &db_, sizeof kTpb, kTpb), "FbSession::Execute-T");
  ISC_STATUS r =
      fb.isc_dsql_execute_immediate(status_, &db_, &tr, 0, sql.c_str(), static_cast<unsigned short>(dialect_), nullptr);
  if (r) {
    // The statement's error is kept across the rollback, so the exception tells why the SQL
    // failed.
    ISC_STATUS_ARRAY saved;
    memcpy(saved, status_, sizeof saved);
    ISC_STATUS_ARRAY other = {};
    fb.isc_rollback_transaction(other, &tr);
    repl::ThrowFBStatus(saved, "FbSession::Execute");
  }
  Check(status_, fb.isc_commit_transaction(status_, &tr), "FbSession::Execute-C");
}

std::vector<FbSession::Row> FbSession::Query(const std::string& sql) {
  const auto& fb = FBClient();
  std::vector<Row> rows;
  isc_tr_handle tr = 0;
  isc_stmt_handle h = 0;
  XSQLDA* out = repl::AllocXSQLDA1(kMaxColumns);
  std::vector<std::vector<char>> areas;
  std::vector<ISC_SHORT> inds;
  // Shared by the normal and the failing path. A handle still zero was never opened and is
  // skipped; the statement is dropped before its transaction ends.
  auto cleanup = [&] {
    ISC_STATUS_ARRAY other = {};
    if (h) fb.isc_dsql_free_statement(other, &h, DSQL_drop);
    if (tr) fb.isc_commit_transaction(other, &tr);
    repl::FreeIfSet(out);
  };
  const auto d = static_cast<unsigned short>(dialect_);
  try {
    Check(status_, fb.isc_start_transaction(status_, &tr, 1, &db_, sizeof kTpb, kTpb), "FbSession::Query-T");
    Check(status_, fb.isc_dsql_allocate_statement(status_, &db_, &h), "FbSession::Query-A");
    Check(status_, fb.isc_dsql_prepare(status_, &tr, &h, 0, sql.c_str(), d, out), "FbSession::Query-P");
    CheckColumns(out);
    areas.resize(static_cast<size_t>(out->sqld));
    inds.assign(static_cast<size_t>(out->sqld), 0);
    for (int i = 0; i < out->sqld; ++i) {
      XSQLVAR& v = out->sqlvar[i];
      // The lowest bit of sqltype only marks a nullable column: 497 and 496 are both SQL_LONG.
      // Such a column is then fetched as 449, nullable SQL_VARYING.
      int type = v.sqltype & ~1;
      if (type != SQL_BLOB && type != SQL_ARRAY) {
        v.sqltype = SQL_VARYING | 1;  // the engine gives every other type in its text form
        v.sqllen = 32000;
        v.sqlsubtype = 0;
        v.sqlscale = 0;
      } else {
        v.sqltype = static_cast<ISC_SHORT>(type | 1);
      }
      // The 2 extra bytes hold the length prefix of a VARYING value, so a text column gets 32000 +
      // 2 bytes.
      areas[static_cast<size_t>(i)].assign(static_cast<size_t>(v.sqllen) + 2, 0);
      v.sqldata = areas[static_cast<size_t>(i)].data();
      v.sqlind = &inds[static_cast<size_t>(i)];
    }
    Check(status_, fb.isc_dsql_execute(status_, &tr, &h, d, nullptr), "FbSession::Query-E");
    for (;;) {
      ISC_STATUS r = fb.isc_dsql_fetch(status_, &h, d, out);
      if (r == 100) break;
      Check(status_, r, "FbSession::Query-F");
      Row row;
      for (int i = 0; i < out->sqld; ++i) {
        XSQLVAR& v = out->sqlvar[i];
        // A nonzero indicator means SQL NULL; the data area is then not read.
        if (inds[static_cast<size_t>(i)]) {
          row.emplace_back(std::nullopt);
          continue;
        }
        int type = v.sqltype & ~1;
        if (type == SQL_VARYING) {
          int16_t len;
          memcpy(&len, v.sqldata, 2);
          row.emplace_back(std::string(v.sqldata + 2, static_cast<size_t>(len)));
        } else if (type == SQL_BLOB) {
          isc_blob_handle b = 0;
          Check(status_, fb.isc_open_blob2(status_, &db_, &tr, &b, reinterpret_cast<ISC_QUAD*>(v.sqldata), 0, nullptr),
                "FbSession::Query-OB");
          std::string bytes;
          char piece[32768];
          for (;;) {
            unsigned short got = 0;
            ISC_STATUS s = fb.isc_get_segment(status_, &b, &got, sizeof piece, piece);
            // isc_segment means the segment is longer than the piece: the bytes received count,
            // and the next call brings more.
            if (s != 0 && s != isc_segment) break;
            bytes.append(piece, got);
          }
          fb.isc_close_blob(status_, &b);
          row.emplace_back(std::move(bytes));
        } else {
          row.emplace_back(std::string("<ARRAY>"));
        }
      }
      rows.push_back(std::move(row));
    }
  } catch (...) {
    cleanup();
    throw;
  }
  cleanup();
  return rows;
}

// First column of the first row; no rows and NULL both give "", just as an empty string does.
std::string FbSession::QueryText(const std::string& sql) {
  auto rows = Query(sql);
  if (rows.empty() || rows[0].empty() || !rows[0][0]) return "";
  return *rows[0][0];
}

// Does nothing when a transaction is open, so callers may call it freely and keep their earlier
// work.
void FbSession::StartTransaction() {
  if (tr_) return;
  Check(status_,
        FBClient().isc_start_transaction(status_, &tr_, 1, &db_, static_cast<unsigned short>(sizeof kTpb), kTpb),
        "FbSession::StartTransaction");
}

void FbSession::Commit() {
  // The client zeroes the handle on success, so the next StartTransaction opens a new transaction.
  // After a failed commit tr_ stays set and can still be rolled back.
  if (tr_) Check(status_, FBClient().isc_commit_transaction(status_, &tr_), "FbSession::Commit");
}

void FbSession::Rollback() {
  if (tr_) Check(status_, FBClient().isc_rollback_transaction(status_, &tr_), "FbSession::Rollback");
}

void FbSession::Allocate(repl::TFBStatement& statement, const std::string& sql, XSQLDA* out) {
  const auto& fb = FBClient();
  StartTransaction();
  isc_stmt_handle& h = statement.Handle();
  // The client allocates a statement only into a zero handle.
  h = 0;
  Check(status_, fb.isc_dsql_allocate_statement(status_, &db_, &h), "FbSession::Prepare-A");
  ISC_STATUS r = fb.isc_dsql_prepare(status_, &tr_, &h, 0, sql.c_str(), static_cast<unsigned short>(dialect_), out);
  if (r) {
    ISC_STATUS_ARRAY other = {};
    fb.isc_dsql_free_statement(other, &h, DSQL_drop);
    h = 0;
    repl::ThrowFBStatus(status_, "FbSession::Prepare-P");
  }
}

void FbSession::Prepare(repl::TFBStatement& statement, const std::string& sql, const std::string& relation,
                        const repl::TNameList& names) {
  auto* select = dynamic_cast<repl::TFBSelectStatement*>(&statement);
  // Only a select gets a result descriptor; for other statements out stays null through the
  // prepare and the column check.
  XSQLDA* out = select ? repl::AllocXSQLDA1(kMaxColumns) : nullptr;
  try {
    Allocate(statement, sql, out);
    CheckColumns(out);
  } catch (...) {
    repl::FreeIfSet(out);
    throw;
  }
  XSQLDA* in = repl::AllocXSQLDA1(16);
  try {
    in = DescribeBind(status_, &statement.Handle(), in);
  } catch (...) {
    repl::FreeIfSet(in);
    repl::FreeIfSet(out);
    throw;
  }
  statement.SetInSQLDA(in, true);
  if (select) {
    select->SetOutSQLDA(out);
    select->SetUpBuffers(relation, names, {});
    return;
  }
  // A non-select gets one pooled buffer for its parameters, sized from the described types, and
  // each parameter's SQLVAR is then set up over it.
  size_t size = repl::CalcBufferSize(in, in->sqld);
  char* buffer = repl::ParameterPool().Get(static_cast<repl::TFIBStatement*>(&statement), size);
  statement.SetParameterBuffer(buffer, &repl::ParameterPool());
  repl::SetUpSQLVARs(in, buffer, in->sqld, relation, {&names, nullptr});
}

// Describes into the input descriptor the statement already carries, which must be set beforehand.
// Unlike Prepare it does not enlarge it: more parameters than slots throws.
void FbSession::PrepareShared(repl::TFBStatement& statement, const std::string& sql) {
  Allocate(statement, sql, nullptr);
  XSQLDA* in = statement.InSQLDA();
  Check(status_, FBClient().isc_dsql_describe_bind(status_, &statement.Handle(), SQLDA_VERSION1, in),
        "FbSession::PrepareShared-D");
  if (in->sqld > in->sqln) throw repl::ReplException("FbSession::PrepareShared", "descriptor too small");
}

// Sets generator_, whatever sequence is passed, and returns the status instead of throwing, so the
// caller must check it; the details are in status_.
ISC_STATUS FbSession::SetSequence(repl::TSequence*, const char* value) {
  StartTransaction();
  std::string sql = "SET GENERATOR " + generator_ + " TO " + value;
  return FBClient().isc_dsql_execute_immediate(status_, &db_, &tr_, 0, sql.c_str(),
                                               static_cast<unsigned short>(dialect_), nullptr);
}

}  // namespace testsupport
