// TFBDatabase as a source: the log select and fetch, rows parked in or moved to the manual log, the acknowledged
// log rows deleted, a changed row read again by its key, and generator values read.
#include "drivers/fib/fib_engine.h"

#include <strings.h>

#include <algorithm>
#include <string>

#include "core/exceptions.h"
#include "core/log.h"
#include "core/parked.h"
#include "core/values.h"

namespace repl {

// ---- source side ----

int TFBDatabase::BindLogKeys(XSQLVAR* v) {
  int32_t* keys[3] = {&bound_replno_, &bound_pubdbno_, &bound_subdbno_};
  int n = 0;
  for (int i = 0; i < 3; ++i) {
    if (i == 1 && !Policy().publisher_log) continue;
    v[n].sqltype = SQL_LONG;
    v[n].sqlscale = 0;
    v[n].sqllen = 4;
    v[n].sqldata = reinterpret_cast<char*>(keys[i]);
    v[n].sqlind = &zero_ind_[i];
    ++n;
  }
  return n;
}

void TFBDatabase::PrepareAndExecuteLogSelect(REPLINFO& pair) {
  LogMessage(7, "%sDatabase::PrepareAndExecuteLogSelect", Prefix());
  DeletePending = false;
  const FBClientEntries& fb = Client();
  if (!log_stmt_) {
    LogMessage(7, "Log statement need to be prepared");
    TStatementHandle fresh(Policy());
    const bool publisher = Policy().publisher_log;
    const int inputs = publisher ? 3 : 2;
    const int outputs = publisher ? 8 : 7;
    if (!log_in_) log_in_.reset(AllocXSQLDA1(inputs));
    if (!log_out_) log_out_.reset(AllocXSQLDA1(outputs));
    PrepareHandle(fresh, Policy().log_tables.select, log_out_.get(), log_in_.get(),
                  {"DB::PaELS-AS"_tag, "Database::PrepareAndExecuteLogSelect-Prepare"_tag,
                   "DB::PrepareAndExecuteLogSelect-Describe Bind"_tag});
    if (log_in_->sqld != inputs || log_out_->sqld != outputs)
      throw ReplAutoException(Tag("DB::PaELS-BOFCheck"_tag),
                              std::string("Unexpected layout of the log table ") + Policy().log_tables.log);
    CheckNotNull(log_in_->sqlvar[0].sqltype, "REPLNO");
    if (publisher) CheckNotNull(log_in_->sqlvar[1].sqltype, "PUBDBNO");
    CheckNotNull(log_in_->sqlvar[inputs - 1].sqltype, "SUBDBNO");
    CheckNotNull(log_out_->sqlvar[0].sqltype, "RELATIONNO");
    CheckNotNull(log_out_->sqlvar[5].sqltype, "SEQNO");
    const XSQLVAR* described = log_out_->sqlvar;
    if (described[1].sqllen > 1 || described[4].sqllen > 1 || described[2].sqllen > static_cast<int>(kMaxKeyText) ||
        described[3].sqllen > static_cast<int>(kMaxKeyText))
      throw ReplException(
          Tag("DB::PaELS-BOFCheck"_tag),
          "Text fields in log table bigger than buffers. Brenvald cannot work with such system objects");
    log_stmt_.Take(fresh);
    LogPlan(6, log_stmt_.get());
    BindLogKeys(log_in_->sqlvar);
    XSQLVAR* o = log_out_->sqlvar;
    o[0].sqltype = SQL_LONG | 1;
    o[0].sqlscale = 0;
    o[0].sqllen = 4;
    o[0].sqldata = reinterpret_cast<char*>(&relation_no_);
    o[0].sqlind = &zero_ind_[2];
    o[1].sqltype = SQL_TEXT | 1;
    o[1].sqldata = &op_letter_;
    o[1].sqlind = &reptype_ind_;
    o[2].sqltype = SQL_VARYING | 1;
    o[2].sqldata = reinterpret_cast<char*>(&old_key_);
    o[2].sqlind = &oldkey_ind_;
    o[3].sqltype = SQL_VARYING | 1;
    o[3].sqldata = reinterpret_cast<char*>(&new_key_);
    o[3].sqlind = &newkey_ind_;
    o[4].sqltype = SQL_TEXT | 1;
    o[4].sqldata = &separator_;
    o[4].sqlind = &sep_ind_;
    o[5].sqltype = SQL_INT64 | 1;  // a dialect-1 log has a 32-bit SEQNO: the client widens it
    o[5].sqlscale = 0;
    o[5].sqllen = 8;
    o[5].sqldata = reinterpret_cast<char*>(&seqno_);
    o[5].sqlind = &zero_ind_[3];
    o[6].sqltype = SQL_LONG | 1;
    o[6].sqlscale = 0;
    o[6].sqllen = 4;
    o[6].sqldata = reinterpret_cast<char*>(&force_count_);
    o[6].sqlind = &force_ind_;
    if (publisher) {
      o[7].sqltype = SQL_TEXT | 1;
      o[7].sqllen = 1;
      o[7].sqldata = &table_separator_;
      o[7].sqlind = &table_sep_ind_;
    }
  }
  bound_replno_ = pair.SchemaNo;
  bound_pubdbno_ = static_cast<int32_t>(Number);
  bound_subdbno_ = pair.TargetDbNo;
  CheckStatus(fb.isc_dsql_execute(status_, &tr_, log_stmt_.get(), DescriptorArgument(log_in_.get()), log_in_.get()),
              "DB::PaELS-Execute"_tag);
}

bool TFBDatabase::FetchLogRow(REPLINFO& pair, TLogRowPtr& row) {
  LogMessage(7, "%sDatabase::FetchLogRow", Prefix());
  const FBClientEntries& fb = Client();
  for (;;) {
    seqno_ = 0;
    key_bound_row_ = nullptr;
    ISC_STATUS r =
        CheckStatus(fb.isc_dsql_fetch(status_, log_stmt_.get(), DescriptorArgument(log_out_.get()), log_out_.get()), "DB::FLR"_tag);
    if (r == 100) {
      CheckStatus(fb.isc_dsql_free_statement(status_, log_stmt_.get(), DSQL_close), "DB::FLR-C"_tag);
      return false;
    }
    if (oldkey_ind_) old_key_.length = 0;
    if (newkey_ind_) new_key_.length = 0;
    if (force_ind_) force_count_ = 0;
    if (sep_ind_ && Policy().publisher_log && !table_sep_ind_) {
      separator_ = table_separator_;
    } else if (sep_ind_) {
      if (Policy().publisher_log) LogMessage(2, "Warning: NULL separator value. Fallback to <TAB>.");
      separator_ = '\t';
    }
    TRelation* relation = pair.FindRelation(relation_no_);
    pair.AssureFields(relation);
    uint32_t type = GetOpType(reptype_ind_ ? '?' : op_letter_);
    row = NewLogRow(relation, type);
    row->SeqNo = static_cast<uint64_t>(seqno_);
    row->ForceCount = force_count_;
    Filling(*row);
    // A key text the server cannot turn into the row's key values is parked for a DBA, never guessed at or
    // applied under another key; the pair goes on with the next row.
    RefuseKeyOfOtherConfiguration(*row, oldkey_ind_ != 0, newkey_ind_ != 0);
    uint32_t code = kUnreadableKeyCode;
    // The core re-reads an insert or an update of a table with data fields by its new key (ExecuteSelect).
    const bool rereads = (type == ROW_INSERT || type == ROW_UPDATE) && relation && relation->DataCount > 0;
    std::string unreadable = UnreadableKeyMessage(*row, oldkey_ind_ != 0, newkey_ind_ != 0, rereads);
    if (unreadable.empty()) {
      code = kAmbiguousKeyCode;
      unreadable = AmbiguousKeyMessage(*row);
    }
    if (unreadable.empty()) return true;
    ParkLogRow(pair, *row, code, unreadable);
    row.reset();
  }
}

void TFBDatabase::ParkLogRow(REPLINFO& pair, TLogRow& row, uint32_t code, const std::string& message) {
  LogMessage(7, "%sDatabase::ParkLogRow", Prefix());
  row.ErrorCode = code;
  row.ErrorText = message;
  row.HasErrorText = true;
  row.ForceCount++;
  // The split above kept every surplus separator in the last key value, so the manual log gets the key texts
  // exactly as the trigger stored them.
  MoveLogRow(row);
  // The moved row leaves the log in the same source transaction, whether or not another row of this pair follows
  // and brings a commit point.
  const char* sql = Policy().log_tables.delete_row;
  alignas(XSQLDA) char area[XSQLDA_LENGTH(4)] = {};
  auto* in = reinterpret_cast<XSQLDA*>(area);
  in->version = SQLDA_VERSION1;
  in->sqln = 4;
  int64_t seq = static_cast<int64_t>(row.SeqNo);
  const int keys = BindLogKeys(in->sqlvar);
  XSQLVAR& last = in->sqlvar[keys];
  last.sqltype = SQL_INT64;
  last.sqllen = 8;
  last.sqlscale = 0;
  last.sqldata = reinterpret_cast<char*>(&seq);
  last.sqlind = &zero_ind_[4];
  in->sqld = static_cast<ISC_SHORT>(keys + 1);
  CheckStatus(ExecuteOnce(sql, in, nullptr, "DB::ParkLogRow"_tag), "DB::ParkLogRow"_tag);
  ReportParkedLogRow(pair, row, message);
}

int TFBDatabase::LaterLogRowNamesOldKey(const TLogRow& row) {
  LogMessage(7, "%sDatabase::LaterLogRowNamesOldKey", Prefix());
  if (!row.Relation || row.Type != ROW_UPDATE) return -1;
  const char separator = row.Relation->Separator;
  const std::string key = JoinKeyText(row, true, separator, kMaxKeyText);
  int64_t seq = static_cast<int64_t>(row.SeqNo);
  int32_t relation = row.Relation->Number;
  const auto length = static_cast<short>(key.size());
  alignas(XSQLDA) char area[XSQLDA_LENGTH(7)] = {};
  auto* in = reinterpret_cast<XSQLDA*>(area);
  in->version = SQLDA_VERSION1;
  in->sqln = 7;
  int n = BindLogKeys(in->sqlvar);
  auto bind = [&](short type, short width, const void* data) {
    XSQLVAR& v = in->sqlvar[n++];
    v.sqltype = type;
    v.sqlscale = 0;
    v.sqllen = width;
    v.sqldata = const_cast<char*>(static_cast<const char*>(data));
    v.sqlind = nullptr;
  };
  bind(SQL_INT64, 8, &seq);
  bind(SQL_LONG, 4, &relation);
  bind(SQL_TEXT, length, key.data());
  bind(SQL_TEXT, length, key.data());
  in->sqld = static_cast<ISC_SHORT>(n);
  ISC_INT64 count = 0;
  ISC_SHORT count_ind = 0;
  alignas(XSQLDA) char out_area[XSQLDA_LENGTH(1)] = {};
  auto* out = reinterpret_cast<XSQLDA*>(out_area);
  out->version = SQLDA_VERSION1;
  out->sqln = 1;
  out->sqld = 1;
  out->sqlvar[0].sqltype = SQL_INT64 + 1;
  out->sqlvar[0].sqllen = sizeof count;
  out->sqlvar[0].sqldata = reinterpret_cast<char*>(&count);
  out->sqlvar[0].sqlind = &count_ind;
  CheckStatus(ExecuteOnce(Policy().log_tables.later_key, in, out, "DB::LaterLogRowNamesOldKey"_tag),
              "DB::LaterLogRowNamesOldKey"_tag);
  return count_ind == 0 && count > 0 ? 1 : 0;
}

void TFBDatabase::DeleteLogRows() {
  LogMessage(7, "%sDatabase::DeleteLogRows", Prefix());
  if (!DeletePending) return;
  const FBClientEntries& fb = Client();
  if (!del_log_stmt_) {
    LogMessage(7, "Delete log statement need to be prepared");
    TStatementHandle fresh(Policy());
    if (!del_log_) del_log_.reset(AllocXSQLDA1(5));
    PrepareHandle(fresh, Policy().log_tables.delete_range, nullptr, del_log_.get(),
                  {"DB::DLRows-AS"_tag, "DB::DLRows-P"_tag, "DB::DLRows-D"_tag});
    del_log_stmt_.Take(fresh);
    XSQLVAR* v = del_log_->sqlvar;
    const int keys = BindLogKeys(v);
    for (int i = keys; i < keys + 2; ++i) {
      v[i].sqltype = SQL_INT64;
      v[i].sqlscale = 0;
      v[i].sqllen = 8;
      v[i].sqlind = &zero_ind_[4];
    }
    v[keys].sqldata = reinterpret_cast<char*>(&FirstSeqNo);
    v[keys + 1].sqldata = reinterpret_cast<char*>(&LastSeqNo);
    LogPlan(6, del_log_stmt_.get());
  }
  CheckStatus(fb.isc_dsql_execute(status_, &tr_, del_log_stmt_.get(), DescriptorArgument(del_log_.get()), del_log_.get()),
              "DB::DLRows-E"_tag);
  // A later commit row deletes only what is marked after this one. Should the source commit fail, the rollback
  // brings these rows back and a later run fetches them again.
  DeletePending = false;
}

void TFBDatabase::MoveLogRow(const TLogRow& row) {
  LogMessage(7, "%sDatabase::MoveLogRow", Prefix());
  const FBClientEntries& fb = Client();
  if (!move_log_stmt_) {
    LogMessage(7, "Move log into manual log statement need to be prepared");
    TStatementHandle fresh(Policy());
    if (!move_log_) move_log_.reset(AllocXSQLDA1(12));
    PrepareHandle(fresh, Policy().log_tables.move_row, nullptr, move_log_.get(),
                  {"DB::MLRow-AS"_tag, "DB::MLRow-P"_tag, "DB::MLRow-D"_tag});
    if (move_log_->sqld != (Policy().publisher_log ? 12 : 11))
      throw ReplAutoException(Tag("DB::MLRow-D"_tag), std::string("Unexpected layout of the manual log table ") +
                                                          Policy().log_tables.manual_log);
    move_log_stmt_.Take(fresh);
    // The described widths bound what is written: the manual log's columns are not wider than the log's. They
    // are kept here because every execution below overwrites the entries' lengths with the lengths of its texts.
    const XSQLVAR* d = move_log_->sqlvar + (Policy().publisher_log ? 1 : 0);
    move_key_width_ = static_cast<size_t>(std::max<int>(0, std::min<int>(d[6].sqllen, d[7].sqllen)));
    move_msg_width_ = static_cast<size_t>(std::max<int>(0, d[9].sqllen));
  }
  XSQLVAR* v = move_log_->sqlvar;
  const size_t key_width = move_key_width_;
  const size_t msg_width = move_msg_width_;
  const char separator = row.Relation ? row.Relation->Separator : '\t';
  std::string old_text, new_text;
  int16_t old_ind = -1, new_ind = -1, zero = 0;
  if (row.Type != ROW_INSERT) {
    old_text = JoinKeyText(row, true, separator, std::min(key_width, kMaxKeyText));
    old_ind = 0;
  }
  if (row.Type != ROW_DELETE) {
    new_text = JoinKeyText(row, false, separator, std::min(key_width, kMaxKeyText));
    new_ind = 0;
  }
  std::string message = row.ErrorText.substr(0, std::min(row.ErrorText.size(), msg_width));
  int32_t force = row.ForceCount;
  int64_t seq = static_cast<int64_t>(row.SeqNo);
  int32_t relation = row.Relation ? row.Relation->Number : 0;
  char letter = GetRepType(row.Type);
  int32_t code = static_cast<int32_t>(row.ErrorCode);
  auto bind = [&](int i, short type, short length, const void* data, int16_t* ind) {
    v[i].sqltype = static_cast<short>(type | 1);
    v[i].sqlscale = 0;
    v[i].sqllen = length;
    v[i].sqldata = const_cast<char*>(static_cast<const char*>(data));
    v[i].sqlind = ind;
  };
  // The publisher's number follows the schema where the log holds it.
  const int p = Policy().publisher_log ? 1 : 0;
  bind(0, SQL_LONG, 4, &force, &zero);
  bind(1, SQL_LONG, 4, &bound_replno_, &zero);
  if (p) bind(2, SQL_LONG, 4, &bound_pubdbno_, &zero);
  bind(p + 2, SQL_LONG, 4, &bound_subdbno_, &zero);
  bind(p + 3, SQL_INT64, 8, &seq, &zero);
  bind(p + 4, SQL_LONG, 4, &relation, &zero);
  bind(p + 5, SQL_TEXT, 1, &letter, &zero);
  bind(p + 6, SQL_TEXT, static_cast<short>(old_text.size()), old_text.data(), &old_ind);
  bind(p + 7, SQL_TEXT, static_cast<short>(new_text.size()), new_text.data(), &new_ind);
  bind(p + 8, SQL_LONG, 4, &code, &zero);
  bind(p + 9, SQL_TEXT, static_cast<short>(message.size()), message.data(), &zero);
  bind(p + 10, SQL_TEXT, 1, &separator, &zero);
  ISC_STATUS r = fb.isc_dsql_execute(status_, &tr_, move_log_stmt_.get(), DescriptorArgument(move_log_.get()), move_log_.get());
  for (int i = 0; i < p + 11; ++i) {  // the locals must not stay referenced
    v[i].sqldata = nullptr;
    v[i].sqlind = nullptr;
  }
  CheckStatus(r, "DB::MLRow-E"_tag);
}

namespace {

// A wide text column is selected as a text blob (MakeSelect); its value goes on as the text it is, as every
// other text column's does.
TValuePtr AsText(TValuePtr value) {
  auto* blob = dynamic_cast<TBlobValue*>(value.get());
  if (!blob) return value;
  const std::string bytes = blob->ReadAll();
  return std::make_unique<TStringValue>(bytes.size(), bytes.data());
}

}  // namespace

int TFBDatabase::ExecuteSelect(TLogRow& row) {
  LogMessage(7, "%sDatabase::ExecuteSelect", Prefix());
  TRelation& relation = *row.Relation;
  if (relation.DataCount <= 0) return 1;
  auto* select = static_cast<TFBSelectStatement*>(PrepareSelect(relation));
  const int k = std::max<int>(relation.KeyCount, 0);
  const TNameList* wide = Wide(relation, false);
  auto value = [&](int i) {
    TValuePtr v = select->GetValue(i - k);
    const size_t d = static_cast<size_t>(i - k);
    if (!wide || wide->empty() || d >= relation.DataSourceNames.size()) return v;
    const std::string& name = relation.DataSourceNames[d];
    for (const std::string& w : *wide)
      if (strcasecmp(w.c_str(), name.c_str()) == 0) return AsText(std::move(v));
    return v;
  };
  // The fetch bound the new key of the row it handed out already (UnreadableKeyMessage); the old key's question
  // of a key change (the values traded places) binds here.
  const bool bound = key_bound_row_ == &row;
  key_bound_row_ = nullptr;
  for (int i = 0; i < k && !bound; ++i) {
    if (!row.Values[i].New) RaiseError(Tag("DB::ExecuteSelect"_tag), "BUGCHECK: new value %d is not set", i);
    row.Values[i].New->SetValueTo(*select, static_cast<int16_t>(i));
  }
  const FBClientEntries& fb = Client();
  if (Policy().singleton_reread && ODSVersion > 10) {
    // The engine's newer servers answer a singleton with "no match" or "end of stream" when the row is gone.
    ISC_STATUS r = fb.isc_dsql_execute2(status_, &tr_, &select->Handle(), DescriptorArgument(select->InSQLDA(), select->OutSQLDA()), select->InSQLDA(),
                                        select->OutSQLDA());
    if (r == isc_from_no_match || r == isc_stream_eof) return 0;
    CheckStatus(r, "DB::ExecuteSelect-2"_tag);
    for (int i = k; i < row.ValueCount(); ++i) row.Values[i].New = value(i);
    return 1;
  }
  // Opened as a cursor, fetched once and closed rather than executed as a singleton: a singleton select that
  // finds no row, or finds one and must make sure there is no second, costs the engine an internal exception on
  // every call. The key is the table's primary or unique key, so there is never a second row to miss.
  CheckStatus(fb.isc_dsql_execute(status_, &tr_, &select->Handle(), DescriptorArgument(select->InSQLDA()), select->InSQLDA()), "S::Execute"_tag);
  ISC_STATUS fetched = fb.isc_dsql_fetch(status_, &select->Handle(), DescriptorArgument(select->OutSQLDA()), select->OutSQLDA());
  if (fetched != 0 && fetched != 100) {
    ISC_STATUS_ARRAY ignored = {};
    fb.isc_dsql_free_statement(ignored, &select->Handle(), DSQL_close);  // the next row opens it again
    CheckStatus(fetched, "S::Execute"_tag);
  }
  CheckStatus(fb.isc_dsql_free_statement(status_, &select->Handle(), DSQL_close), "DB::ExecuteSelect-C"_tag);
  if (fetched == 100) return 0;
  for (int i = k; i < row.ValueCount(); ++i) row.Values[i].New = value(i);
  return 1;
}

TValuePtr TFBDatabase::GetNewSequenceValue(TSequence& sequence) {
  LogMessage(7, "%sD::GetNewSequenceValue", Prefix());
  std::string sql = "select gen_id(" + QuoteName(sequence.Name) + ",0) from rdb$database";
  OneVarSQLDA out;
  InitOneVarSQLDA(out.sqlda());
  out.sqlda()->sqld = 1;
  int64_t value = 0;
  int16_t ind = 0;
  XSQLVAR& v = out.sqlda()->sqlvar[0];
  v.sqltype = SQL_INT64;
  v.sqllen = 8;
  v.sqlscale = 0;
  v.sqldata = reinterpret_cast<char*>(&value);
  v.sqlind = &ind;
  CheckStatus(ExecuteOnce(sql.c_str(), nullptr, out.sqlda(), "D::GNSV-E"_tag), "D::GNSV-E"_tag);
  LogMessage(7, "New value of %s = %lld", sequence.Name.c_str(), static_cast<long long>(value));
  return std::make_unique<TDecimalValue>(value, 0);
}

}  // namespace repl
