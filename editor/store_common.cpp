/*
 * Gives the configuration stores their common behaviour: creating database objects by kind,
 * wording refusals, packing the keyword list, and choosing and running scripts. The refusals
 * report through exceptions, so a store calls them at the point of failure and needs no result to
 * test. Keywords are first gathered in one fixed area and then copied into blocks the caller owns.
 * Upgrade selection returns only a file name, which the script runner resolves through the same
 * path look-up.
 */
#include "editor/store_common.h"

#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "core/exceptions.h"
#include "editor/creators.h"
#include "editor/state.h"

namespace editor {

namespace {

constexpr size_t kKeywordArea = 65000;
constexpr int kMaxKeywords = 20000;
// The configuration version this editor writes.
constexpr int32_t kCurrentVersion = 41;

}  // namespace

// The range check must come first, since the kind then indexes both the creator table and the name
// table. The object made by the creator belongs to the returned pointer.
std::unique_ptr<TDatabase> NewDatabaseOfKind(int32_t kind) {
  if (kind < 0 || kind >= kDatabaseTypes) {
    repl::RaiseError("", "Error: unknown database type %d is not recognized", kind);
  }
  if (!DatabaseCreators[kind]) repl::RaiseError("", "Error: No driver for database type %s\n", DbmsTypeNames[kind]);
  return std::unique_ptr<TDatabase>(DatabaseCreators[kind]());
}

// An outcome of 0 returns normally, so a caller can pass every select's outcome through here and
// go on to use the row. The two functions below work the same way.
void RefuseDatabaseByName(int found, const char* name) {
  if (found == 1) repl::RaiseError("", "No database with name \"%s\" was found in configuration", name);
  if (found == 2) repl::RaiseError("", "More than one database has name \"%s\". I can't decide...", name);
}

void RefuseSchemaNumberByName(int found, const char* name) {
  if (found == 1) repl::RaiseError("", "No schema with name \"%s\" was found in configuration", name);
  if (found == 2) repl::RaiseError("", "More than one schema has name \"%s\". I can't decide...", name);
}

void RefuseRelationNumberByTargetName(int found, const char* name, int32_t schema, int32_t target) {
  if (found == 1) {
    repl::RaiseError("",
                     "No table replicated to \"%s\" for schema %d and target database %d was found in configuration",
                     name, schema, target);
  }
  if (found == 2) {
    repl::RaiseError("",
                     "More than one table replicated to \"%s\" for schema %d and target database %d. I can't decide...",
                     name, schema, target);
  }
}

TKeywordList::TKeywordList() : area_(new char[kKeywordArea]) {}

void TKeywordList::Add(int32_t kind, const char* word, size_t length) {
  if (length == 0) return;
  // The 2 counts the kind byte and the NUL. "SELECT" takes 8 bytes: with 64,991 used it still
  // fits, with 64,992 the sum reaches 65,000 and is refused.
  if (used_ + length + 2 >= kKeywordArea || static_cast<int>(offsets_.size()) >= kMaxKeywords) {
    repl::RaiseError("", "BUGCHECK: Too many keywords");
  }
  // The offset is that of the kind byte, so the word itself begins one byte further on.
  offsets_.push_back(used_);
  area_[used_++] = static_cast<char>(kind);
  std::memcpy(area_.get() + used_, word, length);
  used_ += length;
  area_[used_++] = '\0';
}

// The entries point into `words`, so the caller must keep that block as long as it uses them.
// Offsets are stored instead of pointers because the text moves to a new block here. An empty list
// still yields two non-null arrays, with a count of 0.
void TKeywordList::Deliver(std::unique_ptr<char[]>& words, std::unique_ptr<const char*[]>& entries,
                           int32_t& count) const {
  words.reset(new char[used_ ? used_ : 1]);
  std::memcpy(words.get(), area_.get(), used_);
  entries.reset(new const char*[offsets_.empty() ? 1 : offsets_.size()]);
  for (size_t i = 0; i < offsets_.size(); ++i) entries[i] = words.get() + offsets_[i];
  count = static_cast<int32_t>(offsets_.size());
}

void RunStoreScript(TConfiguration& store, const char* file, bool drop_mode) {
  store.DropMode = drop_mode;
  try {
    store.RunScript(ScriptPath(file).c_str());
  } catch (...) {
    store.DropMode = false;
    throw;
  }
  store.DropMode = false;
}

void RefuseGivenNumber(int32_t number) {
  // Below 1 a number is no object's: 0 means none in the configuration, and a negative one would put its "-"
  // into the names of the capture objects made for it.
  if (number >= 1 && number <= kMaxGivenNumber) return;
  repl::RaiseError("", "Number %d is out of range: a number given here runs from 1 to %d, so that the numbers "
                       "drawn after it still fit", number, kMaxGivenNumber);
}

void RefuseMissingTarget(const char* what, int32_t schema, int32_t target) {
  repl::RaiseError("", "Schema %d has no target database %d (any more); the %s was not stored", schema, target, what);
}

void RefuseExhaustedGenerator(const char* generator) {
  repl::RaiseError("", "No more numbers: %s reached %d, the largest a number can be; give the new object a NUMBER "
                       "from 1 to %d that is free", generator, INT32_MAX, kMaxGivenNumber);
}

// A script is named after the version it starts from: version 40 with the prefix "up" gives
// "up40.sql". An empty result means there is nothing to run.
std::string UpgradeScript(int32_t version, const char* prefix) {
  char name[32];
  std::snprintf(name, sizeof name, "%s%d.sql", prefix, version);
  if (version == kCurrentVersion) {
    std::printf("This configuration already is up-to-date. No need to upgrade\n");
    // A configuration of this version made before its last constraints were added is completed by a script of
    // its own version, where there is one; it passes over what is already there.
    return access(ScriptPath(name).c_str(), R_OK) == 0 ? name : std::string();
  }
  // A version no script of this editor knows is named as such, rather than as a file that cannot be opened.
  if (version > kCurrentVersion) {
    repl::RaiseError("", "This configuration has version %d, newer than the version %d this editor knows; it cannot "
                         "be upgraded here", version, kCurrentVersion);
  }
  // The test uses ScriptPath, as RunStoreScript does, so both look at the same file.
  if (access(ScriptPath(name).c_str(), R_OK) != 0) {
    repl::RaiseError("", "This editor cannot upgrade a configuration of version %d (there is no upgrade script %s); "
                         "it upgrades version 40 to version %d", version, name, kCurrentVersion);
  }
  return name;
}

}  // namespace editor
