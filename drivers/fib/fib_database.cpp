#include "drivers/fib/fib_database.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/apply.h"
#include "core/apply_sql.h"
#include "core/conflict_policy.h"
#include "core/dialup.h"
#include "core/exceptions.h"
#include "core/key_move.h"
#include "core/log.h"

namespace repl {

void TFIBDatabase::SetParam(const std::string& name, const std::string& value) {
  if (name == "Use2PC") return;
  TDatabase::SetParam(name, value);
}

void TFIBDatabase::Disconnect(bool force) {
  LogMessage(7, "TFIBDatabase::Disconnect");
  if (!Attached()) {
    LogMessage(1, "Disconnect error: not connected");
    return;
  }
  // Each user of the shared attachment holds one use of the dial-up entry: a user that leaves gives its own back,
  // the last (or a forced end, for every user at once) hangs the line up unless the database keeps its connection.
  if (UseCount <= 1 || force) {
    InternalDisconnect();
    RASGiveUsesBack(RasEntry, std::max(UseCount, 1), !KeepConnection);
    UseCount = 0;
    return;
  }
  UseCount--;
  if (RasEntry) RASDecrementConnectCount(RasEntry);
}

void TFIBDatabase::ResetStatements() { Statements.ClearStatements(); }

void TFIBDatabase::DeleteLogRow(const TLogRow& row) {
  LogMessage(7, "TFIBDatabase::DeleteLogRow");
  // Rows a foreign key held back are acknowledged after later ones (core/set_aside.h): the range spans them all.
  if (!DeletePending) {
    FirstSeqNo = row.SeqNo;
    LastSeqNo = row.SeqNo;
  }
  DeletePending = true;
  FirstSeqNo = std::min(FirstSeqNo, row.SeqNo);
  LastSeqNo = std::max(LastSeqNo, row.SeqNo);
}

namespace {

bool PlainIdentifier(const std::string& name) {
  if (name.empty() || !isalpha(static_cast<unsigned char>(name[0]))) return false;
  for (char c : name)
    if (!isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '$') return false;
  return true;
}

}  // namespace

std::string TFIBDatabase::QuoteName(const std::string& name) const {
  if (name.size() > kMaxQuotedName)
    RaiseError("TFIBDB::QuoteName", "Name \"%.100s...\" is longer than %zu characters", name.c_str(), kMaxQuotedName);
  if (Dialect < 3) {
    // Dialects 1 and 2 have no delimited identifiers: only a plain name may stand in the text.
    if (!PlainIdentifier(name))
      RaiseError("TFIBDB::QuoteName", "Name \"%s\" is not a plain identifier and cannot be used in SQL dialect %u",
                 name.c_str(), static_cast<unsigned>(Dialect));
    return name;
  }
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

void TFIBDatabase::CheckNotNull(int type, const char* column) {
  if (type & 1)
    RaiseError("TFIBDB::PaELS-NullCheck", "Nullable field %s must not be nullable. Source database is corrupted",
               column);
}

void TFIBDatabase::Filling(TLogRow& row) {
  old_key_ambiguous_ = new_key_ambiguous_ = false;
  if (row.Type != ROW_INSERT) {
    LogMessage(7, "TFIBDB::Filling old keys");
    SplitKeyString(row, old_key_, true);
  }
  if (row.Type != ROW_DELETE) {
    LogMessage(7, "TFIBDB::Filling new keys");
    SplitKeyString(row, new_key_, false);
  }
}

namespace {

// Characters of a UTF-8 text: the bytes that do not continue a character.
size_t Utf8Characters(const char* bytes, size_t n) {
  size_t count = 0;
  for (size_t i = 0; i < n; ++i)
    if ((static_cast<unsigned char>(bytes[i]) & 0xC0) != 0x80) ++count;
  return count;
}

// Whether `n` bytes can be the text the capture trigger stored for key column c: a CHAR always stores exactly its
// length in characters (blank-padded), which a single-byte set (OCTETS included) makes its length in bytes and
// UTF8 and UNICODE_FSS count by their lead bytes (the column's length is in bytes: 4 and 3 per character); the
// other multibyte sets are not counted here, so any length fits them. Numbers, dates, times and booleans never
// hold a separator that is not one of the characters of their text forms.
bool KeyPartFits(const TFIBColumn& c, const char* bytes, size_t n, char separator) {
  const int type = c.Type();
  if (type == SQL_TEXT) {
    const int charset = c.subtype & 0xFF;
    if (charset == 3 || charset == 4) {
      const size_t per_character = charset == 4 ? 4 : 3;
      return Utf8Characters(bytes, n) * per_character == static_cast<size_t>(c.length);
    }
    const bool single_byte = charset != 5 && charset != 6 && charset != 44 && charset != 56 && charset != 57 &&
                             charset != 68 && charset != 69 && charset != 70;
    return !single_byte || n == static_cast<size_t>(c.length);
  }
  if (type == SQL_VARYING || type == SQL_BLOB) return true;
  if (isalnum(static_cast<unsigned char>(separator)) || strchr("+-.: ", separator)) return true;
  return memchr(bytes, separator, n) == nullptr;
}

// Chooses `parts - 1` of the separators as the ends of the key values so that every value fits its column; stops
// at the second choice (or after a bounded search). Returns the number of choices found (0, 1 or 2).
int FindSplits(TFIBSelectStatement& select, const char* bytes, size_t length, char separator,
               const std::vector<size_t>& seps, int parts, std::vector<size_t>& chosen, std::vector<size_t>& found,
               size_t start, size_t next, long& budget) {
  const int part = static_cast<int>(chosen.size());
  if (--budget < 0) return 2;
  if (part == parts - 1) {
    if (!KeyPartFits(select.KeyParam(part), bytes + start, length - start, separator)) return 0;
    if (found.empty()) found = chosen;
    return 1;
  }
  int count = 0;
  for (size_t j = next; j < seps.size() && count < 2; ++j) {
    if (seps.size() - j < static_cast<size_t>(parts - 1 - part)) break;
    if (!KeyPartFits(select.KeyParam(part), bytes + start, seps[j] - start, separator)) continue;
    chosen.push_back(seps[j]);
    count += FindSplits(select, bytes, length, separator, seps, parts, chosen, found, seps[j] + 1, j + 1, budget);
    chosen.pop_back();
  }
  return count;
}

}  // namespace

void TFIBDatabase::SplitKeyString(TLogRow& row, const TKeyBuffer& key, bool old) {
  TRelation& relation = *row.Relation;
  TFIBSelectStatement* select = PrepareSelect(relation);
  const int k = std::max<int>(relation.KeyCount, 0);
  size_t length = std::min<size_t>(key.length, sizeof key.bytes);
  // Where the text holds more separators than the key has fields less one, some key value holds the separator.
  // The split is taken only when exactly one choice of separators gives every key value a text its column can
  // have; otherwise the row is marked ambiguous (and parked by the fetch) and split as the last value taking the
  // rest, which joins back into the stored text.
  std::vector<size_t> ends;
  if (k >= 2) {
    std::vector<size_t> seps;
    for (size_t i = 0; i < length; ++i)
      if (key.bytes[i] == separator_) seps.push_back(i);
    if (seps.size() > static_cast<size_t>(k - 1)) {
      std::vector<size_t> chosen, found;
      long budget = 100000;
      if (FindSplits(*select, key.bytes, length, separator_, seps, k, chosen, found, 0, 0, budget) == 1)
        ends = found;
      else
        (old ? old_key_ambiguous_ : new_key_ambiguous_) = true;
    }
  }
  size_t pos = 0;
  for (int i = 0; i < k && i < row.ValueCount(); ++i) {
    size_t end = length;
    if (i < k - 1) {
      if (!ends.empty()) {
        end = ends[static_cast<size_t>(i)];
      } else {
        for (end = pos; end < length && key.bytes[end] != separator_; ++end) {
        }
      }
    }
    const char* start = key.bytes + pos;
    size_t n = end - pos;
    TValuePtr value;
    if (select->GetFieldKind(i) == 0)
      value = std::make_unique<TRawValue>(n, start);
    else
      value = std::make_unique<TStringValue>(n, start);
    if (old)
      row.Values[i].Old = std::move(value);
    else
      row.Values[i].New = std::move(value);
    pos = end < length ? end + 1 : length;
  }
}

std::string TFIBDatabase::AmbiguousKeyMessage(const TLogRow& row) const {
  const TRelation* relation = row.Relation;
  const int k = relation ? relation->KeyCount : 0;
  if (k < 2) return "";
  if (!old_key_ambiguous_ && !new_key_ambiguous_) return "";
  char shown[8];
  if (isprint(static_cast<unsigned char>(separator_)))
    snprintf(shown, sizeof shown, "'%c'", separator_);
  else
    snprintf(shown, sizeof shown, "0x%02X", static_cast<unsigned char>(separator_));
  char text[256];
  snprintf(text, sizeof text, "A key value of table %.100s holds the key separator %s: the key cannot be split",
           relation->Name.c_str(), shown);
  return text;
}

void TFIBDatabase::RefuseKeyOfOtherConfiguration(const TLogRow& row, bool old_null, bool new_null) const {
  const TRelation* relation = row.Relation;
  const int k = relation ? relation->KeyCount : 0;
  if (k < 2) return;
  for (const bool old : {true, false}) {
    if (old ? (row.Type == ROW_INSERT || old_null) : (row.Type == ROW_DELETE || new_null)) continue;
    const TKeyBuffer& key = old ? old_key_ : new_key_;
    const size_t length = std::min<size_t>(key.length, sizeof key.bytes);
    int values = 1;
    for (size_t i = 0; i < length; ++i) values += key.bytes[i] == separator_;
    if (values >= k) continue;
    RaiseError("DB::FLR-Keys",
               "The log rows of table %.100s hold %d key values, but the configuration names %d key fields: the "
               "configuration no longer matches the capture objects in the source database. Give the table back the "
               "key fields its capture trigger was made with, or make the capture objects again (CREATE OBJECTS ... "
               "SILENTLY deletes the changes still pending)",
               relation->Name.c_str(), values, k);
  }
}

std::string TFIBDatabase::UnreadableKeyMessage(TLogRow& row, bool old_null, bool new_null, bool rereads) {
  const TRelation& relation = *row.Relation;
  char text[512];
  if ((row.Type != ROW_INSERT && old_null) || (row.Type != ROW_DELETE && new_null)) {
    snprintf(text, sizeof text, "A key value of table %.100s is NULL: the log row holds no key to apply it by",
             relation.Name.c_str());
    return text;
  }
  auto* select = dynamic_cast<TParametrizedStatement*>(PrepareSelect(*row.Relation));
  if (!select) return "";
  const int k = std::max<int>(relation.KeyCount, 0);
  const size_t old_length = std::min<size_t>(old_key_.length, sizeof old_key_.bytes);
  const bool old_differs = old_length != std::min<size_t>(new_key_.length, sizeof new_key_.bytes) ||
                           memcmp(old_key_.bytes, new_key_.bytes, old_length) != 0;
  // An update that keeps its key has the same text twice: binding the new values reads the old ones too.
  const bool try_old = !rereads || (row.Type == ROW_UPDATE && old_differs);
  for (int i = 0; i < k && i < row.ValueCount(); ++i) {
    // The old value first, as a message names it before the new one; the new one, tried last, stays bound.
    for (const bool old : {true, false}) {
      const TValuePtr& value = old ? row.Values[i].Old : row.Values[i].New;
      if (!value || (old && !try_old)) continue;
      try {
        value->SetValueTo(*select, static_cast<int16_t>(i));
      } catch (const ReplException& e) {
        snprintf(text, sizeof text, "A key value of table %.100s cannot be read from the log's key text: %.300s",
                 relation.Name.c_str(), e.Message());
        return text;
      }
    }
  }
  if (rereads) key_bound_row_ = &row;
  return "";
}

namespace {

bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return toupper(static_cast<unsigned char>(x)) == toupper(static_cast<unsigned char>(y));
         });
}

bool IsWide(const TNameList* wide, const std::string& name) {
  if (!wide) return false;
  return std::any_of(wide->begin(), wide->end(), [&](const std::string& w) { return SameName(w, name); });
}

}  // namespace

std::string TFIBDatabase::ConnectionCharacterSet() const {
  std::string set;
  for (char ch : CharacterSet) {
    const auto c = static_cast<unsigned char>(ch);
    if (!isalnum(c) && c != '_') return "";
    set += static_cast<char>(toupper(c));
  }
  return set == "NONE" ? "" : set;
}

TSqlDialect TFIBDatabase::SqlDialect(const TRelation* relation, const TNameList* wide) const {
  TSqlDialect dialect{.name = [this](const std::string& name) { return QuoteName(name); },
                      .placeholder = [](int) { return std::string("?"); },
                      .target = [this](const TRelation& relation) { return QuoteName(relation.TargetName); },
                      .time_placeholder = ""};
  const std::string set = ConnectionCharacterSet();
  if (!relation || !wide || wide->empty() || set.empty()) return dialect;
  // The engine describes a text parameter in the connection's set, and no parameter holds more than 32,765
  // bytes: a WIN1252 VARCHAR(32765) over UTF8 takes 8,191 characters that way. A text blob in the connection's
  // set has no such limit, and the engine converts it into the column's own set.
  dialect.placeholder = [relation, wide, set](int n) {
    const TRelation* r = relation;
    const size_t k = r->KeyTargetNames.size();
    const size_t i = static_cast<size_t>(n);
    if (n >= 0 && i < k + r->DataTargetNames.size() &&
        IsWide(wide, i < k ? r->KeyTargetNames[i] : r->DataTargetNames[i - k]))
      return "CAST(? AS BLOB SUB_TYPE TEXT CHARACTER SET " + set + ")";
    return std::string("?");
  };
  return dialect;
}

std::string TFIBDatabase::MakeDelete(const TRelation& r, bool guarded) const {
  std::string text = DeleteText(SqlDialect(), r, guarded);
  LogText(5, text.c_str());
  return text;
}

std::string TFIBDatabase::MakeProcedure(const TRelation& r) const {
  std::string text = "EXECUTE PROCEDURE " + QuoteName(r.TargetName) + "(";
  for (size_t i = 0; i < r.KeyTargetNames.size(); ++i) text += "?,?,";
  for (size_t i = 0; i < r.DataTargetNames.size(); ++i) text += "?,";
  text += "?)";
  LogText(5, text.c_str());
  return text;
}

std::string TFIBDatabase::MakeSelect(const TRelation& r, const TNameList* wide) const {
  std::string text = "SELECT ";
  if (r.DataSourceNames.empty()) {
    text += "0";
  } else {
    const std::string set = ConnectionCharacterSet();
    for (size_t i = 0; i < r.DataSourceNames.size(); ++i) {
      if (i) text += ",";
      // Described in the connection's set, such a column would be cut to what 32,765 bytes hold there.
      if (!set.empty() && IsWide(wide, r.DataSourceNames[i]))
        text += "CAST(" + QuoteName(r.DataSourceNames[i]) + " AS BLOB SUB_TYPE TEXT CHARACTER SET " + set + ")";
      else
        text += QuoteName(r.DataSourceNames[i]);
    }
  }
  text += " FROM " + QuoteName(r.Name) + " WHERE ";
  for (size_t i = 0; i < r.KeySourceNames.size(); ++i) {
    if (i) text += " AND ";
    text += QuoteName(r.KeySourceNames[i]) + "=?";
  }
  LogText(5, text.c_str());
  return text;
}

std::string TFIBDatabase::MakeInsert(const TRelation& r, const TNameList* wide) const {
  LogMessage(7, "MakeInsert");
  std::string text = InsertText(SqlDialect(&r, wide), r);
  LogText(5, text.c_str());
  return text;
}

std::string TFIBDatabase::MakeKeyMove(const TRelation& r) const {
  std::string text = KeyMoveText(SqlDialect(), r);
  LogText(5, text.c_str());
  return text;
}

std::string TFIBDatabase::MakeUpdate(const TRelation& r, bool guarded, const TNameList* wide) const {
  return UpdateText(SqlDialect(&r, wide), r, guarded);
}

int TFIBDatabase::ExecuteDeleteOfOldKey(TLogRow& row) {
  TParametrizedStatement* statement = PrepareDelete(*row.Relation);
  SetLayoutValues(row, *statement, false, 0);
  return statement->Execute();
}

int TFIBDatabase::ExecuteWithRowValues(TParametrizedStatement& statement, TLogRow& row) {
  // A procedure takes a delete's old key where every call takes it, after the new values.
  const bool procedure = row.Relation && row.Relation->TargetType == 'P';
  SetOwnStatementValues(row, statement, procedure ? OldKeysAt(*row.Relation) : 0);
  return statement.Execute();
}

// The engine's table statements and fixes as the shared apply routine asks for them.
class TFIBApplyTarget final : public TApplyTarget {
 public:
  explicit TFIBApplyTarget(TFIBDatabase& db) : db_(db) {}

  int Insert(TLogRow& row) override {
    db_.TakeUniqueViolation(nullptr);
    return MetKey(row, OntoOwnKey(row, db_.ExecuteWithRowValues(*db_.PrepareInsert(*row.Relation), row), true));
  }
  int Update(TLogRow& row, bool forced) override {
    TRelation& relation = *row.Relation;
    // The row under the old key is written over: it may be another key's (see KeyMayBeAnother).
    if (KeyMayBeAnother(row)) db_.RefuseKeyClash(row, true);
    db_.TakeUniqueViolation(nullptr);
    const int rows =
        db_.ExecuteWithRowValues(forced ? *db_.PrepareForceUpdate(relation) : *db_.PrepareUpdate(relation), row);
    return OntoOwnKey(row, rows, KeyChanged(row), true);
  }
  int Delete(TLogRow& row) override {
    // The row under the old key is removed: it may be another key's (see KeyMayBeAnother).
    if (KeyMayBeAnother(row)) db_.RefuseKeyClash(row, true);
    return db_.ExecuteWithRowValues(*db_.PrepareDelete(*row.Relation), row);
  }
  int InsertFix(TLogRow& row) override {
    db_.TakeUniqueViolation(nullptr);
    return MetKey(row, OntoOwnKey(row, db_.ExecuteInsertFix(row), true));
  }
  int UpdateByNewKey(TLogRow& row, bool forced) override {
    // The row found under the new key is written over: it must be this row's, not another key's that the
    // column's collation takes for it.
    db_.RefuseKeyClash(row, false);
    db_.TakeUniqueViolation(nullptr);
    return OntoOwnKey(row, forced ? db_.ExecuteForceUpdateFix(row) : db_.ExecuteUpdateFix(row), false);
  }
  int MoveKey(TLogRow& row) override { return db_.ExecuteKeyMove(row); }
  int DeleteOldKey(TLogRow& row) override { return db_.ExecuteDeleteOfOldKey(row); }
  int DeleteOldKeyUnlessNewer(TLogRow& row) override { return db_.ExecuteGuardedDeleteOfOldKey(row); }
  bool HoldsOldKey(TLogRow& row) override { return db_.HoldsOldKey(row); }
  bool RowAlreadyHolds(TLogRow& row) override { return db_.RowAlreadyHolds(row); }
  const std::vector<TReferringKey>& ReferringKeys(TLogRow& row) override { return db_.ReferringKeys(*row.Relation); }
  int64_t RowsReferringToOldKey(TLogRow& row, const TReferringKey& key) override {
    return db_.RowsReferringToOldKey(row, key);
  }

 private:
  // A statement answered "no row" for a unique violation: where the row's own new key is there (`onto_key`: an
  // insert, or an update that changes its key), it met its key, and the resolution takes over as ever; else it met
  // another unique constraint (a value that a later row of the batch frees, as two rows that exchange it), which
  // the target refuses for now as a foreign key does: FKViolation, naming the constraint, as the ODBC targets do.
  // `warn`: a key change that met its own new key is warned of here; an insert's is warned of by MetKey.
  int OntoOwnKey(TLogRow& row, int rows, bool onto_key, bool warn = false) {
    if (rows != 0) return rows;
    std::string message;
    const std::string constraint = db_.TakeUniqueViolation(&message);
    if (constraint.empty()) return rows;
    if (onto_key && db_.HoldsNewKey(row)) {
      if (warn) LogMessage(2, "Warning: %s met an existing key", row.Describe().c_str());
      return rows;
    }
    LogMessage(2, "Warning: %s violates a unique constraint other than its key", row.Describe().c_str());
    throw FKViolation(message, constraint, true);
  }
  // Whether the row found by the old key may hold another key than the row's: where the key column's collation
  // ignores case or accents, or where a text key value ends in a blank, which the engine's comparison pads away
  // ('k ' finds 'k': a source that tells them apart, such as Oracle's VARCHAR2 through a change file, holds two
  // rows). Only then is the key read back; other rows pay nothing.
  bool KeyMayBeAnother(const TLogRow& row) {
    const TRelation& relation = *row.Relation;
    if (relation.TargetType == 'P') return false;
    const int k = std::min<int>(relation.KeyCount, row.ValueCount());
    for (int j = 0; j < k; ++j) {
      const TValue* v = row.Values[static_cast<size_t>(j)].Old ? row.Values[static_cast<size_t>(j)].Old.get()
                                                                : row.Values[static_cast<size_t>(j)].New.get();
      const auto* text = dynamic_cast<const TStringValue*>(v);
      if (text && text->Length() > 0 && text->Data()[text->Length() - 1] == ' ') return true;
    }
    return db_.KeyComparesLoosely(*row.Relation);
  }
  // An insert that a unique index refused answers 0: a warning, as every target writes it, not an error.
  static int MetKey(TLogRow& row, int rows) {
    if (rows == 0) LogMessage(2, "Warning: %s met an existing key", row.Describe().c_str());
    return rows;
  }

  TFIBDatabase& db_;
};

// Here, where the apply target it owns is complete.
TFIBDatabase::TFIBDatabase() = default;

TFIBDatabase::~TFIBDatabase() {
  LogMessage(7, "TFIBDatabase is about destruction");
  LogMessage(7, "TFIBDatabase destruction finished");
}

void TFIBDatabase::EatThis(REPLINFO& pair, TLogRow& row) { EatTargetRow(pair, row, *this); }

const std::vector<TReferringKey>* TFIBDatabase::TargetReferringKeys(TLogRow& row) {
  return ReferringKeysOfTarget(*this, row);
}

TApplyTarget* TFIBDatabase::ApplyTargetFor(TLogRow&) {
  if (!apply_target_) apply_target_ = std::make_unique<TFIBApplyTarget>(*this);
  return apply_target_.get();
}

void TFIBDatabase::ApplySequenceRow(TLogRow& row) {
  AcceptRowsAffected(row, ExecuteWithRowValues(*GetSequenceStatement(*row.Sequence), row));
}

bool TFIBDatabase::CommitTargetRows() { return CommitTransaction(false); }

void TFIBDatabase::RollBackTargetRows() { RollbackTransaction(); }

std::string JoinKeyText(const TLogRow& row, bool old, char separator, size_t limit) {
  std::string text;
  const TRelation* r = row.Relation;
  const int k = r ? std::max<int>(r->KeyCount, 0) : 0;
  for (int i = 0; i < k && i < row.ValueCount(); ++i) {
    const TValuePtr& v = old ? row.Values[i].Old : row.Values[i].New;
    if (i) text += separator;
    if (!v) continue;
    // The trigger stored the column's own bytes: an OCTETS key goes back as those bytes, not as hex.
    if (auto* s = dynamic_cast<const TStringValue*>(v.get()))
      text.append(s->Data(), static_cast<size_t>(s->Length()));
    else
      text += v->SafeText();
  }
  if (text.size() > limit) text.resize(limit);
  return text;
}

}  // namespace repl
