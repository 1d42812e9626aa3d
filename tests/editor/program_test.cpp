// ostrel as a child process: switches, banner and prompts, the reader over real standard input, the
// read-eval loop's reports and exit codes.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/support.h"

using testsupport::ProcessOptions;
using testsupport::ProcessResult;
using testsupport::RunProcess;
using testsupport::TempDir;

namespace {

// Resolved anew on each call. This path is used both to start the child and, through RootLine, to
// work out the folder the banner must name.
std::string Ostrel() { return testsupport::BinaryPath("editor/ostrel"); }

// Keeps everything up to and including the last slash: "/b/editor/ostrel" gives "/b/editor/". The
// blank line after the quoted folder is part of the expected text, so the first prompt starts on a
// line of its own.
std::string RootLine() {
  std::string path = Ostrel();
  return "Root directory is \"" + path.substr(0, path.rfind('/') + 1) + "\"\n\n";
}

// Expected on standard output both for a help switch (status 0) and after a complaint about a bad
// argument (status 1).
const char kUsage[] =
    "Command-line switches are:\n\n\t-q\tbe quiet\n\t-b\tbail on error\n\t-e\tturn on command echo\n"
    "\t-h, -?\tprint this text\n";
const char kBanner[] = "Quillmarsh Kandrel version 5.0.6\n";
// Expected when a line ends in a continuation backslash and no further line arrives. It counts as
// a failure, so the exit status is 1 even if nothing else went wrong.
const char kCut[] = "Error: the input ended inside a continued command: its next line never came, so it was not run\n";
const char kHelpHelp[] =
    "HELP\n\nSyntax:\n\tHELP [<command>|ALL]\n\nDescription:\n\tShow a description for the given command or a full "
    "documentation.\n";

// Runs the program once to its end with `input` as its whole standard input. The child works in
// `dir`, so relative names in the commands, such as cfg.fdb, refer to that directory and not to
// wherever the tests were started.
ProcessResult RunOstrel(const std::vector<std::string>& args, const std::string& input, const TempDir& dir) {
  std::vector<std::string> argv = {Ostrel()};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions options;
  // Both variables name files inside the temporary directory, so cases in one table share them
  // while separate tests do not.
  options.env["YORVMIRROR_HKLM"] = dir.File("hklm.reg");
  options.env["YORVMIRROR_HKCU"] = dir.File("hkcu.reg");
  options.input = input;
  options.cwd = dir.Path();
  // Bounds a child that never exits. RunCases reports it through timed_out, apart from a plain
  // difference in output.
  options.timeout = std::chrono::seconds(120);
  return RunProcess(argv, options);
}

// One run of the program. The name appears only in failure messages, so it should identify the row
// without the table at hand.
struct Case {
  const char* name;
  std::vector<std::string> args;
  std::string input;
  std::string out;  // the whole standard output; "<root>" stands for the root-directory line
  int exit_status;
};

// The mark is replaced as a whole, so "<root>>=>>" means the root line followed by the prompts
// ">", "=>" and ">". The search restarts from the beginning after each replacement and ends
// because the inserted line does not itself contain the mark.
std::string Expand(std::string text) {
  const std::string mark = "<root>";
  for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark))
    text.replace(at, mark.size(), RootLine());
  return text;
}

// Runs the rows in order in one shared directory, so a file left by one row would be seen by the
// next. The checks are EXPECTs, so a failing row does not hide the rows after it.
void RunCases(const std::vector<Case>& cases) {
  TempDir dir;
  for (const auto& c : cases) {
    ProcessResult r = RunOstrel(c.args, c.input, dir);
    EXPECT_FALSE(r.timed_out) << c.name;
    EXPECT_EQ(r.out, Expand(c.out)) << c.name;
    EXPECT_EQ(r.exit_status, c.exit_status) << c.name;
    // Error reports are expected on standard output, in order with the prompts and echo. Anything
    // on standard error fails the row.
    EXPECT_EQ(r.err, "") << c.name;
  }
}

// Arguments are taken from left to right and the first help or bad one decides: "-h -x" prints the
// usage with status 0, while "-q -x" fails on x. Letters are case sensitive and cannot be joined,
// so "-Q" and "-qe" are both unknown.
TEST(OstrelProgram, Switches) {
  const std::string usage = kUsage;
  RunCases({
      {"help", {"-h"}, "", usage, 0},
      {"question mark", {"-?"}, "", usage, 0},
      {"slash", {"/h"}, "", usage, 0},
      {"help after quiet", {"-q", "-h"}, "", usage, 0},
      {"help before a wrong switch", {"-h", "-x"}, "", usage, 0},
      {"upper case", {"-Q"}, "", "Unknown switch Q.\n\n" + usage, 1},
      {"two letters", {"-qe"}, "", "Unknown switch qe.\n\n" + usage, 1},
      {"empty switch", {"-"}, "", "Unknown switch .\n\n" + usage, 1},
      {"no lead", {"q"}, "", "Unknown parameter q. Switches must start from '-' or '/'.\n\n" + usage, 1},
      {"wrong after good", {"-q", "-x"}, "", "Unknown switch x.\n\n" + usage, 1},
  });
}

// One prompt is written per line asked for, including the request that meets the end of input: two
// blank lines give three prompts. A continued line is asked for with "=>". The quiet switch drops
// banner and prompts alike, but SET PROMPT ON brings back only the prompts, from the next line on.
TEST(OstrelProgram, BannerPromptsAndQuiet) {
  RunCases({
      {"no switch", {}, "", std::string(kBanner) + "<root>>", 0},
      {"empty lines", {}, "\n \t \n", std::string(kBanner) + "<root>>>>", 0},
      {"quiet", {"-q"}, "\n\n", "", 0},
      {"continuation prompt", {}, "SET ECHO \\\nON\n", std::string(kBanner) + "<root>>=>>", 0},
      {"quiet continuation", {"-q"}, "SET ECHO \\\nON\n", "", 0},
      {"prompt turned off", {}, "SET PROMPT OFF\n\n\n", std::string(kBanner) + "<root>>", 0},
      {"prompt turned on", {"-q"}, "SET PROMPT ON\n\n", ">>", 0},
  });
}

// A failure is remembered until the program ends, so EXIT or the end of input gives status 1 even
// when later commands succeed. Bail changes only whether the loop goes on: the missing HELP HELP
// text in the bail rows shows that nothing ran after the error.
TEST(OstrelProgram, ReadEvalLoopReportsAndExitCodes) {
  RunCases({
      {"unknown command", {"-q"}, "ADDX\n", "Error: unrecognized command ADDX\n", 1},
      {"lower case command", {"-q"}, "add database\n", "Error: No configuration is opened\n", 1},
      {"long command word cut",
       {"-q"},
       "abcdefghijklmnopqrstuvwxy\n",
       "Error: unrecognized command ABCDEFGHIJKLMNOPQRS\n",
       1},
      // Piped input ends as EXIT would: a script that failed is seen to fail.
      {"failure then end of input", {"-q"}, "ADDX\n\n", "Error: unrecognized command ADDX\n", 1},
      {"success then end of input", {"-q"}, "HELP HELP\n", std::string(kHelpHelp), 0},
      {"end of input inside a continuation", {"-q"}, "SET ECHO \\\n", std::string(kCut), 1},
      {"end of input inside a continuation with bail", {"-q", "-b"}, "SET ECHO \\\n", std::string(kCut), 1},
      {"failed command cut by the end of input", {"-q"}, "ADDX \\\n",
       "Error: unrecognized command ADDX\n" + std::string(kCut), 1},
      {"failure then EXIT", {"-q"}, "ADDX\nEXIT\n", "Error: unrecognized command ADDX\n", 1},
      {"EXIT without failure", {"-q"}, "EXIT\nADDX\n", "", 0},
      {"EXIT ignores the rest", {"-q"}, "exit now please\n", "", 0},
      {"bail", {"-q", "-b"}, "ADDX\nHELP HELP\n", "Error: unrecognized command ADDX\n", 1},
      {"bail set later", {"-q"}, "SET BAIL ON\nADDX\nHELP HELP\n", "Error: unrecognized command ADDX\n", 1},
      {"bail turned off", {"-q", "-b"}, "SET BAIL OFF\nADDX\n", "Error: unrecognized command ADDX\n", 1},
      {"no newline at the end", {"-q"}, "ADDX", "Error: unrecognized command ADDX\n", 1},
      {"CR LF lines", {"-q"}, "ADDX\r\nEXIT\r\n", "Error: unrecognized command ADDX\n", 1},
  });
}

}  // namespace

namespace {

// Most rows show where words divide by provoking an error that quotes the first unexpected word.
// Keywords come back in upper case ("EXTRA") while values keep their case ("second one"). In the
// dropped-rest row ECHO vanishes after the backslash, so the command read is SET BAIL ON.
TEST(OstrelProgram, ContinuationAndQuoting) {
  RunCases({
      {"words of the example line",
       {"-q"},
       "THIS \"is\" a quite [good]'command' \"line\n",
       "Error: unrecognized command THIS\n",
       1},
      {"continued over lines", {"-q"}, "SET \\\nECHO \\\n  OFF extra\n", "Error: Unknown token \"EXTRA\"\n", 1},
      {"the rest after a backslash is dropped",
       {"-q"},
       "SET \\ ECHO\nBAIL ON\nADDX\n",
       "Error: unrecognized command ADDX\n",
       1},
      {"quoted words keep blanks",
       {"-q"},
       "OPEN 'my config.fdb' [second one]\n",
       "Error: Unknown token \"second one\"\n",
       1},
      {"a quote without its end takes the rest",
       {"-q"},
       "OPEN first \"second to the end\r\n",
       "Error: Unknown token \"second to the end\"\n",
       1},
      {"words right after a closing quote", {"-q"}, "OPEN 'a'b\n", "Error: Unknown token \"b\"\n", 1},
      {"a quoted backslash is a word", {"-q"}, "OPEN one '\\'\n", "Error: Unknown token \"\\\"\n", 1},
      {"CR LF continuation", {"-q"}, "SET \\\r\nBAIL ON\r\nADDX\r\n", "Error: unrecognized command ADDX\n", 1},
      {"end of input inside a continued command",
       {"-q"},
       "ADDX\nSET ECHO \\\n",
       "Error: unrecognized command ADDX\n" + std::string(kCut),
       1},
  });
}

// The limit counts characters before the newline, so 4096 pass and 4097 do not. Refusal discards
// the line up to its newline and, if it was a continuation, the command it belonged to. It counts
// as a failed command: a later EXIT gives status 1, and with bail on nothing more is read.
TEST(OstrelProgram, ALineLongerThanTheBufferIsRefusedWhole) {
  const std::string refused = "Error: Command line is too long: a line may hold at most 4096 characters\n";
  // The tail of the over-long line would be the command EXIT if it were run on its own.
  const std::string over = "HELP" + std::string(4100, ' ') + "EXIT\n";
  const std::string fits = "ADDX" + std::string(4092, ' ') + "\n";  // 4,096 characters and the newline
  // Guards the padding arithmetic, 4 + 4092 + 1. With a wrong count the rows that just fit would
  // no longer test the exact limit.
  ASSERT_EQ(fits.size(), 4097u);
  RunCases({
      {"over-long line", {"-q"}, over + "ADDX\n", refused + "Error: unrecognized command ADDX\n", 1},
      {"over-long continuation line",
       {"-q"},
       "SET ECHO \\\n" + over + "HELP HELPX\n",
       refused + "Error: No help for topic \"HELPX\"\n",
       1},
      {"over-long line then EXIT", {"-q"}, over + "EXIT\n", refused, 1},
      {"over-long line while bailing", {"-q", "-b"}, over + "HELP\n", refused, 1},
      {"a line that just fits", {"-q"}, fits, "Error: unrecognized command ADDX\n", 1},
      {"just fits at the end of input", {"-q"}, fits.substr(0, 4096), "Error: unrecognized command ADDX\n", 1},
  });
}

// Positions in the report count from 1: ten characters precede the NUL in the "HELP HELPX" line,
// so it is reported at 11. When a line is both too long and holds a NUL, only the length is
// reported. In either case the next line is read as a fresh command.
TEST(OstrelProgram, ALineHoldingANulIsRefusedWhole) {
  const std::string refused = "Error: Command line holds a NUL character at position 11: the line is refused\n";
  // The NUL ends the command's head early and, with the line padded to the buffer's end, the bytes after the
  // buffer would be read as a line of their own: ADDX.
  std::string head("HELP HELPX", 10);
  // The NUL is appended as a single character, because building a string from a plain literal
  // would stop at an embedded NUL and lose what follows.
  head += '\0';
  // The head is 11 characters, so 4086 fillers bring the line to 4097 before ADDX begins. If ADDX
  // were ever taken as a command, its error would show up in the output.
  const std::string padded = head + std::string(4097 - head.size(), 'x') + "ADDX\n";
  // Seven characters come before this NUL, which puts it at position 8, inside a quoted value that
  // is closed only after it.
  std::string quoted("OPEN 'a", 7);
  quoted += '\0';
  quoted += "b' TYPE odbc\n";
  // Ten blanks and then the NUL, position 11 again, so the same refusal text serves. It shows that
  // a line without any visible word is still refused and not skipped as empty.
  std::string nul_only(10, ' ');
  nul_only += '\0';
  nul_only += '\n';
  RunCases({
      {"a NUL in a line over the buffer", {"-q"}, padded + "HELP HELPY\n",
       "Error: Command line is too long: a line may hold at most 4096 characters\n"
       "Error: No help for topic \"HELPY\"\n",
       1},
      {"a NUL in a short line", {"-q"}, head + "ADDX\nHELP HELPY\n", refused + "Error: No help for topic \"HELPY\"\n",
       1},
      {"a NUL inside a quoted value", {"-q"}, quoted,
       "Error: Command line holds a NUL character at position 8: the line is refused\n", 1},
      {"a NUL among blanks", {"-q"}, nul_only, refused, 1},
      {"a NUL line then EXIT", {"-q"}, head + "\nEXIT\n", refused, 1},
      {"a NUL line while bailing", {"-q", "-b"}, head + "\nHELP\n", refused, 1},
  });
}

// Lines joined by a backslash belong to their command even when it fails or stops reading early;
// they are consumed, not run. The swallowed line is usually ADDX, whose error would betray it, and
// HELP HELPY then shows where reading resumes. In the unknown-word row SET BAIL ON is swallowed,
// which is why both ADDY and ADDZ are reported.
TEST(OstrelProgram, ACommandConsumesAllItsContinuedLines) {
  const std::string helpy = "Error: No help for topic \"HELPY\"\n";
  const std::string too_long = "Error: Command line is too long: a line may hold at most 4096 characters\n";
  // Over the limit at 4105 characters, with the backslash in the part beyond it. The refusal must
  // still honour that backslash, or the following ADDX would run as a command.
  const std::string long_continued = "HELP" + std::string(4100, ' ') + "\\\n";
  // The NUL stands at position 5, ahead of the backslash, so the continuation has to be found past
  // the NUL.
  std::string nul_continued("HELP", 4);
  nul_continued += '\0';
  nul_continued += " \\\n";
  RunCases({
      {"a failure before the continuation", {"-q"}, "SET ECHO 2 \\\nADDX\nHELP HELPY\n",
       "Error: Unrecognized boolean value string 2\n" + helpy, 1},
      {"a failure before several continued lines", {"-q"}, "SET ECHO 2 \\\nADDX \\\n  ADDY\nHELP HELPY\n",
       "Error: Unrecognized boolean value string 2\n" + helpy, 1},
      {"a failure on a continued line", {"-q"}, "SET \\\nECHO 2 \\\nADDX\nHELP HELPY\n",
       "Error: Unrecognized boolean value string 2\n" + helpy, 1},
      {"an unknown command word", {"-q"}, "ADDX \\\nSET BAIL ON\nADDY\nADDZ\n",
       "Error: unrecognized command ADDX\nError: unrecognized command ADDY\nError: unrecognized command ADDZ\n", 1},
      {"a command that stops reading early", {"-q"}, "HELP HELPY '' \\\nADDX\nHELP HELPY\n", helpy + helpy, 1},
      {"an empty first word", {"-q"}, "'' \\\nADDX\nHELP HELPY\n", helpy, 1},
      {"a quoted backslash does not continue", {"-q"}, "SET ECHO 2 '\\'\nADDX\n",
       "Error: Unrecognized boolean value string 2\nError: unrecognized command ADDX\n", 1},
      {"a backslash after a carriage return does not continue", {"-q"}, "SET ECHO 2\r \\\nADDX\n",
       "Error: Unrecognized boolean value string 2\nError: unrecognized command ADDX\n", 1},
      {"an over-long line that continues", {"-q"}, long_continued + "ADDX\nHELP HELPY\n", too_long + helpy, 1},
      {"a NUL line that continues", {"-q"}, nul_continued + "ADDX\nHELP HELPY\n",
       "Error: Command line holds a NUL character at position 5: the line is refused\n" + helpy, 1},
      {"an over-long continued line that continues", {"-q"}, "SET ECHO \\\n" + long_continued + "ADDX\nHELP HELPY\n",
       too_long + helpy, 1},
      {"an over-long line met while skipping", {"-q"}, "SET ECHO 2 \\\n" + long_continued + "ADDX\nHELP HELPY\n",
       "Error: Unrecognized boolean value string 2\n" + too_long + helpy, 1},
      {"end of input while skipping", {"-q"}, "SET ECHO 2 \\\n",
       "Error: Unrecognized boolean value string 2\n" + std::string(kCut), 1},
      {"bail before skipping", {"-q", "-b"}, "SET ECHO 2 \\\nADDX\n", "Error: Unrecognized boolean value string 2\n",
       1},
      {"skipped lines are echoed and prompted", {"-e"}, "SET ECHO 2 \\\nADDX\n",
       std::string(kBanner) + "<root>>SET ECHO 2 \\\nError: Unrecognized boolean value string 2\n=>ADDX\n>", 1},
  });
}

// A line is echoed before its command runs, so SET ECHO OFF still appears and SET ECHO ON does
// not. The word after a password keyword becomes eight asterisks whatever its length or quoting:
// the nine letters of masterkey and the quoted pair of words look alike. The hiding carries over a
// continuation but not into a new command, so a PASSWORD typed as the next command is echoed as it
// is.
TEST(OstrelProgram, EchoWritesEveryLineAndHidesPasswords) {
  RunCases({
      {"echo switch",
       {"-e"},
       "SET ECHO OFF\nADDX\n",
       std::string(kBanner) + "<root>>SET ECHO OFF\n>Error: unrecognized command ADDX\n>",
       1},
      {"echo turned on", {"-q"}, "SET ECHO ON\nADDX\n", "ADDX\nError: unrecognized command ADDX\n", 1},
      {"CR LF echoed as read", {"-q", "-e"}, "ADDX\r\n", "ADDX\r\nError: unrecognized command ADDX\n", 1},
      {"password hidden",
       {"-q", "-e"},
       "OPEN cfg.fdb USER sysdba PASSWORD masterkey\n",
       "OPEN cfg.fdb USER sysdba PASSWORD ********\nError: no driver for configuration type Interbase\n",
       1},
      {"quoted password and any case",
       {"-q", "-e"},
       "open cfg.fdb password 'two words' user x\n",
       "open cfg.fdb password ******** user x\nError: no driver for configuration type Interbase\n",
       1},
      {"password on the next line",
       {"-q", "-e"},
       "OPEN cfg.fdb PASSWORD \\\n  secret TYPE Interbase\n",
       "OPEN cfg.fdb PASSWORD \\\n  ******** TYPE Interbase\nError: no driver for configuration type Interbase\n",
       1},
      {"dial-up password",
       {"-q", "-e"},
       "ADD DATABASE RAS_PASSWORD \"dial me\"\n",
       "ADD DATABASE RAS_PASSWORD ********\nError: No configuration is opened\n",
       1},
      {"password as the last word",
       {"-q", "-e"},
       "OPEN cfg.fdb PASSWORD\nPASSWORD\n",
       "OPEN cfg.fdb PASSWORD\nError: no driver for configuration type Interbase\nPASSWORD\n"
       "Error: unrecognized command PASSWORD\n",
       1},
  });
}

// Started through a link in another directory, the program must still name the folder of the real
// binary, so the expected line comes from Ostrel() and not from the link's path.
TEST(OstrelProgram, RootDirectoryIsTheProgramsOwnFolder) {
  TempDir dir;
  const std::string link = dir.File("ostrel-link");
  // Stops the test here if the link cannot be made, since the run below would then have nothing to
  // start.
  ASSERT_EQ(symlink(Ostrel().c_str(), link.c_str()), 0);
  ProcessOptions options;
  options.env["YORVMIRROR_HKLM"] = dir.File("hklm.reg");
  options.cwd = dir.Path();
  ProcessResult r = RunProcess({link}, options);
  EXPECT_EQ(r.out, std::string(kBanner) + RootLine() + ">");
  EXPECT_EQ(r.exit_status, 0);
}

// Shows which check comes first. Faults in the wording are reported before the lack of a
// configuration: SET AS wants DEFAULT, while SET AS DEFAULT gets as far as the missing
// configuration. SET ECHO ON MORE fails as a whole and leaves echo off, so ADDX is not echoed.
// Several commands in one row each give their own report because bail is off.
TEST(OstrelProgram, SessionCommandsWithoutAnOpenConfiguration) {
  const std::string none = "Error: No configuration is opened\n";
  RunCases({
      {"SET alone", {"-q"}, "SET\n", "Error: Unexpected end of command\n", 1},
      {"SET AS alone", {"-q"}, "SET AS\n", "Error: \"DEFAULT\" expected\n", 1},
      {"SET AS DEFAULT", {"-q"}, "SET AS DEFAULT\n", none, 1},
      {"SET DEFAULT", {"-q"}, "set default\n", none, 1},
      {"SET ECHO without a value", {"-q"}, "SET ECHO\n", "Error: Unrecognized boolean value string \n", 1},
      {"SET ECHO wrong value", {"-q"}, "SET ECHO 2\n", "Error: Unrecognized boolean value string 2\n", 1},
      {"SET ECHO then a word leaves echo off",
       {"-q"},
       "SET ECHO ON MORE\nADDX\n",
       "Error: Unknown token \"MORE\"\nError: unrecognized command ADDX\n",
       1},
      {"SET CURRENT alone", {"-q"}, "SET CURRENT\n", "Error: object type expected\n", 1},
      {"SET CURRENT SCHEMA", {"-q"}, "SET CURRENT SCHEMA TO 7\n", none, 1},
      {"SET CURRENT long name",
       {"-q"},
       "SET CURRENT TABLE " + std::string(202, 'n') + "\n",
       "Error: Too long name of current object\n",
       1},
      {"SET wrong", {"-q"}, "SET colour blue\n", "Error: Unknown token \"COLOUR\"\n", 1},
      {"verbs need a configuration",
       {"-q"},
       "ADD\nMODIFY GLOBAL\nREMOVE x\nSHOW TABLES\n",
       none + none + none + none,
       1},
      {"store commands",
       {"-q"},
       "INIT\nDROP\nUPGRADE\nTST\nEXTRACT\nSIGNAL RELOAD\nCREATE OBJECTS\n",
       none + none + none + none + none + none + none,
       1},
      {"CLEAR with a wrong word", {"-q"}, "CLEAR now\n", "Error: Error: token unknown now\n", 1},
      {"CLEAR SILENTLY", {"-q"}, "CLEAR Silently\nCLEAR\n", none + none, 1},
      {"CREATE SYSTEM without OBJECTS",
       {"-q"},
       "CREATE SYSTEM TABLES\n",
       "Error: Unknown token \"TABLES\", \"OBJECTS\" expected\n",
       1},
      {"CREATE with a connection string",
       {"-q"},
       "CREATE new.fdb TYPE Interbase\n",
       "Error: no driver for configuration type Interbase\n",
       1},
      {"CREATE CONFIGURATION",
       {"-q"},
       "CREATE CONFIGURATION new.fdb TYPE oracle\n",
       "Error: no driver for configuration type Oracle\n",
       1},
      {"OPEN TYPE File", {"-q"}, "OPEN cfg.fdb TYPE File\n", "Error: configuration type File is not recognized\n", 1},
      {"OPEN TYPE ODBC", {"-q"}, "OPEN cfg.fdb TYPE odbc\n", "Error: no driver for configuration type ODBC\n", 1},
      {"OPEN two strings", {"-q"}, "OPEN a.fdb b.fdb\n", "Error: Unknown token \"b.fdb\"\n", 1},
      {"OPEN long user",
       {"-q"},
       "OPEN a.fdb USER " + std::string(256, 'u') + "\n",
       "Error: Too long user name (at most 255 characters)\n",
       1},
      {"CREATE long string",
       {"-q"},
       "CREATE " + std::string(1024, 'c') + "\n",
       "Error: Too long configuration connection string\n",
       1},
  });
}

}  // namespace

namespace {

// ostrel on pipes, driven a line at a time as a person at a terminal would: each prompt must be on the pipe
// before the program waits for the line it asks for.
class Conversation {
 public:
  // Makes one pipe for each direction and starts the child with no switches, so banner and prompts
  // are on. Each side closes the ends it does not use, which is what lets either one see the end
  // of the other's stream.
  explicit Conversation(const TempDir& dir) {
    int in[2], out[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      // If the child kept this write end it would hold its own standard input open and never see
      // the end that Finish signals.
      close(in[1]);
      close(out[0]);
      // Set before execl, which passes on the current environment, and only in the child, so the
      // test process keeps its own.
      setenv("YORVMIRROR_HKLM", dir.File("hklm.reg").c_str(), 1);
      const std::string path = Ostrel();
      execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
      // Reached only if execl fails. _exit ends the forked copy at once, without running the test
      // program's exit handlers or flushing its buffers a second time; Finish would then return
      // 127.
      _exit(127);
    }
    close(in[0]);
    // With this write end still open here, a read on the output pipe would not report its end
    // after the child exits.
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  // Closes the input before waiting, because the child may be blocked reading it and both sides
  // would then wait for each other. After Finish, to_ and pid_ are -1 and those steps are skipped.
  ~Conversation() {
    if (to_ >= 0) close(to_);
    close(from_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }

  // Reads until the output seen so far ends with `tail`, for at most 60 seconds; returns what was read.
  std::string ReadUntil(const std::string& tail) {
    // Starts empty on each call, so a prompt returned earlier cannot satisfy a later wait.
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The size test comes first because the subtraction is unsigned and would wrap while less than
    // `tail` has arrived.
    while (got.size() < tail.size() || got.compare(got.size() - tail.size(), tail.size(), tail) != 0) {
      // Worked out again on each pass from a fixed deadline, so output that trickles in cannot
      // stretch the total wait.
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{from_, POLLIN, 0};
      // Zero means the time ran out and a negative value an error. Either way the caller gets the
      // partial text and its comparison fails.
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[4096];
      ssize_t n = read(from_, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }

  // The caller includes the newline. A short write counts as a failure, but the ASSERT leaves only
  // this method and the test goes on.
  void Send(const std::string& line) {
    ASSERT_EQ(write(to_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }

  // Ends the input and returns the exit status.
  int Finish() {
    close(to_);
    // Keeps the destructor from closing a descriptor number that may have been reused since.
    to_ = -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    // The exit status has a meaning only after a normal exit; a child ended by a signal gives -1,
    // which no exit status can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  // In all three fields -1 means there is nothing to wait for or close.
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
};

// Each comparison covers the whole text since the previous prompt, so extra output fails as well
// as missing output. A prompt left unflushed would never reach the pipe: ReadUntil would give up
// after its limit and return the text without it.
TEST(OstrelProgram, EachPromptIsShownBeforeTheProgramWaitsForItsLine) {
  TempDir dir;
  Conversation c(dir);
  EXPECT_EQ(c.ReadUntil(">"), std::string(kBanner) + RootLine() + ">");
  c.Send("SET ECHO \\\n");
  EXPECT_EQ(c.ReadUntil("=>"), "=>");
  c.Send("OFF\n");
  EXPECT_EQ(c.ReadUntil(">"), ">");
  c.Send("ADDX\n");
  EXPECT_EQ(c.ReadUntil(">"), "Error: unrecognized command ADDX\n>");
  // A pipe is no terminal: its end gives the status EXIT would.
  EXPECT_EQ(c.Finish(), 1);
}

}  // namespace
