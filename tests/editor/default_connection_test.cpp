// The default connection in the registry: written by one process, read by the next, and by ostrel's OPEN;
// refusals and failing writes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/exceptions.h"
#include "core/scramble.h"
#include "editor/default_connection.h"
#include "platform/fileio.h"
#include "tests/support/support.h"

using testsupport::ProcessOptions;
using testsupport::ProcessResult;
using testsupport::RunProcess;
using testsupport::ScopedEnv;
using testsupport::TempDir;

namespace {

ProcessOptions Registry(const TempDir& dir) {
  ProcessOptions options;
  options.env["YORVMIRROR_HKLM"] = dir.File("hklm.reg");
  options.env["YORVMIRROR_HKCU"] = dir.File("hkcu.reg");
  options.cwd = dir.Path();
  options.timeout = std::chrono::seconds(120);
  return options;
}

ProcessResult Host(const TempDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {testsupport::BinaryPath("tests/editor/default_connection_host")};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProcess(argv, Registry(dir));
}

ProcessResult Ostrel(const TempDir& dir, const std::string& input) {
  ProcessOptions options = Registry(dir);
  options.input = input;
  return RunProcess({testsupport::BinaryPath("editor/ostrel"), "-q"}, options);
}

std::string ReadBack(const std::string& err, const std::string& type, const std::string& db, const std::string& user,
                     const std::string& password, const std::string& role) {
  return err + "\n" + type + "\n" + db + "\n" + user + "\n" + password + "\n" + role + "\n";
}

TEST(DefaultConnection, WrittenByOneProcessReadByTheNext) {
  TempDir dir;
  const std::string db(300, 'd');  // longer than the server reads, read whole by the editor
  ProcessResult save = Host(dir, {"save", "3", db, "SYSDBA", "masterkey", "RDB$ADMIN"});
  ASSERT_EQ(save.exit_status, 0) << save.out;
  EXPECT_EQ(Host(dir, {"read"}).out, ReadBack("0", "3", db, "SYSDBA", "masterkey", "RDB$ADMIN"));

  // The file keeps the password scrambled, exactly its characters, and is readable by its owner only.
  const std::string file = testsupport::ReadFile(dir.File("hklm.reg"));
  EXPECT_EQ(file.find("masterkey"), std::string::npos) << file;
  EXPECT_NE(file.find("[HKEY_LOCAL_MACHINE\\Software\\Quillmarsh\\Kandrel]"), std::string::npos) << file;
  EXPECT_NE(file.find("\"Type\"=dword:00000003"), std::string::npos) << file;
  const std::string scrambled = repl::ScramblePassword("masterkey");
  std::string hex;
  for (unsigned char c : scrambled) {
    char b[4];
    snprintf(b, sizeof b, "%s%02x", hex.empty() ? "" : ",", c);
    hex += b;
  }
  EXPECT_NE(file.find("\"Password\"=hex:" + hex + "\n"), std::string::npos) << file;
  struct stat st {};
  ASSERT_EQ(stat(dir.File("hklm.reg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // OPEN without arguments takes the default connection: the Firebird store tries to open that very file.
  ProcessResult open = Ostrel(dir, "OPEN\n");
  EXPECT_EQ(open.out.rfind("Error: I/O error during \"open\" operation for file \"" + db + "\"\n", 0), 0u) << open.out;
}

// The installed service's account owns the file; saving a new default as root leaves it the account's, still
// readable by its owner only.
TEST(DefaultConnection, ANewDefaultKeepsTheFilesOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another owner";
  TempDir dir;
  ASSERT_EQ(Host(dir, {"save", "3", "/var/lib/first.fdb", "SYSDBA", "masterkey", ""}).exit_status, 0);
  ASSERT_EQ(chown(dir.File("hklm.reg").c_str(), 12345, 23456), 0);
  ProcessResult save = Host(dir, {"save", "3", "/var/lib/zweite-Übung.fdb", "SYSDBA", "pässwört", ""});
  ASSERT_EQ(save.exit_status, 0) << save.out;
  EXPECT_EQ(Host(dir, {"read"}).out, ReadBack("0", "3", "/var/lib/zweite-Übung.fdb", "SYSDBA", "pässwört", ""));
  struct stat st {};
  ASSERT_EQ(stat(dir.File("hklm.reg").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 12345u);
  EXPECT_EQ(st.st_gid, 23456u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(DefaultConnection, WithoutADefaultOpenNeedsAConnectionString) {
  TempDir dir;
  EXPECT_EQ(Host(dir, {"read"}).out, ReadBack(std::to_string(ENOENT), "0", "", "", "", ""));
  EXPECT_EQ(Ostrel(dir, "OPEN\n").out, "Error: Configuration connection string expected\n");
  EXPECT_EQ(Ostrel(dir, "OPEN TYPE Oracle\n").out, "Error: Configuration connection string expected\n");
}

TEST(DefaultConnection, PasswordsUpTo31CharactersAreKeptLongerOnesRefused) {
  TempDir dir;
  const std::string p31 = "abcdefghijklmnopqrstuvwxyz01234";
  ASSERT_EQ(p31.size(), 31u);
  ASSERT_EQ(Host(dir, {"save", "0", "cfg.fdb", "u", p31, "r"}).exit_status, 0);
  EXPECT_EQ(Host(dir, {"read"}).out, ReadBack("0", "0", "cfg.fdb", "u", p31, "r"));

  // Refused before anything is written: the stored default stays as it was.
  ProcessResult r = Host(dir, {"save", "3", "other.fdb", "v", p31 + "5", "s"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "Error: The password is longer than the 31 characters the default connection can keep\n");
  EXPECT_EQ(Host(dir, {"read"}).out, ReadBack("0", "0", "cfg.fdb", "u", p31, "r"));
}

TEST(DefaultConnection, ATypeOutsideTheFiveKindsIsNamedWhenOpening) {
  TempDir dir;
  testsupport::WriteFile(dir.File("hklm.reg"),
                         "Windows Registry Editor Version 5.00\n\n"
                         "[HKEY_LOCAL_MACHINE\\Software\\Quillmarsh\\Kandrel]\n"
                         "\"Type\"=dword:00000007\n"
                         "\"DB\"=\"cfg.fdb\"\n\n");
  EXPECT_EQ(Host(dir, {"read"}).out, ReadBack("0", "7", "cfg.fdb", "", "", ""));
  EXPECT_EQ(Ostrel(dir, "OPEN\n").out, "Error: configuration type 7 is not recognized (the configuration kinds are 0 to 3)\n");
}

TEST(DefaultConnection, AKeyThatCannotBeCreatedFailsAtStep0) {
  TempDir dir;
  testsupport::WriteFile(dir.File("plain"), "a file, not a folder\n");
  ProcessOptions options = Registry(dir);
  options.env["YORVMIRROR_HKLM"] = dir.File("plain/hklm.reg");
  ProcessResult r = RunProcess(
      {testsupport::BinaryPath("tests/editor/default_connection_host"), "save", "3", "cfg.fdb", "u", "p", "r"},
      options);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "Error: Unable to write data into registry. Error 0/" + std::to_string(ENOTDIR) + "\n");
}

// Fails the n-th rename of the file layer (each registry change ends in one) with EIO.
int g_renames = 0;
int g_fail_at = 0;
int FailNthRename(platform::FileOp op, const std::string&) {
  if (op != platform::FileOp::Rename) return 0;
  return ++g_renames == g_fail_at ? EIO : 0;
}

TEST(DefaultConnection, AFailingWriteReportsItsStepAndKeepsTheValuesBefore) {
  // Step 0 creates the key (the first rename of a new file), steps 1 to 5 write one value each.
  for (int step = 0; step <= 5; ++step) {
    TempDir dir;
    ScopedEnv hklm("YORVMIRROR_HKLM", dir.File("hklm.reg"));
    ScopedEnv hkcu("YORVMIRROR_HKCU", dir.File("hkcu.reg"));
    g_renames = 0;
    g_fail_at = step + 1;
    platform::SetFileFaultHook(&FailNthRename);
    std::string failure = "(none)";
    try {
      editor::SaveDefaultConnection(3, "cfg.fdb", "SYSDBA", "masterkey", "ADMIN");
    } catch (const repl::ReplException& e) {
      failure = e.Message();
    }
    platform::SetFileFaultHook(nullptr);
    EXPECT_EQ(failure, "Unable to write data into registry. Error " + std::to_string(step) + "/" + std::to_string(EIO))
        << step;
    // The next process sees exactly the values written before the failing step.
    ProcessResult r = Host(dir, {"read"});
    EXPECT_EQ(r.out, ReadBack(step == 0 ? std::to_string(ENOENT) : "0", step > 1 ? "3" : "0", step > 2 ? "cfg.fdb" : "",
                              step > 3 ? "SYSDBA" : "", step > 4 ? "masterkey" : "", ""))
        << step;
  }
}

}  // namespace
