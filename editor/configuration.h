// The editor's configuration store: the one abstract class through which every command reaches the REPL$ tables
// of a configuration database. A store owns its connection, its one transaction, its cached statements, the
// reserved-word cache and a 64 KB text buffer through which the MOREPARAMS text of a registered database is
// written and read. The Firebird, InterBase and Oracle stores derive from it; the editor keeps the one open store
// in CurrentConfiguration.
//
// The virtual operations are declared in the order of the store's operation table. Every look-up whose result is a
// record or a database object returns a new object that the caller owns. Numbers of databases, schemata, targets,
// tables, fields, sequences and schedule items are 32-bit signed integers.
//
// Failures: every operation reports failure by throwing repl::ReplException (a missing or ambiguous row raises the
// store's own message); only Finalize and Rollback report a failure and carry on. The non-virtual reference
// helpers pass the store's exceptions on unchanged.
//
// Threads: the editor is single-threaded; a store takes no locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace editor {

class TDatabase;
struct SchemaInfo;
struct TargetInfo;
struct RelationInfo;
struct FieldInfo;
struct SequenceInfo;
struct ScheduleItem;
struct GlobalSettings;

// Callbacks of the enumerations. Texts handed to the target and field callbacks live in the store and are valid
// only during the call; the records handed to the other callbacks are reused for the next row.
using DatabaseCallback = void (*)(int32_t number, int32_t type, const char* name);
using SchemaCallback = void (*)(int32_t number, const char* name);
using AllTargetsCallback = void (*)(int32_t schema, int32_t database, const char* database_name);
using TargetCallback = void (*)(int32_t database, const char* database_name, const char* condition, void* context);
using RelationCallback = void (*)(RelationInfo& table, void* context);
using FieldCallback = void (*)(void* context, int32_t number, const char* name, const char* target_name);
using ScheduleCallback = void (*)(ScheduleItem& item);
using SequenceCallback = void (*)(SequenceInfo& sequence);

class TConfiguration {
 public:
  // Size of the text buffer; AppendText flushes whenever it holds one byte less than this.
  static constexpr size_t kTextBufferSize = 65536;

  TConfiguration();
  TConfiguration(const TConfiguration&) = delete;
  TConfiguration& operator=(const TConfiguration&) = delete;

  // MOREPARAMS value of a database row. OpenBlob opens the value the last database look-up fetched; CreateBlob
  // starts a new one that the next database insert or update binds; FlushBlobBuffer writes the text buffer from
  // its start to the write position as one piece (nothing when empty); ReadBlob reads the next piece to ReadEnd(),
  // at most ReadRoom() bytes, and returns the count (0 at the end); CloseBlob closes the value.
  virtual void OpenBlob() = 0;
  virtual void CreateBlob() = 0;
  virtual void FlushBlobBuffer() = 0;
  virtual size_t ReadBlob() = 0;
  virtual void CloseBlob() = 0;
  // One statement of a script, in a transaction of its own; while DropMode is set failing DROP statements are
  // tolerated.
  virtual void ExecuteStatement(const char* sql) = 0;

  virtual ~TConfiguration();

  // Creates the configuration database (Oracle: connects to an existing schema), then runs the creation script.
  virtual void CreateDatabase(const char* user, const char* role, const char* password, const char* connection) = 0;
  // Connects to an existing configuration database and learns its SQL dialect.
  virtual void Attach(const char* user, const char* role, const char* password, const char* connection) = 0;
  // Disconnects; a failure is reported and otherwise ignored.
  virtual void Finalize() = 0;
  // The store's one transaction: started unless open, committed, rolled back when open (a failure of the
  // rollback is reported and otherwise ignored; afterwards no transaction is open).
  virtual void StartTransaction() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;
  // The TST command: does nothing in every store.
  virtual void Test() = 0;
  // Every row of REPL$KEYWORDS into a new word area (entries of one kind byte, the word and a NUL) and a new list
  // of pointers to the entries; the caller owns both.
  virtual void LoadKeywords(std::unique_ptr<char[]>& words, std::unique_ptr<const char*[]>& entries,
                            int32_t& count) = 0;
  // The stored configuration version; 0 when the configuration tables are missing.
  virtual int32_t GetVersion() = 0;
  virtual void RunCreateScript() = 0;
  virtual void RunDropScript(bool silently) = 0;
  virtual void DropDatabase() = 0;
  virtual void Upgrade() = 0;

  // Registered databases. AddDatabase replaces a number 0 by the next generator value and writes it back.
  virtual void AddDatabase(TDatabase& database) = 0;
  // Appends text to the text buffer, flushing it through FlushBlobBuffer whenever it is full.
  virtual void AppendText(const char* text);
  virtual int32_t GetDatabaseNumberByName(const char* name) = 0;
  virtual std::unique_ptr<TDatabase> LoadDatabaseByNumber(int32_t number) = 0;
  virtual std::unique_ptr<TDatabase> LoadDatabaseByName(const char* name) = 0;
  virtual void SaveDatabase(int32_t number, TDatabase& database) = 0;
  virtual void RemoveDatabaseByNumber(int32_t number) = 0;
  virtual void RemoveDatabaseByName(const char* name) = 0;
  virtual void EnumerateDatabases(DatabaseCallback callback) = 0;

  // Schemata and their targets.
  virtual void AddSchema(SchemaInfo& schema) = 0;
  virtual int32_t GetSchemaNumberByName(const char* name) = 0;
  // Raises "No schema number %d found in configuration".
  virtual void CheckSchema(int32_t number) = 0;
  // Raises "No target database number %d in schema %d" unless the database is a target of the schema.
  virtual void CheckTarget(int32_t schema, int32_t database) = 0;
  virtual int32_t GetSchemaSource(int32_t schema) = 0;
  virtual std::unique_ptr<SchemaInfo> LoadSchemaByNumber(int32_t number) = 0;
  virtual std::unique_ptr<SchemaInfo> LoadSchemaByName(const char* name) = 0;
  virtual void SaveSchema(int32_t number, SchemaInfo& schema) = 0;
  virtual void RemoveSchema(int32_t number) = 0;
  virtual void EnumerateSchemata(SchemaCallback callback) = 0;
  virtual void AddTarget(TargetInfo& target) = 0;
  virtual std::unique_ptr<TargetInfo> LoadTarget(int32_t schema, int32_t database) = 0;
  virtual void SaveTarget(int32_t schema, int32_t database, TargetInfo& target) = 0;
  virtual void RemoveTarget(int32_t schema, int32_t database) = 0;
  virtual void EnumerateAllTargets(AllTargetsCallback callback) = 0;
  virtual void EnumerateTargets(int32_t schema, TargetCallback callback, void* context) = 0;

  // Replicated tables and their fields. A target of -1 in EnumerateRelations means every target of the schema.
  virtual void AddRelation(RelationInfo& table) = 0;
  virtual std::unique_ptr<RelationInfo> LoadRelationByTargetName(int32_t schema, int32_t target, const char* name) = 0;
  virtual std::unique_ptr<RelationInfo> LoadRelationByNumber(int32_t schema, int32_t target, int32_t number) = 0;
  virtual void SaveRelation(int32_t schema, int32_t target, int32_t number, RelationInfo& table) = 0;
  virtual void RemoveRelation(const RelationInfo& table) = 0;
  virtual void EnumerateRelations(RelationCallback callback, void* context, int32_t schema, int32_t target) = 0;
  virtual int32_t GetRelationNumberByTargetName(int32_t schema, int32_t target, const char* name) = 0;
  // Whether the schema's target has a table of that number. The stores ask by the table's key; this one goes
  // through every table of the target.
  virtual bool HasRelation(int32_t schema, int32_t target, int32_t number);
  // EnumerateRelations for a duplicate's search: a store may leave out the tables whose source table name is not
  // `source_name` by the database's comparison, which takes at least every name of the same bytes; this one
  // leaves out nothing.
  virtual void EnumerateRelationsFrom(RelationCallback callback, void* context, int32_t schema, int32_t target,
                                      const std::string& source_name) {
    (void)source_name;
    EnumerateRelations(callback, context, schema, target);
  }
  virtual void AddField(FieldInfo& field) = 0;
  virtual std::unique_ptr<FieldInfo> LoadFieldByNumber(int32_t schema, int32_t target, int32_t table, int32_t number,
                                                       bool key) = 0;
  virtual std::unique_ptr<FieldInfo> LoadFieldByTargetName(int32_t schema, int32_t target, int32_t table,
                                                           const char* target_name, bool key) = 0;
  virtual void SaveField(int32_t schema, int32_t target, int32_t table, int32_t number, bool key, FieldInfo& field) = 0;
  virtual void RemoveField(const FieldInfo& field) = 0;
  virtual void EnumerateKeyFields(FieldCallback callback, void* context, int32_t schema, int32_t target,
                                  int32_t table) = 0;
  // The callback's context argument is always null.
  virtual void EnumerateDataFields(FieldCallback callback, int32_t schema, int32_t target, int32_t table) = 0;
  // Whether the key and data fields of one table share one numbering (Oracle keeps both kinds in one table).
  virtual bool FieldNumbersShared() const { return false; }

  // Global settings, schedule and sequences.
  virtual void LoadGlobal(GlobalSettings& settings) = 0;
  virtual void SaveGlobal(const GlobalSettings& settings) = 0;
  virtual void AddScheduleItem(ScheduleItem& item) = 0;
  virtual std::unique_ptr<ScheduleItem> LoadScheduleItem(int32_t id) = 0;
  virtual void SaveScheduleItem(int32_t id, const ScheduleItem& item) = 0;
  virtual void RemoveScheduleItem(int32_t id) = 0;
  virtual void EnumerateSchedule(ScheduleCallback callback) = 0;
  virtual void AddSequence(SequenceInfo& sequence) = 0;
  virtual std::unique_ptr<SequenceInfo> LoadSequenceByNumber(int32_t number) = 0;
  virtual std::unique_ptr<SequenceInfo> LoadSequenceByTargetName(int32_t schema, int32_t target, const char* name) = 0;
  virtual void SaveSequence(int32_t number, SequenceInfo& sequence) = 0;
  virtual void RemoveSequence(int32_t number) = 0;
  virtual void EnumerateSequences(SequenceCallback callback, int32_t schema, int32_t target) = 0;
  // Asks the running server to reload (1), replicate (2) or exit (4); in a transaction of its own.
  virtual void Signal(int32_t code) = 0;

  // References that are either a number (a word IsInteger accepts) or a name. A number is taken as it is by
  // GetDatabaseNumber and GetRelationNumber, and must name an existing schema for GetSchemaNumber.
  std::unique_ptr<TDatabase> LoadDatabaseByRef(const char* ref);
  void RemoveDatabaseByRef(const char* ref);
  int32_t GetDatabaseNumber(const char* ref);
  std::unique_ptr<SchemaInfo> LoadSchemaByRef(const char* ref);
  int32_t GetSchemaNumber(const char* ref);
  std::unique_ptr<TargetInfo> LoadTargetByRef(int32_t schema, const char* ref);
  int32_t GetRelationNumber(int32_t schema, int32_t target, const char* ref);
  std::unique_ptr<RelationInfo> LoadRelationByRef(int32_t schema, int32_t target, const char* ref);
  std::unique_ptr<FieldInfo> LoadFieldByRef(int32_t schema, int32_t target, int32_t table, const char* ref, bool key);

  // Whether the word is a reserved word of the database kind (exact, case-sensitive). The cache is loaded once
  // through LoadKeywords; a load that raised is tried again by the next call.
  bool IsKeyword(const char* word, int32_t kind);

  // Runs an SQL script file one statement at a time through ExecuteStatement (each committed on its own): a line
  // beginning "/*" is dropped, a line holding '^' ends the statement there, a statement beginning "SET " is not
  // run, and a line whose only non-blank character is its first is dropped. A statement longer than the text
  // buffer is refused with its line number.
  void RunScript(const char* path);

  // Reads the MOREPARAMS value the last database look-up fetched and hands every key=value line to the object's
  // ApplyMoreParam; a line without '=' is reported on standard output and skipped.
  void ReadMoreParams(TDatabase& database);

  // Set while the drop script runs; ExecuteStatement reads it.
  bool DropMode = false;

 protected:
  // The text buffer as the stores see it: ResetText moves the write position to the start; Text() and
  // TextLength() are the pending text FlushBlobBuffer writes; ReadEnd() and ReadRoom() are where ReadBlob puts the
  // next piece and how many bytes it may put there.
  void ResetText() { write_ = 0; }
  const char* Text() const { return text_.get(); }
  size_t TextLength() const { return write_; }
  char* ReadEnd() { return text_.get() + read_end_; }
  size_t ReadRoom() const { return kTextBufferSize - 1 - read_end_; }

 private:
  std::unique_ptr<char[]> text_;
  size_t write_ = 0;
  size_t read_end_ = 0;
  std::unique_ptr<char[]> keyword_words_;
  std::unique_ptr<const char*[]> keyword_entries_;
  int32_t keyword_count_ = -1;
};

}  // namespace editor
