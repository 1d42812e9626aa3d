/*
 * Gives the Firebird and InterBase capture code one connection layer. Two static client
 * descriptions hold what differs between the engines, and a TFIBCaptureLink reads its choices from
 * them while working on the session its capture object owns. The usual path is to connect, start a
 * transaction, run statements and then commit or roll back, with results passing through Check,
 * which turns failures into exceptions. Calls mostly share the session's one status vector, so a
 * failure has to be read or thrown before the next client call overwrites it. CheckCaptureKeys
 * builds on the small integer queries to refuse tables whose key text could not identify a row or
 * would not fit the log table.
 */
#include "editor/fib_capture.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/exceptions.h"
#include "drivers/fib/ib_client.h"
#include "editor/capture_common.h"
#include "editor/record_words.h"

namespace editor {

namespace {

// A lock held by another attachment (an application or the server using the log tables) fails the command after
// ten seconds with the engine's own answer, instead of leaving the editor waiting for as long as that lasts.
const char kFirebirdTPB[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed, isc_tpb_rec_version,
                             isc_tpb_wait,     isc_tpb_lock_timeout, 1, 10};
// InterBase has no lock time-out item and refuses a block that holds one.
const char kInterBaseTPB[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed, isc_tpb_rec_version};
// Since the block cannot state a time limit, a transaction that must not hang gets isc_tpb_nowait,
// which fails at once on a lock conflict.
const char kInterBaseNoWaitTPB[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed, isc_tpb_rec_version,
                                    isc_tpb_nowait};

}  // namespace

// The description is a function-local static because each TFIBSession keeps a reference to it, so
// it must outlive every capture object. Both transaction blocks are the same here: the ten-second
// lock time-out already bounds the wait.
const TFIBCaptureClient& FirebirdCaptureClient() {
  static const TFIBCaptureClient client{.entries = &repl::FBClient,
                                        .show_status = &repl::ShowFBStatus,
                                        .throw_status = &repl::ThrowFBStatus,
                                        .tag = "FBD",
                                        .rollback_tag = "FBD::RSO",
                                        .detach_error = "Firebird detach error\n",
                                        .default_dialect = 3,
                                        .immediate_select = true,
                                        .tpb = kFirebirdTPB,
                                        .tpb_length = sizeof kFirebirdTPB,
                                        .nowait_tpb = kFirebirdTPB,
                                        .nowait_tpb_length = sizeof kFirebirdTPB,
                                        .refuses_long_parameters = false};
  return client;
}

// Without immediate_select, IntegerRow prepares a statement for each query, and the no-wait block
// is a separate one because the normal block sets no limit on a lock wait.
const TFIBCaptureClient& InterBaseCaptureClient() {
  static const TFIBCaptureClient client{.entries = &repl::IBClient,
                                        .show_status = &repl::ShowIBStatus,
                                        .throw_status = &repl::ThrowIBStatus,
                                        .tag = "IBD",
                                        .rollback_tag = "IBD::RSO",
                                        .detach_error = "Interbase detach error\n",
                                        .default_dialect = 1,
                                        .immediate_select = false,
                                        .tpb = kInterBaseTPB,
                                        .tpb_length = sizeof kInterBaseTPB,
                                        .nowait_tpb = kInterBaseNoWaitTPB,
                                        .nowait_tpb_length = sizeof kInterBaseNoWaitTPB,
                                        .refuses_long_parameters = true};
  return client;
}

// Gives the largest number of bytes a key column of this type can take as text, or -1 for a type
// that cannot be in a key. A negative scale means decimals, which add one byte for the point: a
// NUMERIC held in a blr_long with scale -2 gives 11 + 1 = 12.
int32_t KeyTextWidth(int32_t type, int32_t length, int32_t scale, int32_t dialect) {
  const int32_t point = scale < 0 ? 1 : 0;
  switch (type) {
    case blr_short:
      return 6 + point;  // -32768
    case blr_long:
      return 11 + point;  // -2147483648
    case blr_int64:
      return 20 + point;  // -9223372036854775808
    case blr_float:
      return 15;
    case blr_double:
    case blr_d_float:
      return 23;  // -1.797693134862316e+308
    case blr_sql_date:
      return 10;  // YYYY-MM-DD
    // Two digits each for hours, minutes and seconds, four for the fraction, and three separators:
    // 6 + 4 + 3 = 13.
    case blr_sql_time:
      return 13;  // HH:MM:SS.ssss
    // In dialect 3 this is the date, a blank and the time: 10 + 1 + 13 = 24.
    case blr_timestamp:
      // Dialect 3: YYYY-MM-DD HH:MM:SS.ssss; below, DD-MON-YYYY H:MM:SS.ssss, 25 with a two-digit hour.
      return dialect < 3 ? 25 : 24;
    // The longer of the two words, FALSE, has five letters.
    case blr_bool:
      return 5;
    case blr_text:
    case blr_varying:
    case blr_cstring:
      return length;  // bytes, whatever the character set
    default:
      return -1;
  }
}

// The session is made with the object but not attached; that waits for TFIBCaptureLink::Connect.
TFIBDatabase::TFIBDatabase(int32_t kind, const TFIBCaptureClient& client)
    : TSQLDatabase(kind), Session(std::make_unique<TFIBSession>(client)) {}

// Defaulted here because deleting the session through its unique_ptr needs the complete
// TFIBSession type, which this file includes.
TFIBDatabase::~TFIBDatabase() = default;

// Points the variable at the caller's bytes without copying them, so the string must neither
// change nor go away before the statement has run. SQL_TEXT without the low bit means "not
// nullable", which is why no indicator is needed. The length is a short, so a text may hold at
// most 32767 bytes.
void TextParameter(XSQLVAR& var, const std::string& text) {
  var.sqltype = SQL_TEXT;
  var.sqlscale = 0;
  var.sqlsubtype = 0;
  var.sqllen = static_cast<short>(text.size());
  var.sqldata = const_cast<char*>(text.data());
  var.sqlind = nullptr;
}

TTextParameters::TTextParameters(const std::string& first) {
  XSQLDA* in = Descriptor();
  in->version = SQLDA_VERSION1;
  in->sqln = 1;
  in->sqld = 1;
  TextParameter(in->sqlvar[0], first);
}

TTextParameters::TTextParameters(const std::string& first, const std::string& second) {
  XSQLDA* in = Descriptor();
  in->version = SQLDA_VERSION1;
  in->sqln = 2;
  in->sqld = 2;
  TextParameter(in->sqlvar[0], first);
  TextParameter(in->sqlvar[1], second);
}

// Describes one output column at once, so the descriptor can be fetched into even if no prepare
// has filled it.
TNameColumn::TNameColumn() {
  XSQLDA* out = Descriptor();
  out->version = SQLDA_VERSION1;
  out->sqln = 1;
  out->sqld = 1;
  Coerce();
}

// Adding 1 to the type sets its nullable bit, so that a NULL is reported through null_. The length
// leaves out the two-byte count in front of a varying text, which is why name_ holds kLength + 2
// bytes.
void TNameColumn::Coerce() {
  XSQLDA* out = Descriptor();
  out->sqlvar[0].sqltype = SQL_VARYING + 1;
  out->sqlvar[0].sqllen = kLength;
  out->sqlvar[0].sqldata = name_;
  out->sqlvar[0].sqlind = &null_;
}

// A varying text starts with its length in two bytes: for ORDERS these hold 6 and the letters
// start at name_ + 2. The length is capped at the buffer's size. The null indicator is not looked
// at here, so callers must ask Null() first.
std::string TNameColumn::Text() const {
  uint16_t length = 0;
  std::memcpy(&length, name_, sizeof length);
  std::string text(name_ + 2, std::min<size_t>(length, kLength));
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

// A registered dialect of zero or less counts as not given.
uint16_t TFIBCaptureLink::Dialect() const {
  return static_cast<uint16_t>(db_.Dialect > 0 ? db_.Dialect : client_.default_dialect);
}

void TFIBCaptureLink::Throw() const {
  client_.throw_status(Status(), client_.tag);
  std::abort();  // the status routines never return
}

// 100 is the client's "no more rows" answer, not a failure, so it goes back to the caller, who
// must tell it apart from 0.
ISC_STATUS TFIBCaptureLink::Check(ISC_STATUS status) const {
  if (status != 0 && status != 100) Throw();
  return status;
}

// Reads the status vector as the last client call left it, so ask before making another call.
int TFIBCaptureLink::SqlCode() const { return static_cast<int>(Client().isc_sqlcode(Status())); }

void TFIBCaptureLink::Connect() {
  // The parameter block is a version byte followed by items, each a code byte, a length byte and
  // the value. A three-letter user name therefore adds 1 + 1 + 3 = 5 bytes.
  std::string dpb(1, static_cast<char>(isc_dpb_version1));
  auto add = [&](char item, const std::string& value) {
    // An empty setting is left out of the block altogether instead of being sent with length zero.
    if (value.empty()) return;
    if (client_.refuses_long_parameters && value.size() > 255) {
      repl::RaiseError(kNoTag, "Too long connection parameter (at most 255 characters)");
    }
    dpb += item;
    dpb += static_cast<char>(value.size());
    dpb += value;
  };
  add(isc_dpb_user_name, db_.AdminUser);
  add(isc_dpb_password, db_.AdminPassword);
  add(isc_dpb_lc_ctype, db_.Charset);
  add(isc_dpb_sql_role_name, db_.Role);
  // The attach call requires an empty handle, so whatever an earlier connection left is let go
  // first.
  session_.attachment.Abandon();
  if (Client().isc_attach_database(Status(), 0, db_.ConnectionString.c_str(), Attachment(),
                                   static_cast<short>(dpb.size()), dpb.data()) != 0) {
    // Cleared before the throw, so that neither Detach nor the session's release takes the failed
    // attach for a live connection.
    session_.attachment.Forget();
    Throw();
  }
}

// Walks the answer item by item: one code byte, a two-byte length, then the value. An item at 0
// with a four-byte value has its value at 3 and the next item at 7. The numbers are in the
// client's portable byte order, hence isc_portable_integer.
ISC_STATUS TFIBCaptureLink::DatabaseInfo(int32_t& dialect, int32_t& ods) {
  const char items[] = {isc_info_db_sql_dialect, isc_info_ods_version, isc_info_end};
  char answer[512] = {};
  const ISC_STATUS status =
      Client().isc_database_info(Status(), Attachment(), sizeof items, items, sizeof answer, answer);
  if (status != 0) return status;
  for (size_t pos = 0; pos + 3 <= sizeof answer && answer[pos] != isc_info_end;) {
    const int item = static_cast<unsigned char>(answer[pos]);
    auto len =
        static_cast<size_t>(Client().isc_portable_integer(reinterpret_cast<const ISC_UCHAR*>(answer + pos + 1), 2));
    // A length that would run past the buffer ends the walk; values read before it are kept.
    if (pos + 3 + len > sizeof answer) break;
    auto value = static_cast<int32_t>(
        Client().isc_portable_integer(reinterpret_cast<const ISC_UCHAR*>(answer + pos + 3), static_cast<short>(len)));
    if (item == isc_info_db_sql_dialect) dialect = value;
    if (item == isc_info_ods_version) ods = value;
    pos += 3 + len;
  }
  return status;
}

void TFIBCaptureLink::Detach() {
  if (!session_.attachment) return;
  if (session_.attachment.Detach(Status()) != 0) {
    std::printf("%s", client_.detach_error);
    client_.show_status(Status(), client_.tag);
  }
}

void TFIBCaptureLink::StartTransaction() {
  if (session_.transaction.Start(Status(), session_.attachment, client_.tpb_length, client_.tpb) != 0) Throw();
}

void TFIBCaptureLink::StartTransactionWithoutWaiting() {
  if (session_.transaction.Start(Status(), session_.attachment, client_.nowait_tpb_length, client_.nowait_tpb) != 0) {
    Throw();
  }
}

void TFIBCaptureLink::CommitTransaction() { Check(session_.transaction.Commit(Status())); }

// Uses a status vector of its own, so the failure that led here stays readable in the session's.
// It must not throw, because the destructor of TCaptureTransaction calls it, possibly while an
// exception is already on its way. Without an open transaction it does nothing, so that destructor
// can call it after a commit too.
void TFIBCaptureLink::RollbackTransaction() noexcept {
  if (!session_.transaction) return;
  ISC_STATUS_ARRAY status = {};
  if (session_.transaction.Rollback(status) != 0) client_.show_status(status, client_.rollback_tag);
}

// The length 0 tells the client that the text ends at its NUL. If the prepare fails, the statement
// is dropped before the throw, so the caller is not left with an allocated but unprepared one.
void TFIBCaptureLink::Prepare(repl::TStatementHandle& statement, const char* sql, XSQLDA* columns) {
  Check(statement.Allocate(Status(), session_.attachment));
  if (Client().isc_dsql_prepare(Status(), Transaction(), statement.get(), 0, sql, Dialect(), columns) != 0) {
    statement.Free();
    Throw();
  }
}

ISC_STATUS TFIBCaptureLink::Immediate(const std::string& sql) {
  return Client().isc_dsql_execute_immediate(Status(), Attachment(), Transaction(), 0, sql.c_str(), Dialect(), nullptr);
}

void TFIBCaptureLink::MustRun(const std::string& sql) { Check(Immediate(sql)); }

// The size of `values` on entry sets the number of columns and must match the select list. The
// client writes straight into the vector's elements, so it must not be resized while the query
// runs.
ISC_STATUS TFIBCaptureLink::IntegerRow(const std::string& sql, std::vector<int32_t>& values, int32_t preset) {
  const size_t n = values.size();
  std::vector<char> area(XSQLDA_LENGTH(n));
  auto* out = reinterpret_cast<XSQLDA*>(area.data());
  out->version = SQLDA_VERSION1;
  out->sqln = static_cast<short>(n);
  out->sqld = static_cast<short>(n);
  std::vector<short> nulls(n, 0);
  for (size_t i = 0; i < n; ++i) {
    values[i] = preset;
    XSQLVAR& var = out->sqlvar[i];
    // Asking for a nullable 32-bit integer with scale 0 makes the client convert smaller integer
    // columns, such as the SMALLINT fields of the system tables, on the way out.
    var.sqltype = SQL_LONG + 1;
    var.sqllen = sizeof(int32_t);
    var.sqlscale = 0;
    var.sqldata = reinterpret_cast<ISC_SCHAR*>(&values[i]);
    var.sqlind = &nulls[i];
  }
  ISC_STATUS status = 0;
  if (client_.immediate_select) {
    status =
        Client().isc_dsql_exec_immed2(Status(), Attachment(), Transaction(), 0, sql.c_str(), Dialect(), nullptr, out);
    // A singleton select that finds no row answers with the end-of-stream error, not with 100.
    if (status != 0 && (status == 100 || Status()[1] == isc_stream_eof)) {
      for (size_t i = 0; i < n; ++i) values[i] = preset;
      return 100;
    }
  } else {
    // This handle lives only in this block, so the early returns below drop the statement as well.
    repl::TStatementHandle statement(Client());
    status = statement.Allocate(Status(), session_.attachment);
    if (status) return status;
    status = Client().isc_dsql_prepare(Status(), Transaction(), statement.get(), 0, sql.c_str(), Dialect(), nullptr);
    if (status) return status;
    status = Client().isc_dsql_execute2(Status(), Transaction(), statement.get(), SQLDA_VERSION1, nullptr, out);
    if (status != 0 && (status == 100 || Status()[1] == isc_stream_eof)) {
      for (size_t i = 0; i < n; ++i) values[i] = preset;
      return 100;
    }
  }
  // A NULL column sets only its indicator in a meaningful way, so its value is replaced by the
  // preset here.
  for (size_t i = 0; i < n; ++i) {
    if (nulls[i]) values[i] = preset;
  }
  return status;
}

ISC_STATUS TFIBCaptureLink::IntegerQuery(const std::string& sql, int32_t& value, int32_t preset) {
  std::vector<int32_t> values(1);
  const ISC_STATUS status = IntegerRow(sql, values, preset);
  value = values[0];
  return status;
}

// Must be called after the execution and before the statement is dropped, since the counts belong
// to the statement. The answer is one cluster holding a count for each kind of operation; the walk
// starts at 3, inside the cluster, and steps over the other kinds. Without a delete count the
// result is 0.
int64_t TFIBCaptureLink::DeletedRows(repl::TStatementHandle& statement) {
  char request = isc_info_sql_records;
  char answer[64] = {};
  Check(Client().isc_dsql_sql_info(Status(), statement.get(), 1, &request, sizeof answer, answer));
  if (answer[0] != isc_info_sql_records) return 0;
  size_t pos = 3;  // the item, then the 2-byte length of the whole cluster
  while (pos + 3 <= sizeof answer && answer[pos] != isc_info_end) {
    int code = static_cast<unsigned char>(answer[pos]);
    auto len =
        static_cast<size_t>(Client().isc_portable_integer(reinterpret_cast<const ISC_UCHAR*>(answer + pos + 1), 2));
    if (pos + 3 + len > sizeof answer) break;
    if (code == isc_info_req_delete_count) {
      return Client().isc_portable_integer(reinterpret_cast<const ISC_UCHAR*>(answer + pos + 3),
                                           static_cast<short>(len));
    }
    pos += 3 + len;
  }
  return 0;
}

// Each step runs only if the one before it gave 0, so the first failure is what the caller gets,
// with `deleted` still 0. Only a failure while reading the count is thrown, by DeletedRows.
ISC_STATUS TFIBCaptureLink::CountingDelete(const std::string& sql, int64_t& deleted) {
  deleted = 0;
  repl::TStatementHandle statement(Client());
  ISC_STATUS status = statement.Allocate(Status(), session_.attachment);
  if (status == 0) {
    status = Client().isc_dsql_prepare(Status(), Transaction(), statement.get(), 0, sql.c_str(), Dialect(), nullptr);
  }
  if (status == 0)
    status = Client().isc_dsql_execute(Status(), Transaction(), statement.get(), SQLDA_VERSION1, nullptr);
  if (status == 0) deleted = DeletedRows(statement);
  return status;
}

// The name is first put into the form the engine stores for this dialect, because the system
// tables are compared with it exactly.
void TFIBCaptureLink::RequireSourceTable(int32_t dialect, const RelationInfo& table) {
  const std::string relation = StoredName(dialect, table.SourceName);
  int32_t found = 0;
  Check(IntegerQuery("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME=" + SqlLiteral(relation), found, 0));
  if (found > 0) return;
  // A misspelt table would otherwise show up as its first key field missing, which sends the DBA looking at the
  // fields. In dialect 3 a name keeps the case it was given in (Orders is not ORDERS): say so, and say when the
  // name exists in another case.
  if (dialect < 3) {
    repl::RaiseError(kNoTag, "Table %s does not exist in source database %s", table.SourceName.c_str(),
                     db_.Name.c_str());
  }
  // Reached only in dialect 3 and up, and only to word the message: the table is refused whether
  // or not another case of the name exists.
  int32_t other_case = 0;
  Check(IntegerQuery("SELECT COUNT(*) FROM RDB$RELATIONS WHERE UPPER(RDB$RELATION_NAME)=UPPER(" +
                         SqlLiteral(relation) + ")",
                     other_case, 0));
  repl::RaiseError(kNoTag, "Table %s does not exist in source database %s (names are case-sensitive there%s)",
                   table.SourceName.c_str(), db_.Name.c_str(),
                   other_case > 0 ? ", and it holds this name in another case" : "");
}

// The table is checked before its keys, then each key in turn, and the total width last, so the
// first problem found is the one reported.
void TFIBCaptureLink::CheckCaptureKeys(const char* log_table, int32_t dialect, const RelationInfo& table,
                                       const std::vector<std::string>& keys) {
  RequireSourceTable(dialect, table);
  if (keys.empty()) {
    repl::RaiseError(kNoTag, "Table %s has no key fields: its changes cannot be captured", table.SourceName.c_str());
  }
  // The limit is the real width in bytes of the log table's NEWKEY column. Where the catalog has
  // no such column, the registered KeySize stands in for it.
  int32_t width = 0;
  ISC_STATUS status = IntegerQuery(std::string("SELECT F.RDB$FIELD_LENGTH FROM RDB$RELATION_FIELDS R JOIN RDB$FIELDS "
                                               "F ON F.RDB$FIELD_NAME=R.RDB$FIELD_SOURCE WHERE R.RDB$RELATION_NAME='") +
                                       log_table + "' AND R.RDB$FIELD_NAME='NEWKEY'",
                                   width, db_.KeySize);
  Check(status);
  if (status == 100) width = db_.KeySize;
  const std::string relation = StoredName(dialect, table.SourceName);
  // One byte for each separator between key fields. Keys of types INTEGER and VARCHAR(10), with
  // one byte per character, need 1 + 11 + 10 = 22 bytes.
  int32_t total = keys.empty() ? 0 : static_cast<int32_t>(keys.size()) - 1;  // the separators
  for (const std::string& key : keys) {
    // Filled in the order of the select list: type, length, scale, and the not-null flag. The flag
    // is taken from the column, else from its domain, else 0, so a column based on a NOT NULL
    // domain is accepted.
    std::vector<int32_t> column(4);
    status = IntegerRow(
        "SELECT F.RDB$FIELD_TYPE,F.RDB$FIELD_LENGTH,F.RDB$FIELD_SCALE,COALESCE(R.RDB$NULL_FLAG,F.RDB$NULL_FLAG,0) "
        "FROM RDB$RELATION_FIELDS R JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME=R.RDB$FIELD_SOURCE WHERE "
        "R.RDB$RELATION_NAME=" +
            SqlLiteral(relation) + " AND R.RDB$FIELD_NAME=" + SqlLiteral(StoredName(dialect, key)),
        column, 0);
    Check(status);
    if (status == 100) {
      repl::RaiseError(kNoTag, "Key field %s is not a column of table %s", key.c_str(), table.SourceName.c_str());
    }
    if (column[3] == 0) {
      repl::RaiseError(kNoTag,
                       "Key field %s of table %s can be NULL: the key text of such a row would be NULL and the row "
                       "could not be found again (make the column NOT NULL)",
                       key.c_str(), table.SourceName.c_str());
    }
    // Has to come before the width check: KeyTextWidth returns real widths for these types, so
    // they would pass it.
    if (column[0] == blr_float || column[0] == blr_double || column[0] == blr_d_float) {
      repl::RaiseError(kNoTag,
                       "Key field %s of table %s is a floating-point column: its key text is not exact and the row "
                       "could not be found again",
                       key.c_str(), table.SourceName.c_str());
    }
    const int32_t key_width = KeyTextWidth(column[0], column[1], column[2], dialect);
    if (key_width < 0) {
      repl::RaiseError(kNoTag, "Key field %s of table %s has a type that cannot be part of a key", key.c_str(),
                       table.SourceName.c_str());
    }
    total += key_width;
  }
  if (total > width) {
    repl::RaiseError(kNoTag,
                     "Key of table %s can be %d bytes long, more than the %d bytes of the log table's key "
                     "columns (KEY_SIZE)",
                     table.SourceName.c_str(), total, width);
  }
}

}  // namespace editor
