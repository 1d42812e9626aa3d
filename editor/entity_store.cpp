/*
 * Reads and writes the rows of the editor's configuration in SQL that suits both the Oracle and
 * the Firebird store. A write turns a record into values through a shared column list in the
 * store's order (InStoreOrder), puts the key values behind them and runs the table's INSERT or
 * UPDATE. A read selects the same columns with one type letter each (Kinds), wraps the row by
 * column name (Named) and fills the record. Hand-written statements use '?' markers, which Placed
 * turns into named ones for Oracle, so values, markers and names must agree in number and order.
 * Removals delete dependent rows before the row they belong to.
 */
#include "editor/entity_store.h"

#include <cstring>
#include <utility>

#include "core/scramble.h"
#include "editor/databases.h"
#include "editor/reader.h"
#include "editor/record_columns.h"
#include "editor/records.h"
#include "editor/store_common.h"

namespace editor {

namespace {

namespace config = repl::config;
using Store = config::Store;

TStoreValue IntValue(int32_t value) { return {TStoreValue::Kind::Integer, value, {}}; }
TStoreValue TextValue(std::string text) { return {TStoreValue::Kind::Text, 0, std::move(text)}; }
// Takes the clear password and scrambles it here, so a caller must not scramble it first. The
// loaders undo this with UnscramblePassword, and the records in memory hold clear text.
TStoreValue PasswordValue(const std::string& clear) {
  return {TStoreValue::Kind::Password, 0, repl::ScramblePassword(clear)};
}

// The shared column lists with this layer's owned values, in the order of the store's settings.
template <Store S>
struct Values {
  using Param = TStoreValue;
  static constexpr Store kStore = S;
  static Param Int(const int32_t& value) { return IntValue(value); }
  static Param Text(const std::string& text) { return TextValue(text); }
  static Param Comment(const std::string& text) { return {TStoreValue::Kind::Comment, 0, text}; }
  // The letter travels as a text of one character but keeps a kind of its own, apart from ordinary
  // text.
  static Param Letter(const char& c) { return {TStoreValue::Kind::Letter, 0, std::string(1, c)}; }
};

// `columns(make)` with the value maker of the store.
template <class Columns>
TStoreValues InStoreOrder(Store store, Columns columns) {
  // The maker is an empty object: only its type matters, and the callers' generic lambdas pass it
  // to the column list as decltype(make). Both branches are compiled, so a column list has to
  // build for either store.
  return store == Store::Oracle ? columns(Values<Store::Oracle>{}) : columns(Values<Store::Firebird>{});
}

// Key values go behind the settings in the order given, because the WHERE part of an UPDATE comes
// after its SET part.
void Append(TStoreValues& values, std::initializer_list<int32_t> numbers) {
  for (const int32_t number : numbers) values.push_back(IntValue(number));
}

// Oracle has one table for both kinds of field and ignores `key` here, so its statements must also
// test IS_DATA. Firebird has a table for each kind, and the choice of table is enough.
const config::Table& FieldTable(Store store, bool key) {
  return store == Store::Oracle ? config::Fields() : key ? config::KeyFields() : config::DataFields();
}

}  // namespace

// ---- helpers --------------------------------------------------------------------------------------------------

std::string TEntityStore::Placed(const std::string& text, const char* names) const {
  // Firebird takes the '?' markers as they are, and `names` goes unused. For Oracle the names,
  // separated by blanks, replace the markers from left to right: "REPLNO=? AND DBNO=?" with "R D"
  // becomes "REPLNO=:R AND DBNO=:D".
  if (Kind() != Store::Oracle) return text;
  std::string placed;
  const char* name = names;
  for (const char c : text) {
    // Each '?' counts as a marker, even one inside a quoted literal, so a literal holding a
    // question mark must not be put into such a statement.
    if (c != '?') {
      placed += c;
      continue;
    }
    while (*name == ' ') ++name;
    const char* end = name;
    while (*end && *end != ' ') ++end;
    // Fewer names than markers is a programming error and stops here. Surplus names are simply not
    // used.
    if (end == name) repl::RaiseError("BUGCHECK", "No placeholder name for \"%s\"", text.c_str());
    placed += ':';
    placed.append(name, end);
    name = end;
  }
  return placed;
}

// `rest` is joined on without a blank and without passing through Placed: callers start it
// directly with WHERE or ORDER BY and have already replaced its markers.
std::string TEntityStore::SettingsSql(const config::Table& table, const std::string& rest) const {
  return config::SelectSql(table, Kind()) + rest;
}

// Gives one letter per selected column, in the order of Settings(store). The letters have to line
// up with the columns of SelectSql, since the row is read by position under them.
std::string TEntityStore::Kinds(const config::Table& table, Store store) {
  std::string kinds;
  for (const config::Column* column : table.Settings(store)) {
    // There is no default branch: a column type added without a case here would give no letter and
    // shift the letters of all columns after it.
    switch (column->type) {
      case config::ColumnType::Integer:
        kinds += 'I';
        break;
      // A password has a letter of its own because its scrambled content is read through the row's
      // Password and not as text.
      case config::ColumnType::Password:
        kinds += 'R';
        break;
      case config::ColumnType::Params:
        kinds += 'C';
        break;
      case config::ColumnType::Text:
      case config::ColumnType::Letter:
        kinds += 'T';
        break;
    }
  }
  return kinds;
}

// Completes `head` with the test for a target table or sequence name and appends the matching
// values to `params`, which must already hold the values for the head's own markers. The caller
// has to build the statement before it passes `params` on.
std::string TEntityStore::TargetNameSql(const std::string& head, const char* names, const char* name,
                                        TStoreValues& params) const {
  std::string schema_part;
  std::string name_part;
  SplitQualifiedName(name, &schema_part, &name_part);
  // Firebird compares both parts as plain texts, so an empty schema part is looked for as an empty
  // text and needs no separate form.
  if (Kind() != Store::Oracle) {
    params.push_back(TextValue(schema_part));
    params.push_back(TextValue(name_part));
    return head + " AND TARGETSCHEMA=? AND TARGETNAME=?";
  }
  // An empty schema part is stored as NULL and matches only NULL.
  const bool no_schema = schema_part.empty();
  // The value is left out together with its marker: after a head with two markers a name without a
  // schema gives three values, a name with one gives four.
  if (!no_schema) params.push_back(TextValue(schema_part));
  params.push_back(TextValue(name_part));
  // `names` covers the head alone; the two markers added here already carry their names.
  return Placed(head, names) + (no_schema ? " AND TARGETSCHEMA IS NULL" : " AND TARGETSCHEMA=:TS") +
         " AND TARGETNAME=:TN";
}

// Finds the one row of a table or sequence by its target name and refuses both no match and
// several. `what` is the noun for the message. The result refers to a row held by the store, so
// the callers copy it into a record at once.
const TStoreRow& TEntityStore::SelectByTargetName(const config::Table& table, const char* names, const char* what,
                                                  int32_t schema, int32_t target, const char* name, const char* code) {
  TStoreValues params = {IntValue(schema), IntValue(target)};
  // This call also extends `params`, so it has to come before SelectOne reads them.
  const std::string sql = SettingsSql(table, TargetNameSql("WHERE REPLNO=? AND TGTDBNO=?", names, name, params));
  const TStoreRow* row = nullptr;
  // The answer 1 means that no row was found and 2 that there was more than one. Past the refusals
  // below, `row` points to the single match.
  const int found = SelectOne(sql, Kinds(table), params, code, true, row);
  // The two stores differ only in the wording of this message, not in when it is raised.
  if (found == 1 && Kind() != Store::Oracle) {
    repl::RaiseError("", "No %s replicated to \"%s\" for schema %d and target database %d was found in configuration",
                     what, name, schema, target);
  }
  if (found == 1) {
    repl::RaiseError("", "No %s is replicated to \"%s\" in schema %d, target database %d was found in configuration",
                     what, name, schema, target);
  }
  if (found == 2) {
    repl::RaiseError("",
                     "More than one %s is replicated to \"%s\" in schema %d, target database %d was found in "
                     "configuration",
                     what, name, schema, target);
  }
  return *row;
}

// The keys name the row as it is stored, while `values` may already carry changed ones. They must
// be listed in the order of the table's key in UpdateSql, as SaveRelation does with schema, target
// and number.
void TEntityStore::Update(const config::Table& table, TStoreValues values, std::initializer_list<int32_t> keys,
                          const char* code) {
  Append(values, keys);
  Execute(config::UpdateSql(table, Kind()), values, code);
}

// Turns the answer "no row" into a null pointer, so that each caller can word its own refusal.
// Several matches are not told apart here; look-ups by a name that may be shared call SelectOne
// themselves.
const TStoreRow* TEntityStore::SelectSettings(const config::Table& table, const char* where, const char* names,
                                              const TStoreValues& params, const char* code) {
  const TStoreRow* row = nullptr;
  return SelectOne(SettingsSql(table, Placed(where, names)), Kinds(table), params, code, true, row) == 1 ? nullptr
                                                                                                         : row;
}

// Settles the number of a new row in the caller's record, before the record is turned into values.
// The caller decides when to draw, because the mark for "not given" differs: 0 for databases,
// schemata and tables, a negative number for schedule items, anything below 1 for sequences.
void TEntityStore::Number(int32_t& number, bool draw, const char* generator) {
  if (draw) {
    // A given number is kept and the generator moves past it instead: after an ADD with number 7,
    // a later draw does not hand out 7 again.
    number = NextNumber(generator);
  } else if (number != 0) {
    // 0 is given only where the store draws on a negative number (a schedule item): no draw ever hands it out.
    MoveNumberPast(generator, number);
  }
}

// Inserts a row that belongs to a target and turns the failure of a missing target into a message
// naming the schema and the target database, in place of the engine's constraint error.
void TEntityStore::InsertUnderTarget(const config::Table& table, const TStoreValues& values, const char* code,
                                     const char* what, int32_t schema, int32_t target) {
  try {
    Execute(config::InsertSql(table, Kind()), values, code);
  } catch (const repl::FKViolation&) {
    RefuseMissingTarget(what, schema, target);
  } catch (const repl::ReplException&) {
    // A missing parent can also arrive as a general failure, so the store is asked whether that
    // was the cause. Any other failure passes on unchanged.
    if (ParentMissing()) RefuseMissingTarget(what, schema, target);
    throw;
  }
}

// ---- databases ------------------------------------------------------------------------------------------------

void TEntityStore::WriteDatabase(TDatabase& database, const std::string& sql, TStoreValues tail, const char* code) {
  // The MOREPARAMS text is written to a blob first and the row that refers to it second. `tail`
  // holds the values behind the settings: nothing for an INSERT, the stored number for an UPDATE.
  // The text buffer is emptied before and after, so that nothing left from another text gets in.
  ResetText();
  CreateBlob();
  try {
    database.WriteMoreParams(*this);
    // WriteMoreParams only appends to the buffer; without this flush the end of the text would not
    // reach the blob before the buffer is emptied.
    FlushBlobBuffer();
    ResetText();
    // Some stores need the blob closed before the statement that uses it, others keep it open
    // until the statement has run. CloseBlob is called again further down in either case, so it
    // has to bear a second call.
    if (ClosesMoreParamsFirst()) CloseBlob();
  } catch (...) {
    // No row will refer to this blob any more, so it is dropped, and the half-written text must
    // not stay in the buffer for the next command.
    ResetText();
    DropMoreParams();
    throw;
  }
  TStoreValues values = InStoreOrder(Kind(), [&](auto make) {
    // Firebird keeps an empty administrator password as an empty text, not NULL.
    TStoreValue password = PasswordValue(database.AdminPassword);
    if (Kind() != Store::Oracle) password.kind = TStoreValue::Kind::Text;
    // The MoreParams value carries no text of its own: it marks the place in the statement where
    // the blob written above is bound.
    return DatabaseColumns<decltype(make)>(database, password, database.KeepConnection ? 1 : 0,
                                           {TStoreValue::Kind::MoreParams, 0, {}});
  });
  // The key values have to follow the settings, as the WHERE part follows the SET part.
  for (TStoreValue& value : tail) values.push_back(std::move(value));
  try {
    Execute(sql, values, code);
  } catch (const repl::ReplException& e) {
    // The blob is closed on each way out of the statement, before the failure is passed on or
    // reworded.
    CloseBlob();
    // Another editor registered the name between this one's check and its insert: the constraint answers, in
    // the words the check uses.
    if (std::strstr(e.Message(), "UQ_REPL$DATABASES_DBNAME") != nullptr) {
      // The case is recognised by the constraint's name in the engine's message. If the constraint
      // were renamed in the configuration tables, the user would get the engine's own error here.
      repl::RaiseError("", "A database with name \"%s\" is already registered; database names must be unique",
                       database.Name.c_str());
    }
    throw;
  } catch (...) {
    CloseBlob();
    throw;
  }
  CloseBlob();
}

// The number is settled in the object first, since the column list takes it from there; the caller
// finds a drawn number in the object afterwards.
void TEntityStore::AddDatabase(TDatabase& database) {
  Number(database.Number, database.Number == 0, "REPL$DBGEN");
  WriteDatabase(database, config::InsertSql(config::Databases(), Kind()), {}, "AD");
}

void TEntityStore::SaveDatabase(int32_t number, TDatabase& database) {
  // A new number is taken as ADD takes a given one: the generator moves past it, so that the ADD which would
  // draw it next does not collide with it.
  if (database.Number != number) MoveNumberPast("REPL$DBGEN", database.Number);
  // `number` finds the row and the object's own number is written into it: changing database 5 to
  // 9 moves the generator past 9 and then updates the row that still has DBNO 5.
  WriteDatabase(database, config::UpdateSql(config::Databases(), Kind()), {IntValue(number)}, "SD");
}

void TEntityStore::RemoveDatabaseByNumber(int32_t number) {
  Execute(Placed("DELETE FROM REPL$DATABASES WHERE DBNO=?", "N"), {IntValue(number)}, "RDBN");
}

void TEntityStore::RemoveDatabaseByName(const char* name) {
  // A name two registrations share names neither: refused as the look-ups refuse it, rather than deleting both.
  const TStoreRow* row = nullptr;
  const int found = SelectOne(Placed("SELECT DBNO FROM REPL$DATABASES WHERE DBNAME=?", "N"), "I", {TextValue(name)},
                              "GDNBN", false, row);
  // Removing a name that is not registered does nothing and is no error here, unlike in the
  // look-ups, which refuse it.
  if (found == 1) return;
  // With no match already dealt with, this call stops the removal when the name is shared.
  RefuseDatabaseByName(found, name);
  Execute(Placed("DELETE FROM REPL$DATABASES WHERE DBNAME=?", "N"), {TextValue(name)}, "RDBNa");
}

int32_t TEntityStore::GetDatabaseNumberByName(const char* name) {
  const TStoreRow* row = nullptr;
  const int found = SelectOne(Placed("SELECT DBNO FROM REPL$DATABASES WHERE DBNAME=?", "N"), "I", {TextValue(name)},
                              "GDNBN", false, row);
  // Throws for no match and for several, so the row may be read without a test below.
  RefuseDatabaseByName(found, name);
  return row->Integer(0);
}

// Builds the object from a fetched row. The kind comes first because it decides the class, and the
// class decides how the MOREPARAMS lines are understood.
std::unique_ptr<TDatabase> TEntityStore::MakeDatabase(const TStoreRow& fetched) {
  const auto row = Named(fetched, config::Databases());
  std::unique_ptr<TDatabase> database = NewDatabaseOfKind(row.Integer("DBTYPE"));
  ReadDatabaseColumns(row, *database, repl::UnscramblePassword(fetched.Password(row.At("ADMINPASSWORD"))));
  database->Name = row.Text("DBNAME");
  database->Number = row.Integer("DBNO");
  // Without a stored text the object keeps the defaults of its class, such as the key size of 128
  // for the SQL kinds.
  if (!row.Null("MOREPARAMS")) {
    TakeMoreParams(fetched, row.At("MOREPARAMS"));
    ReadMoreParams(*database);
  }
  return database;
}

std::unique_ptr<TDatabase> TEntityStore::LoadDatabaseByNumber(int32_t number) {
  const TStoreRow* row = SelectSettings(config::Databases(), "WHERE DBNO=?", "N", {IntValue(number)}, "LDBN");
  if (!row) {
    repl::RaiseError("", "No database number %d was found in configuration", number);
  }
  return MakeDatabase(*row);
}

std::unique_ptr<TDatabase> TEntityStore::LoadDatabaseByName(const char* name) {
  const TStoreRow* row = nullptr;
  // Calls SelectOne directly, not SelectSettings, because a shared name has to be told apart from
  // an unknown one.
  const int found = SelectOne(SettingsSql(config::Databases(), Placed("WHERE DBNAME=?", "N")),
                              Kinds(config::Databases()), {TextValue(name)}, "LDBNa", false, row);
  RefuseDatabaseByName(found, name);
  return MakeDatabase(*row);
}

void TEntityStore::EnumerateDatabases(DatabaseCallback callback) {
  SelectEach("SELECT DBNO,DBTYPE,DBNAME FROM REPL$DATABASES ORDER BY DBNO", "IIT", {}, "ED", [&](const TStoreRow& row) {
    // The text lives only as long as this call of the callback, so a callback that wants to keep
    // the name must copy it. The same holds for the other enumerations that pass names as
    // pointers.
    const std::string name = row.Text(2);
    callback(row.Integer(0), row.Integer(1), name.c_str());
  });
}

// ---- global settings ------------------------------------------------------------------------------------------

void TEntityStore::LoadGlobal(GlobalSettings& settings) {
  // The global settings are a single row, so the select has neither a condition nor parameters.
  const TStoreRow* row = SelectSettings(config::Global(), "", "", {}, "LG");
  if (!row) {
    // Oracle: without the row the record keeps what it holds.
    if (Kind() == Store::Oracle) return;
    repl::RaiseError(FailureTag(), "No global settings row in configuration");
  }
  ReadGlobalColumns(Named(*row, config::Global()), settings);
}

void TEntityStore::SaveGlobal(const GlobalSettings& settings) {
  // These flags are stored as the letters Y and N, whereas other tables keep some of theirs as 1
  // and 0. The column list gets them ready-made, so each flag's form is chosen at the call.
  const char scheduler = settings.SchedulerEnabled ? 'Y' : 'N';
  const char beep = settings.Beep ? 'Y' : 'N';
  const char mail = settings.MailEnabled ? 'Y' : 'N';
  Execute(
      config::UpdateSql(config::Global(), Kind()),
      InStoreOrder(Kind(), [&](auto make) { return GlobalColumns<decltype(make)>(settings, scheduler, beep, mail); }),
      "SG");
}

// ---- schemata -------------------------------------------------------------------------------------------------

namespace {

TStoreValues SchemaValues(Store store, const SchemaInfo& schema) {
  return InStoreOrder(store, [&](auto make) {
    // Two forms of flag meet in one row: Disabled goes out as a letter, the two "use default"
    // flags as numbers.
    return SchemaColumns<decltype(make)>(schema, PasswordValue(schema.Password), schema.Disabled ? 'Y' : 'N',
                                         schema.UseDefaultConflict ? 1 : 0, schema.UseDefaultLogging ? 1 : 0);
  });
}

}  // namespace

void TEntityStore::AddSchema(SchemaInfo& schema) {
  Number(schema.Number, schema.Number == 0, "REPL$GEN");
  // A negative order means that none was given, and the schema gets the next sort key. An order of
  // 0 counts as given and is kept.
  if (schema.Order < 0) schema.Order = NextSortKey("REPL$SCHEMATA");
  // Validation comes after number and order are settled, so it sees the record as it will be
  // stored, and before the insert, so a refused schema leaves no row.
  schema.Validate();
  Execute(config::InsertSql(config::Schemata(), Kind()), SchemaValues(Kind(), schema), "AS");
}

void TEntityStore::SaveSchema(int32_t number, SchemaInfo& schema) {
  if (schema.Number != number) MoveNumberPast("REPL$GEN", schema.Number);
  Update(config::Schemata(), SchemaValues(Kind(), schema), {number}, "SS");
}

void TEntityStore::RemoveSchema(int32_t number) {
  // What belongs to the schema goes with it, in one transaction: rows nobody can see or reach would otherwise be
  // reported at every load of the server. Firebird's fields follow their tables.
  if (Kind() == Store::Oracle) Execute("DELETE FROM REPL$FIELDS WHERE REPLNO=:N", {IntValue(number)}, "RSBN-F", false);
  // The statements passed false belong to the transaction that the last one completes. A further
  // dependent table has to be cleared in the same way and before the schema's own row.
  Execute(Placed("DELETE FROM REPL$RELATIONS WHERE REPLNO=?", "N"), {IntValue(number)}, "RSBN-R", false);
  Execute(Placed("DELETE FROM REPL$SEQUENCES WHERE REPLNO=?", "N"), {IntValue(number)}, "RSBN-Q", false);
  Execute(Placed("DELETE FROM REPL$SUBSCRIBEDDB WHERE REPLNO=?", "N"), {IntValue(number)}, "RSBN-T", false);
  Execute(Placed("DELETE FROM REPL$SCHEMATA WHERE REPLNO=?", "N"), {IntValue(number)}, "RSBN");
}

int32_t TEntityStore::GetSchemaNumberByName(const char* name) {
  const TStoreRow* row = nullptr;
  const int found = SelectOne(Placed("SELECT REPLNO FROM REPL$SCHEMATA WHERE NAME=?", "N"), "I", {TextValue(name)},
                              "GSNBN", false, row);
  RefuseSchemaNumberByName(found, name);
  return row->Integer(0);
}

// Uses the source look-up only for its refusal of an unknown schema; the number it returns is
// dropped.
void TEntityStore::CheckSchema(int32_t number) { GetSchemaSource(number); }

// Returns the number of the database the schema publishes from. An unknown schema is refused, so
// the result needs no check by the caller.
int32_t TEntityStore::GetSchemaSource(int32_t schema) {
  const TStoreRow* row = nullptr;
  if (SelectOne(Placed("SELECT PUBDBNO FROM REPL$SCHEMATA WHERE REPLNO=?", "R"), "I", {IntValue(schema)}, "CTSE", true,
                row) == 1) {
    repl::RaiseError("", "No schema number %d found in configuration", schema);
  }
  return row->Integer(0);
}

std::unique_ptr<SchemaInfo> TEntityStore::LoadSchemaByNumber(int32_t number) {
  const TStoreRow* row = SelectSettings(config::Schemata(), "WHERE REPLNO=?", "N", {IntValue(number)}, "LSBN");
  if (!row) {
    repl::RaiseError("", "No schema number %d was found in configuration", number);
  }
  auto schema = std::make_unique<SchemaInfo>();
  const auto named = Named(*row, config::Schemata());
  schema->Name = named.Text("NAME");
  ReadSchemaColumns(named, *schema, repl::UnscramblePassword(row->Password(named.At("PSWORD"))));
  schema->Number = named.Integer("REPLNO");
  return schema;
}

std::unique_ptr<SchemaInfo> TEntityStore::LoadSchemaByName(const char* name) {
  const TStoreRow* row = nullptr;
  // A schema name can match more than one row, so the answer is kept to refuse the two cases in
  // different words.
  const int found = SelectOne(SettingsSql(config::Schemata(), Placed("WHERE NAME=?", "N")), Kinds(config::Schemata()),
                              {TextValue(name)}, "LSBN", false, row);
  if (found == 1) repl::RaiseError("", "No schema with name \"%s\" was found in configuration", name);
  if (found == 2) repl::RaiseError("", "More than one schema with name \"%s\" was found in configuration", name);
  auto schema = std::make_unique<SchemaInfo>();
  const auto named = Named(*row, config::Schemata());
  schema->Name = named.Text("NAME");
  ReadSchemaColumns(named, *schema, repl::UnscramblePassword(row->Password(named.At("PSWORD"))));
  schema->Number = named.Integer("REPLNO");
  return schema;
}

void TEntityStore::EnumerateSchemata(SchemaCallback callback) {
  SelectEach("SELECT REPLNO,NAME FROM REPL$SCHEMATA ORDER BY REPLNO", "IT", {}, "ES", [&](const TStoreRow& row) {
    const std::string name = row.Text(1);
    callback(row.Integer(0), name.c_str());
  });
}

// ---- targets --------------------------------------------------------------------------------------------------

namespace {

TStoreValues TargetValues(Store store, const TargetInfo& target) {
  return InStoreOrder(store, [&](auto make) {
    return TargetColumns<decltype(make)>(target, PasswordValue(target.Password), target.UseDefaultLogging ? 1 : 0);
  });
}

}  // namespace

// A target draws no number: it is identified by its schema and the number of an already registered
// database. Only its order is filled in when it is negative.
void TEntityStore::AddTarget(TargetInfo& target) {
  if (target.Order < 0) target.Order = NextSortKey("REPL$SUBSCRIBEDDB");
  Execute(config::InsertSql(config::Targets(), Kind()), TargetValues(Kind(), target), "AT");
}

// `schema` and `database` name the row as stored; the values written come from `target`.
void TEntityStore::SaveTarget(int32_t schema, int32_t database, TargetInfo& target) {
  Update(config::Targets(), TargetValues(Kind(), target), {schema, database}, "ST");
}

void TEntityStore::RemoveTarget(int32_t schema, int32_t database) {
  // The target's tables, fields and sequences go with it, in one transaction.
  const TStoreValues pair = {IntValue(schema), IntValue(database)};
  if (Kind() == Store::Oracle) {
    Execute("DELETE FROM REPL$FIELDS WHERE REPLNO=:R AND TGTDBNO=:D", pair, "RTBN-F", false);
  }
  Execute(Placed("DELETE FROM REPL$RELATIONS WHERE REPLNO=? AND TGTDBNO=?", "R D"), pair, "RTBN-R", false);
  Execute(Placed("DELETE FROM REPL$SEQUENCES WHERE REPLNO=? AND TGTDBNO=?", "R D"), pair, "RTBN-Q", false);
  // In this table the target database is called DBNO, in the dependent ones TGTDBNO; the same pair
  // of values serves them all. The target's own row goes last.
  Execute(Placed("DELETE FROM REPL$SUBSCRIBEDDB WHERE REPLNO=? AND DBNO=?", "R D"), pair, "RTBN");
}

void TEntityStore::CheckTarget(int32_t schema, int32_t database) {
  const TStoreRow* row = nullptr;
  if (SelectOne(Placed("SELECT REPLNO FROM REPL$SUBSCRIBEDDB WHERE REPLNO=? AND DBNO=?", "R D"), "I",
                {IntValue(schema), IntValue(database)}, "CTFS", false, row) == 1) {
    repl::RaiseError("", "No target database number %d in schema %d", database, schema);
  }
}

std::unique_ptr<TargetInfo> TEntityStore::LoadTarget(int32_t schema, int32_t database) {
  const TStoreRow* row = SelectSettings(config::Targets(), "WHERE REPLNO=? AND DBNO=?", "R D",
                                        {IntValue(schema), IntValue(database)}, "LTBN");
  if (!row) {
    repl::RaiseError("", "No target database number %d for schema %d was found in configuration", database, schema);
  }
  auto target = std::make_unique<TargetInfo>();
  // The key is taken from the arguments, which the WHERE clause has just matched, and the other
  // settings from the row.
  target->Schema = schema;
  target->Database = database;
  const auto named = Named(*row, config::Targets());
  ReadTargetColumns(named, *target, repl::UnscramblePassword(row->Password(named.At("PSWORD"))));
  return target;
}

void TEntityStore::EnumerateAllTargets(AllTargetsCallback callback) {
  // The join supplies the database names and leaves out a target whose database has no
  // registration. Targets come grouped by schema and, within a schema, in their sort order.
  SelectEach(
      "SELECT T.REPLNO,T.DBNO,D.DBNAME FROM REPL$SUBSCRIBEDDB T JOIN REPL$DATABASES D ON T.DBNO=D.DBNO ORDER BY "
      "T.REPLNO,T.SORT_KEY",
      "IIT", {}, "EAT", [&](const TStoreRow& row) {
        const std::string name = row.Text(2);
        callback(row.Integer(0), row.Integer(1), name.c_str());
      });
}

// Hands over the targets of one schema in sort order, each with its row condition. `context` goes
// to the callback untouched; CollectTargetConditions uses it to reach the database that builds the
// trigger forms.
void TEntityStore::EnumerateTargets(int32_t schema, TargetCallback callback, void* context) {
  SelectEach(Placed("SELECT T.DBNO,D.DBNAME,CONDITION FROM REPL$SUBSCRIBEDDB T JOIN REPL$DATABASES D ON "
                    "T.DBNO=D.DBNO WHERE REPLNO=? ORDER BY T.SORT_KEY",
                    "R"),
             "ITT", {IntValue(schema)}, "ETS", [&](const TStoreRow& row) {
               const std::string name = row.Text(1);
               const std::string condition = row.Text(2);
               callback(row.Integer(0), name.c_str(), condition.c_str(), context);
             });
}

// ---- replicated tables ----------------------------------------------------------------------------------------

namespace {

TStoreValues RelationValues(Store store, const RelationInfo& table) {
  return InStoreOrder(store, [&](auto make) {
    return RelationColumns<decltype(make)>(table, table.Disabled ? 'Y' : 'N', table.KeepStats ? 1 : 0);
  });
}

}  // namespace

void TEntityStore::AddRelation(RelationInfo& table) {
  // The number first: moving the Oracle store's sequence past a given number commits, and must not end the
  // transaction whose lock the sort key is drawn under.
  Number(table.Number, table.Number == 0, "REPL$RELATIONGEN");
  if (table.Order < 0) table.Order = NextSortKey("REPL$RELATIONS");
  // A table can only be stored under an existing target, so the insert goes through the helper
  // that names the missing one.
  InsertUnderTarget(config::Relations(), RelationValues(Kind(), table), "AR", "table", table.Schema, table.Target);
}

void TEntityStore::SaveRelation(int32_t schema, int32_t target, int32_t number, RelationInfo& table) {
  // A table's row is found by all three numbers together, and these are the stored ones even when
  // `table` carries new values.
  Update(config::Relations(), RelationValues(Kind(), table), {schema, target, number}, "SR");
}

void TEntityStore::RemoveRelation(const RelationInfo& table) {
  const TStoreValues key = {IntValue(table.Schema), IntValue(table.Target), IntValue(table.Number)};
  if (Kind() == Store::Oracle) {
    Execute("DELETE FROM REPL$FIELDS WHERE REPLNO=:R AND TGTDBNO=:T AND RELATIONNO=:N", key, "RR-F", false);
  }
  // On Firebird this one statement is enough, since the fields follow their table; on Oracle they
  // were deleted just above in the same transaction.
  Execute(Placed("DELETE FROM REPL$RELATIONS WHERE REPLNO=? AND TGTDBNO=? AND RELATIONNO=?", "R T N"), key, "RR");
}

std::unique_ptr<RelationInfo> TEntityStore::LoadRelationByNumber(int32_t schema, int32_t target, int32_t number) {
  const TStoreRow* row = SelectSettings(config::Relations(), "WHERE REPLNO=? AND TGTDBNO=? AND RELATIONNO=?", "R T REL",
                                        {IntValue(schema), IntValue(target), IntValue(number)}, "LRBN");
  if (!row) {
    repl::RaiseError("", "No table number %d for schema %d and target database %d was found in configuration", number,
                     schema, target);
  }
  auto table = std::make_unique<RelationInfo>(schema, target);
  ReadRelationColumns(Named(*row, config::Relations()), *table);
  return table;
}

std::unique_ptr<RelationInfo> TEntityStore::LoadRelationByTargetName(int32_t schema, int32_t target, const char* name) {
  const TStoreRow& row = SelectByTargetName(config::Relations(), "R TD", "table", schema, target, name, "LRBNa");
  auto table = std::make_unique<RelationInfo>(schema, target);
  ReadRelationColumns(Named(row, config::Relations()), *table);
  return table;
}

int32_t TEntityStore::GetRelationNumberByTargetName(int32_t schema, int32_t target, const char* name) {
  TStoreValues params = {IntValue(schema), IntValue(target)};
  // Only the number is selected here, but the name test is the one the full loaders use, so both
  // find the same row for the same name.
  const std::string sql =
      TargetNameSql("SELECT RELATIONNO FROM REPL$RELATIONS WHERE REPLNO=? AND TGTDBNO=?", "R T", name, params);
  const TStoreRow* row = nullptr;
  const int found = SelectOne(sql, "I", params, "GRNBN", false, row);
  RefuseRelationNumberByTargetName(found, name, schema, target);
  return row->Integer(0);
}

bool TEntityStore::HasRelation(int32_t schema, int32_t target, int32_t number) {
  return SelectSettings(config::Relations(), "WHERE REPLNO=? AND TGTDBNO=? AND RELATIONNO=?", "R T REL",
                        {IntValue(schema), IntValue(target), IntValue(number)}, "HR") != nullptr;
}

// A script that adds thousands of tables asks for a duplicate at each one: read by the source name, the engine
// hands over the few rows of that name instead of every table of the target, each command costs the same however
// many tables there are. An empty name (stored as NULL by Oracle) is looked for among them all.
void TEntityStore::EnumerateRelationsFrom(RelationCallback callback, void* context, int32_t schema, int32_t target,
                                          const std::string& source_name) {
  // The name filter exists only for a single target, so a search over all targets (-1) also takes
  // the full enumeration. The callback can then receive tables with other source names and still
  // has to compare the name itself.
  if (source_name.empty() || target == -1) return EnumerateRelations(callback, context, schema, target);
  EnumerateRelationsWhere(callback, context, schema, target, &source_name);
}

void TEntityStore::EnumerateRelations(RelationCallback callback, void* context, int32_t schema, int32_t target) {
  EnumerateRelationsWhere(callback, context, schema, target, nullptr);
}

// Serves all three scopes: every target of the schema (-1), one target, or one target and one
// source name. A null `source_name` means no filter by name.
void TEntityStore::EnumerateRelationsWhere(RelationCallback callback, void* context, int32_t schema, int32_t target,
                                           const std::string* source_name) {
  try {
    // One record is reused for all rows, so a callback must copy what it wants to keep. With -1
    // there is no single target to start from, and 0 stands in until a row is read.
    RelationInfo table(schema, target == -1 ? 0 : target);
    TStoreValues params = {IntValue(schema)};
    std::string rest = Placed("WHERE REPLNO=? ORDER BY TGTDBNO,SORT_KEY", "R");
    if (target != -1 && source_name) {
      // Each form of the condition must get exactly as many values as it has markers: one for the
      // schema alone, two with a target, three with the source name as well.
      params.push_back(IntValue(target));
      params.push_back(TextValue(*source_name));
      rest = Placed("WHERE REPLNO=? AND TGTDBNO=? AND RELATIONNAME=? ORDER BY TGTDBNO,SORT_KEY", "R T RN");
    } else if (target != -1) {
      params.push_back(IntValue(target));
      rest = Placed("WHERE REPLNO=? AND TGTDBNO=? ORDER BY TGTDBNO,SORT_KEY", "R T");
    }
    SelectEach(SettingsSql(config::Relations(), rest), Kinds(config::Relations()), params, "ER",
               [&](const TStoreRow& row) {
                 ReadRelationColumns(Named(row, config::Relations()), table);
                 callback(table, context);
               });
  } catch (...) {
    // The context is released also when the select or the callback throws; otherwise it would stay
    // held after a failed enumeration.
    ReleaseRelationContext();
    throw;
  }
  ReleaseRelationContext();
}

// ---- fields ---------------------------------------------------------------------------------------------------

void TEntityStore::AddField(FieldInfo& field) {
  // A negative number asks for the next free one in the field's table. On Firebird key and data
  // fields are counted apart, so a key field 0 and a data field 0 can stand side by side.
  if (field.Number < 0) {
    // Oracle: key and data fields of a table share one numbering.
    const TStoreRow* row = nullptr;
    const std::string sql = std::string("SELECT MAX(FIELDNO)+1 FROM ") + FieldTable(Kind(), field.Key).name +
                            " WHERE REPLNO=? AND TGTDBNO=? AND RELATIONNO=?";
    const int found =
        SelectOne(Placed(sql, "R T RN"), "I", {IntValue(field.Schema), IntValue(field.Target), IntValue(field.Table)},
                  "AFMF", false, row);
    // Numbering starts at 0 when there is no answer; otherwise it goes on behind the highest
    // number. Fields 0, 1 and 4 give 5, so gaps are not filled.
    field.Number = found == 1 ? 0 : row->Integer(0);
  }
  // The last argument is the IS_DATA value: 0 for a key field, 1 for a data field.
  Execute(config::InsertSql(FieldTable(Kind(), field.Key), Kind()),
          InStoreOrder(Kind(), [&](auto make) { return FieldColumns<decltype(make)>(field, field.Key ? 0 : 1); }),
          "AF");
}

// Oracle keeps both kinds in one table: every statement that names one field row names its kind too, so that a
// command for a key field never reaches a data field of the same number or target name, and the reverse.
void TEntityStore::SaveField(int32_t schema, int32_t target, int32_t table, int32_t number, bool key,
                             FieldInfo& field) {
  if (Kind() != Store::Oracle) {
    // `key` says where the stored row is and chooses the table, while field.Key is part of the
    // values written.
    Update(FieldTable(Kind(), key),
           InStoreOrder(Kind(), [&](auto make) { return FieldColumns<decltype(make)>(field, field.Key ? 0 : 1); }),
           {schema, target, table, number}, "SF");
    return;
  }
  TStoreValues values =
      InStoreOrder(Kind(), [&](auto make) { return FieldColumns<decltype(make)>(field, field.Key ? 0 : 1); });
  // The stored kind is appended as the fifth key value, in the IS_DATA form. It comes from `key`,
  // not from field.Key, because it has to match the row as it stands now.
  Append(values, {schema, target, table, number, key ? 0 : 1});
  // UpdateSql ends with the numbered markers of the usual four keys, so the extra test takes the
  // number of the last value. If there were seven settings, the keys would be 8 to 11 and the kind
  // :P12.
  const std::string sql = config::UpdateSql(FieldTable(Kind(), key), Kind()) + " AND IS_DATA=:P" +
                          std::to_string(values.size());
  Execute(sql, values, "SF");
}

void TEntityStore::RemoveField(const FieldInfo& field) {
  const bool oracle = Kind() == Store::Oracle;
  const std::string sql = std::string("DELETE FROM ") + FieldTable(Kind(), field.Key).name +
                          " WHERE REPLNO=? AND TGTDBNO=? AND RELATIONNO=? AND FIELDNO=?" + (oracle ? " AND IS_DATA=?" : "");
  TStoreValues params = {IntValue(field.Schema), IntValue(field.Target), IntValue(field.Table), IntValue(field.Number)};
  // The value is added under the same condition as the IS_DATA marker, so that markers and values
  // stay equal: five on Oracle, four on Firebird.
  if (oracle) params.push_back(IntValue(field.Key ? 0 : 1));
  Execute(Placed(sql, "R T N F D"), params, "RF");
}

std::unique_ptr<FieldInfo> TEntityStore::LoadFieldByNumber(int32_t schema, int32_t target, int32_t table,
                                                           int32_t number, bool key) {
  const bool oracle = Kind() == Store::Oracle;
  const std::string sql = std::string("SELECT FIELDNO,FIELDNAME,TARGETNAME FROM ") + FieldTable(Kind(), key).name +
                          " WHERE REPLNO=? AND TGTDBNO=? AND RELATIONNO=? AND FIELDNO=?" + (oracle ? " AND IS_DATA=?" : "");
  TStoreValues params = {IntValue(schema), IntValue(target), IntValue(table), IntValue(number)};
  if (oracle) params.push_back(IntValue(key ? 0 : 1));
  const TStoreRow* row = nullptr;
  if (SelectOne(Placed(sql, "R T RN F D"), "ITT", params, "LFBN", true, row) == 1) {
    repl::RaiseError("", "No field number %d for schema %d, target database %d and table %d was found in configuration",
                     number, schema, target, table);
  }
  auto field = std::make_unique<FieldInfo>();
  // The select returns only number and names; the kind and the owning schema, target and table
  // come from the arguments that found the row.
  field->Key = key;
  field->Schema = schema;
  field->Target = target;
  field->Table = table;
  field->Number = row->Integer(0);
  field->Name = row->Text(1);
  field->TargetName = row->Text(2);
  return field;
}

std::unique_ptr<FieldInfo> TEntityStore::LoadFieldByTargetName(int32_t schema, int32_t target, int32_t table,
                                                               const char* target_name, bool key) {
  const bool oracle = Kind() == Store::Oracle;
  const std::string sql = std::string("SELECT FIELDNO,FIELDNAME,TARGETNAME FROM ") + FieldTable(Kind(), key).name +
                          " WHERE REPLNO=? AND TGTDBNO=? AND RELATIONNO=? AND TARGETNAME=?" +
                          (oracle ? " AND IS_DATA=?" : "");
  TStoreValues params = {IntValue(schema), IntValue(target), IntValue(table), TextValue(target_name)};
  if (oracle) params.push_back(IntValue(key ? 0 : 1));
  const TStoreRow* row = nullptr;
  // Fields are numbered, not keyed by target name, so several may share one; both answers are kept
  // for the two refusals below.
  const int found = SelectOne(Placed(sql, "R T RN N D"), "ITT", params, "LFBNa", true, row);
  if (found == 1) {
    repl::RaiseError(
        "", "No field with name \"%s\" for schema %d, target database %d and table %d was found in configuration",
        target_name, schema, target, table);
  }
  if (found == 2) {
    repl::RaiseError("",
                     "More than one field with name \"%s\" for schema %d, target database %d and table %d was found in "
                     "configuration",
                     target_name, schema, target, table);
  }
  auto field = std::make_unique<FieldInfo>();
  field->Key = key;
  field->Schema = schema;
  field->Target = target;
  field->Table = table;
  field->Number = row->Integer(0);
  field->Name = row->Text(1);
  // On Oracle the name asked for is kept, since the row was found by equality with it; Firebird
  // takes the text from the row.
  field->TargetName = oracle ? std::string(target_name) : row->Text(2);
  return field;
}

// Common part of the two field enumerations. `code` tells their statements apart, and `key`
// selects the table on Firebird or the IS_DATA value on Oracle.
void TEntityStore::EnumerateFields(FieldCallback callback, void* context, int32_t schema, int32_t target, int32_t table,
                                   bool key, const char* code) {
  std::string sql = std::string("SELECT FIELDNO,FIELDNAME,TARGETNAME FROM ") + FieldTable(Kind(), key).name +
                    " WHERE REPLNO=? AND TGTDBNO=? AND RELATIONNO=?";
  // The kind is written into the text as a constant, so the list of marker names and values stays
  // at three for both stores.
  if (Kind() == Store::Oracle) sql += key ? " AND IS_DATA=0" : " AND IS_DATA=1";
  SelectEach(Placed(sql + " ORDER BY FIELDNO", "R T RN"), "ITT", {IntValue(schema), IntValue(target), IntValue(table)},
             code, [&](const TStoreRow& row) {
               const std::string name = row.Text(1);
               const std::string target_name = row.Text(2);
               callback(context, row.Integer(0), name.c_str(), target_name.c_str());
             });
}

// The fields arrive in the order of FIELDNO. That order matters: a callback such as OnKeyField
// appends each column to the key expressions as it comes, so it fixes the order of the parts in
// the key text.
void TEntityStore::EnumerateKeyFields(FieldCallback callback, void* context, int32_t schema, int32_t target,
                                      int32_t table) {
  EnumerateFields(callback, context, schema, target, table, true, "EK");
}

void TEntityStore::EnumerateDataFields(FieldCallback callback, int32_t schema, int32_t target, int32_t table) {
  EnumerateFields(callback, nullptr, schema, target, table, false, "EF");
}

// ---- schedule -------------------------------------------------------------------------------------------------

namespace {

TStoreValues ScheduleValues(Store store, const ScheduleItem& item) {
  return InStoreOrder(store,
                      [&](auto make) { return ScheduleColumns<decltype(make)>(item, item.Enabled ? 'Y' : 'N'); });
}

}  // namespace

void TEntityStore::AddScheduleItem(ScheduleItem& item) {
  // Here 0 is a valid given id, and only a negative one asks for a draw. With id 0 the generator
  // is left alone.
  Number(item.Id, item.Id < 0, "REPL$SCHED_GEN");
  Execute(config::InsertSql(config::Schedule(), Kind()), ScheduleValues(Kind(), item), "AS");
}

void TEntityStore::SaveScheduleItem(int32_t id, const ScheduleItem& item) {
  Update(config::Schedule(), ScheduleValues(Kind(), item), {id}, "SSh");
}

void TEntityStore::RemoveScheduleItem(int32_t id) {
  Execute(Placed("DELETE FROM REPL$SCHEDULE WHERE ID=?", "I"), {IntValue(id)}, "RSh");
}

std::unique_ptr<ScheduleItem> TEntityStore::LoadScheduleItem(int32_t id) {
  const TStoreRow* row = SelectSettings(config::Schedule(), "WHERE ID=?", "I", {IntValue(id)}, "LS");
  if (!row) {
    repl::RaiseError("", "No schedule number %d was found in configuration", id);
  }
  auto item = std::make_unique<ScheduleItem>();
  ReadScheduleColumns(Named(*row, config::Schedule()), *item);
  return item;
}

void TEntityStore::EnumerateSchedule(ScheduleCallback callback) {
  // One item is filled anew for each row and handed to the callback, which must copy it to keep
  // it.
  ScheduleItem item;
  SelectEach(SettingsSql(config::Schedule(), "ORDER BY ID"), Kinds(config::Schedule()), {}, "ES",
             [&](const TStoreRow& row) {
               ReadScheduleColumns(Named(row, config::Schedule()), item);
               callback(item);
             });
}

// ---- sequences ------------------------------------------------------------------------------------------------

namespace {

TStoreValues SequenceValues(Store store, const SequenceInfo& sequence) {
  return InStoreOrder(store, [&](auto make) { return SequenceColumns<decltype(make)>(sequence); });
}

}  // namespace

void TEntityStore::AddSequence(SequenceInfo& sequence) {
  // Sequences draw from the same generator as replicated tables, so a number drawn for one is not
  // drawn for the other. A given number moves that shared generator too.
  Number(sequence.Number, sequence.Number < 1, "REPL$RELATIONGEN");
  InsertUnderTarget(config::Sequences(), SequenceValues(Kind(), sequence), "ASeq", "sequence", sequence.Schema,
                    sequence.Target);
}

void TEntityStore::SaveSequence(int32_t number, SequenceInfo& sequence) {
  // SEQNO alone identifies a sequence, without schema and target, unlike the number of a table.
  Update(config::Sequences(), SequenceValues(Kind(), sequence), {number}, "SSeq");
}

void TEntityStore::RemoveSequence(int32_t number) {
  Execute(Placed("DELETE FROM REPL$SEQUENCES WHERE SEQNO=?", "S"), {IntValue(number)}, "RSeq");
}

std::unique_ptr<SequenceInfo> TEntityStore::LoadSequenceByNumber(int32_t number) {
  const TStoreRow* row = SelectSettings(config::Sequences(), "WHERE SEQNO=?", "S", {IntValue(number)}, "LSeqBN");
  if (!row) {
    repl::RaiseError("", "No sequence number %d was found in configuration", number);
  }
  auto sequence = std::make_unique<SequenceInfo>();
  ReadSequenceColumns(Named(*row, config::Sequences()), *sequence);
  return sequence;
}

std::unique_ptr<SequenceInfo> TEntityStore::LoadSequenceByTargetName(int32_t schema, int32_t target, const char* name) {
  // Sequences are looked up by the same routine as tables, so a name with or without a schema part
  // is matched by the same rules.
  const TStoreRow& row = SelectByTargetName(config::Sequences(), "R T", "sequence", schema, target, name, "LSeqBNa");
  auto sequence = std::make_unique<SequenceInfo>();
  ReadSequenceColumns(Named(row, config::Sequences()), *sequence);
  return sequence;
}

void TEntityStore::EnumerateSequences(SequenceCallback callback, int32_t schema, int32_t target) {
  TStoreValues params = {IntValue(schema)};
  std::string rest = Placed("WHERE REPLNO=? ORDER BY TGTDBNO,SEQNO", "R");
  // As with tables, -1 stands for all targets of the schema. The second value is added together
  // with its marker.
  if (target != -1) {
    params.push_back(IntValue(target));
    rest = Placed("WHERE REPLNO=? AND TGTDBNO=? ORDER BY TGTDBNO,SEQNO", "R T");
  }
  // Shared by all rows of the enumeration, so the callback sees each sequence only until the next
  // row is read.
  SequenceInfo sequence;
  SelectEach(SettingsSql(config::Sequences(), rest), Kinds(config::Sequences()), params, "ESeq",
             [&](const TStoreRow& row) {
               ReadSequenceColumns(Named(row, config::Sequences()), sequence);
               callback(sequence);
             });
}

}  // namespace editor
