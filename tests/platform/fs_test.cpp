/*
 * Tests the file-system helpers on real files in temporary folders: renaming without replacing,
 * atomic writes, folder creation, and the lookup of program, data and temporary folders. The
 * helpers that change files return 0 or an errno value, which the tests compare directly. Beyond
 * the result, the tests look at what is left on disk: contents, permission bits and the number of
 * directory entries. Injected faults and environment overrides live in narrow scopes, so that
 * later checks run without them.
 */
#include "platform/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <iterator>

#include "platform/fileio.h"
#include "platform/paths.h"
#include "tests/support/file_fault.h"
#include "tests/support/support.h"

namespace {

using testsupport::FileExists;
using testsupport::ReadFile;
using testsupport::WriteFile;

// Gives the permission bits with set-id and sticky bits, without the file type. A path that cannot
// be examined gives 0, which matches none of the modes expected here.
unsigned ModeOf(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

TEST(RenameNoReplace, MovesToAFreeName) {
  testsupport::TempDir dir;
  WriteFile(dir.File("a"), "A");
  ASSERT_EQ(platform::RenameFileNoReplace(dir.File("a"), dir.File("b")), 0);
  EXPECT_FALSE(FileExists(dir.File("a")));
  EXPECT_EQ(ReadFile(dir.File("b")), "A");
}

TEST(RenameNoReplace, RefusesAnExistingTargetAndKeepsBothFiles) {
  testsupport::TempDir dir;
  WriteFile(dir.File("a"), "A");
  WriteFile(dir.File("b"), "B");
  EXPECT_EQ(platform::RenameFileNoReplace(dir.File("a"), dir.File("b")), EEXIST);
  EXPECT_EQ(ReadFile(dir.File("a")), "A");
  EXPECT_EQ(ReadFile(dir.File("b")), "B");
  // The target is free here, so ENOENT comes from the missing source.
  EXPECT_EQ(platform::RenameFileNoReplace(dir.File("missing"), dir.File("c")), ENOENT);
}

TEST(WriteFileAtomic, ReplacesTheWholeFileWithTheModeAskedFor) {
  testsupport::TempDir dir;
  std::string path = dir.File("f");
  WriteFile(path, "old contents that are longer");
  for (unsigned mode : {0600u, 0644u, 0640u}) {
    // The number is printed in decimal, so 0600 gives "mode 384". The text is shorter than the old
    // contents, and an overwrite in place without truncation would leave a tail.
    std::string text = "mode " + std::to_string(mode);
    ASSERT_EQ(platform::WriteFileAtomic(path, text, mode), 0);
    EXPECT_EQ(ReadFile(path), text);
    EXPECT_EQ(ModeOf(path), mode);
  }
  // No temporary file is left behind, and a failure leaves nothing either.
  EXPECT_EQ(platform::WriteFileAtomic(dir.File("no/such/folder/f"), "x", 0644), ENOENT);
  // The empty braces are the end iterator. Dot entries are not listed, so 1 means the target file
  // alone.
  auto entries = std::distance(std::filesystem::directory_iterator(dir.Path()), {});
  EXPECT_EQ(entries, 1);
}

// What stops an atomic write leaves the file that was there as it was, and no temporary file beside it.
TEST(WriteFileAtomic, NoReplaceOrAFailureLeavesTheOldFileAlone) {
  struct Case {
    const char* name;
    platform::AtomicWrite how;
    platform::FileOp failing;  // Access: no fault
    int result;
  } cases[] = {
      {"no replace", platform::AtomicWrite::NoReplace, platform::FileOp::Access, EEXIST},
      {"write fails", platform::AtomicWrite::Replace, platform::FileOp::Write, EIO},
      {"sync fails", platform::AtomicWrite::Replace, platform::FileOp::Sync, EIO},
      {"rename fails", platform::AtomicWrite::Replace, platform::FileOp::Rename, EIO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder per case keeps the count of entries at 1 independent of earlier cases.
    testsupport::TempDir dir;
    std::string path = dir.File("f");
    WriteFile(path, "old");
    {
      // The fault ends with this block, before the file is read back and the folder listed.
      testsupport::ScopedFileFault fault(c.failing, "", EIO);
      EXPECT_EQ(platform::WriteFileAtomic(path, "new", 0644, c.how), c.result);
    }
    EXPECT_EQ(ReadFile(path), "old");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
  }
  testsupport::TempDir dir;
  // NoReplace still succeeds on a free name, and the requested mode applies there too.
  ASSERT_EQ(platform::WriteFileAtomic(dir.File("g"), "new", 0640, platform::AtomicWrite::NoReplace), 0);
  EXPECT_EQ(ReadFile(dir.File("g")), "new");
  EXPECT_EQ(ModeOf(dir.File("g")), 0640u);
}

TEST(MakeDirs, CreatesParentsWithTheExactModeAndAcceptsAnExistingFolder) {
  testsupport::TempDir dir;
  std::string deep = dir.File("a/b/c");
  ASSERT_EQ(platform::MakeDirs(deep, 0770), 0);
  // The mode must hold for a parent made on the way as well as for the last folder.
  EXPECT_EQ(ModeOf(dir.File("a")), 0770u);
  EXPECT_EQ(ModeOf(deep), 0770u);
  EXPECT_EQ(platform::MakeDirs(deep + "/", 0770), 0);
  WriteFile(dir.File("file"), "");
  // A plain file in the way gives ENOTDIR both as the last part of the path and as a parent.
  EXPECT_EQ(platform::MakeDirs(dir.File("file"), 0770), ENOTDIR);
  EXPECT_EQ(platform::MakeDirs(dir.File("file/sub"), 0770), ENOTDIR);
}

TEST(ProgramDataFolder, UsesProgramDataOrFallsBackToTheHomeFolder) {
  testsupport::TempDir dir;
  // HOME points into the temporary folder for the whole test, so the fallback never touches the
  // real home folder.
  testsupport::ScopedEnv home("HOME", dir.File("home"));
  {
    testsupport::ScopedEnv data("PROGRAMDATA", dir.File("data/"));
    // Starting at -1 proves that success writes 0 to the caller's variable.
    int err = -1;
    // The variable ends in a slash here, and the result must not contain a double one.
    EXPECT_EQ(platform::ProgramDataFolder(&err), dir.File("data/Yorvmirror/"));
    EXPECT_EQ(err, 0);
    EXPECT_EQ(ModeOf(dir.File("data/Yorvmirror")), 0770u);
  }
  {
    // Missing folders above it are made as system folders are, so that the service's account, which owns only
    // the program-data folder, can pass through them.
    testsupport::ScopedEnv data("PROGRAMDATA", dir.File("srv/new/deep"));
    EXPECT_EQ(platform::ProgramDataFolder(), dir.File("srv/new/deep/Yorvmirror/"));
    EXPECT_EQ(ModeOf(dir.File("srv")), 0755u);
    EXPECT_EQ(ModeOf(dir.File("srv/new/deep")), 0755u);
    EXPECT_EQ(ModeOf(dir.File("srv/new/deep/Yorvmirror")), 0770u);
  }
  {
    // A common folder that cannot be made (its parent is a file) sends the program to the user's own folder,
    // and the caller learns why.
    WriteFile(dir.File("plain"), "");
    testsupport::ScopedEnv data("PROGRAMDATA", dir.File("plain"));
    int err = 0;
    EXPECT_EQ(platform::ProgramDataFolder(&err), dir.File("home/.local/share/Yorvmirror/"));
    EXPECT_EQ(err, ENOTDIR);
    // The fallback folder belongs to one user, so group access is left out, unlike the 0770 of the
    // common folder.
    EXPECT_EQ(ModeOf(dir.File("home/.local/share/Yorvmirror")), 0700u);
  }
}

TEST(Paths, EnvironmentOverridesAndFolders) {
  {
    testsupport::ScopedEnv set("YORVMIRROR_TEST_VALUE", std::string("/x"));
    EXPECT_EQ(platform::EnvOr("YORVMIRROR_TEST_VALUE", "dflt"), "/x");
  }
  {
    testsupport::ScopedEnv empty("YORVMIRROR_TEST_VALUE", std::string(""));
    EXPECT_EQ(platform::EnvOr("YORVMIRROR_TEST_VALUE", "dflt"), "dflt");
  }
  std::string folder = platform::ProgramFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '/');
  // The folder is recognised by the test program itself, so this check depends on the binary being
  // named platform_tests.
  EXPECT_TRUE(FileExists(folder + "platform_tests"));
  testsupport::ScopedEnv tmp("TMPDIR", std::string("/var/tmp/"));
  // Unlike ProgramFolder, TempFolder answers without the trailing slash, even when the variable
  // has one.
  EXPECT_EQ(platform::TempFolder(), "/var/tmp");
}

TEST(LastErrorText, IsTheSystemsDescription) {
  EXPECT_EQ(platform::LastErrorText(ENOENT), "No such file or directory");
  EXPECT_EQ(platform::LastErrorText(EEXIST), "File exists");
}

}  // namespace
