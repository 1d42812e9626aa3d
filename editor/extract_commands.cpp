// EXTRACT: writes the open configuration as a script of editor commands that, run through the editor, creates a
// new configuration database and rebuilds every object. The script holds passwords, so its file is made readable
// by its owner only, and an existing file is never replaced: the command refuses and says so.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/exceptions.h"
#include "editor/commands.h"
#include "editor/databases.h"
#include "editor/extract.h"
#include "editor/reader.h"
#include "editor/records.h"

namespace editor {

namespace {

constexpr size_t kMaxFileName = 1023;

// The store and schema the enumeration callbacks write from (the editor is single-threaded).
TConfiguration* ExtractStore = nullptr;
const SchemaInfo* ExtractSchema = nullptr;

void OnExtractField(void* key, int32_t number, const char* name, const char* target_name) {
  FieldInfo field;
  field.Key = key != nullptr;
  field.Number = number;
  field.Name = name;
  field.TargetName = target_name;
  field.Extract();
  ExtractFlushLine();
}

void OnExtractDataField(void*, int32_t number, const char* name, const char* target_name) {
  OnExtractField(nullptr, number, name, target_name);
}

void OnExtractRelation(RelationInfo& table, void*) {
  static int key_marker;
  table.Extract(*ExtractSchema);
  ExtractFlushLine();
  ExtractStore->EnumerateKeyFields(OnExtractField, &key_marker, table.Schema, table.Target, table.Number);
  ExtractStore->EnumerateDataFields(OnExtractDataField, table.Schema, table.Target, table.Number);
}

void OnExtractSequence(SequenceInfo& sequence) {
  sequence.Extract();
  ExtractFlushLine();
}

void OnExtractTarget(int32_t database, const char*, const char*, void*) {
  std::unique_ptr<TargetInfo> target = ExtractStore->LoadTarget(ExtractSchema->Number, database);
  target->Extract();
  ExtractFlushLine();
  ExtractStore->EnumerateRelations(OnExtractRelation, nullptr, ExtractSchema->Number, database);
  ExtractStore->EnumerateSequences(OnExtractSequence, ExtractSchema->Number, database);
}

void OnExtractSchema(int32_t number, const char*) {
  std::unique_ptr<SchemaInfo> schema = ExtractStore->LoadSchemaByNumber(number);
  ExtractSchema = schema.get();
  schema->Extract();
  ExtractFlushLine();
  ExtractStore->EnumerateTargets(number, OnExtractTarget, nullptr);
  ExtractSchema = nullptr;
}

void OnExtractDatabase(int32_t number, int32_t, const char*) {
  std::unique_ptr<TDatabase> database = ExtractStore->LoadDatabaseByNumber(number);
  database->ExtractParameters();
  ExtractFlushLine();
}

void OnExtractScheduleItem(ScheduleItem& item) {
  item.Extract();
  ExtractFlushLine();
}

void ExtractConfiguration() {
  InTransaction([](TConfiguration& store) {
    ExtractStore = &store;
    GlobalSettings settings;
    store.LoadGlobal(settings);
    settings.Extract();
    ExtractFlushLine();
    store.EnumerateDatabases(OnExtractDatabase);
    store.EnumerateSchemata(OnExtractSchema);
    store.EnumerateSchedule(OnExtractScheduleItem);
  });
  ExtractStore = nullptr;
}

// Creates the file for the owner only; an existing file is refused rather than silently replaced.
FILE* CreateScriptFile(const std::string& name) {
  const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) {
      repl::RaiseError("", "Output file \"%s\" already exists; EXTRACT does not replace a file", name.c_str());
    }
    repl::RaiseError("", "Unable to open output file. Error %s", std::strerror(errno));
  }
  FILE* file = fdopen(fd, "w");
  if (!file) {
    const int error = errno;
    close(fd);
    repl::RaiseError("", "Unable to open output file. Error %s", std::strerror(error));
  }
  return file;
}

}  // namespace

void ExtractCommand() {
  RequireConfiguration();
  std::string name = NextToken();
  if (strcasecmp(name.c_str(), "INTO") == 0) {
    name = NextToken();
    if (name.empty()) throw repl::ReplException("", "File name expected");
  }
  if (name.size() > kMaxFileName) throw repl::ReplException("", "Too long file name");
  const std::string further = NextToken();
  if (!further.empty()) repl::RaiseError("", "Unknown token \"%s\"", further.c_str());
  FILE* file = name.empty() ? nullptr : CreateScriptFile(name);
  ExtractOutput = file;
  try {
    ExtractDiscardLine();
    ExtractToken("CREATE");
    ExtractToken("CONFIGURATION");
    ExtractToken(ConnectionArguments.Connection);
    ExtractToken("TYPE");
    ExtractToken(DbmsTypeNames[ConnectionArguments.Type]);
    if (!ConnectionArguments.User.empty()) {
      ExtractToken("USER");
      ExtractToken(ConnectionArguments.User);
    }
    if (!ConnectionArguments.Password.empty()) {
      ExtractToken("PASSWORD");
      ExtractToken(ConnectionArguments.Password);
    }
    if (!ConnectionArguments.Role.empty()) {
      ExtractToken("ROLE");
      ExtractToken(ConnectionArguments.Role);
    }
    ExtractFlushLine();
    ExtractConfiguration();
  } catch (...) {
    ExtractDiscardLine();
    ExtractStore = nullptr;
    ExtractSchema = nullptr;
    ExtractOutput = nullptr;
    if (file) fclose(file);
    throw;
  }
  ExtractOutput = nullptr;
  if (file && fclose(file) != 0) throw repl::ReplException("", "Unable to write the extracted script");
  if (!file) fflush(stdout);
}

}  // namespace editor
