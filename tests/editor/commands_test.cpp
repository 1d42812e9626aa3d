// The editor's commands as a user runs them: ostrel as a child process over command scripts, against real
// embedded Firebird configuration databases in a private folder. Each case asserts what the user sees: the
// printed text, the exit status and what is left in the configuration.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <memory>
#include <thread>

#include <string>
#include <vector>

#include "tests/support/capture_fixture.h"
#include "tests/support/fb_session.h"
#include "tests/support/firebird_root.h"
#include "tests/support/support.h"

using testsupport::ProcessOptions;
using testsupport::ProcessResult;
using testsupport::ReadFile;
using testsupport::RunProcess;
using testsupport::TempDir;

namespace {

// Feeds the script to the editor on standard input and waits for it to end. The two YORVMIRROR
// files lie in the case's folder, so runs over one TempDir share them, while a case with its own
// folder starts without them. Callers that pass args replace the default -q and have to repeat it,
// as the {"-q", "-b"} runs do.
ProcessResult Ostrel(const TempDir& dir, const std::string& script, std::vector<std::string> args = {"-q"}) {
  std::vector<std::string> argv = {testsupport::BinaryPath("editor/ostrel")};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions options;
  // With no private root the child still runs, with just the variables set below added to its
  // options.
  if (const testsupport::FirebirdRoot* root = testsupport::UseFirebirdRootInProcess())
    options.env = root->Environment();
  options.env["YORVMIRROR_HKLM"] = dir.File("hklm.reg");
  options.env["YORVMIRROR_HKCU"] = dir.File("hkcu.reg");
  options.input = script;
  options.cwd = dir.Path();
  // Bounds a run that hangs, for example an editor blocked on a locked database.
  options.timeout = std::chrono::seconds(120);
  return RunProcess(argv, options);
}

// Replaces every "@" with the folder, so that scripts can name their databases.
std::string In(const TempDir& dir, std::string text) {
  // The search goes on after the inserted path, so an "@" in the folder's own name is not expanded
  // again and the loop ends. With the folder /t/x, "@/a @/b" becomes "/t/x/a @/b", and the next
  // search starts at 4 and finds the "@" at 7.
  for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + dir.Path().size())) {
    text.replace(at, 1, dir.Path());
  }
  return text;
}

// A configuration of two Firebird databases, a schema with one target, a table with key and data fields, a
// sequence and a schedule item.
const char kBuild[] =
    "CREATE CONFIGURATION @/conf.fdb TYPE Firebird\n"
    "ADD DATABASE TYPE Firebird NAME src SERVER @/src.fdb USER SYSDBA PASSWORD secret1\n"
    "ADD DATABASE OF TYPE Firebird NAME dst SERVER @/dst.fdb\n"
    "SET CURRENT DATABASE src\n"
    "ADD SCHEMA main COMMENT 'first schema'\n"
    "SET CURRENT DATABASE dst\n"
    "ADD TARGET\n"
    "ADD TABLE FROM ORDERS\n"
    "ADD KEY FIELD ID\n"
    "ADD DATA FIELD NAME TO NAME2\n"
    "ADD SEQUENCE FROM GEN1\n"
    "ADD SCHEDULE PERIODICALLY EVERY 300 SECONDS\n";

// The first command of an extracted script, its continuation lines joined.
std::string FirstCommand(std::string out) {
  // The pattern is five characters: space, backslash, newline and two spaces. Each pass replaces
  // them with one space and so shortens the text by four, which lets the search start again from
  // the beginning and still end. Joining has to come before the cut below, or the first newline
  // found would be that of a continued line.
  for (size_t at = out.find(" \\\n  "); at != std::string::npos; at = out.find(" \\\n  ")) out.replace(at, 5, " ");
  return out.substr(0, out.find('\n'));
}

// Builds and lists in one process, so the listings rely on the current objects that kBuild leaves:
// database 2, schema 1, target 2 and table 1. SHOW FIELDS names no table and prints the current
// one.
TEST(EditorCommands, ShowPrintsTheFixedFormatsAndNoPassword) {
  TempDir dir;
  ProcessResult r = Ostrel(
      dir, In(dir, std::string(kBuild) + "SHOW DATABASES\nSHOW SCHEMAS\nSHOW TARGETS\nSHOW TARGETS FOR SCHEMA main\n"
                                         "SHOW TABLES\nSHOW TABLES main dst\nSHOW FIELDS\nSHOW SEQUENCES\n"
                                         "SHOW SEQUENCES FOR main TARGET 2\nSHOW SCHEDULE\nSHOW CURRENT\n"
                                         "SHOW DATABASE src\nEXIT\n"));
  EXPECT_EQ(r.exit_status, 0) << r.out;
  // Numbers follow the order of the commands: src is 1 and dst is 2. The sequence gets 2 because
  // the table before it took 1 under the same target. A listing over several targets carries the
  // Target DB column; one that names its target leaves it out.
  const std::string expected =
      "  Number  Type          Name\n"
      "       1  Firebird      src\n"
      "       2  Firebird      dst\n"
      "Number  Name\n"
      "     1  main\n"
      "Schema  Number  Name\n"
      "     1       2  dst\n"
      "Number  Name\n"
      "     2  dst\n"
      "Target DB  Number  Table\n"
      "        2       1  ORDERS -> ORDERS\n"
      "Number  Table\n"
      "     1 ORDERS -> ORDERS\n"
      "Key:\n"
      "       0  ID -> ID\n"
      "Data:\n"
      "       0  NAME -> NAME2\n"
      "Target DB  Number  Sequence\n"
      "        2       2  GEN1 -> GEN1\n"
      "Number  Sequence\n"
      "     2 GEN1 -> GEN1\n"
      "1   Periodically every 300 seconds\n"
      "Current database is 2\n"
      "Current schema is 1\n"
      "Current target database is 2\n"
      "Current table is 1\n"
      "Database information:\n";
  // Compares just the head of the output: of the SHOW DATABASE record only the heading line is
  // fixed. The password search below covers the whole output, that record included.
  EXPECT_EQ(r.out.substr(0, expected.size()), expected);
  EXPECT_EQ(r.out.find("secret1"), std::string::npos) << r.out;
}

// Runs each command twice over a freshly built configuration, first without and then with -b. The
// second run opens what the first one left, so the same message has to come again.
TEST(EditorCommands, FailingCommandsLeaveNoRowAndSetTheExitStatus) {
  struct Case {
    const char* command;
    const char* message;
    const char* check;     // a SHOW command run after the failure
    const char* expected;  // its whole output
  };
  // Several cases put the bad word after a valid name or value. A command that stored its record
  // before it had read the whole line would then show up in the listing. The SHOW CURRENT case
  // also checks that the failure did not move the current objects.
  const Case cases[] = {
      {"ADD SCHEMA other BOGUS", "Error: Unrecognized schema parameter \"BOGUS\"\n", "SHOW SCHEMAS",
       "Number  Name\n     1  main\n"},
      {"ADD DATABASE TYPE Firebird NAME x SERVER @/x.fdb BOGUS", "Error: Unrecognized database parameter BOGUS\n",
       "SHOW DATABASES", "  Number  Type          Name\n       1  Firebird      src\n       2  Firebird      dst\n"},
      {"ADD DATABASE NAME x", "Error: unrecognized keyword. TYPE is expected\n", "SHOW CURRENT",
       "Current database is 2\nCurrent schema is 1\nCurrent target database is 2\nCurrent table is 1\n"},
      {"ADD TABLE FROM ITEMS BOGUS", "Error: Unrecognized relation parameter \"BOGUS\"\n", "SHOW TABLES",
       "Target DB  Number  Table\n        2       1  ORDERS -> ORDERS\n"},
      {"ADD KEY FIELD A SCHEMA BOGUS", "Error: No schema with name \"BOGUS\" was found in configuration\n",
       "SHOW FIELDS", "Key:\n       0  ID -> ID\nData:\n       0  NAME -> NAME2\n"},
      {"ADD SCHEDULE HOURLY AT 75", "Error: There is only 60 (0..59) minutes in hour, not 75\n", "SHOW SCHEDULE",
       "1   Periodically every 300 seconds\n"},
      {"MODIFY SCHEMA main SET COMMENT changed BOGUS", "Error: Unrecognized schema parameter \"BOGUS\"\n",
       "SHOW SCHEMAS", "Number  Name\n     1  main\n"},
      {"REMOVE SCHEDULE x", "Error: Invalid symbol x in integer value\n", "SHOW SCHEDULE",
       "1   Periodically every 300 seconds\n"},
      {"SHOW TABLES FOR", "Error: Schema number or name expected\n", "SHOW SCHEMAS", "Number  Name\n     1  main\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    ASSERT_EQ(Ostrel(dir, In(dir, std::string(kBuild) + "EXIT\n")).exit_status, 0);
    // The current objects are not kept from one run to the next, so this script sets them again,
    // by the numbers kBuild's commands were given.
    const std::string script = In(dir,
                                  "OPEN @/conf.fdb TYPE Firebird\nSET CURRENT DATABASE 2\nSET CURRENT SCHEMA 1\n"
                                  "SET CURRENT TARGET 2\nSET CURRENT TABLE 1\n" +
                                      std::string(c.command) + "\n" + c.check + "\nEXIT\n");
    ProcessResult r = Ostrel(dir, script);
    // An exact comparison: the message, then the listing, which also shows that the script went on
    // after the failure. The exit status stays 1 although the later commands succeeded.
    EXPECT_EQ(r.out, In(dir, c.message) + c.expected) << c.command;
    EXPECT_EQ(r.exit_status, 1) << c.command;
    // With -b the program ends at the failure.
    ProcessResult bail = Ostrel(dir, script, {"-q", "-b"});
    // The listing is absent here, since the check command is not reached.
    EXPECT_EQ(bail.out, In(dir, c.message)) << c.command;
    EXPECT_EQ(bail.exit_status, 1) << c.command;
  }
}

// A hostile or broken line changes nothing: a line holding a NUL is refused whole (its tail past the buffer once
// ran as a command of its own, and a NUL cut a quoted value short), and the lines a failed or early-ending command
// continues over are dropped with it (a continued line beginning with REMOVE once ran as that command).
TEST(EditorCommands, RefusedLinesAndTheLinesTheyContinueOverChangeNothing) {
  // The explicit length keeps the NUL: "SHOW SCHEMAS" is 12 characters and the NUL is the 13th.
  // Without the length the string would end before it.
  std::string nul_padded("SHOW SCHEMAS\0", 13);
  // Adds 4084 x to the 13 characters, 4097 in all, one more than the 4096 a line may hold. REMOVE
  // thus starts just past the limit. The case expects the length message, not the one about the
  // NUL.
  nul_padded += std::string(4097 - nul_padded.size(), 'x') + "REMOVE SCHEMA main\n";
  // The text up to the letter a is 33 characters, so the NUL appended next is character 34,
  // counted from 1. That is the position the expected message names.
  std::string nul_quoted("MODIFY SCHEMA main SET COMMENT 'a", 33);
  nul_quoted += '\0';
  nul_quoted += "b'\n";
  const std::string nul_refused = "Error: Command line holds a NUL character at position ";
  struct Case {
    const char* name;  // what the input shows
    std::string input;
    std::string message;
  };
  // The first two inputs are single lines; the other three continue over a REMOVE SCHEMA main. TST
  // prints nothing itself, so its case shows that the continued line is dropped after a command
  // without an error too.
  const Case cases[] = {
      {"a NUL in a line padded to the buffer's end", nul_padded,
       "Error: Command line is too long: a line may hold at most 4096 characters\n"},
      {"a NUL inside a quoted value", nul_quoted, nul_refused + "34: the line is refused\n"},
      {"a failed command's continued line", "ADD SCHEDULE HOURLY AT 75 \\\nREMOVE SCHEMA main\n",
       "Error: There is only 60 (0..59) minutes in hour, not 75\n"},
      {"a failure on the first of several continued lines",
       "MODIFY SCHEMA main SET BOGUS \\\n  COMMENT changed \\\nREMOVE SCHEMA main\n",
       "Error: Unrecognized schema parameter \"BOGUS\"\n"},
      {"a command that reads none of its continued lines", "TST \\\nREMOVE SCHEMA main\n", ""},
  };
  // All cases in one run, each followed by the listing that shows the schema is still there.
  TempDir dir;
  std::string script = std::string(kBuild);
  std::string expected;
  const std::string listing = "Number  Name\n     1  main\n";
  for (const Case& c : cases) {
    // Each listing follows its case directly, so the first listing that differs points at the case
    // that removed the schema. A new case needs both its message and its input to end in a
    // newline.
    script += c.input + "SHOW SCHEMAS\n";
    expected += c.message + listing;
  }
  // SHOW SCHEMAS prints no comments, so this last command is what shows whether one of the MODIFY
  // cases changed the comment. The search starts behind the compared part, in the output of this
  // command alone.
  ProcessResult r = Ostrel(dir, In(dir, script + "SHOW SCHEMA main\nEXIT\n"));
  EXPECT_EQ(r.out.substr(0, expected.size()), expected) << r.out;
  EXPECT_NE(r.out.find("Comment:\tfirst schema\n", expected.size()), std::string::npos) << r.out;
  EXPECT_EQ(r.exit_status, 1);
}

// A sequence needs its schema and its target: without a current one ADD SEQUENCE fails with the record's
// message and stores nothing (it once stored the sequence under target 0, where no server would replicate it).
TEST(EditorCommands, AddSequenceWithoutItsSchemaOrTargetFailsAndStoresNothing) {
  struct Case {
    const char* current;  // the SET CURRENT lines before the command
    const char* message;
  };
  // After OPEN nothing is current, so the single SET CURRENT line of a case leaves exactly the
  // other object unset: with the schema set the target is missing, and the reverse.
  const Case cases[] = {
      {"SET CURRENT SCHEMA 1\n", "Error: Target database is not set\n"},
      {"SET CURRENT TARGET 2\n", "Error: Schema is not set\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    ASSERT_EQ(Ostrel(dir, In(dir, std::string(kBuild) + "EXIT\n")).exit_status, 0);
    const std::string script =
        In(dir, "OPEN @/conf.fdb TYPE Firebird\n" + std::string(c.current) + "ADD SEQUENCE FROM GEN2\nEXIT\n");
    ProcessResult r = Ostrel(dir, script);
    EXPECT_EQ(r.out, c.message) << c.current;
    EXPECT_EQ(r.exit_status, 1) << c.current;
    ProcessResult bail = Ostrel(dir, script + "SHOW CURRENT\n", {"-q", "-b"});
    EXPECT_EQ(bail.out, c.message) << c.current;
    EXPECT_EQ(bail.exit_status, 1) << c.current;
    testsupport::FbSession conf(dir.File("conf.fdb"), 3, false);
    // Reads the table itself instead of asking the editor. LIST joins the rows into one text,
    // name@schema/target, so a GEN2 wrongly stored under target 0 would show as a second entry,
    // GEN2@1/0. Only kBuild's sequence, GEN1 of schema 1 and target 2, may be there.
    EXPECT_EQ(conf.QueryText("SELECT LIST(TRIM(SOURCENAME) || '@' || REPLNO || '/' || TGTDBNO) FROM REPL$SEQUENCES"),
              "GEN1@1/2")
        << c.current;
  }
}

// Runs the cases in one process against schema 1 and target 2 as current objects, and checks that
// a phrase naming other objects counts for its own command alone.
TEST(EditorCommands, ReferencePhrasesResolveToTheirObjectsOrFail) {
  TempDir dir;
  // The schema "second" becomes number 2 and its target is database 1, the reverse of the current
  // pair. A phrase that was ignored in favour of the current objects would therefore give a
  // different answer, as in SHOW TABLES second, which lists no table.
  ASSERT_EQ(Ostrel(dir, In(dir, std::string(kBuild) + "ADD SCHEMA second\nADD TARGET DATABASE 1\nEXIT\n")).exit_status,
            0);
  struct Case {
    const char* command;
    const char* out;
  };
  // The order matters, as the cases work on one configuration: SHOW SEQUENCES expects GEN1 -> GEN1
  // before the MODIFY SEQUENCE case and GEN1 -> GEN2 after it.
  const Case cases[] = {
      {"SHOW TABLES FOR", "Error: Schema number or name expected\n"},
      {"SHOW TABLES TARGET", "Error: Target database number or name expected\n"},
      {"SHOW TABLES main dst extra", "Error: Unknown token \"extra\"\n"},
      {"SHOW TABLES FOR SCHEMA main TARGET dst", "Number  Table\n     1 ORDERS -> ORDERS\n"},
      {"SHOW TABLES second", "Target DB  Number  Table\n"},
      {"SHOW FIELDS TABLE ORDERS extra", "Error: Unknown token \"extra\"\n"},
      {"SHOW FIELDS OF SCHEMA main TARGET dst TABLE ORDERS",
       "Key:\n       0  ID -> ID\nData:\n       0  NAME -> NAME2\n"},
      {"SHOW FIELDS main dst 1", "Key:\n       0  ID -> ID\nData:\n       0  NAME -> NAME2\n"},
      {"SHOW TABLE nosuch",
       "Error: No table replicated to \"nosuch\" for schema 1 and target database 2 was found in configuration\n"},
      {"SHOW SEQUENCES main dst", "Number  Sequence\n     2 GEN1 -> GEN1\n"},
      {"MODIFY SEQUENCE 2 SCHEMA nonexistent SET TO GEN2", ""},
      {"SHOW SEQUENCES main dst", "Number  Sequence\n     2 GEN1 -> GEN2\n"},
      {"MODIFY SEQUENCE GEN1 OF main", "Error: \"SET\" expected\n"},
      // A table without its target is looked for in the schema's targets.
      {"REMOVE OBJECTS FOR SCHEMA main TABLE NOSUCH", "Error: No table replicated to \"NOSUCH\" was found in schema 1\n"},
      {"MODIFY TABLE ORDERS main dst fourth SET", "Error: Unknown token - got \"FOURTH\" expected \"SET\"\n"},
      {"MODIFY KEY ID", ""},
      {"SHOW TARGET 1 OF SCHEMA second", ""},
  };
  std::string script =
      "OPEN @/conf.fdb TYPE Firebird\nSET CURRENT SCHEMA 1\nSET CURRENT TARGET 2\nSET CURRENT TABLE 1\n";
  std::string expected;
  for (const Case& c : cases) {
    // SHOW CURRENT after each command shows that resolving a phrase leaves the current objects
    // alone. The database is reported as not set because the opening lines set none.
    script += std::string(c.command) + "\nSHOW CURRENT\n";
    expected += std::string(c.out) +
                "Current database is not set\nCurrent schema is 1\nCurrent target database is 2\nCurrent table is 1\n";
  }
  // This script has no EXIT; the editor stops at the end of its input.
  ProcessResult r = Ostrel(dir, In(dir, script));
  // SHOW TARGET prints the record; only its first line is fixed here.
  const std::string marker = "Schema number:\t2\nDB number:\t1\n";
  // The marker's own numbers are the check for SHOW TARGET 1 OF SCHEMA second: schema 2 and
  // database 1, not the current 1 and 2.
  const size_t at = r.out.find(marker);
  ASSERT_NE(at, std::string::npos) << r.out;
  // Searches from the marker on, because the same line follows each earlier case as well. What
  // lies between is cut out, which is why that case lists an empty output.
  const size_t end = r.out.find("Current database is not set", at);
  std::string out = r.out;
  out.erase(at, end - at);
  EXPECT_EQ(out, expected);
}

// Extracts a configuration, replays the script into a new database and extracts again. A setting
// that EXTRACT leaves out or writes differently from what the commands read shows as a difference
// between the two texts.
TEST(EditorCommands, ExtractRoundTripsIntoAFreshDatabaseWithAnOwnerOnlyFile) {
  TempDir dir;
  ASSERT_EQ(Ostrel(dir, In(dir, std::string(kBuild) + "MODIFY GLOBAL SET SCHEDULER ON\n"
                                                      "ADD SCHEDULE DAILY 10:00:00\nEXTRACT INTO @/first.txt\nEXIT\n"))
                .exit_status,
            0);
  const std::string first = ReadFile(dir.File("first.txt"));
  struct stat st {};
  ASSERT_EQ(stat(dir.File("first.txt").c_str(), &st), 0);
  // The script holds database passwords in clear text, as the next check shows, so group and
  // others get no access. The mask drops the file type bits from st_mode.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(first.find("PASSWORD secret1"), std::string::npos) << first;

  std::string replay = first;
  const std::string old_path = dir.File("conf.fdb");
  // Points the first mention of the old path at the copy, so that the replay creates a new
  // database instead of meeting the existing one. If the path were not in the script, find would
  // return npos and replace would throw std::out_of_range.
  replay.replace(replay.find(old_path), old_path.size(), dir.File("copy.fdb"));
  ProcessResult r = Ostrel(dir, replay + In(dir, "EXTRACT @/second.txt\nEXIT\n"));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.exit_status, 0);
  std::string second = ReadFile(dir.File("second.txt"));
  // Compared with the replayed text, not with the first one, because the two extracts differ in
  // the configuration's path.
  EXPECT_EQ(second, replay);

  // An existing file is not replaced.
  r = Ostrel(dir, In(dir, "OPEN @/conf.fdb TYPE Firebird\nEXTRACT INTO @/second.txt\nEXIT\n"));
  EXPECT_EQ(r.out, In(dir, "Error: Output file \"@/second.txt\" already exists; EXTRACT does not replace a file\n"));
  EXPECT_EQ(r.exit_status, 1);
  // The refused EXTRACT must not have emptied or cut the existing file before it reported the
  // error.
  EXPECT_EQ(ReadFile(dir.File("second.txt")), second);
}

TEST(EditorCommands, OpenSendsTheDefaultCredentialsOnlyToTheDefaultConnection) {
  TempDir dir;
  ASSERT_EQ(Ostrel(dir, In(dir,
                           "CREATE CONFIGURATION @/conf.fdb TYPE Firebird USER SYSDBA PASSWORD dflt\n"
                           "SET AS DEFAULT\nCREATE CONFIGURATION @/other.fdb TYPE Firebird\nEXIT\n"))
                .exit_status,
            0);
  // EXTRACT writes the arguments the configuration was opened with in its first line.
  ProcessResult r = Ostrel(dir, "OPEN\nEXTRACT\nEXIT\n");
  EXPECT_EQ(FirstCommand(r.out), In(dir, "CREATE CONFIGURATION @/conf.fdb TYPE Firebird USER SYSDBA PASSWORD dflt"));
  // Naming a configuration must not bring in the default's user or password. The run after it
  // names the user alone and expects no password to be added.
  r = Ostrel(dir, In(dir, "OPEN @/other.fdb TYPE Firebird\nEXTRACT\nEXIT\n"));
  EXPECT_EQ(FirstCommand(r.out), In(dir, "CREATE CONFIGURATION @/other.fdb TYPE Firebird"));
  r = Ostrel(dir, In(dir, "OPEN @/other.fdb TYPE Firebird USER SYSDBA\nEXTRACT\nEXIT\n"));
  EXPECT_EQ(FirstCommand(r.out), In(dir, "CREATE CONFIGURATION @/other.fdb TYPE Firebird USER SYSDBA"));
  // Arguments beyond their fields are refused.
  r = Ostrel(dir, In(dir, "OPEN @/other.fdb TYPE Firebird PASSWORD " + std::string(256, 'p') + "\nEXIT\n"));
  EXPECT_EQ(r.out, "Error: Too long password (at most 255 characters)\n");
  EXPECT_EQ(r.exit_status, 1);
}

// A table whose capture objects cannot be dropped (its source is not there) is removed all the same, and what
// stayed is named: a failed command, or a warning when the removal was asked for SILENTLY.
TEST(EditorCommands, RemovingATableWhoseCaptureObjectsStayStillRemovesItAndNamesWhatStayed) {
  // No case here makes src.fdb: kBuild only registers its path, so the attempt to drop the capture
  // objects fails for want of a source.
  for (const bool silently : {false, true}) {
    SCOPED_TRACE(silently ? "SILENTLY" : "not silently");
    TempDir dir;
    ProcessResult r = Ostrel(dir, In(dir, std::string(kBuild) + "REMOVE TABLE ORDERS" +
                                              (silently ? " SILENTLY" : "") + "\nSHOW TABLES\nEXIT\n"));
    const std::string left = std::string(silently ? "Warning: " : "Error: ") +
                             "The capture objects (log tables, generators, triggers) of schema 1, target database 2, "
                             "table 1 were left in source database 1: ";
    // Looks for the sentence up to its colon, since the engine's reason that follows is not fixed
    // here.
    EXPECT_NE(r.out.find(left), std::string::npos) << r.out;
    // The heading without an ORDERS row shows that the listing ran and that the table has left the
    // configuration, although its capture objects could not be dropped.
    EXPECT_NE(r.out.find("Target DB  Number  Table\n"), std::string::npos);
    EXPECT_EQ(r.out.find("ORDERS -> ORDERS"), std::string::npos) << r.out;
    EXPECT_EQ(r.exit_status, silently ? 0 : 1);
  }
}

// REMOVE OBJECTS that could not drop the capture objects is a failed command: the user is told what stayed in the
// source, the exit status is set and -b ends the script there. Once the cause is gone the same command works.
TEST(EditorCommands, RemoveObjectsThatFailsIsAFailedCommand) {
  const testsupport::FirebirdRoot* root = testsupport::UseFirebirdRootInProcess();
  // The test process opens the source itself, beside the editor it starts, so without the private
  // root the test is skipped and not failed.
  if (!root) GTEST_SKIP() << "the Firebird client was bound without the private root";
  struct Case {
    const char* name;
    bool source_exists;  // false: the registered source file is not there
    bool hold_log;       // another attachment has used the log tables and stays attached
    const char* cause;    // a piece of the engine's answer
    const char* deleted;  // what the first attempt printed before it failed
    const char* error;    // what the command says is left
  };
  const Case cases[] = {
      {"unreachable source", false, false, "/src.fdb", "",
       "Error: The capture objects (log tables, generators, triggers) of schema 1 were left in source database 1: "},
      // The triggers and the log rows went in one transaction; only the tables could not be dropped.
      {"log in use", true, true, "object TABLE \"REPL$LOG\" is in use",
       "Deleted 1 pending log rows and 0 manual log rows\n",
       "Error: The capture triggers and log rows of schema 1 were removed from source database 1, but the log tables "
       "REPL$LOG and REPL$MANUAL_LOG were left: "},
  };
  for (const Case& c : cases) {
    TempDir dir;
    if (c.source_exists) {
      testsupport::FbSession src(dir.File("src.fdb"), 3, true);
      src.Execute("CREATE TABLE ITEMS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(10))");
    }
    ProcessResult r = Ostrel(dir, In(dir,
                                     "CREATE CONFIGURATION @/conf.fdb TYPE Firebird\n"
                                     "ADD DATABASE TYPE Firebird NAME src SERVER @/src.fdb USER SYSDBA\n"
                                     "ADD DATABASE TYPE Firebird NAME dst SERVER @/dst.fdb USER SYSDBA\n"
                                     "SET CURRENT DATABASE src\nADD SCHEMA Run USER SYSDBA\n"
                                     "SET CURRENT DATABASE dst\nADD TARGET USER SYSDBA\n"
                                     "ADD TABLE FROM ITEMS\nADD KEY FIELD ID\nADD DATA FIELD NAME\nEXIT\n"));
    ASSERT_EQ(r.exit_status, 0) << r.out;
    // Has to run before the holder inserts its row, as the trigger made here is what writes that
    // row to the log.
    if (c.source_exists) {
      r = Ostrel(dir, In(dir, "OPEN @/conf.fdb TYPE Firebird\nCREATE OBJECTS FOR SCHEMA Run\nEXIT\n"));
      ASSERT_EQ(r.exit_status, 0) << r.out;
    }
    // Declared outside the block below so that the attachment lasts through both removal attempts.
    // Its insert goes through the capture trigger, which leaves the one pending row the first
    // attempt counts and keeps REPL$LOG in use.
    std::unique_ptr<testsupport::FbSession> holder;
    if (c.hold_log) {
      holder = std::make_unique<testsupport::FbSession>(dir.File("src.fdb"), 3, false);
      holder->Execute("INSERT INTO ITEMS VALUES (1, 'a')");
    }
    const std::string script =
        In(dir, "OPEN @/conf.fdb TYPE Firebird\nREMOVE OBJECTS FOR SCHEMA Run\nSHOW SCHEMAS\nEXIT\n");
    // The run without -b has to come first. It deletes the pending row and the triggers before it
    // fails on the tables; the run with -b then has no row left to count and fails on the tables
    // again, so it expects no "Deleted" line.
    for (bool bail : {false, true}) {
      r = Ostrel(dir, script, bail ? std::vector<std::string>{"-q", "-b"} : std::vector<std::string>{"-q"});
      const std::string warning = "Warning: error happened during attempt of system object removal\n";
      const std::string error = c.error;
      // The rows the removal deleted before it failed are counted first.
      EXPECT_EQ(r.out.substr(0, r.out.find(warning)), bail ? "" : c.deleted) << c.name << "\n" << r.out;
      const size_t at = r.out.find(error);
      ASSERT_NE(at, std::string::npos) << c.name << "\n" << r.out;
      // Searched from the error sentence on, so the engine's answer has to belong to it and not to
      // the earlier warning.
      EXPECT_NE(r.out.find(c.cause, at), std::string::npos) << c.name << "\n" << r.out;
      const std::string listing = "Number  Name\n     1  Run\n";
      // The listing tells whether the script went on: with -b it may not appear, without it it has
      // to be the last thing printed.
      if (bail) {
        EXPECT_EQ(r.out.find(listing), std::string::npos) << c.name << "\n" << r.out;
      } else {
        EXPECT_EQ(r.out.substr(r.out.size() - listing.size()), listing) << c.name << "\n" << r.out;
      }
      EXPECT_EQ(r.exit_status, 1) << c.name << (bail ? " with -b" : "");
    }
    // The unreachable source has no database to look into, so the rest applies to the held log
    // alone.
    if (!c.hold_log) continue;
    // The log tables stayed in the source, as the command said; the triggers are gone.
    {
      // Each look at the source has a session that ends with its block, so that it is no longer
      // attached when the last removal drops the log tables. The prefix REPL$1_ picks the capture
      // triggers of schema 1 and leaves out REPL$GEN_SEQNO, which stays as long as its table does.
      testsupport::FbSession src(dir.File("src.fdb"), 3, false);
      EXPECT_EQ(src.QueryText("SELECT COUNT(*) FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME STARTING WITH 'REPL$1_'"),
                "0");
    }
    const char kLogTables[] =
        "SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME IN ('REPL$LOG', 'REPL$MANUAL_LOG')";
    {
      testsupport::FbSession src(dir.File("src.fdb"), 3, false);
      EXPECT_EQ(src.QueryText(kLogTables), "2");
    }
    // Detaches the holder, the one thing that kept the tables in use. The removal then prints
    // nothing, because the rows and triggers went in the first attempt.
    holder.reset();
    r = Ostrel(dir, In(dir, "OPEN @/conf.fdb TYPE Firebird\nREMOVE OBJECTS FOR SCHEMA Run\nEXIT\n"));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.exit_status, 0);
    testsupport::FbSession src(dir.File("src.fdb"), 3, false);
    EXPECT_EQ(src.QueryText(kLogTables), "0");
    // The wider prefix REPL$ now takes in the sequence trigger too, which is gone together with
    // the log table.
    EXPECT_EQ(src.QueryText("SELECT COUNT(*) FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME STARTING WITH 'REPL$'"), "0");
  }
}

// A configuration made only with editor commands is what the server runs: one change in the source arrives in
// the target.
TEST(EditorCommands, AConfigurationMadeWithCommandsReplicates) {
  const testsupport::FirebirdRoot* root = testsupport::UseFirebirdRootInProcess();
  if (!root) GTEST_SKIP() << "the Firebird client was bound without the private root";
  TempDir dir;
  ASSERT_EQ(mkdir(dir.File("in").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(dir.File("out").c_str(), 0700), 0);
  {
    // The target column has another name than the source column, so a value that arrives also
    // proves the mapping made by ADD DATA FIELD NAME TO NAME2.
    testsupport::FbSession src(dir.File("src.fdb"), 3, true);
    testsupport::FbSession dst(dir.File("dst.fdb"), 3, true);
    src.Execute("CREATE TABLE ITEMS (K1 INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20))");
    dst.Execute("CREATE TABLE ITEMS (K1 INTEGER NOT NULL PRIMARY KEY, NAME2 VARCHAR(20))");
    testsupport::CreateCaptureObjects(src);
    // The numbers 1, 2, 1 are schema, target database and table. They must agree with what the
    // commands below are given: dst is the second database added, Run the first schema and ITEMS
    // the first table. Adding a database before dst would break the match.
    testsupport::CreateCaptureTrigger(src, {1, 2, 1, "ITEMS", {"K1"}, '\t', "IUD", ""});
  }
  ProcessResult r = Ostrel(dir, In(dir,
                                   "CREATE CONFIGURATION @/conf.fdb TYPE Firebird\n"
                                   "MODIFY GLOBAL SET LOG @/repl.log\n"
                                   "ADD DATABASE TYPE Firebird NAME src SERVER @/src.fdb USER SYSDBA CHARSET UTF8\n"
                                   "ADD DATABASE TYPE Firebird NAME dst SERVER @/dst.fdb USER SYSDBA CHARSET UTF8\n"
                                   "ADD DATABASE TYPE File NAME files STRUCTURE src INBOUND @/in OUTBOUND @/out\n"
                                   "ADD DATABASE TYPE ODBC NAME odbc DSN nowhere\n"
                                   "SET CURRENT DATABASE src\nADD SCHEMA Run USER SYSDBA\n"
                                   "SET CURRENT DATABASE dst\nADD TARGET USER SYSDBA\n"
                                   "ADD TABLE FROM ITEMS\nADD KEY FIELD K1\nADD DATA FIELD NAME TO NAME2\n"
                                   "ADD SCHEDULE DAILY 10:00:00\n"
                                   "SHOW DATABASES\n"
                                   // The server of this build refuses a configuration that registers an ODBC database.
                                   "REMOVE DATABASE odbc\nEXIT\n"));
  ASSERT_EQ(r.exit_status, 0) << r.out;
  // Compares the whole output, so the commands around SHOW DATABASES, REMOVE DATABASE among them,
  // must print nothing.
  EXPECT_EQ(r.out,
            "  Number  Type          Name\n"
            "       1  Firebird      src\n"
            "       2  Firebird      dst\n"
            "       3  File          files\n"
            "       4  ODBC          odbc\n");
  {
    testsupport::FbSession src(dir.File("src.fdb"), 3, false);
    // The server is not running yet; the row waits in REPL$LOG until the run below picks it up.
    src.Execute("INSERT INTO ITEMS VALUES (7, 'seven')");
  }
  ProcessOptions options = ServerProcessOptions(*root, dir);
  // With --go the server replicates and ends, which lets RunProcess wait for it. The signal test
  // leaves --go out to keep the server running.
  ProcessResult run = RunProcess({testsupport::BinaryPath("server/brenvald"), "-a", "--go", "-t=Firebird",
                                  "-c=" + dir.File("conf.fdb"), "-u=SYSDBA"},
                                 options);
  EXPECT_EQ(run.exit_status, 0) << run.err << ReadFile(dir.File("repl.log"));
  testsupport::FbSession dst(dir.File("dst.fdb"), 3, false);
  EXPECT_EQ(dst.QueryText("SELECT K1 || ':' || NAME2 FROM ITEMS"), "7:seven");
  testsupport::FbSession src(dir.File("src.fdb"), 3, false);
  // An empty log means that the applied change was also taken off the source's log and will not be
  // sent again.
  EXPECT_EQ(src.QueryText("SELECT COUNT(*) FROM REPL$LOG"), "0");
}

// Occurrences of a text in a file that may not exist yet.
int Count(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "r");
  if (!f) return 0;
  std::string all;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) all.append(buffer, n);
  fclose(f);
  int count = 0;
  // Moves on by one character after a match, so overlapping matches count too: "aa" is found twice
  // in "aaa".
  for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++count;
  return count;
}

// Polls about every 50 ms for up to 60 seconds and returns at the first success, so a condition
// that can succeed only once, such as collecting a child with waitpid, is not called again. The
// steady clock keeps the limit independent of changes to the system time.
template <class Condition>
bool WaitUntil(Condition condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // One more try after the deadline, for a condition that became true during the last sleep.
  return condition();
}

// SIGNAL from the editor reaches a running server, which acts on each signal once: REPLICATE runs the
// replication (the change arrives), RELOAD reloads the configuration, EXIT ends the server.
TEST(EditorCommands, SignalReachesARunningServer) {
  // The server runs beside the test and is followed through its log. It writes "Just waiting"
  // whenever it is idle again, so the counts 1, 2 and 3 mark the start, the end of the replication
  // and the end of the reload.
  const testsupport::FirebirdRoot* root = testsupport::UseFirebirdRootInProcess();
  if (!root) GTEST_SKIP() << "the Firebird client was bound without the private root";
  TempDir dir;
  {
    testsupport::FbSession src(dir.File("src.fdb"), 3, true);
    testsupport::FbSession dst(dir.File("dst.fdb"), 3, true);
    src.Execute("CREATE TABLE ITEMS (K1 INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20))");
    dst.Execute("CREATE TABLE ITEMS (K1 INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20))");
    testsupport::CreateCaptureObjects(src);
    testsupport::CreateCaptureTrigger(src, {1, 2, 1, "ITEMS", {"K1"}, '\t', "IUD", ""});
    // Logged before the server starts, so the change is pending from the beginning and yet may not
    // be replicated until the signal asks for it.
    src.Execute("INSERT INTO ITEMS VALUES (1, 'one')");
  }
  const std::string log = dir.File("repl.log");
  ProcessResult r = Ostrel(dir, In(dir,
                                   "CREATE CONFIGURATION @/conf.fdb TYPE Firebird\n"
                                   "MODIFY GLOBAL SET LOG @/repl.log LOG 7 7\n"
                                   "ADD DATABASE TYPE Firebird NAME src SERVER @/src.fdb USER SYSDBA CHARSET UTF8\n"
                                   "ADD DATABASE TYPE Firebird NAME dst SERVER @/dst.fdb USER SYSDBA CHARSET UTF8\n"
                                   "SET CURRENT DATABASE src\nADD SCHEMA Run USER SYSDBA\n"
                                   "SET CURRENT DATABASE dst\nADD TARGET USER SYSDBA\n"
                                   "ADD TABLE FROM ITEMS\nADD KEY FIELD K1\nADD DATA FIELD NAME\nEXIT\n"));
  ASSERT_EQ(r.exit_status, 0) << r.out;

  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  auto env = root->Environment();
  env["PROGRAMDATA"] = dir.Path();
  // The same two files that Ostrel hands to the editor, so that server and editor see the same
  // settings.
  env["YORVMIRROR_HKLM"] = dir.File("hklm.reg");
  env["YORVMIRROR_HKCU"] = dir.File("hkcu.reg");
  env["YORVMIRROR_OCI"] = dir.File("no-oci.so");
  for (const auto& [name, value] : env) {
    if (value) env_text.push_back(name + "=" + *value);
  }
  // Filled only after env_text is complete: the pointers lead into its strings, and a later
  // push_back could move them. The array must end with a null pointer, as must argv below.
  std::vector<char*> envp;
  for (auto& text : env_text) {
    // NOTIFY_SOCKET is how systemd tells a service where to report its state. It is left out so
    // that this server does not report to a service manager that happens to run the tests.
    if (text.rfind("NOTIFY_SOCKET=", 0) != 0) envp.push_back(text.data());
  }
  envp.push_back(nullptr);
  std::vector<std::string> args = {testsupport::BinaryPath("server/brenvald"), "-a", "-t=Firebird",
                                   "-c=" + dir.File("conf.fdb"), "-u=SYSDBA"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t server = 0;
  // Started with posix_spawn because RunProcess returns only when the child has ended, and this
  // one has to stay up while the editor signals it. The call returns 0 on success and an error
  // number otherwise.
  ASSERT_EQ(posix_spawn(&server, argv[0], nullptr, nullptr, argv.data(), envp.data()), 0);
  // Kills and collects the server when a failed ASSERT leaves the test early. It is declared after
  // dir and so destroyed first, which means the server is gone before its folder's object is. The
  // check for a positive pid matters, since kill with 0 would signal the test's whole process
  // group.
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
  } reaper{server};

  const std::string open = In(dir, "OPEN @/conf.fdb TYPE Firebird\n");
  ASSERT_TRUE(WaitUntil([&] { return Count(log, "Just waiting") >= 1; })) << testsupport::ReadFile(log);
  // Starting up alone must not replicate, even with a pending row.
  EXPECT_EQ(Count(log, "Service - going to replicate"), 0);

  EXPECT_EQ(Ostrel(dir, open + "SIGNAL SERVER TO REPLICATE\nEXIT\n").out, "");
  // Waits for the second idle message and not for the start of the replication, so the target is
  // read after the work is done.
  ASSERT_TRUE(WaitUntil([&] { return Count(log, "Just waiting") >= 2; })) << testsupport::ReadFile(log);
  EXPECT_EQ(Count(log, "Service - going to replicate"), 1);
  {
    testsupport::FbSession dst(dir.File("dst.fdb"), 3, false);
    EXPECT_EQ(dst.QueryText("SELECT K1 || ':' || NAME FROM ITEMS"), "1:one");
  }

  EXPECT_EQ(Ostrel(dir, open + "SIGNAL TO RELOAD\nEXIT\n").out, "");
  ASSERT_TRUE(WaitUntil([&] { return Count(log, "Just waiting") >= 3; })) << testsupport::ReadFile(log);
  EXPECT_EQ(Count(log, "Service - reloading configuration"), 1);
  // Still 1: the reload did not replicate, and the earlier signal was not acted on a second time.
  EXPECT_EQ(Count(log, "Service - going to replicate"), 1);

  // The first EXIT is the signal for the server, the second ends the editor's own script.
  EXPECT_EQ(Ostrel(dir, open + "SIGNAL EXIT\nEXIT\n").out, "");
  int status = -1;
  // With WNOHANG, waitpid returns 0 while the server runs and its pid once it has ended, and that
  // call also collects it and fills in status.
  ASSERT_TRUE(WaitUntil([&] { return waitpid(server, &status, WNOHANG) == server; })) << testsupport::ReadFile(log);
  // Disarms the reaper: the pid has been collected and the system may give it to another process,
  // which must not be killed.
  reaper.pid = 0;
  // True only when the server ended by itself; one stopped by a fatal signal fails here.
  EXPECT_TRUE(WIFEXITED(status)) << status << "\n" << testsupport::ReadFile(log);
  EXPECT_EQ(Count(log, "service - going home"), 1);
  EXPECT_EQ(Count(log, "Service - reloading configuration"), 1);
}

}  // namespace
