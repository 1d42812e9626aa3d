// Fuzz target: any script text, read by the editor's command reader as its standard input and handed line by line
// to the record parsers, must end in records that keep within their columns or in a ReplException (the editor's
// "Error: ..."); nothing else may leave a parser, and no step may crash.
//
// A line ADD or MODIFY of a record goes to that record's parser the way its command does (ADD SCHEMA takes its
// name first, ADD DATABASE its kind, MODIFY the words up to SET), and a record it accepts is validated, printed
// and extracted. Any other line is taken apart by the reader's own value functions. Every word the reader
// returns must survive the EXTRACT writer: written alone on a line and read back, it is the same word, or the
// writer refuses it. No configuration is open, so whatever looks a name up in the store is refused there; no
// file or database is touched.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/exceptions.h"
#include "editor/databases.h"
#include "editor/extract.h"
#include "editor/ora_capture.h"
#include "editor/reader.h"
#include "editor/record_words.h"
#include "editor/records.h"
#include "editor/state.h"

namespace {

using namespace editor;

void Check(bool ok) {
  if (!ok) abort();
}

void ResetSession() {
  CurrentConfiguration = nullptr;
  CurrentDatabase = 0;
  CurrentSchema = 0;
  CurrentTarget = 0;
  CurrentRelation = 0;
  PromptFlag = false;
  EchoFlag = true;  // the echo takes every line apart once more, hiding passwords
  BailFlag = false;
  ReleaseRelationContext();
  ExtractDiscardLine();
}

// Writes the words a record or registration gives through the EXTRACT writer into a memory stream, then drops
// them.
template <class Words>
void ExtractInto(Words words) {
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  if (!out) return;
  ExtractOutput = out;
  try {
    words();
    ExtractFlushLine();
  } catch (const repl::ReplException&) {
    ExtractDiscardLine();
  }
  ExtractOutput = nullptr;
  fclose(out);
  free(text);
}

template <class Record>
void ExtractRecord(const Record& record) {
  ExtractInto([&] { record.Extract(); });
}

void CheckSchema(const SchemaInfo& s) {
  Check(s.Name.size() <= kMaxSchemaName && s.Comment.size() <= kMaxComment);
  Check(s.UserName.size() <= kMaxRecordUser && s.Password.size() <= kMaxRecordPassword);
  Check(s.UserRole.size() <= kMaxRecordRole && s.LogFileName.size() <= kMaxLogFileName);
}

void CheckTarget(const TargetInfo& t) {
  Check(t.UserName.size() <= kMaxRecordUser && t.Password.size() <= kMaxRecordPassword);
  Check(t.UserRole.size() <= kMaxRecordRole && t.LogFileName.size() <= kMaxLogFileName);
  Check(t.Condition.size() <= kMaxCondition);
}

void CheckGlobal(const GlobalSettings& g) {
  Check(g.LogFileName.size() <= kMaxLogFileName && g.MailHost.size() <= kMaxMailText);
  Check(g.MailFrom.size() <= kMaxMailText && g.MailName.size() <= kMaxMailText && g.MailTo.size() <= kMaxMailText);
}

void CheckSchedule(const ScheduleItem& item) {
  Check(item.Time.empty() || item.Time.size() == 8);
  Check(item.Date.empty() || item.Date.size() == 10);
}

void CheckDatabase(const TDatabase& d) {
  Check(d.Name.size() <= kMaxDatabaseName && d.Comment.size() <= kMaxDatabaseComment);
  Check(d.AdminUser.size() <= kMaxUserName && d.AdminPassword.size() <= kMaxAdminPassword);
  Check(d.RasName.size() <= kMaxDialName && d.DialUser.size() <= kMaxDialName);
  Check(d.DialPassword.size() <= kMaxDialName && d.Charset.size() <= kMaxCharset);
  Check(d.TimeField.size() <= kMaxTimeField && d.ConnectionString.size() <= kMaxFolder);
}

TDatabase* NewDatabase(const std::string& kind) {
  static const struct {
    const char* name;
    TDatabase* (*create)();
  } kKinds[] = {{"FIREBIRD", CreateFBDatabase}, {"INTERBASE", CreateIBDatabase}, {"FILE", CreateFileDatabase},
                {"ODBC", CreateODBCDatabase}, {"ORACLE", CreateOraDatabase}};
  std::string upper;
  for (char c : kind) upper += static_cast<char>(toupper(static_cast<unsigned char>(c)));
  for (const auto& k : kKinds) {
    if (upper == k.name) return k.create();
  }
  return nullptr;
}

// MODIFY <object> [<reference>] SET: the words up to SET; false when the line ends first.
bool SkipToSet() {
  for (;;) {
    const std::string word = NextKeyword();
    if (word.empty()) return false;
    if (word == "SET") return true;
  }
}

void ParseRecord(bool add, const std::string& object) {
  if (!add && !SkipToSet()) return;
  if (object == "SCHEMA") {
    SchemaInfo schema;
    if (add) {
      schema.Name = NextToken();
      if (schema.Name.size() > kMaxSchemaName) return;  // the command refuses it before the parser
    }
    schema.Parse();
    CheckSchema(schema);
    schema.Validate();
    schema.Print();
    ExtractRecord(schema);
  } else if (object == "TARGET") {
    TargetInfo target;
    target.Parse();
    CheckTarget(target);
    target.Validate();
    target.Print();
    ExtractRecord(target);
  } else if (object == "TABLE") {
    RelationInfo table;
    table.Parse();
    table.Validate();
    table.Print();
  } else if (object == "KEY" || object == "DATA") {
    FieldInfo field(object == "KEY");
    field.Parse();
    field.DefaultTargetName();
    ExtractRecord(field);
  } else if (object == "SEQUENCE") {
    SequenceInfo sequence = SequenceInfo::New();
    sequence.Parse();
    sequence.Validate();
    ExtractRecord(sequence);
  } else if (object == "SCHEDULE") {
    ScheduleItem item;
    item.Parse();
    CheckSchedule(item);
    item.Print();
    ExtractRecord(item);
  } else if (object == "GLOBAL") {
    GlobalSettings settings;
    settings.Parse();
    CheckGlobal(settings);
    settings.Print();
    ExtractRecord(settings);
  } else if (object == "DATABASE") {
    std::string kind = NextKeyword();
    if (kind == "OF") kind = NextKeyword();
    if (kind == "TYPE") kind = NextToken();
    std::unique_ptr<TDatabase> database(NewDatabase(kind));
    if (!database) return;
    database->ParseParameterList();
    CheckDatabase(*database);
    database->PrintParameters();
    ExtractInto([&] { database->ExtractParameters(); });
  }
}

// Any other line: its words through the value functions, as commands read their values.
void ReadValues() {
  for (;;) {
    const std::string word = NextToken();
    if (word.empty()) return;
    if (IsInteger(word)) {
      Check(IsIntegerWord(word.c_str()));
      (void)IntegerWord(word.c_str());
      continue;
    }
    std::string schema;
    std::string name;
    SplitQualifiedName(word, &schema, &name);
    Check(schema.size() <= kMaxQualifiedPart && name.size() <= kMaxQualifiedPart);
  }
}

// A word written alone by the EXTRACT writer reads back as the same word, or the writer refuses it. The written
// text is read as a script is: as standard input, continuation lines included.
void CheckWordSurvivesExtract(const std::string& word) {
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  if (!out) return;
  ExtractOutput = out;
  bool written = true;
  try {
    ExtractToken(word);
    ExtractEndLine();
  } catch (const repl::ReplException&) {
    ExtractDiscardLine();
    written = false;
  }
  ExtractOutput = nullptr;
  fclose(out);
  FILE* back = written ? fmemopen(text, size, "r") : nullptr;
  if (back) {
    FILE* input = stdin;
    stdin = back;
    try {
      ReadCommandLine();
      Check(NextToken() == word);
      Check(NextToken().empty());
    } catch (...) {
      abort();  // the script EXTRACT wrote does not read back
    }
    stdin = input;
    fclose(back);
  }
  free(text);
}

// The words of one line, read by the reader from a copy of it; a continuation mark ends them (standard input is
// at its end by then), keeping the words before it.
void WordsOfLine(const std::string& line, std::vector<std::string>& words) {
  SetCommandLine(line);
  try {
    for (;;) {
      std::string word = NextToken();
      if (word.empty()) return;
      words.push_back(word);
    }
  } catch (const EndOfInput&) {
  }
}

void RunLine() {
  const std::string verb = NextKeyword();
  if (verb == "ADD" || verb == "MODIFY") {
    ParseRecord(verb == "ADD", NextKeyword());
  } else if (!verb.empty()) {
    ReadValues();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The input is the editor's standard input; what the parsers print goes nowhere.
  FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "r");
  if (!in) return 0;
  fflush(stdout);
  const int saved_out = dup(STDOUT_FILENO);
  const int null_out = open("/dev/null", O_WRONLY);
  if (null_out >= 0) dup2(null_out, STDOUT_FILENO);
  FILE* saved_in = stdin;
  stdin = in;
  ResetSession();

  // The lines of the input, each also read on its own to check its words against the EXTRACT writer.
  std::vector<std::string> lines;
  {
    std::string text(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
  }

  bool ended = false;
  while (!ended) {
    try {
      ReadCommandLine();
      RunLine();
    } catch (const EndOfInput&) {
      break;
    } catch (const repl::ReplException&) {
      // The editor's "Error: ..." of that command; the next line is read.
    } catch (...) {
      abort();  // any other failure would leave the editor without a message for the DBA
    }
    ReleaseRelationContext();
    ExtractDiscardLine();
    // The lines the command continues over are dropped with it, as the program's loop drops them.
    for (;;) {
      try {
        SkipRestOfCommand();
        break;
      } catch (const EndOfInput&) {
        ended = true;
        break;
      } catch (const repl::ReplException&) {
      } catch (...) {
        abort();
      }
    }
  }
  ReleaseRelationContext();

  // The words of each line against the EXTRACT writer.
  for (const std::string& line : lines) {
    if (line.size() >= kLineBufferSize - 1) continue;
    std::vector<std::string> words;
    WordsOfLine(line, words);
    for (const std::string& word : words) CheckWordSurvivesExtract(word);
  }

  stdin = saved_in;
  fclose(in);
  fflush(stdout);
  if (saved_out >= 0) {
    dup2(saved_out, STDOUT_FILENO);
    close(saved_out);
  }
  if (null_out >= 0) close(null_out);
  return 0;
}
