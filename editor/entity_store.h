// The configuration's entities written once for every kind of store: the add, save, remove, load, check and
// enumeration of registered databases, schemata, targets, replicated tables, fields, sequences, schedule items
// and the global settings. A store (the Firebird family's, Oracle's) derives from TEntityStore and answers a few
// calls: run a change with parameters, select rows read by column (one row or every row), the next number of a
// generator or sequence, move a generator past a number given explicitly, the next sort key of a table, and its
// kind. What still differs between the kinds is said here, by kind, next to the entity it concerns: Oracle keeps
// both field kinds in one table told apart by IS_DATA, stores an empty target schema as NULL, words the
// look-ups by target name its own way and removes fields itself where Firebird's constraints cascade.
//
// Parameters own their values (TStoreValue): a list can be built from temporaries and handed on, and a store
// binds them only for the length of the call.
//
// Statement texts are written once with '?' placeholders; on Oracle each '?' becomes the named placeholder given
// beside the text (Placed). `code` names the step in the Oracle store's failure tags ("TOC::<code>-<step>"); the
// Firebird stores tag every failure with their own tag.
//
// Transactions: the Firebird stores run every change in the command's transaction; the Oracle store commits each
// change as it succeeds, except the parts of a removal that the last statement commits (`commit` false), so a
// command that fails part-way on Oracle keeps what it changed before the failure.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/config_schema.h"
#include "core/exceptions.h"
#include "editor/configuration.h"

namespace editor {

// One parameter of a store statement, holding its own value.
struct TStoreValue {
  enum class Kind : char {
    Integer,
    Text,        // a text (Oracle: NULL when empty)
    Comment,     // a comment text, NULL when empty in every store
    Letter,      // one character (text[0])
    Password,    // a scrambled password's bytes, NULL when empty
    MoreParams,  // the MOREPARAMS value the store has just written
  };
  Kind kind = Kind::Integer;
  int32_t integer = 0;
  std::string text;
};
using TStoreValues = std::vector<TStoreValue>;

// `values` as a client's parameters, each made by `param(value)`: they may point into `values`, and are valid
// while it is.
template <class Param, class Make>
std::vector<Param> ClientParams(const TStoreValues& values, Make param) {
  std::vector<Param> params;
  params.reserve(values.size());
  for (const TStoreValue& value : values) params.push_back(param(value));
  return params;
}

// A fetched row of a store's select, by position; repl::config::Named reads it by column name.
class TStoreRow {
 public:
  virtual bool Null(int i) const = 0;
  virtual int32_t Integer(int i) const = 0;
  virtual std::string Text(int i) const = 0;
  // The first character of a text column, NUL for NULL or an empty text.
  virtual char Letter(int i) const = 0;
  // A scrambled password's bytes as stored.
  virtual std::string Password(int i) const = 0;

 protected:
  ~TStoreRow() = default;
};

class TEntityStore : public TConfiguration {
 public:
  void AddDatabase(TDatabase& database) override;
  int32_t GetDatabaseNumberByName(const char* name) override;
  std::unique_ptr<TDatabase> LoadDatabaseByNumber(int32_t number) override;
  std::unique_ptr<TDatabase> LoadDatabaseByName(const char* name) override;
  void SaveDatabase(int32_t number, TDatabase& database) override;
  void RemoveDatabaseByNumber(int32_t number) override;
  void RemoveDatabaseByName(const char* name) override;
  void EnumerateDatabases(DatabaseCallback callback) override;

  void AddSchema(SchemaInfo& schema) override;
  int32_t GetSchemaNumberByName(const char* name) override;
  void CheckSchema(int32_t number) override;
  void CheckTarget(int32_t schema, int32_t database) override;
  int32_t GetSchemaSource(int32_t schema) override;
  std::unique_ptr<SchemaInfo> LoadSchemaByNumber(int32_t number) override;
  std::unique_ptr<SchemaInfo> LoadSchemaByName(const char* name) override;
  void SaveSchema(int32_t number, SchemaInfo& schema) override;
  void RemoveSchema(int32_t number) override;
  void EnumerateSchemata(SchemaCallback callback) override;
  void AddTarget(TargetInfo& target) override;
  std::unique_ptr<TargetInfo> LoadTarget(int32_t schema, int32_t database) override;
  void SaveTarget(int32_t schema, int32_t database, TargetInfo& target) override;
  void RemoveTarget(int32_t schema, int32_t database) override;
  void EnumerateAllTargets(AllTargetsCallback callback) override;
  void EnumerateTargets(int32_t schema, TargetCallback callback, void* context) override;

  void AddRelation(RelationInfo& table) override;
  std::unique_ptr<RelationInfo> LoadRelationByTargetName(int32_t schema, int32_t target, const char* name) override;
  std::unique_ptr<RelationInfo> LoadRelationByNumber(int32_t schema, int32_t target, int32_t number) override;
  void SaveRelation(int32_t schema, int32_t target, int32_t number, RelationInfo& table) override;
  void RemoveRelation(const RelationInfo& table) override;
  void EnumerateRelations(RelationCallback callback, void* context, int32_t schema, int32_t target) override;
  bool HasRelation(int32_t schema, int32_t target, int32_t number) override;
  void EnumerateRelationsFrom(RelationCallback callback, void* context, int32_t schema, int32_t target,
                              const std::string& source_name) override;
  int32_t GetRelationNumberByTargetName(int32_t schema, int32_t target, const char* name) override;
  void AddField(FieldInfo& field) override;
  std::unique_ptr<FieldInfo> LoadFieldByNumber(int32_t schema, int32_t target, int32_t table, int32_t number,
                                               bool key) override;
  std::unique_ptr<FieldInfo> LoadFieldByTargetName(int32_t schema, int32_t target, int32_t table,
                                                   const char* target_name, bool key) override;
  void SaveField(int32_t schema, int32_t target, int32_t table, int32_t number, bool key, FieldInfo& field) override;
  void RemoveField(const FieldInfo& field) override;
  void EnumerateKeyFields(FieldCallback callback, void* context, int32_t schema, int32_t target,
                          int32_t table) override;
  void EnumerateDataFields(FieldCallback callback, int32_t schema, int32_t target, int32_t table) override;

  void LoadGlobal(GlobalSettings& settings) override;
  void SaveGlobal(const GlobalSettings& settings) override;
  void AddScheduleItem(ScheduleItem& item) override;
  std::unique_ptr<ScheduleItem> LoadScheduleItem(int32_t id) override;
  void SaveScheduleItem(int32_t id, const ScheduleItem& item) override;
  void RemoveScheduleItem(int32_t id) override;
  void EnumerateSchedule(ScheduleCallback callback) override;
  void AddSequence(SequenceInfo& sequence) override;
  std::unique_ptr<SequenceInfo> LoadSequenceByNumber(int32_t number) override;
  std::unique_ptr<SequenceInfo> LoadSequenceByTargetName(int32_t schema, int32_t target, const char* name) override;
  void SaveSequence(int32_t number, SequenceInfo& sequence) override;
  void RemoveSequence(int32_t number) override;
  void EnumerateSequences(SequenceCallback callback, int32_t schema, int32_t target) override;
  bool FieldNumbersShared() const override { return Kind() == Store::Oracle; }

 protected:
  using Store = repl::config::Store;

  // ---- what a store answers ----
  virtual Store Kind() const = 0;
  // Runs an insert, update or delete.
  virtual void Execute(const std::string& sql, const TStoreValues& params, const char* code, bool commit = true) = 0;
  // A select of at most one row: 0 one row, 1 none, 2 more than one. `kinds` are the columns as the Oracle store
  // fetches them (Kinds). With `second_row_fails` a second row is the Firebird stores' own failure (their client
  // status); Oracle then reads the second row. `row` is valid until the next call of the store.
  virtual int SelectOne(const std::string& sql, const std::string& kinds, const TStoreValues& params, const char* code,
                        bool second_row_fails, const TStoreRow*& row) = 0;
  // Calls `each` for every row of a select.
  virtual void SelectEach(const std::string& sql, const std::string& kinds, const TStoreValues& params,
                          const char* code, const std::function<void(const TStoreRow&)>& each) = 0;
  // The next number of a generator (sequence), and the generator moved past a number given explicitly.
  virtual int32_t NextNumber(const char* generator) = 0;
  virtual void MoveNumberPast(const char* generator, int32_t number) = 0;
  // MAX(SORT_KEY)+1 of the table (0 when it is empty), unique also while other editors add rows at the same time.
  virtual int32_t NextSortKey(const char* table) = 0;
  // Whether the insert that just failed (with other than FKViolation) was refused because the row it names as
  // parent is not there.
  virtual bool ParentMissing() = 0;
  // The tag of the store's own failures (Firebird's client tag); null for Oracle.
  virtual const char* FailureTag() const = 0;
  // MOREPARAMS: the value of a fetched row handed to ReadMoreParams; after the value of an insert or update was
  // written, whether the store closes it before the statement (Firebird) rather than after it (Oracle); and a
  // value dropped because its writing failed.
  virtual void TakeMoreParams(const TStoreRow& row, int column) = 0;
  virtual bool ClosesMoreParamsFirst() const = 0;
  virtual void DropMoreParams() = 0;

  // ---- helpers of the entities ----
  // The text with its '?' placeholders as the store writes them: on Oracle the i-th becomes ':' and the i-th of
  // the space-separated `names`.
  std::string Placed(const std::string& text, const char* names) const;
  // The SELECT of a table's settings with the rest of the statement, and how the Oracle store fetches its columns.
  std::string SettingsSql(const repl::config::Table& table, const std::string& rest) const;
  static std::string Kinds(const repl::config::Table& table, Store store);
  std::string Kinds(const repl::config::Table& table) const { return Kinds(table, Kind()); }
  repl::config::Named<TStoreRow> Named(const TStoreRow& row, const repl::config::Table& table) const {
    return repl::config::Named<TStoreRow>(row, table, Kind());
  }

 private:
  // The insert or update of a registration: its MOREPARAMS written first into a new value the statement binds.
  void WriteDatabase(TDatabase& database, const std::string& sql, TStoreValues tail, const char* code);
  std::unique_ptr<TDatabase> MakeDatabase(const TStoreRow& row);
  // EnumerateRelations of the tables whose source table is named `*source_name` when it is set (a target given).
  void EnumerateRelationsWhere(RelationCallback callback, void* context, int32_t schema, int32_t target,
                               const std::string* source_name);
  // A look-up by target name: the WHERE `head` with the target schema and name of `name`; their values follow
  // `params`. Oracle matches an empty schema part to NULL.
  std::string TargetNameSql(const std::string& head, const char* names, const char* name, TStoreValues& params) const;
  // The update of a row of `table`: the settings `values`, then the numbers that name the row.
  void Update(const repl::config::Table& table, TStoreValues values, std::initializer_list<int32_t> keys,
              const char* code);
  // The settings row of `table` that the WHERE `where` names (placeholders named `names` on Oracle); null when
  // there is none. A second row is the Firebird stores' own failure; Oracle reads the second row.
  const TStoreRow* SelectSettings(const repl::config::Table& table, const char* where, const char* names,
                                  const TStoreValues& params, const char* code);
  // A number given (moves the generator past it) or, with `draw`, drawn from the generator.
  void Number(int32_t& number, bool draw, const char* generator);
  // The insert of a table or a sequence (`what`) of a target, refused in words when the target is not there.
  void InsertUnderTarget(const repl::config::Table& table, const TStoreValues& values, const char* code,
                         const char* what, int32_t schema, int32_t target);
  // The row of a table or a sequence (`what`) by its target name; none or more than one is refused in the words
  // of the store.
  const TStoreRow& SelectByTargetName(const repl::config::Table& table, const char* names, const char* what,
                                      int32_t schema, int32_t target, const char* name, const char* code);
  void EnumerateFields(FieldCallback callback, void* context, int32_t schema, int32_t target, int32_t table, bool key,
                       const char* code);
};

}  // namespace editor
