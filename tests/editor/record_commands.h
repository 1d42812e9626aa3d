// What the tests of the records need around them: a command line fed to the editor's reader, the standard output
// of a printer, the lines of an extract, and the few steps an ADD or MODIFY command takes before it hands the rest
// of its line to a record's Parse (the command handlers themselves are not part of these tests).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "core/exceptions.h"
#include "editor/databases.h"
#include "editor/extract.h"
#include "editor/reader.h"
#include "editor/record_words.h"
#include "editor/records.h"
#include "editor/state.h"
#include "tests/editor/lookup_store.h"

namespace editor::test {

// Makes the text (one command, continued over lines with a lone backslash where it holds line breaks) the
// reader's input, so that the next NextToken takes its first word.
void FeedCommand(const std::string& text);
// Gives the reader its own standard input back.
void EndFeed();

// Standard output of fn.
inline std::string Printed(const std::function<void()>& fn) {
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  fn();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// The lines fn appends through the EXTRACT writer, the last one ended.
inline std::string Extracted(const std::function<void()>& fn) {
  char* data = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&data, &size);
  FILE* saved = ExtractOutput;
  ExtractOutput = out;
  try {
    fn();
    ExtractFlushLine();
  } catch (...) {
    ExtractDiscardLine();
    ExtractOutput = saved;
    std::fclose(out);
    std::free(data);
    throw;
  }
  ExtractOutput = saved;
  std::fclose(out);
  std::string text(data, size);
  std::free(data);
  return text;
}

// The message of the ReplException fn throws, or "(no failure)".
inline std::string Failure(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const repl::ReplException& e) {
    return e.Message();
  }
  return "(no failure)";
}

// Reads the command's first words, which must be the given ones (upper-case), as a command handler does.
inline void ExpectWords(std::initializer_list<const char*> words) {
  for (const char* w : words) {
    std::string word = NextKeyword();
    if (word != w) repl::RaiseError("test", "expected %s, got %s", w, word.c_str());
  }
}

// ADD SCHEMA <name> <clauses>: the name and the current database first, as the handler sets them.
inline SchemaInfo AddSchema(const std::string& command) {
  FeedCommand(command);
  ExpectWords({"ADD", "SCHEMA"});
  SchemaInfo schema;
  schema.Name = NextToken();
  schema.Source = CurrentDatabase;
  schema.Parse();
  return schema;
}

inline TargetInfo AddTarget(const std::string& command) {
  FeedCommand(command);
  ExpectWords({"ADD", "TARGET"});
  TargetInfo target;
  target.Schema = CurrentSchema;
  target.Database = CurrentDatabase;
  target.Parse();
  return target;
}

inline void AddTable(const std::string& command, RelationInfo& table) {
  FeedCommand(command);
  ExpectWords({"ADD", "TABLE"});
  table.Schema = CurrentSchema;
  table.Target = CurrentTarget;
  table.Parse();
}

inline FieldInfo AddField(const std::string& command) {
  FeedCommand(command);
  ExpectWords({"ADD"});
  std::string kind = NextKeyword();
  FieldInfo field(kind == "KEY");
  field.Parse();
  field.DefaultTargetName();
  return field;
}

inline SequenceInfo AddSequence(const std::string& command) {
  FeedCommand(command);
  ExpectWords({"ADD", "SEQUENCE"});
  SequenceInfo sequence = SequenceInfo::New();
  sequence.Parse();
  sequence.Validate();
  return sequence;
}

inline ScheduleItem AddSchedule(const std::string& command) {
  FeedCommand(command);
  ExpectWords({"ADD", "SCHEDULE"});
  ScheduleItem item;
  item.Parse();
  return item;
}

inline void ModifyGlobal(const std::string& command, GlobalSettings& settings) {
  FeedCommand(command);
  ExpectWords({"MODIFY", "GLOBAL", "SET"});
  settings.Parse();
}

// ADD DATABASE [OF] [TYPE <kind>] <parameters>: the object of the kind, then its parameters.
inline std::unique_ptr<TDatabase> AddDatabase(const std::string& command) {
  FeedCommand(command);
  ExpectWords({"ADD", "DATABASE", "OF", "TYPE"});
  std::string kind = NextToken();
  std::unique_ptr<TDatabase> database;
  if (EqualsNoCase(kind, "Firebird")) database.reset(new TFBDatabase());
  if (EqualsNoCase(kind, "Interbase")) database.reset(CreateIBDatabase());
  if (EqualsNoCase(kind, "File")) database.reset(CreateFileDatabase());
  if (EqualsNoCase(kind, "ODBC")) database.reset(CreateODBCDatabase());
  if (!database) repl::RaiseError("test", "no such kind %s", kind.c_str());
  database->ParseParameterList();
  return database;
}

// A store with two Firebird databases, a File and an ODBC registration, two schemata and a table, installed as
// the open configuration with database 1, schema 1 and target 2 current; removed again at the end.
class RecordTest : public testing::Test {
 protected:
  void SetUp() override {
    auto store = std::make_unique<LookupStore>();
    lookup = store.get();
    store->databases = {{1, DBMS_FIREBIRD, "MAIN", "CHANGED_AT"},
                        {2, DBMS_FIREBIRD, "BRANCH", ""},
                        {3, DBMS_FILE, "FILES", ""},
                        {4, DBMS_ODBC, "REPORTS", ""}};
    SchemaInfo s1;
    s1.Number = 1;
    s1.Name = "S1";
    s1.Source = 1;
    SchemaInfo s2;
    s2.Number = 2;
    s2.Name = "S2";
    s2.Source = 2;
    s2.Separator = 44;
    store->schemata = {s1, s2};
    store->tables = {{1, 2, 5, "ORDERS"}, {1, 2, 6, "SALES.ITEMS"}};
    store->targets = {{1, 2, ""}};
    store->keywords = {{DBMS_FIREBIRD, "SELECT"}, {DBMS_FIREBIRD, "ORDER"}, {DBMS_ORACLE, "LEVEL"}};
    CurrentConfiguration = store.release();
    CurrentConfigurationEnd = [](TConfiguration* s, bool) { delete s; };
    CurrentDatabase = 1;
    CurrentSchema = 1;
    CurrentTarget = 2;
    CurrentRelation = 0;
    // No "=>" prompts on the continuation lines the tests feed.
    PromptFlag = false;
  }
  void TearDown() override {
    ReleaseRelationContext();
    ClearTargetConditions();
    ExtractDiscardLine();
    EndFeed();
    CloseConfiguration();
    CurrentDatabase = CurrentSchema = CurrentTarget = CurrentRelation = 0;
  }

  LookupStore* lookup = nullptr;
};

}  // namespace editor::test
