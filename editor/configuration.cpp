/*
 * Carries the part of the configuration store that needs no SQL of its own and reaches the
 * database through the virtual operations of a concrete store. References typed as text are sorted
 * into numbers and names and passed to the matching look-up, and the reserved-word test runs on a
 * cache filled at first use. One text buffer serves both directions of the MOREPARAMS text, so a
 * write and a read must not overlap: reading resets both positions and drops text not yet flushed.
 */
#include "editor/configuration.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/exceptions.h"
#include "editor/databases.h"
#include "editor/records.h"
#include "editor/record_words.h"

namespace editor {

TConfiguration::TConfiguration() : text_(new char[kTextBufferSize]) { text_[0] = '\0'; }

TConfiguration::~TConfiguration() = default;

// Flushes as soon as 65535 bytes are pending, so a piece may end in the middle of a line. A
// shorter tail stays in the buffer until the caller flushes it.
void TConfiguration::AppendText(const char* text) {
  for (const char* c = text; *c; ++c) {
    text_[write_++] = *c;
    if (write_ >= kTextBufferSize - 1) {
      FlushBlobBuffer();
      write_ = 0;
    }
  }
}

// The number test comes first, so a database whose name reads as an integer cannot be reached by
// that name here.
std::unique_ptr<TDatabase> TConfiguration::LoadDatabaseByRef(const char* ref) {
  if (IsIntegerWord(ref)) return LoadDatabaseByNumber(IntegerWord(ref));
  return LoadDatabaseByName(ref);
}

void TConfiguration::RemoveDatabaseByRef(const char* ref) {
  if (IsIntegerWord(ref)) {
    RemoveDatabaseByNumber(IntegerWord(ref));
  } else {
    RemoveDatabaseByName(ref);
  }
}

int32_t TConfiguration::GetDatabaseNumber(const char* ref) {
  if (IsIntegerWord(ref)) return IntegerWord(ref);
  return GetDatabaseNumberByName(ref);
}

std::unique_ptr<SchemaInfo> TConfiguration::LoadSchemaByRef(const char* ref) {
  if (IsIntegerWord(ref)) return LoadSchemaByNumber(IntegerWord(ref));
  return LoadSchemaByName(ref);
}

int32_t TConfiguration::GetSchemaNumber(const char* ref) {
  if (IsIntegerWord(ref)) {
    int32_t number = IntegerWord(ref);
    CheckSchema(number);
    return number;
  }
  return GetSchemaNumberByName(ref);
}

std::unique_ptr<TargetInfo> TConfiguration::LoadTargetByRef(int32_t schema, const char* ref) {
  if (IsIntegerWord(ref)) return LoadTarget(schema, IntegerWord(ref));
  // A target is keyed by its database number, so a name is resolved among the registered databases
  // before the schema is searched.
  return LoadTarget(schema, GetDatabaseNumberByName(ref));
}

namespace {

struct RelationNumberSearch {
  int32_t number;
  bool found;
};

void NoteRelationNumber(RelationInfo& table, void* context) {
  auto* search = static_cast<RelationNumberSearch*>(context);
  if (table.Number == search->number) search->found = true;
}

}  // namespace

bool TConfiguration::HasRelation(int32_t schema, int32_t target, int32_t number) {
  RelationNumberSearch search{number, false};
  // The callback has no way to stop the enumeration, so rows after a match are still visited.
  EnumerateRelations(NoteRelationNumber, &search, schema, target);
  return search.found;
}

int32_t TConfiguration::GetRelationNumber(int32_t schema, int32_t target, const char* ref) {
  if (IsIntegerWord(ref)) return IntegerWord(ref);
  return GetRelationNumberByTargetName(schema, target, ref);
}

std::unique_ptr<RelationInfo> TConfiguration::LoadRelationByRef(int32_t schema, int32_t target, const char* ref) {
  if (IsIntegerWord(ref)) return LoadRelationByNumber(schema, target, IntegerWord(ref));
  return LoadRelationByTargetName(schema, target, ref);
}

std::unique_ptr<FieldInfo> TConfiguration::LoadFieldByRef(int32_t schema, int32_t target, int32_t table,
                                                          const char* ref, bool key) {
  if (IsIntegerWord(ref)) return LoadFieldByNumber(schema, target, table, IntegerWord(ref), key);
  return LoadFieldByTargetName(schema, target, table, ref, key);
}

bool TConfiguration::IsKeyword(const char* word, int32_t kind) {
  if (!keyword_words_ && !keyword_entries_ && keyword_count_ == -1) {
    std::unique_ptr<char[]> words;
    std::unique_ptr<const char*[]> entries;
    int32_t count = -1;
    LoadKeywords(words, entries, count);  // a load that raises leaves the cache unloaded: the next test retries
    keyword_words_ = std::move(words);
    keyword_entries_ = std::move(entries);
    // Any count other than -1 marks the cache as loaded, so an empty keyword table is not queried
    // again at each test.
    keyword_count_ = count < 0 ? 0 : count;
  }
  if (!keyword_entries_) return false;
  for (int32_t i = 0; i < keyword_count_; ++i) {
    const char* entry = keyword_entries_[i];
    // The first byte of an entry is its kind and the word follows, hence the comparison from entry
    // + 1.
    if (entry && static_cast<unsigned char>(entry[0]) == static_cast<unsigned char>(kind) &&
        std::strcmp(entry + 1, word) == 0) {
      return true;
    }
  }
  return false;
}

namespace {

// One MOREPARAMS line, cut out of the text buffer (begin to end, end excluded; the buffer is writable there).
void ApplyMoreParamLine(TDatabase& database, char* begin, char* end) {
  while (end > begin && std::isspace(static_cast<unsigned char>(end[-1]))) --end;
  *end = '\0';
  if (end - begin <= 1) return;  // empty, or a lone character: nothing a key=value line could be
  // Splits at the first '=', so "a=b=c" gives the key "a" and the value "b=c".
  char* equals = std::strchr(begin, '=');
  if (!equals) {
    std::printf("Bad format of database parameters ('=' not found) in \"%s\". Ignored.\n", begin);
    return;
  }
  *equals = '\0';
  database.ApplyMoreParam(begin, equals + 1);
}

}  // namespace

void TConfiguration::ReadMoreParams(TDatabase& database) {
  char* text = text_.get();
  write_ = 0;
  read_end_ = 0;
  text[0] = '\0';
  // Stays outside the try block: when opening fails, there is no open value to close.
  OpenBlob();
  try {
    bool exhausted = false;
    size_t start = 0;
    // Pieces need not end at line ends. With "a=1\nb=" read, the first line is applied and start
    // becomes 4; "b=" moves to the front, read_end_ becomes 2, and a next piece "2\n" completes
    // "b=2".
    for (;;) {
      char* line_feed = static_cast<char*>(std::memchr(text + start, '\n', read_end_ - start));
      if (line_feed) {
        ApplyMoreParamLine(database, text + start, line_feed);
        start = static_cast<size_t>(line_feed - text) + 1;
        continue;
      }
      if (!exhausted) {
        if (start > 0) {
          std::memmove(text, text + start, read_end_ - start);
          read_end_ -= start;
          start = 0;
          text[read_end_] = '\0';
        }
        // Consumed lines have been moved out by now, so no room means that one unfinished line
        // fills all 65535 bytes.
        if (ReadRoom() == 0) {
          // A line as long as the whole buffer: refused, since applying a part of it would change a setting.
          repl::RaiseError("", "A line of the database parameters is longer than %zu characters", kTextBufferSize - 1);
        }
        size_t count = ReadBlob();
        if (count > ReadRoom()) count = ReadRoom();
        read_end_ += count;
        text[read_end_] = '\0';
        // The loop goes round once more, so that a last line without a line feed is applied below.
        if (count == 0) exhausted = true;
        continue;
      }
      ApplyMoreParamLine(database, text + start, text + read_end_);
      break;
    }
  } catch (...) {
    // Also reached when applying a line throws; lines applied earlier keep their effect on the
    // database object.
    CloseBlob();
    write_ = 0;
    throw;
  }
  CloseBlob();
  write_ = 0;
}

}  // namespace editor
