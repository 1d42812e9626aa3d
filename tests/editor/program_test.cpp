// ostrel as a child process: switches, banner and prompts, the reader over real standard input, the
// read-eval loop's reports and exit codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/support.h"

using testsupport::ProcessOptions;
using testsupport::ProcessResult;
using testsupport::RunProcess;
using testsupport::TempDir;

namespace {

std::string Ostrel() { return testsupport::BinaryPath("editor/ostrel"); }

std::string RootLine() {
  std::string path = Ostrel();
  return "Root directory is \"" + path.substr(0, path.rfind('/') + 1) + "\"\n\n";
}

const char kUsage[] =
    "Command-line switches are:\n\n\t-q\tbe quiet\n\t-b\tbail on error\n\t-e\tturn on command echo\n"
    "\t-h, -?\tprint this text\n";
const char kBanner[] = "Quillmarsh Kandrel version 5.0.6\n";

ProcessResult RunOstrel(const std::vector<std::string>& args, const std::string& input, const TempDir& dir) {
  std::vector<std::string> argv = {Ostrel()};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions options;
  options.env["YORVMIRROR_HKLM"] = dir.File("hklm.reg");
  options.env["YORVMIRROR_HKCU"] = dir.File("hkcu.reg");
  options.input = input;
  options.cwd = dir.Path();
  options.timeout = std::chrono::seconds(30);
  return RunProcess(argv, options);
}

struct Case {
  const char* name;
  std::vector<std::string> args;
  std::string input;
  std::string out;  // the whole standard output; "<root>" stands for the root-directory line
  int exit_status;
};

std::string Expand(std::string text) {
  const std::string mark = "<root>";
  for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark)) text.replace(at, mark.size(), RootLine());
  return text;
}

void RunCases(const std::vector<Case>& cases) {
  TempDir dir;
  for (const auto& c : cases) {
    ProcessResult r = RunOstrel(c.args, c.input, dir);
    EXPECT_FALSE(r.timed_out) << c.name;
    EXPECT_EQ(r.out, Expand(c.out)) << c.name;
    EXPECT_EQ(r.exit_status, c.exit_status) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
  }
}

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

TEST(OstrelProgram, ReadEvalLoopReportsAndExitCodes) {
  RunCases({
      {"unknown command", {"-q"}, "ADDX\n", "Error: unrecognized command ADDX\n", 0},
      {"lower case command", {"-q"}, "add database\n", "Error: No configuration is opened\n", 0},
      {"long command word cut", {"-q"}, "abcdefghijklmnopqrstuvwxy\n",
       "Error: unrecognized command ABCDEFGHIJKLMNOPQRS\n", 0},
      {"failure then end of input", {"-q"}, "ADDX\n\n", "Error: unrecognized command ADDX\n", 0},
      {"failure then EXIT", {"-q"}, "ADDX\nEXIT\n", "Error: unrecognized command ADDX\n", 1},
      {"EXIT without failure", {"-q"}, "EXIT\nADDX\n", "", 0},
      {"EXIT ignores the rest", {"-q"}, "exit now please\n", "", 0},
      {"bail", {"-q", "-b"}, "ADDX\nHELP HELP\n", "Error: unrecognized command ADDX\n", 1},
      {"bail set later", {"-q"}, "SET BAIL ON\nADDX\nHELP HELP\n", "Error: unrecognized command ADDX\n", 1},
      {"bail turned off", {"-q", "-b"}, "SET BAIL OFF\nADDX\n", "Error: unrecognized command ADDX\n", 0},
      {"no newline at the end", {"-q"}, "ADDX", "Error: unrecognized command ADDX\n", 0},
      {"CR LF lines", {"-q"}, "ADDX\r\nEXIT\r\n", "Error: unrecognized command ADDX\n", 1},
  });
}

}  // namespace
