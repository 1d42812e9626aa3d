// HELP as a user sees it: ostrel -q run with HELP commands, its output compared with the system's own texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/support.h"

using testsupport::ProcessOptions;
using testsupport::ProcessResult;
using testsupport::RunProcess;
using testsupport::TempDir;

namespace {

// Runs the editor once over the given command lines, fed as its standard input, and returns what
// it printed with its exit status. Each call starts a new process in a folder of its own, so no
// topic's answer can depend on an earlier one. An input without EXIT simply ends, and the tests
// expect status 0 for that too when the help was found.
ProcessResult RunHelp(const std::string& input) {
  TempDir dir;
  ProcessOptions options;
  // Both registry files are pointed into the new folder, which keeps the run away from a default
  // connection saved on the machine that runs the tests.
  options.env["YORVMIRROR_HKLM"] = dir.File("hklm.reg");
  options.env["YORVMIRROR_HKCU"] = dir.File("hkcu.reg");
  options.input = input;
  // The limit holds for one run of the program, not for a whole test;
  // AllWritesEveryTopicBetweenSeparators starts one process for each topic besides the first.
  options.timeout = std::chrono::seconds(120);
  return RunProcess({testsupport::BinaryPath("editor/ostrel"), "-q"}, options);
}

// Ends every element with a line break, the last one included, because the expected output is
// compared byte for byte. An empty element becomes a blank line: {"a", "", "b"} gives "a\n\nb\n".
// An empty list gives an empty string.
std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return text;
}

// What HELP prints without a topic, and also the first text of HELP ALL. The group tests cut their
// expected lines out of this list by position, so a line added or removed here moves the numbers
// passed to GeneralLines for every group after it. Blanks at the end of a line, as after
// "continuation onto", belong to the expected output.
const std::vector<std::string> kGeneral = {
    "Common rules:",
    "\tA Command is ended by the end of a line, unless there is separate",
    "\tbackslash at the end which will act as a sign of continuation onto ",
    "\tthe next line. ",
    "\tWords in commands are separated by white spaces.",
    "\tIf any word contains white spaces it must be surrounded by",
    "\tsingle or double quotes or square brackets.",
    "\tWhite space between quoted words can be ignored.",
    "\tThe final quote may also be ignored.",
    "\tKeywords are case insensitive, parameters may be case sensitive or",
    "\t\tnot depending on the purpose and usage.",
    "\tBoolean parameters are accepted in the form of \"true/false\", \"yes/no\",",
    "\t\t\"on/off\", \"y/n\" or \"1/0\".",
    "",
    "Examples:",
    "\tTHIS \"is\" a quite [good]'command' \"line",
    "\tThis\"is\" a bad command line because of no space before\"quote",
    "\tThis is an example of \\",
    "\t\ta multiline command",
    "",
    "Valid commands for the Ostrel tool:",
    "\tADD",
    "\t    DATABASE - register a database",
    "\t    DATA     - add a data field for a replicated table",
    "\t    KEY      - add a key field for a replicated table",
    "\t    SCHEDULE - add a replication schedule item",
    "\t    SCHEMA   - add a new replication schema",
    "\t    SEQUENCE - add a new replicated sequence",
    "\t    TABLE    - add a new replicated table",
    "\t    TARGET   - add a new target database to schema",
    "\tCLEAR   - remove a configuration structures",
    "\tCREATE",
    "\t    CONFIGURATION  - create a new configuration database",
    "\t    SYSTEM OBJECTS - create log tables, triggers, etc.",
    "\tDROP    - drop a configuration database",
    "\tEXIT    - exit from a configuration editor",
    "\tEXTRACT - export a configuration into a file",
    "\tHELP    - show help",
    "\tINIT    - create configuration structures",
    "\tMODIFY",
    "\t    DATABASE - modify database registration info",
    "\t    DATA     - modify a data field for a replicated table",
    "\t    GLOBAL  - modify global settings",
    "\t    KEY      - modify a key field for a replicated table",
    "\t    SCHEDULE - modify a replication schedule item",
    "\t    SCHEMA   - modify the replication schema",
    "\t    SEQUENCE - modify a replicated sequence properties",
    "\t    TABLE    - modify replicated table properties",
    "\t    TARGET   - modify the target database",
    "\tOPEN    - open a configuration",
    "\tREMOVE",
    "\t    DATABASE - remove database registration information",
    "\t    DATA FIELD - remove a data field from a replicated table",
    "\t    SCHEDULE - remove a replication schedule item",
    "\t    SCHEMA   - remove a replication schema",
    "\t    SEQUENCE - remove a replicated sequence from a schema",
    "\t    SYSTEM OBJECTS - remove system objects from the source database",
    "\t    TABLE    - remove a replicated table from a schema",
    "\t    TARGET   - remove a target database",
    "\tSET",
    "\t    AS DEFAULT - set the currently opened configuration as the ",
    "\t\t\tdefault one",
    "\t    BAIL       - turn on or off immediate exit on error",
    "\t    CURRENT    - select current objects for other commands",
    "\t    ECHO       - turn on or off display of commands to execute",
    "\t    PROMPT     - turn on or off command prompt",
    "\tSHOW",
    "\t    CURRENT   - show numbers of the current database, schema, etc.",
    "\t    DATABASE  - show database registration information",
    "\t    DATABASES - list registered databases",
    "\t    FIELDS    - list replicated fields for a table",
    "\t    GLOBAL    - show global settings",
    "\t    SCHEDULE  - show the replication schedule",
    "\t    SCHEMA    - show schema information",
    "\t    SCHEMAS   - list replication schemas",
    "\t    SEQUENCES - list replicated sequences",
    "\t    TABLE     - show replicated table information",
    "\t    TABLES    - list replicated tables",
    "\t    TARGET    - show target database information",
    "\t    TARGETS   - list target databases",
    "\tSIGNAL SERVER - send a signal to the replication server",
    "\tUPGRADE - upgrade confguration structures to the current version",
};

// Lines first to last, numbered from 1.
std::vector<std::string> GeneralLines(size_t first, size_t last) {
  return std::vector<std::string>(kGeneral.begin() + static_cast<long>(first - 1),
                                  kGeneral.begin() + static_cast<long>(last));
}

// The full text of one topic, compared both when it is asked for alone and as the second text of
// HELP ALL. The two blank lines before the part on Interbase and Firebird, and the blanks that end
// some lines, must stay: the comparison ignores no white space.
const std::vector<std::string> kAddDatabase = {
    "ADD DATABASE",
    "",
    "Syntax:",
    "\tADD DATABASE [OF] TYPE <db type> <db params>",
    "\tdb type ::= INTERBASE | ORACLE | FIREBIRD | FILE | ODBC",
    "\tdb params ::= <param name> <param value> [<db params>]",
    "",
    "Description:",
    "\tRegister a database in a configuration. The set of allowed ",
    "\tparameters depends on the database type.",
    "",
    "Common parameters:",
    "\tNUMBER - database number. If not provided, set from the sequence.",
    "\tNAME - database name. Required.",
    "\tCOMMENT - comment.",
    "\tPRIORITY - database priority from 0 to 10. A higher number means",
    "\t\thigher priority.",
    "",
    "Parameters common for Interbase, Oracle and Firebird:",
    "\tKEEP_CONNECTION - whether to keep RAS connection after a database",
    "\t\tdisconnect.",
    "\tKEY_SIZE - the size of the field in the log tables to keep key ",
    "\t\tfield(s) values.",
    "\tPASSWORD - administrative user password.",
    "\tRAS_NAME - the name of the RAS connection to dial before connect.",
    "\tRAS_PASSWORD - the password for the RAS connection.",
    "\tRAS_USER - the RAS connection user name.",
    "\tSERVER - connection string.",
    "\tTIME_FIELD - the name of the timestamp field for TS-based conflict",
    "\t\tresolution strategy.",
    "\tUSER - administrative user name.",
    "",
    "",
    "Parameters common for Interbase and Firebird:",
    "\tROLE - administrative role.",
    "\tCHARSET - connection character set.",
    "",
    "Parameters specific to Interbase:",
    "\tDIALECT - connection SQL dialect.",
    "",
    "Parameters specific to file:",
    "\tINBOUND - the name of inbound directory.",
    "\tOUTBOUND - the name of outbound directory.",
    "\tSTRUCTURE - the number or name of the database to use as a source ",
    "\tof metadata information.",
    "\tAFTER [APPLY] - action done after successful apply of data file: DELETE",
    "\tit or RENAME to *.done",
    "\tAUTO [REGISTRATION] - set table auto-registration option to ENABLED",
    "\tor DISABLED",
    "",
    "Parameters specific to ODBC:",
    "\tDSN - name of system ODBC data source to use.",
    "\tUSER - administrative user name.",
    "\tPASSWORD - administrative user password.",
};

// Compared alone and inside HELP ALL, where it is text 4. The lines that begin with two tabs and a
// bar continue the list of alternatives for the schedule item; two lines of the description end in
// a blank that counts.
const std::vector<std::string> kAddSchedule = {
    "ADD SCHEDULE",
    "",
    "Syntax:",
    "\tADD SCHEDULE [NUMBER <item number>] <schedule item> [ENABLED|DISABLED]",
    "\t<schedule item> ::= ONCE <date> <time>",
    "\t\t| PERIODICALLY [EVERY] <period> [SECONDS]",
    "\t\t| HOURLY [AT] <minute number> [MINUTE]",
    "\t\t| DAILY <time>",
    "\t\t| WEEKDAYS <time>",
    "\t\t| WEEKLY <week day> <time>",
    "\t\t| MONTHLY <day of month> <time>",
    "",
    "Description:",
    "\tAdd a schedule item. A new schedule is enabled by default.",
    "\tThe date should be in the following format MM/DD/YYYY, and time ",
    "\tin the format of HH:MM:SS. Week day may be in numeric (1 - Monday, ",
    "\t7 - Sunday) or in literal form.",
};

// The example of a topic with a section after its description. The general shape check in
// AllWritesEveryTopicBetweenSeparators looks no further than the start of the description, so the
// "Note:" part is covered only by comparing this text whole.
const std::vector<std::string> kSetCurrent = {
    "SET CURRENT",
    "",
    "Syntax:",
    "\tSET CURRENT <object> [TO] <object number or name>",
    "\t<object> ::= DATABASE | SCHEMA | TARGET | TABLE",
    "",
    "Description:",
    "\tSet selected object to be a current one. Read description of",
    "\tother commands for information about usage of current objects.",
    "",
    "Note:",
    "\tIf object number is provided, no existence check is performed.",
    "\tAlso it is not checked whether selected target database or table",
    "\tbelongs to current schema.",
};

// HELP is a topic like the others: HELP HELP prints this text, while HELP without a word prints
// kGeneral.
const std::vector<std::string> kHelp = {
    "HELP",
    "",
    "Syntax:",
    "\tHELP [<command>|ALL]",
    "",
    "Description:",
    "\tShow a description for the given command or a full documentation.",
};

// The line HELP ALL prints between two texts, held without its line break. The test splits the
// output at it, so it must match the program's line to the last dash; otherwise nothing is split
// and the count of texts fails.
const char kSeparator[] = "-8<-------------------------------------------------------------------------";

// Covers the ways a topic may be typed as well as the texts: lower and mixed case, several blanks
// between the words, and a command continued over three lines all have to give the same bytes as
// the plain form.
TEST(OstrelHelp, TopicsGivenInFull) {
  struct Case {
    std::string input;
    std::string out;
  } cases[] = {
      {"HELP\n", Lines(kGeneral)},
      {"help\n", Lines(kGeneral)},
      {"HELP ADD DATABASE\n", Lines(kAddDatabase)},
      {"help add   database\n", Lines(kAddDatabase)},
      {"HELP \\\n ADD \\\n DATABASE\n", Lines(kAddDatabase)},
      {"HELP ADD SCHEDULE\n", Lines(kAddSchedule)},
      {"Help Set Current\n", Lines(kSetCurrent)},
      {"HELP HELP\n", Lines(kHelp)},
  };
  // EXPECT rather than ASSERT, so that one differing text does not hide the results of the
  // remaining cases; the input is printed to tell which one failed.
  for (const auto& c : cases) {
    ProcessResult r = RunHelp(c.input);
    EXPECT_EQ(r.out, c.out) << c.input;
    EXPECT_EQ(r.exit_status, 0) << c.input;
  }
}

// The first word of a family of commands, given alone, prints that family's part of the general
// text: its heading line and the entries under it. The expected lines are therefore taken from
// kGeneral instead of being written out again.
TEST(OstrelHelp, Groups) {
  std::vector<std::string> modify = GeneralLines(40, 49);
  modify[8] = "\t    TABLE    - modify a replicated table properties";
  struct Case {
    std::string input;
    std::vector<std::string> lines;
  } cases[] = {
      {"HELP ADD\n", GeneralLines(22, 30)},
      {"HELP CREATE\n", GeneralLines(32, 34)},
      {"HELP MODIFY\n", modify},
      {"HELP REMOVE\n", GeneralLines(51, 59)},
      {"HELP SET\n", GeneralLines(60, 66)},
      {"HELP show\n", GeneralLines(67, 80)},
  };
  // The SET range holds seven lines for six entries less one heading: AS DEFAULT takes two lines,
  // 61 and 62, and both must be printed.
  for (const auto& c : cases) EXPECT_EQ(RunHelp(c.input).out, Lines(c.lines)) << c.input;
}

// Every command text has the same shape: its topic, "Syntax:" (two misspelt), the tab-led syntax lines,
// "Description:" (one misspelt) and tab-led description lines.
TEST(OstrelHelp, AllWritesEveryTopicBetweenSeparators) {
  ProcessResult r = RunHelp("HELP ALL\n");
  // Stops the test here, since splitting the output of a failed run would only add misleading
  // failures.
  ASSERT_EQ(r.exit_status, 0);
  std::vector<std::string> texts;
  std::string rest = r.out;
  // The first line break ends the last line of a text, the second makes a blank line, and then the
  // separator follows. Searching for all of it together keeps blank lines within a text from being
  // taken for a boundary.
  const std::string between = std::string("\n\n") + kSeparator + "\n";
  // Each round searches from the start of what is left, as the text found and its separator have
  // been cut off before.
  for (size_t at = rest.find(between); at != std::string::npos; at = rest.find(between)) {
    // Keeps the first of the two line breaks: from "a\n\n", separator, "b\n" come "a\n" and "b\n".
    // So each piece ends exactly as the text does when printed alone, and can be compared with it
    // directly.
    texts.push_back(rest.substr(0, at + 1));
    rest = rest.substr(at + between.size());
  }
  // No separator follows the last text, so it is what remains when the search finds nothing more.
  // Without this step UPGRADE would be lost.
  texts.push_back(rest);
  // The topics in the order HELP ALL prints them, which is not quite that of the general text:
  // here MODIFY TABLE comes before MODIFY SEQUENCE and MODIFY SCHEMA. The order matters, as each
  // topic is matched with a text by its position.
  const std::vector<std::string> topics = {"ADD DATABASE",
                                           "ADD DATA",
                                           "ADD KEY",
                                           "ADD SCHEDULE",
                                           "ADD SCHEMA",
                                           "ADD SEQUENCE",
                                           "ADD TABLE",
                                           "ADD TARGET",
                                           "CLEAR",
                                           "CREATE CONFIGURATION",
                                           "CREATE SYSTEM OBJECTS",
                                           "DROP",
                                           "EXIT",
                                           "EXTRACT",
                                           "HELP",
                                           "INIT",
                                           "MODIFY DATABASE",
                                           "MODIFY DATA",
                                           "MODIFY GLOBAL",
                                           "MODIFY KEY",
                                           "MODIFY SCHEDULE",
                                           "MODIFY TABLE",
                                           "MODIFY SEQUENCE",
                                           "MODIFY SCHEMA",
                                           "MODIFY TARGET",
                                           "OPEN",
                                           "REMOVE DATABASE",
                                           "REMOVE DATA FIELD",
                                           "REMOVE SCHEDULE",
                                           "REMOVE SCHEMA",
                                           "REMOVE SEQUENCE",
                                           "REMOVE SYSTEM OBJECTS",
                                           "REMOVE TABLE",
                                           "REMOVE TARGET",
                                           "SET AS DEFAULT",
                                           "SET BAIL",
                                           "SET CURRENT",
                                           "SET ECHO",
                                           "SET PROMPT",
                                           "SHOW CURRENT",
                                           "SHOW DATABASE",
                                           "SHOW DATABASES",
                                           "SHOW FIELDS",
                                           "SHOW GLOBAL",
                                           "SHOW SCHEDULE",
                                           "SHOW SCHEMA",
                                           "SHOW SCHEMAS",
                                           "SHOW SEQUENCES",
                                           "SHOW TABLE",
                                           "SHOW TABLES",
                                           "SHOW TARGET",
                                           "SHOW TARGETS",
                                           "SIGNAL SERVER",
                                           "UPGRADE"};
  // Both counts are asserted before any text is indexed, so that a missing topic ends the test
  // instead of reading past the vector. There is one text more than topics because the general
  // text comes first and has no topic line.
  ASSERT_EQ(topics.size(), 54u);
  ASSERT_EQ(texts.size(), 55u);
  EXPECT_EQ(texts[0], Lines(kGeneral));
  EXPECT_EQ(texts[1], Lines(kAddDatabase));
  for (size_t i = 0; i < topics.size(); ++i) {
    // Shifted by one for the general text at index 0: topic 0, ADD DATABASE, is text 1.
    const std::string& text = texts[i + 1];
    const std::string& topic = topics[i];
    // Names the topic in every failure below, which the shared loop body would otherwise leave
    // out.
    SCOPED_TRACE(topic);
    // The headings are matched as the program prints them, letter by letter, so a change to their
    // spelling there has to be made in these two lines as well.
    const char* syntax = topic == "SHOW SEQUENCES" || topic == "SHOW TABLES" ? "Stntax:" : "Syntax:";
    const char* description = topic == "ADD SEQUENCE" ? "Descrption:" : "Description:";
    // A search backwards from position 0 can match only at the very start, which makes this a
    // prefix test. The blank line required after the topic also tells ADD DATA from ADD DATABASE,
    // whose text begins with the same letters.
    EXPECT_EQ(text.rfind(topic + "\n\n" + syntax + "\n\t", 0), 0u) << text;
    // The blank line before the heading closes the syntax part, and the tab after it shows that at
    // least one description line follows.
    EXPECT_NE(text.find(std::string("\n\n") + description + "\n\t"), std::string::npos) << text;
    // Each text is found alone under its topic.
    EXPECT_EQ(RunHelp("HELP " + topic + "\n").out, text);
  }
  // These three texts are compared in full at their places in the list: topic 3 is text 4, topic
  // 14 is text 15 and topic 36 is text 37. A topic inserted before them moves these numbers.
  EXPECT_EQ(texts[4], Lines(kAddSchedule));
  EXPECT_EQ(texts[15], Lines(kHelp));
  EXPECT_EQ(texts[37], Lines(kSetCurrent));
}

// Checks the syntax part of a few topics exactly, without holding their descriptions here, so that
// a description can be reworded without touching this test.
TEST(OstrelHelp, SyntaxLinesOfSomeCommands) {
  struct Case {
    std::string topic;
    std::vector<std::string> syntax;
  } cases[] = {
      {"ADD KEY",
       {"\tADD KEY <field parameters>", "\t<field parameters> ::= <field parameter> [<field parameters>]",
        "\t<field parameter> ::= NUMBER <field number>", "\t\t| FIELD <source field name>",
        "\t\t| TO <target field name>", "\t\t| [SCHEMA] <schema number or name>",
        "\t\t| [TARGET] <target database number or name>", "\t\t| [TABLE] <table number or name>"}},
      {"SHOW TARGETS", {"\tSHOW TARGETS [[FOR [SCHEMA]] <schema number or name>]"}},
      {"MODIFY SEQUENCE",
       {"\tMODIFY SEQUENCE <sequence number>",
        "\t    | {<target sequence name> [[OF] [SCHEMA] <schema number or name>]",
        "\t\t[[TARGET] <target db number or name>]}", "\t\tSET <sequence parameters>"}},
      {"SIGNAL SERVER", {"\tSIGNAL [SERVER] [TO] {REPLICATE|RELOAD|EXIT}"}},
  };
  for (const auto& c : cases) {
    std::string out = RunHelp("HELP " + c.topic + "\n").out;
    // The expected lines are enclosed by both headings, so an extra, missing or reordered syntax
    // line fails as a changed one does. The heading is fixed as "Syntax:", so SHOW SEQUENCES and
    // SHOW TABLES, which print another spelling, cannot be added to these cases.
    std::string head = c.topic + "\n\nSyntax:\n" + Lines(c.syntax) + "\nDescription:\n\t";
    EXPECT_EQ(out.rfind(head, 0), 0u) << out;
  }
}

// The forms the commands take answer with the topic of the command, as its own topic does.
TEST(OstrelHelp, TheOtherFormsOfACommandAnswer) {
  // Here form is what the user types and topic is the name the answer is headed with. A form may
  // leave out a word, as CREATE OBJECTS does with SYSTEM, or, for SIGNAL, give only the first one.
  const struct {
    const char* form;
    const char* topic;
  } cases[] = {{"CREATE OBJECTS", "CREATE SYSTEM OBJECTS"}, {"REMOVE OBJECTS", "REMOVE SYSTEM OBJECTS"},
               {"REMOVE DATA", "REMOVE DATA FIELD"},        {"SET DEFAULT", "SET AS DEFAULT"},
               {"signal", "SIGNAL SERVER"}};
  for (const auto& c : cases) {
    ProcessResult r = RunHelp(std::string("HELP ") + c.form + "\nEXIT\n");
    // The two inputs differ by the EXIT line, so the equality also requires that EXIT prints
    // nothing.
    EXPECT_EQ(r.out, RunHelp(std::string("HELP ") + c.topic + "\n").out) << c.form;
    // Two equal error messages would pass the comparison above; this makes sure that the answer is
    // the topic's text.
    EXPECT_EQ(r.out.rfind(std::string(c.topic) + "\n\nSyntax:\n", 0), 0u) << r.out;
    EXPECT_EQ(r.exit_status, 0) << c.form;
  }
  // What the texts say of the rules a DBA would otherwise meet only as errors.
  const struct {
    const char* topic;
    // One whole line of the topic's text, from its leading tab to its line break. Rewrapping a
    // paragraph in the help breaks the match even when its words stay the same.
    const char* line;
  } lines[] = {
      {"ADD DATABASE", "\tdb type ::= INTERBASE | ORACLE | FIREBIRD | FILE | ODBC\n"},
      {"OPEN", "\tTYPE and without a saved default the type is Interbase, and a\n"},
      {"MODIFY TABLE", "\tserver does not read: they do not pause the table's replication.\n"},
      {"MODIFY TABLE", "\trefused: remove the table and add it again instead. Without a table,\n"},
      {"MODIFY SCHEMA", "\tNUMBER is refused while the schema has targets or sequences.\n"},
      {"MODIFY DATABASE", "\tNUMBER is refused while a schema uses the database as its source or\n"},
      {"CREATE SYSTEM OBJECTS", "\tlet the server replicate them first. SILENTLY deletes those pending\n"},
      {"CREATE SYSTEM OBJECTS", "\tserver writes the column's own spelling), matches several such\n"},
      {"REMOVE SCHEMA", "\tWith SILENTLY that is a warning instead.\n"},
      {"EXIT", "\tpipe); a command whose continuation line never came has failed. A\n"},
  };
  // The line may stand anywhere in the text, so lines added around it do no harm. Only the topic
  // is named on a failure; MODIFY TABLE and CREATE SYSTEM OBJECTS have two entries each.
  for (const auto& l : lines) {
    EXPECT_NE(RunHelp(std::string("HELP ") + l.topic + "\n").out.find(l.line), std::string::npos) << l.topic;
  }
}

// A topic that is not found is reported in the form the program looked it up: in upper case, with
// one blank between words and each word cut to 19 characters. ALL followed by another word is such
// a topic, not a request for everything.
TEST(OstrelHelp, UnknownTopics) {
  // The letters A to Y, 25 of them; the message shows A to S, the first 19.
  const std::string word25 = "ABCDEFGHIJKLMNOPQRSTUVWXY";
  std::string long_topic;
  // Each word has just the 19 letters that are kept, so it is the length of the whole topic that
  // is refused here, not that of a word.
  for (int i = 0; i < 11; ++i) long_topic += "ABCDEFGHIJKLMNOPQRS ";  // 11 words of 19: 219 characters
  struct Case {
    std::string input;
    std::string out;
  } cases[] = {
      {"HELP ALL EXTRA\n", "Error: No help for topic \"ALL EXTRA\"\n"},
      {"help nothing  here\n", "Error: No help for topic \"NOTHING HERE\"\n"},
      {"HELP " + word25 + "\n", "Error: No help for topic \"ABCDEFGHIJKLMNOPQRS\"\n"},
      {"HELP " + long_topic + "\n", "Error: Too long topic name\n"},
  };
  for (const auto& c : cases) {
    // EXIT follows the failed HELP, so the status of 1 expected below shows that a normal end of
    // the session does not clear the earlier error.
    ProcessResult r = RunHelp(c.input + "EXIT\n");
    EXPECT_EQ(r.out, c.out) << c.input;
    EXPECT_EQ(r.exit_status, 1) << c.input;
  }
}

}  // namespace
