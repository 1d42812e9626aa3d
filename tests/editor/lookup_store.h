// A configuration store that only answers look-ups, for the tests of the editor's records and registrations: it
// holds a few registered databases, schemata, tables and reserved words in memory, raises for a missing or
// ambiguous name as a real store does, keeps the MOREPARAMS text a registration writes, and serves a MOREPARAMS
// text in pieces of a chosen size. Every operation that would change a configuration database raises.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/exceptions.h"
#include "editor/configuration.h"
#include "editor/databases.h"
#include "editor/records.h"

namespace editor::test {

// Tests fill the public vectors directly, and the overrides of TConfiguration answer by scanning
// them in order, so an entry is visible to the next call without any registration step. Numbers
// are taken as given and are not checked for duplicates. MOREPARAMS runs through the blob
// overrides, which move bytes between the base class's text buffer and the two strings here.
class LookupStore : public TConfiguration {
 public:
  // Kind decides which class LoadDatabaseByNumber creates: DBMS_FILE and DBMS_ODBC have their own,
  // and any other value gives a TFBDatabase.
  struct Database {
    int32_t Number;
    int32_t Kind;
    std::string Name;
    std::string TimeField;
  };
  struct Table {
    int32_t Schema;
    int32_t Target;
    int32_t Number;
    std::string TargetName;  // qualified or not, as GetRelationNumberByTargetName is asked
  };
  struct Target {
    int32_t Schema;
    int32_t Database;
    std::string Condition;
  };

  std::vector<Database> databases;
  std::vector<SchemaInfo> schemata;
  std::vector<Table> tables;
  std::vector<Target> targets;
  std::vector<std::pair<int32_t, std::string>> keywords;  // kind, word
  // Goes up by one on each LoadKeywords call, so a test can tell how often the words were really
  // fetched.
  int keyword_loads = 0;

  // MOREPARAMS: what the last write flushed, and what OpenBlob/ReadBlob serve (in pieces of piece_size bytes).
  std::string written_text;
  // Separate from written_text: nothing here copies one to the other, so a test of a round trip
  // has to assign the written text to this field itself.
  std::string stored_text;
  // An upper limit for one ReadBlob call. It must be above zero, since with 0 ReadBlob returns 0
  // while text is still left.
  size_t piece_size = 7;
  // OpenBlob and CreateBlob add one and CloseBlob takes one away, so 0 means that opens and closes
  // are balanced.
  int blobs_open = 0;

  // ---- look-ups ----
  int32_t GetDatabaseNumberByName(const char* name) override {
    int32_t found = 0;
    int count = 0;
    // The loop does not stop at the first match, because it has to count them: two entries with
    // the same name give a count of 2 and raise below instead of returning either number.
    for (const Database& d : databases) {
      if (d.Name == name) {
        found = d.Number;
        ++count;
      }
    }
    if (count == 0) repl::RaiseError("test", "No database \"%s\" found in configuration", name);
    if (count > 1) repl::RaiseError("test", "Database name \"%s\" is ambiguous", name);
    return found;
  }
  std::unique_ptr<TDatabase> LoadDatabaseByNumber(int32_t number) override {
    for (const Database& d : databases) {
      if (d.Number != number) continue;
      // The unique_ptr takes ownership of the raw pointer from whichever branch is chosen. The
      // cast turns the last branch into a TDatabase pointer, so that the branches have a common
      // type.
      std::unique_ptr<TDatabase> object(d.Kind == DBMS_FILE   ? CreateFileDatabase()
                                        : d.Kind == DBMS_ODBC ? CreateODBCDatabase()
                                                              : static_cast<TDatabase*>(new TFBDatabase()));
      // Only these three members come from the entry; the rest of the object stays as its creation
      // left it.
      object->Number = d.Number;
      object->Name = d.Name;
      object->TimeField = d.TimeField;
      return object;
    }
    repl::RaiseError("test", "No database number %d found in configuration", number);
  }
  std::unique_ptr<TDatabase> LoadDatabaseByName(const char* name) override {
    return LoadDatabaseByNumber(GetDatabaseNumberByName(name));
  }
  // Returns at the first match, so the order of schemata decides between equal names.
  int32_t GetSchemaNumberByName(const char* name) override {
    for (const SchemaInfo& s : schemata) {
      if (s.Name == name) return s.Number;
    }
    repl::RaiseError("test", "No schema \"%s\" found in configuration", name);
  }
  void CheckSchema(int32_t number) override {
    for (const SchemaInfo& s : schemata) {
      if (s.Number == number) return;
    }
    repl::RaiseError("test", "No schema number %d found in configuration", number);
  }
  void CheckTarget(int32_t schema, int32_t database) override {
    for (const Target& t : targets) {
      if (t.Schema == schema && t.Database == database) return;
    }
    repl::RaiseError("test", "No target database number %d in schema %d", database, schema);
  }
  // The loaded copy lives until the end of the full expression, so Source is read before it is
  // freed. An unknown schema raises in LoadSchemaByNumber.
  int32_t GetSchemaSource(int32_t schema) override { return LoadSchemaByNumber(schema)->Source; }
  std::unique_ptr<SchemaInfo> LoadSchemaByNumber(int32_t number) override {
    for (const SchemaInfo& s : schemata) {
      // The caller owns a copy, so changing it does not alter the entry in schemata.
      if (s.Number == number) return std::make_unique<SchemaInfo>(s);
    }
    repl::RaiseError("test", "No schema number %d found in configuration", number);
  }
  std::unique_ptr<SchemaInfo> LoadSchemaByName(const char* name) override {
    return LoadSchemaByNumber(GetSchemaNumberByName(name));
  }
  // The name is compared exactly, including case and any qualifier: an entry "s.t" is not found by
  // asking for "t". A test that needs both spellings adds two entries with the same Number.
  int32_t GetRelationNumberByTargetName(int32_t schema, int32_t target, const char* name) override {
    for (const Table& t : tables) {
      if (t.Schema == schema && t.Target == target && t.TargetName == name) return t.Number;
    }
    repl::RaiseError("test", "No table %s in schema %d for target database %d", name, schema, target);
  }
  // A schema without targets results in no callback and no error. The condition pointer refers to
  // the entry's own string, and the callback must not add or remove targets while the loop runs.
  void EnumerateTargets(int32_t schema, TargetCallback callback, void* context) override {
    for (const Target& t : targets) {
      if (t.Schema == schema) callback(t.Database, "", t.Condition.c_str(), context);
    }
  }
  // Packs the words into one buffer, each as a kind byte, the characters and a zero byte. For (1,
  // "AS") and (2, "KEY") the sizes are 4 and 5, so entries point to offsets 0 and 4. An entry
  // points to the kind byte, with the word starting one byte later. The entries point into words,
  // which must therefore live as long as they are used.
  void LoadKeywords(std::unique_ptr<char[]>& words, std::unique_ptr<const char*[]>& entries, int32_t& count) override {
    ++keyword_loads;
    size_t size = 0;
    for (const auto& k : keywords) size += k.second.size() + 2;
    words.reset(new char[size + 1]);
    entries.reset(new const char*[keywords.size() + 1]);
    char* at = words.get();
    // The count doubles as the index into entries, so the caller's old value has to be cleared
    // first.
    count = 0;
    for (const auto& k : keywords) {
      entries[count++] = at;
      *at++ = static_cast<char>(k.first);
      for (char c : k.second) *at++ = c;
      *at++ = '\0';
    }
  }

  // ---- MOREPARAMS ----
  void OpenBlob() override {
    ++blobs_open;
    // Each opening serves stored_text from its beginning again.
    read_at_ = 0;
  }
  void CreateBlob() override {
    ++blobs_open;
    written_text.clear();
  }
  // Appends, so that several flushes after one CreateBlob add up to a single text in order.
  void FlushBlobBuffer() override { written_text.append(Text(), TextLength()); }
  size_t ReadBlob() override {
    // The smallest limit wins: the piece size, the room in the base class's buffer, or what is
    // left. With enough room, 16 bytes in pieces of 7 arrive as 7, 7 and 2, and then 0 marks the
    // end.
    size_t n = std::min({piece_size, ReadRoom(), stored_text.size() - read_at_});
    // string::copy adds no terminating zero, so the returned count is the only sign of how many
    // bytes are new.
    stored_text.copy(ReadEnd(), n, read_at_);
    read_at_ += n;
    return n;
  }
  void CloseBlob() override { --blobs_open; }
  void ResetTextForTest() { ResetText(); }
  // The store's side of writing a registration's MOREPARAMS (the start and end of a database insert).
  void WriteMoreParamsOf(TDatabase& database) {
    // Emptying the buffer first keeps earlier text out of the result, and the flush after
    // WriteMoreParams carries over what is still in the buffer before the blob is closed.
    ResetText();
    CreateBlob();
    database.WriteMoreParams(*this);
    FlushBlobBuffer();
    CloseBlob();
  }

  // ---- everything else changes a configuration database: not here ----
  [[noreturn]] static void NotHere() { throw repl::ReplException("test", "not available in the look-up store"); }
  // NotHere is declared noreturn, which lets the overrides below that have a result type do
  // without a return statement.
  void ExecuteStatement(const char*) override { NotHere(); }
  void CreateDatabase(const char*, const char*, const char*, const char*) override { NotHere(); }
  void Attach(const char*, const char*, const char*, const char*) override { NotHere(); }
  // These calls do nothing instead of raising, so code that wraps its work in a transaction can
  // run. Rollback restores nothing: written_text and the vectors stay as they are.
  void Finalize() override {}
  void StartTransaction() override {}
  void Commit() override {}
  void Rollback() override {}
  void Test() override {}
  int32_t GetVersion() override { return 41; }
  void RunCreateScript() override { NotHere(); }
  void RunDropScript(bool) override { NotHere(); }
  void DropDatabase() override { NotHere(); }
  void Upgrade() override { NotHere(); }
  void AddDatabase(TDatabase&) override { NotHere(); }
  void SaveDatabase(int32_t, TDatabase&) override { NotHere(); }
  void RemoveDatabaseByNumber(int32_t) override { NotHere(); }
  void RemoveDatabaseByName(const char*) override { NotHere(); }
  void EnumerateDatabases(DatabaseCallback) override { NotHere(); }
  void AddSchema(SchemaInfo&) override { NotHere(); }
  void SaveSchema(int32_t, SchemaInfo&) override { NotHere(); }
  void RemoveSchema(int32_t) override { NotHere(); }
  void EnumerateSchemata(SchemaCallback) override { NotHere(); }
  void AddTarget(TargetInfo&) override { NotHere(); }
  // Reading operations raise too when the store does not serve them. For targets, only CheckTarget
  // and EnumerateTargets answer.
  std::unique_ptr<TargetInfo> LoadTarget(int32_t, int32_t) override { NotHere(); }
  void SaveTarget(int32_t, int32_t, TargetInfo&) override { NotHere(); }
  void RemoveTarget(int32_t, int32_t) override { NotHere(); }
  void EnumerateAllTargets(AllTargetsCallback) override { NotHere(); }
  void AddRelation(RelationInfo&) override { NotHere(); }
  // Relations can be resolved to a number through GetRelationNumberByTargetName, but their records
  // cannot be loaded.
  std::unique_ptr<RelationInfo> LoadRelationByTargetName(int32_t, int32_t, const char*) override { NotHere(); }
  std::unique_ptr<RelationInfo> LoadRelationByNumber(int32_t, int32_t, int32_t) override { NotHere(); }
  void SaveRelation(int32_t, int32_t, int32_t, RelationInfo&) override { NotHere(); }
  void RemoveRelation(const RelationInfo&) override { NotHere(); }
  void EnumerateRelations(RelationCallback, void*, int32_t, int32_t) override { NotHere(); }
  void AddField(FieldInfo&) override { NotHere(); }
  std::unique_ptr<FieldInfo> LoadFieldByNumber(int32_t, int32_t, int32_t, int32_t, bool) override { NotHere(); }
  std::unique_ptr<FieldInfo> LoadFieldByTargetName(int32_t, int32_t, int32_t, const char*, bool) override { NotHere(); }
  void SaveField(int32_t, int32_t, int32_t, int32_t, bool, FieldInfo&) override { NotHere(); }
  void RemoveField(const FieldInfo&) override { NotHere(); }
  void EnumerateKeyFields(FieldCallback, void*, int32_t, int32_t, int32_t) override { NotHere(); }
  void EnumerateDataFields(FieldCallback, int32_t, int32_t, int32_t) override { NotHere(); }
  // Raises instead of returning quietly, so a caller cannot mistake untouched settings for loaded
  // ones.
  void LoadGlobal(GlobalSettings&) override { NotHere(); }
  void SaveGlobal(const GlobalSettings&) override { NotHere(); }
  void AddScheduleItem(ScheduleItem&) override { NotHere(); }
  std::unique_ptr<ScheduleItem> LoadScheduleItem(int32_t) override { NotHere(); }
  void SaveScheduleItem(int32_t, const ScheduleItem&) override { NotHere(); }
  void RemoveScheduleItem(int32_t) override { NotHere(); }
  void EnumerateSchedule(ScheduleCallback) override { NotHere(); }
  void AddSequence(SequenceInfo&) override { NotHere(); }
  std::unique_ptr<SequenceInfo> LoadSequenceByNumber(int32_t) override { NotHere(); }
  std::unique_ptr<SequenceInfo> LoadSequenceByTargetName(int32_t, int32_t, const char*) override { NotHere(); }
  void SaveSequence(int32_t, SequenceInfo&) override { NotHere(); }
  void RemoveSequence(int32_t) override { NotHere(); }
  void EnumerateSequences(SequenceCallback, int32_t, int32_t) override { NotHere(); }
  void Signal(int32_t) override { NotHere(); }

 private:
  // Offset in stored_text of the next byte to serve. ReadBlob never moves it past the end, which
  // keeps its subtraction from wrapping around as long as stored_text is not shortened between
  // reads.
  size_t read_at_ = 0;
};

}  // namespace editor::test
