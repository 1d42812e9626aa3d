// EXTRACT: writes the open configuration as a script of editor commands that, run through the editor, creates a
// new configuration database and rebuilds every object. The script holds passwords, so its file is made readable
// by its owner only, and an existing file is never replaced: the command refuses and says so. A script that
// could not be written whole leaves no file.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/exceptions.h"
#include "editor/commands.h"
#include "editor/databases.h"
#include "editor/extract.h"
#include "editor/reader.h"
#include "editor/records.h"
#include "platform/fileio.h"

namespace editor {

namespace {

constexpr size_t kMaxFileName = 1023;

// The store and schema the enumeration callbacks write from (the editor is single-threaded).
TConfiguration* ExtractStore = nullptr;
const SchemaInfo* ExtractSchema = nullptr;

// A table's fields as the enumerations hand them: number, field name, target name.
struct ExtractedField {
  int32_t number;
  std::string name;
  std::string target_name;
};
std::vector<ExtractedField> g_extracted;

void OnCollectField(void*, int32_t number, const char* name, const char* target_name) {
  g_extracted.push_back({number, name ? name : "", target_name ? target_name : ""});
}

void ExtractFields(bool key, const std::vector<ExtractedField>& fields, int64_t offset) {
  for (const ExtractedField& one : fields) {
    FieldInfo field;
    field.Key = key;
    field.Number = static_cast<int32_t>(one.number + offset);
    field.Name = one.name;
    field.TargetName = one.target_name;
    field.Extract();
    ExtractFlushLine();
  }
}

// The Firebird and InterBase stores number a table's key and data fields apart, the Oracle store in one numbering
// with one row per number. The script is read back by any of them, so a data field whose number a key field of
// its table also has is written above the key fields, every data field of the table moved by the same amount to
// keep their order (the order is all a field number means to the server).
void OnExtractRelation(RelationInfo& table, void*) {
  table.Extract(*ExtractSchema);
  ExtractFlushLine();
  g_extracted.clear();
  ExtractStore->EnumerateKeyFields(OnCollectField, nullptr, table.Schema, table.Target, table.Number);
  const std::vector<ExtractedField> keys = std::move(g_extracted);
  g_extracted.clear();
  ExtractStore->EnumerateDataFields(OnCollectField, table.Schema, table.Target, table.Number);
  const std::vector<ExtractedField> data = std::move(g_extracted);
  g_extracted.clear();
  int64_t offset = 0;
  bool clash = false;
  int64_t highest_key = -1;
  int64_t lowest_data = INT32_MAX;
  for (const ExtractedField& k : keys) {
    highest_key = std::max<int64_t>(highest_key, k.number);
    for (const ExtractedField& d : data) clash = clash || d.number == k.number;
  }
  for (const ExtractedField& d : data) lowest_data = std::min<int64_t>(lowest_data, d.number);
  if (clash) {
    offset = highest_key + 1 - lowest_data;
    const int64_t highest = data.empty() ? 0 : data.back().number + offset;
    if (highest > INT32_MAX) {
      repl::RaiseError("", "The data fields of table %d cannot be numbered above its key fields: field numbers "
                           "up to %lld would be needed", table.Number, static_cast<long long>(highest));
    }
  }
  ExtractFields(true, keys, 0);
  ExtractFields(false, data, offset);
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

// The script is built in memory and reaches its file only whole: written to a temporary file of the same
// folder (made for the owner only), flushed to disk and then given its name without replacing anything, so that
// a failure half-way (a value that cannot be written, a full disk) leaves no cut script behind and no name taken.
// An existing file is refused rather than silently replaced.
void RefuseExistingScript(const std::string& name) {
  bool exists = false;
  bool folder = false;
  const int error = platform::PathKind(name, &exists, &folder);
  if (error == 0 && !exists) return;
  if (error != 0) repl::RaiseError("", "Unable to open output file. Error %s", std::strerror(error));
  repl::RaiseError("", "Output file \"%s\" already exists; EXTRACT does not replace a file", name.c_str());
}

void PublishScript(const std::string& name, const std::string& text) {
  std::string temporary;
  int fd = -1;
  int error = platform::CreateTemporary(name + ".part-", &temporary, &fd);
  if (error != 0) repl::RaiseError("", "Unable to open output file. Error %s", std::strerror(error));
  error = platform::WriteAll(fd, text.data(), text.size());
  if (error == 0) error = platform::Sync(fd);
  const int closed = platform::CloseFd(fd);
  if (closed != 0) close(fd);  // the layer leaves a descriptor open when its close is refused
  if (error == 0) error = closed;
  if (error == 0) {
    error = platform::RenameFileNoReplace(temporary, name);
    if (error == 0) {
      platform::SyncParentFolder(name);
      return;
    }
  }
  platform::RemoveFile(temporary);
  if (error == EEXIST) {
    repl::RaiseError("", "Output file \"%s\" already exists; EXTRACT does not replace a file", name.c_str());
  }
  repl::RaiseError("", "Unable to write the extracted script \"%s\": %s; no file was written", name.c_str(),
                   std::strerror(error));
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
  char* buffer = nullptr;
  size_t length = 0;
  FILE* file = nullptr;
  if (!name.empty()) {
    RefuseExistingScript(name);
    file = open_memstream(&buffer, &length);
    if (!file) repl::RaiseError("", "Unable to open output file. Error %s", std::strerror(errno));
  }
  struct Buffer {
    char*& text;
    ~Buffer() { free(text); }
  } owned{buffer};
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
  if (!file) {
    fflush(stdout);
    return;
  }
  const bool written = std::ferror(file) == 0;
  if (fclose(file) != 0 || !written) throw repl::ReplException("", "Unable to write the extracted script");
  PublishScript(name, std::string(buffer, length));
}

}  // namespace editor
