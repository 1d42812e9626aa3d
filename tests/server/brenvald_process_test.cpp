// brenvald as a child process: exit codes, the usage text and the log it leaves behind.
#include <gtest/gtest.h>

#include <string>

#include "server/startup.h"
#include "tests/support/support.h"
#include "yorv_features.h"

using testsupport::ProcessOptions;
using testsupport::ProcessResult;
using testsupport::RunProcess;
using testsupport::TempDir;

namespace {

ProcessResult RunBrenvald(const std::vector<std::string>& args, const TempDir& dir, const std::string& oci = "") {
  std::vector<std::string> argv = {testsupport::BinaryPath("server/brenvald")};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions options;
  options.env["YORVMIRROR_HKLM"] = dir.File("hklm.reg");
  options.env["YORVMIRROR_HKCU"] = dir.File("hkcu.reg");
  options.env["PROGRAMDATA"] = dir.Path();
  options.env["YORVMIRROR_OCI"] = oci.empty() ? dir.File("no-oci.so") : oci;
  options.env["NOTIFY_SOCKET"] = std::nullopt;
  options.timeout = std::chrono::seconds(120);
  return RunProcess(argv, options);
}

}  // namespace

TEST(BrenvaldProcess, HelpAndErrorsShowTheUsageAndExitWith3) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    bool error_line;
  } cases[] = {
      {{"/?"}, false},     {{"-?"}, false},  {{"-h"}, false},     {{"--help"}, false},       {{"help"}, false},
      {{"--bogus"}, true}, {{"-a=1"}, true}, {{"-t=File"}, true}, {{"log_to_file=x"}, true}, {{"-a", "-c"}, true},
  };
  for (const auto& c : cases) {
    ProcessResult r = RunBrenvald(c.args, dir);
    EXPECT_EQ(r.exit_status, 3) << c.args[0];
    EXPECT_NE(r.err.find("Replication Server"), std::string::npos) << c.args[0];
    EXPECT_NE(r.err.find(repl::UsageText(c.error_line)), std::string::npos) << c.args[0] << "\n" << r.err;
    if (!c.error_line) {
      EXPECT_EQ(r.err.find("Error: command-line error"), std::string::npos) << c.args[0];
    }
    // A command-line error ends the process before the log is opened.
    EXPECT_FALSE(testsupport::FileExists(dir.File("Yorvmirror/Replicate.log"))) << c.args[0];
  }
}

// Start-up and shut-down around a one-shot run that cannot load its configuration: the run's outcome is the
// control loop's business; here the start-up must complete, log into the program-data folder and keep the
// password out of every output.
TEST(BrenvaldProcess, StartsAndEndsCleanlyWithItsLogInTheProgramDataFolder) {
  TempDir dir;
  ProcessResult r = RunBrenvald({"-a", "--go", "-c=/nowhere/cfg.fdb", "-p=TopSecret1", "--log_to_file=7"}, dir);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.signal, 0);
  EXPECT_NE(r.exit_status, 3) << r.err;
  std::string log = testsupport::ReadFile(dir.File("Yorvmirror/Replicate.log"));
  EXPECT_NE(log.find("Initialise - leaving"), std::string::npos) << log;
  EXPECT_NE(log.find("Finished"), std::string::npos) << log;
  EXPECT_EQ(log.find("TopSecret1"), std::string::npos);
  EXPECT_EQ(r.err.find("TopSecret1"), std::string::npos);
}

// --version prints the program's name, version and build date and ends; it starts no server and opens no log.
TEST(BrenvaldProcess, VersionPrintsNameVersionAndBuildDateAndExits0) {
  TempDir dir;
  for (const char* word : {"--version", "version", "/version"}) {
    ProcessResult r = RunBrenvald({"-a", word}, dir);
    EXPECT_FALSE(r.timed_out) << word;
    EXPECT_EQ(r.exit_status, 0) << word << r.err;
    EXPECT_EQ(r.out, std::string("brenvald ") + YORV_VERSION + " (built " + YORV_BUILD_DATE + ")\n") << word;
    EXPECT_EQ(r.err, "") << word;
    EXPECT_FALSE(testsupport::FileExists(dir.File("Yorvmirror/Replicate.log"))) << word;
  }
}

// The configuration kinds the program offers: Firebird is registered by main and reaches its reader (which fails
// to attach the missing file), Oracle once its client library loaded (the reader fails to attach the missing
// server); the kinds without a driver family in the program, and Oracle without its client, are refused.
TEST(BrenvaldProcess, OnlyTheRegisteredConfigurationKindsAreRead) {
  const std::string stand_in = testsupport::BinaryPath("platform/oci/libclntsh.so");
  struct Case {
    const char* kind;
    std::string oci;  // empty: no Oracle client
    const char* expected;
  } cases[] = {
      {"Firebird", "", "Error (id \"FBC-Attach\"): I/O error during \"open\" operation for file \"/nowhere/cfg.fdb\""},
      {"Interbase", "", "Error: Wrong or unsupported config type (Interbase)"},
      {"Oracle", "", "Error: Wrong or unsupported config type (Oracle)"},
      {"Oracle", stand_in, "Error (id \"TOC::Init-SA\") happen during Oracle configuration initialization"},
      {"ODBC", "", "Error: Wrong or unsupported config type (ODBC)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + (c.oci.empty() ? "" : " with the Oracle client"));
    if (!c.oci.empty() && !testsupport::FileExists(c.oci)) continue;  // the stand-in is not built
    TempDir dir;
    ProcessResult r = RunBrenvald({"-a", "--go", std::string("-t=") + c.kind, "-c=/nowhere/cfg.fdb"}, dir, c.oci);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_status, 2) << r.err;
    std::string log = testsupport::ReadFile(dir.File("Yorvmirror/Replicate.log"));
    EXPECT_NE(log.find(c.expected), std::string::npos) << log;
    if (std::string(c.kind) == "Firebird" || !c.oci.empty()) {
      EXPECT_EQ(log.find("unsupported config type"), std::string::npos) << log;
      EXPECT_EQ(log.find("client is not installed"), std::string::npos) << log;
    }
  }
}
