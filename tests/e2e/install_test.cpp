// An installed tree, as `cmake --install build --prefix P` leaves it on a fresh machine: the programs find their
// scripts from where they were installed, and the tree carries the plug-in and what a packaged service needs.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>

#include "tests/support/support.h"

extern char** environ;

namespace {

using testsupport::FileExists;
using testsupport::ProcessOptions;
using testsupport::ProcessResult;
using testsupport::ReadFile;
using testsupport::RunProcess;
using testsupport::TempDir;
using testsupport::WriteFile;

class InstalledTree : public ::testing::Test {
 protected:
  void SetUp() override {
    prefix_ = dir_.File("prefix");
    ProcessResult r = RunProcess({YORV_CMAKE_COMMAND, "--install", testsupport::BinaryPath(""), "--prefix", prefix_});
    ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  }

  std::string Installed(const std::string& relative) const { return prefix_ + "/" + relative; }

  // The installed ostrel on a fresh machine: no program-data folder yet, registry and engine locks of the test's.
  ProcessResult Ostrel(const std::string& input) const {
    ProcessOptions options;
    options.env["PROGRAMDATA"] = dir_.File("programdata");
    options.env["YORVMIRROR_HKLM"] = dir_.File("hklm.reg");
    options.env["YORVMIRROR_HKCU"] = dir_.File("hkcu.reg");
    options.env["YORVMIRROR_SCRIPTS"] = std::nullopt;
    options.env["FIREBIRD_LOCK"] = dir_.File("lock");
    options.input = input;
    options.cwd = dir_.Path();
    options.timeout = std::chrono::seconds(120);
    return RunProcess({Installed(YORV_INSTALL_BINDIR "/ostrel"), "-q", "-b"}, options);
  }

  TempDir dir_;
  std::string prefix_;
};

TEST_F(InstalledTree, HoldsTheProgramsScriptsPluginUnitLogRotationAndManPages) {
  for (const std::string relative : {
           YORV_INSTALL_BINDIR "/brenvald", YORV_INSTALL_BINDIR "/ostrel",
           YORV_INSTALL_DATADIR "/yorvmirror/sql/Config.sql", YORV_INSTALL_DATADIR "/yorvmirror/sql/ConfigDrop.sql",
           YORV_INSTALL_DATADIR "/yorvmirror/sql/from40.sql", YORV_INSTALL_LIBDIR "/yorvmirror/libyorv_cdc.so",
           "lib/systemd/system/yorvsync.service", YORV_INSTALL_SYSCONFDIR "/logrotate.d/yorvmirror",
           YORV_INSTALL_MANDIR "/man8/brenvald.8", YORV_INSTALL_MANDIR "/man1/ostrel.1",
           YORV_INSTALL_DOCDIR "/README.md"}) {
    EXPECT_TRUE(FileExists(Installed(relative))) << relative;
  }
  // The unit starts the program where it was installed, as the account /install would give it.
  const std::string unit = ReadFile(Installed("lib/systemd/system/yorvsync.service"));
  EXPECT_NE(unit.find("\nExecStart=" + Installed(YORV_INSTALL_BINDIR "/brenvald") + "\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("\nType=notify\nExecStart="), std::string::npos) << unit;
  EXPECT_NE(unit.find("\nUser=yorvmirror\nGroup=yorvmirror\n"), std::string::npos) << unit;
  EXPECT_NE(ReadFile(Installed(YORV_INSTALL_SYSCONFDIR "/logrotate.d/yorvmirror")).find("/var/lib/Yorvmirror/*.log {"),
            std::string::npos);
  // The installed plug-in is one a server can load: it resolves and exports its entry point.
  void* plugin = dlopen(Installed(YORV_INSTALL_LIBDIR "/yorvmirror/libyorv_cdc.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(plugin, nullptr) << dlerror();
  EXPECT_NE(dlsym(plugin, "getReplPlugin"), nullptr);
  dlclose(plugin);
}

// What a package ships is what /install writes: the installed program's `/install /auto` for the default account
// writes the very unit and log rotation that `cmake --install` put into the tree (the unit's Environment= lines
// aside, which carry the locations this test redirects, and the folder the rotation names).
TEST_F(InstalledTree, ThePackagedUnitAndLogRotationAreTheOnesInstallWrites) {
  // Stand-ins for the account tools: every account and group exists (not as root); chown does nothing.
  WriteFile(dir_.File("getent"), "#!/bin/sh\necho \"$2:x:990:990::/nonexistent:/usr/sbin/nologin\"\n");
  WriteFile(dir_.File("chown"), "#!/bin/sh\n");
  ASSERT_EQ(chmod(dir_.File("getent").c_str(), 0755), 0);
  ASSERT_EQ(chmod(dir_.File("chown").c_str(), 0755), 0);
  for (const char* folder : {"units", "logrotate.d", "programdata"}) ASSERT_EQ(mkdir(dir_.File(folder).c_str(), 0755), 0);
  ProcessOptions options;
  for (char** e = environ; *e; ++e) {
    const std::string name = std::string(*e).substr(0, std::string(*e).find('='));
    if (name.rfind("YORVMIRROR_", 0) == 0 || name.rfind("FIREBIRD", 0) == 0 || name.rfind("ODBC", 0) == 0)
      options.env[name] = std::nullopt;
  }
  options.env["YORVMIRROR_UNIT_DIR"] = dir_.File("units");
  options.env["YORVMIRROR_LOGROTATE_DIR"] = dir_.File("logrotate.d");
  options.env["YORVMIRROR_GETENT"] = dir_.File("getent");
  options.env["YORVMIRROR_CHOWN"] = dir_.File("chown");
  options.env["YORVMIRROR_GROUPADD"] = "/bin/false";
  options.env["YORVMIRROR_USERADD"] = "/bin/false";
  options.env["PROGRAMDATA"] = dir_.File("programdata");
  options.env["YORVMIRROR_HKLM"] = dir_.File("hklm.reg");
  options.env["NOTIFY_SOCKET"] = std::nullopt;
  options.timeout = std::chrono::seconds(120);
  ProcessResult r = RunProcess({Installed(YORV_INSTALL_BINDIR "/brenvald"), "/install", "/auto"}, options);
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  std::string written;
  std::istringstream lines(ReadFile(dir_.File("units/yorvsync.service")));
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("Environment=", 0) != 0) written += line + "\n";
  EXPECT_EQ(ReadFile(Installed("lib/systemd/system/yorvsync.service")), written);
  std::string rotation = ReadFile(dir_.File("logrotate.d/yorvmirror"));
  const std::string folder = dir_.File("programdata/Yorvmirror");
  ASSERT_NE(rotation.find(folder), std::string::npos) << rotation;
  rotation.replace(rotation.find(folder), folder.size(), "/var/lib/Yorvmirror");
  EXPECT_EQ(ReadFile(Installed(YORV_INSTALL_SYSCONFDIR "/logrotate.d/yorvmirror")), rotation);
}

// Root beside a packaged service: the unit lies where the package put it (lib/systemd/system under the prefix,
// not /etc/systemd/system), and a run by hand as root is still refused before it writes anything.
TEST_F(InstalledTree, ARunAsRootBesideThePackagedUnitIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  ProcessOptions options;
  options.env["YORVMIRROR_UNIT_DIR"] = dir_.File("no-units");
  options.env["PROGRAMDATA"] = dir_.File("programdata");
  options.env["YORVMIRROR_HKLM"] = dir_.File("hklm.reg");
  options.env["NOTIFY_SOCKET"] = std::nullopt;
  options.timeout = std::chrono::seconds(120);
  ProcessResult r = RunProcess({Installed(YORV_INSTALL_BINDIR "/brenvald"), "-a", "--go", "-c=/nowhere/cfg.fdb"},
                               options);
  EXPECT_EQ(r.exit_status, 3);
  EXPECT_NE(r.err.find("The service Yorvsync is installed (" + Installed("lib/systemd/system/yorvsync.service") +
                       ") to run as yorvmirror: a run as root is refused"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(FileExists(dir_.File("programdata")));
}

// The first command of a fresh machine: a configuration in the program-data folder, which nothing has made yet,
// by the installed editor, which must find its scripts beside its own folder.
TEST_F(InstalledTree, CreatesAConfigurationInAProgramDataFolderNotYetMade) {
  const std::string config = dir_.File("programdata/Yorvmirror/config.fdb");
  ASSERT_FALSE(FileExists(dir_.File("programdata")));
  ProcessResult r = Ostrel("CREATE CONFIGURATION " + config + " TYPE Firebird\nSHOW GLOBAL\n");
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
  EXPECT_TRUE(FileExists(config));
  struct stat st {};
  ASSERT_EQ(stat(dir_.File("programdata/Yorvmirror").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0770u);
}

// Scripts that are not where the install put them: the message says where they were looked for and how to
// point elsewhere.
TEST_F(InstalledTree, AMissingScriptSaysWhereScriptsAreLookedForAndNamesTheVariable) {
  const std::string scripts = Installed(YORV_INSTALL_DATADIR "/yorvmirror/sql/");
  ASSERT_EQ(unlink((scripts + "Config.sql").c_str()), 0);
  ProcessResult r = Ostrel("CREATE CONFIGURATION " + dir_.File("config.fdb") + " TYPE Firebird\n");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "Error: cannot open script file " + scripts +
                       "Config.sql, error number 2\nThe configuration scripts are looked for beside the program, "
                       "then in " + scripts + "; set YORVMIRROR_SCRIPTS to the folder that holds them\n");
}

}  // namespace
