// Pieces the configuration stores of every kind share beyond the record columns (record_columns.h): the object
// of a registration's kind, the refusals of the look-ups that every store words alike, the keyword list as the
// store interface hands it over, and the running of the create, drop and upgrade scripts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "editor/configuration.h"
#include "editor/databases.h"

namespace editor {

// A new registration object of the kind a row's DBTYPE names; the stores' refusals of an unknown kind or one
// without a driver.
std::unique_ptr<TDatabase> NewDatabaseOfKind(int32_t kind);

// The refusals of the look-ups that every store words alike, for a singleton select's outcome `found` (0 one
// row, 1 none, 2 more than one): a database or a schema by name, a replicated table's number by its target name.
void RefuseDatabaseByName(int found, const char* name);
void RefuseSchemaNumberByName(int found, const char* name);
void RefuseRelationNumberByTargetName(int found, const char* name, int32_t schema, int32_t target);

// The numbers of databases, schemata, tables, sequences and schedule items are 32-bit columns, and a number
// given explicitly moves its generator up to it: the largest number would leave the next drawn one without a
// value the column holds, so an explicit number is at most kMaxGivenNumber, and a generator that reached the
// largest number draws no more.
inline constexpr int32_t kMaxGivenNumber = INT32_MAX - 1;
void RefuseGivenNumber(int32_t number);

// A table or a sequence stored for a target that is not there (any more: another editor may have removed it or
// its schema while this command ran), refused by the configuration's constraints, in words.
[[noreturn]] void RefuseMissingTarget(const char* what, int32_t schema, int32_t target);
[[noreturn]] void RefuseExhaustedGenerator(const char* generator);

// The reserved words of REPL$KEYWORDS as LoadKeywords hands them over: one area of entries, each the kind's code
// byte, the word and a NUL, and a pointer to every entry. More than the area holds is "BUGCHECK: Too many
// keywords".
class TKeywordList {
 public:
  TKeywordList();
  // One row; an empty word is passed over.
  void Add(int32_t kind, const char* word, size_t length);
  // The words, their entries and their count, as LoadKeywords returns them.
  void Deliver(std::unique_ptr<char[]>& words, std::unique_ptr<const char*[]>& entries, int32_t& count) const;

 private:
  std::unique_ptr<char[]> area_;
  std::vector<size_t> offsets_;
  size_t used_ = 0;
};

// Runs a script of the scripts folder with the store's DropMode set as given, and clears DropMode after it,
// also when the script fails.
void RunStoreScript(TConfiguration& store, const char* file, bool drop_mode);

// The upgrade script of a configuration of `version`: "<prefix><version>.sql". For a configuration that is
// current, after "This configuration already is up-to-date. No need to upgrade", the script of the current
// version that completes one made before its last constraints, where the scripts folder has one, else empty.
std::string UpgradeScript(int32_t version, const char* prefix);

}  // namespace editor
