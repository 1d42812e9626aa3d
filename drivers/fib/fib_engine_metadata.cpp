// TFBDatabase's catalogue look-ups: a table's columns or a procedure's inputs, a table's key columns (its primary
// key, else its unique constraint), and the wide text columns that travel as text blobs.
#include "drivers/fib/fib_engine.h"

#include <algorithm>

#include "core/exceptions.h"
#include "core/key_move.h"
#include "core/log.h"
#include "core/referring_keys.h"

namespace repl {

namespace {

// Computed columns are left out because no insert or update can write them. The ascending order
// matters to callers: ReadNames puts each name at the head of its list, so GetCols gives the
// columns last first.
const char kColsQuery[] =
    "SELECT RF.RDB$FIELD_NAME FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = "
    "RF.RDB$FIELD_SOURCE WHERE F.RDB$COMPUTED_BLR IS NULL AND RF.RDB$RELATION_NAME=? ORDER BY RF.RDB$FIELD_POSITION";
// Parameter type 0 is an input, so a procedure's results do not appear among the names. GetCols
// runs this query in place of kColsQuery for kind 'P'; both take one name and give one text
// column, so ReadNames can serve them alike.
const char kParamsQuery[] =
    "SELECT RDB$PARAMETER_NAME FROM RDB$PROCEDURE_PARAMETERS WHERE RDB$PROCEDURE_NAME=? AND RDB$PARAMETER_TYPE=0 "
    "ORDER BY RDB$PARAMETER_NUMBER";
// The constraint is found by its table, and its columns through the index that enforces it. The
// segment position gives the order within a compound key.
const char kPKQuery[] =
    "SELECT I.RDB$FIELD_NAME FROM RDB$RELATION_CONSTRAINTS C JOIN RDB$INDEX_SEGMENTS I ON "
    "C.RDB$INDEX_NAME=I.RDB$INDEX_NAME WHERE C.RDB$CONSTRAINT_TYPE='PRIMARY KEY' AND C.RDB$RELATION_NAME=? ORDER BY "
    "I.RDB$FIELD_POSITION";
// Selects the same catalogue column as kPKQuery, so the two statements can share GetKey's one pair
// of descriptors.
const char kUniqueQuery[] =
    "SELECT I.RDB$FIELD_NAME FROM RDB$RELATION_CONSTRAINTS C JOIN RDB$INDEX_SEGMENTS I ON "
    "C.RDB$INDEX_NAME=I.RDB$INDEX_NAME WHERE C.RDB$CONSTRAINT_TYPE='UNIQUE' AND C.RDB$RELATION_NAME=? ORDER BY "
    "I.RDB$FIELD_POSITION";

// Every table's wide text columns at once, by table and position. Field types 14 (CHAR) and 37 (VARCHAR); sets 0
// (NONE) and 1 (OCTETS) are bytes the engine never converts. The parameter is as wide as a name can be on either
// engine: a set name longer than the catalogue's column finds no row, never a truncation error.
const char kWideQuery[] =
    "SELECT RF.RDB$RELATION_NAME, RF.RDB$FIELD_NAME FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F ON "
    "F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE JOIN RDB$CHARACTER_SETS CS ON CS.RDB$CHARACTER_SET_NAME = "
    "CAST(? AS VARCHAR(255)) WHERE F.RDB$COMPUTED_BLR IS NULL AND F.RDB$FIELD_TYPE IN (14, 37) AND "
    "F.RDB$CHARACTER_SET_ID > 1 AND F.RDB$CHARACTER_LENGTH * CS.RDB$BYTES_PER_CHARACTER > 32765 "
    "ORDER BY RF.RDB$RELATION_NAME, RF.RDB$FIELD_POSITION";
// Must equal the number of columns kWideQuery selects: it sizes the output descriptor, the text
// areas and the null indicators.
constexpr int kWideColumns = 2;

// One row per column of each foreign key whose unique constraint (its primary key or another) is on the table,
// in the order of the key's columns; the referred column has the same position in the unique constraint's index.
// A foreign key without its index segments (never, for a committed one) gives no row.
const char kReferringQuery[] =
    "SELECT RC.RDB$CONSTRAINT_NAME, FK.RDB$RELATION_NAME, FS.RDB$FIELD_NAME, US.RDB$FIELD_NAME, RC.RDB$DELETE_RULE "
    "FROM RDB$REF_CONSTRAINTS RC "
    "JOIN RDB$RELATION_CONSTRAINTS FK ON FK.RDB$CONSTRAINT_NAME = RC.RDB$CONSTRAINT_NAME "
    "JOIN RDB$RELATION_CONSTRAINTS UQ ON UQ.RDB$CONSTRAINT_NAME = RC.RDB$CONST_NAME_UQ "
    "JOIN RDB$INDEX_SEGMENTS FS ON FS.RDB$INDEX_NAME = FK.RDB$INDEX_NAME "
    "JOIN RDB$INDEX_SEGMENTS US ON US.RDB$INDEX_NAME = UQ.RDB$INDEX_NAME "
    "AND US.RDB$FIELD_POSITION = FS.RDB$FIELD_POSITION "
    "WHERE UQ.RDB$RELATION_NAME = CAST(? AS VARCHAR(255)) "
    "ORDER BY RC.RDB$CONSTRAINT_NAME, FS.RDB$FIELD_POSITION";
// Must equal the number of columns kReferringQuery selects. ReferringKeys takes them by index, 0
// to 4, so a change in the select list's order means changing those indexes too.
constexpr int kReferringColumns = 5;

// Catalogue names arrive padded with blanks to the column's width. For a text of blanks alone
// find_last_not_of gives npos, and npos + 1 wraps to 0, so everything is erased and the result is
// empty.
std::string Trimmed(const char* data, size_t size) {
  std::string text(data, size);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// Collation attributes 2 (case-insensitive) and 4 (accent-insensitive); a column without a collation of its own
// takes its domain's, else its character set's default (collation 0).
const char kLooseQuery[] =
    "SELECT RF.RDB$FIELD_NAME FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = "
    "RF.RDB$FIELD_SOURCE JOIN RDB$COLLATIONS CO ON CO.RDB$CHARACTER_SET_ID = F.RDB$CHARACTER_SET_ID AND "
    "CO.RDB$COLLATION_ID = COALESCE(RF.RDB$COLLATION_ID, F.RDB$COLLATION_ID, 0) WHERE "
    "RF.RDB$RELATION_NAME = CAST(? AS VARCHAR(255)) AND F.RDB$FIELD_TYPE IN (14, 37) AND "
    "BIN_AND(COALESCE(CO.RDB$COLLATION_ATTRIBUTES, 0), 6) <> 0 ORDER BY RF.RDB$FIELD_POSITION";

}  // namespace

// ---- metadata ----

void TFBDatabase::PrepareNameQuery(TStatementHandle& handle, TSQLDAPtr& in, TSQLDAPtr& out, const char* sql,
                                   TEngineTag tag_a, TEngineTag tag_p) {
  // The descriptors are made at first use and kept by the caller, so a second query can be
  // prepared into the same pair, as GetKey does.
  if (!in) {
    in.reset(AllocXSQLDA1(1));
    in->sqld = 1;
  }
  if (!out) out.reset(AllocXSQLDA1(1));
  // The statement is prepared under a handle of its own and handed over only afterwards. If the
  // preparation throws, the caller's handle is as it was, and its test for a missing statement
  // still holds at the next call.
  TStatementHandle fresh(Policy());
  // No input descriptor is passed, so the parameters are not described: ReadNames sets their type
  // and length itself.
  PrepareHandle(fresh, sql, out.get(), nullptr, {tag_a, tag_p, tag_p});
  handle.Take(fresh);
}

// Runs a prepared one-column query and returns the names in the reverse of the order fetched: rows
// ID, NAME, QTY come back as QTY, NAME, ID. Null and blank names are skipped, and one longer than
// kMaxObjectName raises an error.
TNameList TFBDatabase::ReadNames(TStatementHandle& handle, XSQLDA* in_sqlda, XSQLDA* out_sqlda,
                                 const std::vector<std::string>& values, TEngineTag tag_e, TEngineTag tag_f,
                                 TEngineTag tag_fs, const char* heading) {
  const FBClientEntries& fb = Client();
  in_sqlda->sqld = static_cast<ISC_SHORT>(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    XSQLVAR& in = in_sqlda->sqlvar[i];
    in.sqltype = SQL_TEXT;
    in.sqlsubtype = 0;
    in.sqlscale = 0;
    // The value is bound in place as fixed-length text, without a copy, so it must stay alive
    // until the execute. Of a name longer than 255 bytes only the first 255 are sent.
    in.sqllen = static_cast<short>(std::min<size_t>(values[i].size(), 255));
    in.sqldata = const_cast<char*>(values[i].data());
    in.sqlind = nullptr;
  }
  XSQLVAR& out = out_sqlda->sqlvar[0];
  LogMessage(7, "sqllen of fieldname = %d", out.sqllen);
  // The width is the one the preparation described. At least one byte is taken, so the area is
  // never empty.
  std::string area(static_cast<size_t>(std::max<int>(out.sqllen, 1)), ' ');
  int16_t ind = 0;
  // The low bit marks the column as nullable, so the engine writes the indicator. Fixed-length
  // text is blank-padded to the full width, so a short name overwrites all that the previous row
  // left in the area.
  out.sqltype = SQL_TEXT | 1;
  out.sqldata = area.data();
  out.sqlind = &ind;
  CheckStatus(fb.isc_dsql_execute(status_, &tr_, handle.get(), DescriptorArgument(in_sqlda), in_sqlda), tag_e);
  LogMessage(7, "%s%s", Prefix(), heading);
  TNameList names;
  for (;;) {
    ISC_STATUS r = CheckStatus(fb.isc_dsql_fetch(status_, handle.get(), DescriptorArgument(out_sqlda), out_sqlda), tag_f);
    // 100 is the client library's answer for no more rows, not an error.
    if (r == 100) break;
    if (ind) continue;
    std::string n = area;
    while (!n.empty() && n.back() == ' ') n.pop_back();
    if (n.empty()) continue;
    if (n.size() > kMaxObjectName) RaiseError(Tag("D::GK"_tag), "BUGCHECK: Field name %s is too long", n.c_str());
    LogText(7, n.c_str());
    names.insert(names.begin(), n);
  }
  // Only the cursor is closed. The statement stays prepared, so a caller that keeps it can execute
  // it again with another name.
  CheckStatus(fb.isc_dsql_free_statement(status_, handle.get(), DSQL_close), tag_fs);
  // The descriptors can outlive this call while the values and the area do not, so no pointer to
  // them is left behind.
  for (size_t i = 0; i < values.size(); ++i) in_sqlda->sqlvar[i].sqldata = nullptr;
  out.sqldata = nullptr;
  out.sqlind = nullptr;
  return names;
}

// Any kind other than 'P' is read as a table. The names come last first, as ReadNames gives them.
TNameList TFBDatabase::GetCols(const std::string& schema, const std::string& name, char kind) {
  LogMessage(7, "%sDatabase::GetCols", Prefix());
  // A handle alone does not prove that the attachment is alive, so it is pinged as well. If either
  // test fails, a connection is made with the administrative login before the catalogue is read.
  if (!db_ || !Policy().ping(db_)) {
    if (Connect(AdminUser, AdminRole, AdminPassword) != 0)
      throw ReplException(Tag("D::GC"_tag), "Unable to connect to template DB for retrieving field names");
  }
  // Noted before StartTransaction, so that only a transaction begun here is committed below. One
  // the caller already had stays open with its work.
  bool started = !tr_;
  StartTransaction();
  const bool procedure = kind == 'P';
  // One slot serves both queries. A procedure asked for after a table frees the statement and
  // prepares the other one; two tables in a row reuse it.
  if (cols_stmt_ && cols_kind_ != (procedure ? 'P' : 'T')) cols_stmt_.Free();
  if (!cols_stmt_) {
    LogMessage(7, "%sDatabase::GetCols need prepare statement", Prefix());
    PrepareNameQuery(cols_stmt_, cols_in_, cols_out_, procedure ? kParamsQuery : kColsQuery, "D::GC-A"_tag,
                     procedure ? "D::GC-PP"_tag : "D::GC-P"_tag);
    cols_kind_ = procedure ? 'P' : 'T';
  }
  TNameList names = ReadNames(cols_stmt_, cols_in_.get(), cols_out_.get(), {name}, "D::GC-E"_tag, "D::GC-F"_tag,
                              "D::GC-FS"_tag, "Database::GetCols is reading fields:");
  if (started) CommitTransaction(false);
  return names;
}

// The unique constraint is asked for only when the primary key gave no name, and an empty list
// means the table has neither. Unlike GetCols, this does not commit the transaction it may have
// started.
TNameList TFBDatabase::GetKey(const std::string& schema, const std::string& name) {
  LogMessage(7, "%sDatabase::GetKey", Prefix());
  StartTransaction();
  if (!pk_stmt_) {
    LogMessage(7, "%sDatabase::GetKey need to prepare PK statement", Prefix());
    PrepareNameQuery(pk_stmt_, key_in_, key_out_, kPKQuery, "D::GK-A1"_tag, "D::GK-P1"_tag);
  }
  TNameList names = ReadNames(pk_stmt_, key_in_.get(), key_out_.get(), {name}, "D::GK-E1"_tag, "D::GK-F1"_tag,
                              "D::GK-FS1"_tag, "Database::GetKey is reading PK fields:");
  if (!names.empty()) return names;
  // Prepared only once some table turns out to have no primary key. It is described into the same
  // key_out_, which still fits the first statement because both select one catalogue column of one
  // width.
  if (!unique_stmt_) {
    LogMessage(7, "%sDatabase::GetKey need to prepare Unique statement", Prefix());
    PrepareNameQuery(unique_stmt_, key_in_, key_out_, kUniqueQuery, "D::GK-A2"_tag, "D::GK-P2"_tag);
  }
  return ReadNames(unique_stmt_, key_in_.get(), key_out_.get(), {name}, "D::GK-E2"_tag, "D::GK-F2"_tag, "D::GK-FS2"_tag,
                   "Database::GetKey is reading unique fields:");
}

// A column is wide when its length in characters times the connection set's bytes per character is
// over 32765. With a set of four bytes, VARCHAR(8191) gives 32764 and is not wide, while
// VARCHAR(8192) gives 32768 and is. Without a connection set there is no factor to multiply by,
// and the catalogue is not read.
TNameList TFBDatabase::WideTextColumns(const std::string& table) {
  if (ConnectionCharacterSet().empty()) return {};
  if (!wide_columns_read_) ReadWideTextColumns();
  // The catalogue's names are CHAR, which compares without trailing blanks.
  std::string name = table.substr(0, 255);
  name.erase(name.find_last_not_of(' ') + 1);
  // The map holds only tables with at least one wide column, so a missing table is an ordinary
  // answer and not an error.
  auto it = wide_columns_.find(name);
  return it == wide_columns_.end() ? TNameList() : it->second;
}

// Asked at the first use of each table: one run of the catalogue join answers for every table of the attachment,
// where a run for each table cost the engine a hundred thousand instructions, two thousand times in a run over a
// thousand tables. The answer lasts as long as the attachment, so a column widened between two runs is wide at
// the next run's attachment.
void TFBDatabase::ReadWideTextColumns() {
  // Kept in a named variable because the descriptor points into it until the execute.
  const std::string set = ConnectionCharacterSet();
  LogMessage(7, "%sDatabase::WideTextColumns", Prefix());
  StartTransaction();
  const FBClientEntries& fb = Client();
  TStatementHandle handle(Policy());
  TSQLDAPtr in(AllocXSQLDA1(1)), out(AllocXSQLDA1(kWideColumns));
  in->sqld = 1;
  PrepareHandle(handle, kWideQuery, out.get(), nullptr, {"D::WTC-A"_tag, "D::WTC-P"_tag, "D::WTC-P"_tag});
  XSQLVAR& v = in->sqlvar[0];
  v.sqltype = SQL_TEXT;
  v.sqlsubtype = 0;
  v.sqlscale = 0;
  v.sqllen = static_cast<short>(std::min<size_t>(set.size(), 255));
  v.sqldata = const_cast<char*>(set.data());
  v.sqlind = nullptr;
  std::string areas[kWideColumns];
  ISC_SHORT nulls[kWideColumns] = {};
  // This has to follow the preparation, which fills in each sqllen. Each column has an area and an
  // indicator of its own, as a row is used only when both its table and its field are present.
  for (int i = 0; i < kWideColumns; ++i) {
    XSQLVAR& o = out->sqlvar[i];
    areas[i].assign(static_cast<size_t>(std::max<int>(o.sqllen, 1)), ' ');
    o.sqltype = SQL_TEXT | 1;
    o.sqldata = areas[i].data();
    o.sqlind = &nulls[i];
  }
  CheckStatus(fb.isc_dsql_execute(status_, &tr_, handle.get(), DescriptorArgument(in.get()), in.get()), "D::WTC-E"_tag);
  LogMessage(7, "%sDatabase::WideTextColumns is reading fields:", Prefix());
  // The rows are gathered here and moved to the member only after the cursor is closed. A failure
  // on the way leaves wide_columns_read_ false, so the next look-up reads the catalogue again
  // instead of using half an answer.
  std::map<std::string, TNameList> wide;
  for (;;) {
    const ISC_STATUS r =
        CheckStatus(fb.isc_dsql_fetch(status_, handle.get(), DescriptorArgument(out.get()), out.get()), "D::WTC-F"_tag);
    if (r == 100) break;
    if (nulls[0] || nulls[1]) continue;
    const std::string table = Trimmed(areas[0].data(), static_cast<size_t>(out->sqlvar[0].sqllen));
    const std::string field = Trimmed(areas[1].data(), static_cast<size_t>(out->sqlvar[1].sqllen));
    if (table.empty() || field.empty()) continue;
    if (field.size() > kMaxObjectName)
      RaiseError(Tag("D::GK"_tag), "BUGCHECK: Field name %s is too long", field.c_str());
    LogMessage(7, "%s.%s", table.c_str(), field.c_str());
    // Head first, in the reverse of their position, as the other look-ups give names.
    TNameList& names = wide[table];
    names.insert(names.begin(), field);
  }
  CheckStatus(fb.isc_dsql_free_statement(status_, handle.get(), DSQL_close), "D::WTC-FS"_tag);
  wide_columns_ = std::move(wide);
  wide_columns_read_ = true;
}

// The keys are read once and kept with the relation's statements. The returned reference points
// into that entry, so it is good only as long as the entry is.
const std::vector<TReferringKey>& TFBDatabase::ReferringKeys(TRelation& relation) {
  TFBTableStatements& t = Table(relation);
  if (t.referring_read) return t.referring;
  // A call that failed midway may have left keys here with the flag still unset; without the
  // clearing they would be listed twice.
  t.referring.clear();
  // A procedure target has no key that a foreign key could refer to. The empty answer is marked as
  // read like any other.
  if (relation.TargetType == 'P') {
    t.referring_read = true;
    return t.referring;
  }
  LogMessage(7, "%sDatabase::ReferringKeys", Prefix());
  StartTransaction();
  const FBClientEntries& fb = Client();
  TStatementHandle handle(Policy());
  TSQLDAPtr in(AllocXSQLDA1(1)), out(AllocXSQLDA1(kReferringColumns));
  in->sqld = 1;
  PrepareHandle(handle, kReferringQuery, out.get(), nullptr, {"D::RK-A"_tag, "D::RK-P"_tag, "D::RK-P"_tag});
  // A copy that is not const, since sqldata takes a writable pointer. It has to live until the
  // execute reads it.
  std::string name = relation.TargetName;
  XSQLVAR& v = in->sqlvar[0];
  v.sqltype = SQL_TEXT;
  v.sqlsubtype = 0;
  v.sqlscale = 0;
  v.sqllen = static_cast<short>(std::min<size_t>(name.size(), 255));
  v.sqldata = name.data();
  v.sqlind = nullptr;
  std::vector<std::string> areas(kReferringColumns);
  std::vector<ISC_SHORT> nulls(kReferringColumns, 0);
  for (int i = 0; i < kReferringColumns; ++i) {
    XSQLVAR& o = out->sqlvar[i];
    areas[static_cast<size_t>(i)].assign(static_cast<size_t>(std::max<int>(o.sqllen, 1)), ' ');
    o.sqltype = SQL_TEXT | 1;
    o.sqldata = areas[static_cast<size_t>(i)].data();
    o.sqlind = &nulls[static_cast<size_t>(i)];
  }
  CheckStatus(fb.isc_dsql_execute(status_, &tr_, handle.get(), DescriptorArgument(in.get()), in.get()), "D::RK-E"_tag);
  const TSqlDialect dialect = SqlDialect();
  for (;;) {
    const ISC_STATUS r =
        CheckStatus(fb.isc_dsql_fetch(status_, handle.get(), DescriptorArgument(out.get()), out.get()), "D::RK-F"_tag);
    if (r == 100) break;
    // Made anew for each row, so a null column is an empty string and not the previous row's
    // value.
    std::string field[kReferringColumns];
    for (int i = 0; i < kReferringColumns; ++i)
      if (nulls[static_cast<size_t>(i)] == 0)
        field[i] = Trimmed(areas[static_cast<size_t>(i)].data(), static_cast<size_t>(out->sqlvar[i].sqllen));
    // The query orders by constraint name, so the rows of one key are adjacent and comparing with
    // the last key is enough. Rows FK_A, FK_A, FK_B give two keys, the first with two columns.
    if (t.referring.empty() || t.referring.back().constraint != field[0]) {
      TReferringKey key;
      key.constraint = field[0];
      key.table = field[1];
      key.table_sql = dialect.name(field[1]);
      key.on_delete = DeleteRuleOf(field[4]);
      t.referring.push_back(std::move(key));
    }
    // The two lists grow together: columns[i] of the referring table refers to referred[i] of this
    // one.
    t.referring.back().columns.push_back(field[2]);
    t.referring.back().referred.push_back(field[3]);
  }
  CheckStatus(fb.isc_dsql_free_statement(status_, handle.get(), DSQL_close), "D::RK-FS"_tag);
  for (const TReferringKey& key : t.referring)
    LogMessage(7, "%s%s refers to %s, ON DELETE %s", Prefix(), DescribeReferringKey(key).c_str(),
               relation.TargetName.c_str(), DeleteRuleText(key.on_delete));
  t.referring_read = true;
  return t.referring;
}

// The text is made at every call because it differs from one foreign key to the next; running it
// and counting is left to CountByKey.
int64_t TFBDatabase::RowsReferringToOldKey(TLogRow& row, const TReferringKey& key) {
  return CountByKey(row, false, ReferringRowsText(SqlDialect(), *row.Relation, key), "DB::RowsReferring"_tag);
}

// The query keeps a column when its collation's attributes AND 6 are not 0: attributes 3 give 2
// and count, attributes 1 give 0 and do not. The statement is local and prepared at every call, so
// KeyComparesLoosely keeps what it learns from it.
TNameList TFBDatabase::LooseTextColumns(const std::string& table) {
  LogMessage(7, "%sDatabase::LooseTextColumns", Prefix());
  StartTransaction();
  TStatementHandle handle(Policy());
  TSQLDAPtr in(AllocXSQLDA1(1)), out;
  PrepareNameQuery(handle, in, out, kLooseQuery, "D::LTC-A"_tag, "D::LTC-P"_tag);
  return ReadNames(handle, in.get(), out.get(), {table}, "D::LTC-E"_tag, "D::LTC-F"_tag, "D::LTC-FS"_tag,
                   "Database::LooseTextColumns is reading fields:");
}

// One loosely compared key column is enough for true, and a relation without key fields gives
// false. The answer is kept per relation, and the flag is set only after the look-up succeeded.
bool TFBDatabase::KeyComparesLoosely(TRelation& relation) {
  if (relation.TargetType == 'P') return false;
  TFBTableStatements& t = Table(relation);
  if (!t.loose_key_read) {
    const TNameList loose = LooseTextColumns(relation.TargetName);
    t.loose_key = std::any_of(relation.KeyTargetNames.begin(), relation.KeyTargetNames.end(), [&](const auto& key) {
      return std::find(loose.begin(), loose.end(), key) != loose.end();
    });
    t.loose_key_read = true;
  }
  return t.loose_key;
}

// Null means the list has not been read yet, while a pointer to an empty list means it was read
// and no column is wide. The look-up uses find, so asking makes no entry for the relation.
const TNameList* TFBDatabase::Wide(const TRelation& relation, bool target) const {
  auto it = tables_.find(const_cast<TRelation*>(&relation));
  if (it == tables_.end()) return nullptr;
  const TFBTableStatements& t = it->second;
  if (target) return t.wide_target_read ? &t.wide_target : nullptr;
  return t.wide_source_read ? &t.wide_source : nullptr;
}

// PrepareTableStatement calls this before it tests whether the text is empty, so a text cleared
// here is made again in the same call.
void TFBDatabase::ReadWide(TRelation& relation, char which) {
  TFBTableStatements& t = Table(relation);
  // A text made with other columns than this attachment's is made again (the updates' are made at every
  // preparation).
  if (which == 'S' && !t.wide_source_read) {
    TNameList wide = WideTextColumns(relation.Name);
    // The list from the earlier read is still there to compare with. If the two are equal, the
    // text made with it remains valid and is kept.
    if (wide != t.wide_source) t.select_text.clear();
    t.wide_source = std::move(wide);
    t.wide_source_read = true;
  } else if (which == 'T' && !t.wide_target_read) {
    TNameList wide = WideTextColumns(relation.TargetName);
    if (wide != t.wide_target) t.insert_text.clear();
    t.wide_target = std::move(wide);
    t.wide_target_read = true;
  }
}

}  // namespace repl
