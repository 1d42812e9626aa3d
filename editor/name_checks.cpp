// The checks that keep the configuration's references whole, made where an object is added, renamed or
// removed: a name that two databases or two schemata share can no longer be referenced by name, a database
// without a name cannot be written back by EXTRACT, and a database that a schema still uses as its source or
// target would leave the server with a configuration it refuses to load.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "core/exceptions.h"
#include "editor/commands.h"
#include "editor/configuration.h"
#include "editor/reader.h"

namespace editor {

namespace {

// The enumerations call plain functions; these collect what they are handed, for the one check running.
std::vector<std::pair<int32_t, std::string>> g_rows;
std::vector<std::pair<int32_t, int32_t>> g_targets;

void CollectDatabase(int32_t number, int32_t, const char* name) { g_rows.emplace_back(number, name ? name : ""); }
void CollectSchema(int32_t number, const char* name) { g_rows.emplace_back(number, name ? name : ""); }
void CollectTarget(int32_t schema, int32_t database, const char*) { g_targets.emplace_back(schema, database); }

std::vector<std::pair<int32_t, std::string>> Databases(TConfiguration& store) {
  g_rows.clear();
  store.EnumerateDatabases(&CollectDatabase);
  return std::move(g_rows);
}

std::vector<std::pair<int32_t, std::string>> Schemata(TConfiguration& store) {
  g_rows.clear();
  store.EnumerateSchemata(&CollectSchema);
  return std::move(g_rows);
}

// A name that another row (any number but `self`) already has.
bool Taken(const std::vector<std::pair<int32_t, std::string>>& rows, const std::string& name, int32_t self) {
  for (const auto& [number, other] : rows) {
    if (number != self && other == name) return true;
  }
  return false;
}

}  // namespace

void CheckDatabaseName(TConfiguration& store, const std::string& name, int32_t self) {
  if (name.empty()) repl::RaiseError("", "Database name is required (NAME <database name>)");
  if (Taken(Databases(store), name, self)) {
    repl::RaiseError("", "A database with name \"%s\" is already registered; database names must be unique",
                     name.c_str());
  }
}

void CheckSchemaName(TConfiguration& store, const std::string& name, int32_t self) {
  if (Taken(Schemata(store), name, self)) {
    repl::RaiseError("", "A schema with name \"%s\" already exists; schema names must be unique", name.c_str());
  }
}

void RequireRegisteredDatabase(TConfiguration& store, int32_t database, const char* what) {
  if (database == 0) {
    repl::RaiseError("", "%s is not set (SET CURRENT DATABASE or name it in the command)", what);
  }
  for (const auto& [number, name] : Databases(store)) {
    if (number == database) return;
  }
  repl::RaiseError("", "No database number %d was found in configuration", database);
}

int32_t DatabaseNumberOfRef(TConfiguration& store, const std::string& ref) {
  if (IsInteger(ref)) return store.GetDatabaseNumber(ref.c_str());
  int32_t found = 0;
  int count = 0;
  for (const auto& [number, name] : Databases(store)) {
    if (name == ref) {
      found = number;
      ++count;
    }
  }
  return count == 1 ? found : 0;
}

void RefuseDatabaseInUse(TConfiguration& store, int32_t database) {
  if (database == 0) return;
  std::vector<std::pair<int32_t, std::string>> schemata = Schemata(store);
  g_targets.clear();
  store.EnumerateAllTargets(&CollectTarget);
  const std::vector<std::pair<int32_t, int32_t>> targets = std::move(g_targets);
  std::string users;
  int count = 0;
  for (const auto& [number, name] : schemata) {
    bool uses = store.GetSchemaSource(number) == database;
    for (const auto& [schema, target] : targets) uses = uses || (schema == number && target == database);
    if (!uses) continue;
    char one[200];
    std::snprintf(one, sizeof one, "%s%d (\"%.120s\")", count ? ", " : "", number, name.c_str());
    users += one;
    ++count;
  }
  if (count == 0) return;
  repl::RaiseError("",
                   "Database %d is in use by %s %s as source or target database; remove %s or %s target first",
                   database, count == 1 ? "schema" : "schemata", users.c_str(), count == 1 ? "that schema" : "those schemata",
                   count == 1 ? "its" : "their");
}

}  // namespace editor
