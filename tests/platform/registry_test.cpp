/*
 * Checks registry keys that are kept as .reg text files, one file for each of the two roots used
 * here. The fixture points both roots at a temporary folder through environment variables and
 * collects the diagnostics, so a test can work through RegKey and then look at the file's text,
 * mode and owner. Some tests go the other way: they write the file by hand and then open a key on
 * it. Calls return 0 or an errno value, and a set value is expected in the file as soon as the
 * call returns.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/diag.h"
#include "platform/fileio.h"
#include "platform/fs.h"
#include "tests/support/support.h"

namespace {

using platform::RegKey;
using platform::RegRoot;
using platform::RegType;
using testsupport::ReadFile;
using testsupport::WriteFile;

constexpr const char* kKandrel = "Software\\Quillmarsh\\Kandrel";

// The path needs a slash, since what stands before the last one is created as the folder. A failed
// ASSERT leaves this helper but not the test that called it.
void WriteRegistryFile(const std::string& path, const std::string& text) {
  ASSERT_EQ(platform::MakeDirs(path.substr(0, path.find_last_of('/')), 0755), 0);
  WriteFile(path, text);
}

// Reports are kept as the level, a blank and the text, so a report of level 1 starts with "1 ".
// Tests that expect no trouble check that the list is empty.
class RegistryTest : public ::testing::Test {
 protected:
  RegistryTest()
      : hklm_(dir_.File("etc/yorvmirror/registry.reg")),
        machine_("YORVMIRROR_HKLM", hklm_),
        user_("YORVMIRROR_HKCU", dir_.File("home/registry.reg")) {
    platform::SetDiagnosticSink(
        [this](int level, const std::string& text) { reports_.push_back(std::to_string(level) + " " + text); });
  }
  // The sink holds a pointer to this fixture, so it is taken away before the members are
  // destroyed.
  ~RegistryTest() override { platform::SetDiagnosticSink(nullptr); }

  // Uses EXPECT because ASSERT cannot be used in a function that returns a value; after a failure
  // the caller still gets a key, though not an open one to rely on.
  RegKey OpenKandrel(bool create = true) {
    RegKey key;
    EXPECT_EQ(RegKey::Open(RegRoot::LocalMachine, kKandrel, create, &key), 0);
    return key;
  }

  // The order of these members matters: hklm_ is built from dir_, and the environment settings
  // from both, and C++ initialises members in the order of their declaration.
  testsupport::TempDir dir_;
  std::string hklm_;
  testsupport::ScopedEnv machine_, user_;
  std::vector<std::string> reports_;
};

TEST_F(RegistryTest, WritesTheExportFormatExactly) {
  RegKey key = OpenKandrel();
  ASSERT_EQ(key.SetText("DB", "C:\\My \"Data\"\\cfg.fdb"), 0);
  ASSERT_EQ(key.SetNumber("Type", 10), 0);
  const uint8_t scrambled[] = {0x01, 0xab, 0x00, 0xff};
  ASSERT_EQ(key.SetBytes("Password", scrambled, sizeof scrambled), 0);
  ASSERT_EQ(key.SetText("", "default"), 0);
  // Values stand in the order in which they were set. Backslashes and quotes in a text gain a
  // backslash each, 10 is written as eight hex digits, and the value with the empty name becomes
  // @.
  EXPECT_EQ(ReadFile(hklm_),
            "Windows Registry Editor Version 5.00\n"
            "\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Quillmarsh\\Kandrel]\n"
            "\"DB\"=\"C:\\\\My \\\"Data\\\"\\\\cfg.fdb\"\n"
            "\"Type\"=dword:0000000a\n"
            "\"Password\"=hex:01,ab,00,ff\n"
            "@=\"default\"\n"
            "\n");
  EXPECT_TRUE(reports_.empty());
}

struct RoundTripCase {
  // Ends up in the name of the test, where GoogleTest wants letters and digits, so it holds no
  // blanks or signs.
  const char* label;
  RegType type;
  std::string bytes;  // the text, the bytes, or the number's four bytes little-endian
};

class RegistryRoundTrip : public RegistryTest, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(RegistryRoundTrip, ValueComesBackUnchangedThroughTheFile) {
  const RoundTripCase& c = GetParam();
  {
    // This key goes out of scope before the value is read. The second key is opened without
    // creating, so it has to find what this one stored.
    RegKey key = OpenKandrel();
    if (c.type == RegType::Text) {
      ASSERT_EQ(key.SetText("V", c.bytes), 0);
    }
    if (c.type == RegType::Bytes) {
      ASSERT_EQ(key.SetBytes("V", c.bytes.data(), c.bytes.size()), 0);
    }
    if (c.type == RegType::Number) {
      uint32_t n;
      memcpy(&n, c.bytes.data(), 4);
      ASSERT_EQ(key.SetNumber("V", n), 0);
    }
  }
  RegKey key = OpenKandrel(false);
  if (c.type == RegType::Text) {
    std::string text;
    ASSERT_EQ(key.QueryText("V", 1024, &text), 0);
    EXPECT_EQ(text, c.bytes);
  } else if (c.type == RegType::Bytes) {
    std::vector<uint8_t> bytes;
    ASSERT_EQ(key.QueryBytes("V", 1024, &bytes), 0);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.bytes);
  } else {
    uint32_t n = 0, expected;
    memcpy(&expected, c.bytes.data(), 4);
    ASSERT_EQ(key.QueryNumber("V", &n), 0);
    EXPECT_EQ(n, expected);
  }
  RegType type = RegType::None;
  size_t size = 0;
  // A null buffer asks for the type and the size alone. The empty text gives 1, the empty bytes 0
  // and each number 4.
  ASSERT_EQ(key.QueryValue("V", &type, nullptr, &size), 0);
  EXPECT_EQ(type, c.type);
  EXPECT_EQ(size, c.bytes.size() + (c.type == RegType::Text ? 1 : 0));  // texts count their terminator
  EXPECT_TRUE(reports_.empty());
}

// Strings with NUL bytes are given with their length, because std::string would otherwise stop at
// the first NUL and the case would test less than it shows.
INSTANTIATE_TEST_SUITE_P(
    Values, RegistryRoundTrip,
    ::testing::Values(RoundTripCase{"EmptyText", RegType::Text, ""},
                      RoundTripCase{"TextWithQuotesAndBackslashes", RegType::Text, "a\\\"b\\\\c\"\\"},
                      RoundTripCase{"TextUtf8AndEquals", RegType::Text, "host:/d\xc3\xa9j\xc3\xa0/x.fdb = [1]"},
                      RoundTripCase{"NumberZero", RegType::Number, std::string(4, '\0')},
                      RoundTripCase{"NumberAllBits", RegType::Number, std::string(4, '\xff')},
                      RoundTripCase{"NumberMixed", RegType::Number, std::string("\x78\x56\x34\x12", 4)},
                      RoundTripCase{"NoBytes", RegType::Bytes, ""},
                      RoundTripCase{"BytesWithNul", RegType::Bytes, std::string("\x00\x01\xfe\xff", 4)},
                      RoundTripCase{"LongBytes", RegType::Bytes, std::string(300, '\x5a')}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(RegistryTest, NamesOfKeysAndValuesIgnoreCase) {
  OpenKandrel().SetText("DB", "one");
  RegKey key;
  // Opened without creating, so 0 means that the existing key was found under the other spelling.
  ASSERT_EQ(RegKey::Open(RegRoot::LocalMachine, "SOFTWARE\\quillmarsh\\KANDREL", false, &key), 0);
  std::string text;
  ASSERT_EQ(key.QueryText("db", 100, &text), 0);
  EXPECT_EQ(text, "one");
  ASSERT_EQ(key.SetText("Db", "two"), 0);  // replaces, does not add
  ASSERT_EQ(OpenKandrel(false).QueryText("DB", 100, &text), 0);
  EXPECT_EQ(text, "two");
  std::string file = ReadFile(hklm_);
  // The replaced value takes the spelling of the last write. This search minds case, so it would
  // find an old "DB" line left beside the new one.
  EXPECT_EQ(file.find("\"DB\""), std::string::npos) << file;
  EXPECT_NE(file.find("\"Db\"=\"two\""), std::string::npos) << file;
}

TEST_F(RegistryTest, MissingKeysAndValues) {
  RegKey key;
  EXPECT_EQ(RegKey::Open(RegRoot::LocalMachine, kKandrel, false, &key), ENOENT);
  EXPECT_FALSE(key.IsOpen());
  EXPECT_FALSE(testsupport::FileExists(hklm_));  // looking creates nothing

  key = OpenKandrel();  // creates the key, and the folders of the file
  EXPECT_TRUE(testsupport::FileExists(hklm_));
  std::string text = "kept";
  uint32_t n = 7;
  // A query that fails leaves its output alone, so callers may fill in a default beforehand;
  // "kept" and 7 must survive.
  EXPECT_EQ(key.QueryText("DB", 100, &text), ENOENT);
  EXPECT_EQ(key.QueryNumber("Type", &n), ENOENT);
  EXPECT_EQ(text, "kept");
  EXPECT_EQ(n, 7u);
  EXPECT_EQ(key.DeleteValue("DB"), ENOENT);

  // The two roots are separate files.
  EXPECT_EQ(RegKey::Open(RegRoot::CurrentUser, kKandrel, false, &key), ENOENT);
}

TEST_F(RegistryTest, ValueLargerThanTheBufferIsNotRead) {
  RegKey key = OpenKandrel();
  // With its terminator this text needs 301 bytes. The limit counts the terminator too, so 300 is
  // still refused and 301 is the smallest that works.
  std::string db(300, 'd');
  ASSERT_EQ(key.SetText("DB", db), 0);
  std::vector<uint8_t> password(53, 0x41);
  ASSERT_EQ(key.SetBytes("Password", password.data(), password.size()), 0);

  struct Case {
    size_t max;
    int result;
  };
  for (Case c : {Case{200, EMSGSIZE}, Case{300, EMSGSIZE}, Case{301, 0}, Case{1024, 0}}) {
    std::string text = "untouched";
    EXPECT_EQ(key.QueryText("DB", c.max, &text), c.result) << c.max;
    EXPECT_EQ(text, c.result == 0 ? db : "untouched") << c.max;
  }
  // Bytes have no terminator: 53 were stored, and 52 is one too few. The vector must keep its old
  // content.
  std::vector<uint8_t> bytes{9};
  EXPECT_EQ(key.QueryBytes("Password", 52, &bytes), EMSGSIZE);
  EXPECT_EQ(bytes, std::vector<uint8_t>{9});

  char buf[8];
  memset(buf, '#', sizeof buf);
  // Goes in as the room in the buffer and comes back as the room needed. Type and size are filled
  // in even on EMSGSIZE, but no part of the value is copied, as the '#' check at the end shows.
  size_t size = sizeof buf;
  RegType type = RegType::None;
  EXPECT_EQ(key.QueryValue("DB", &type, buf, &size), EMSGSIZE);
  EXPECT_EQ(size, 301u);  // the size it would need
  EXPECT_EQ(type, RegType::Text);
  EXPECT_EQ(std::string(buf, sizeof buf), std::string(sizeof buf, '#'));
}

TEST_F(RegistryTest, WrongTypeIsRefused) {
  RegKey key = OpenKandrel();
  key.SetText("DB", "x");
  key.SetNumber("Type", 3);
  uint32_t n = 0;
  std::string text;
  std::vector<uint8_t> bytes;
  EXPECT_EQ(key.QueryNumber("DB", &n), EINVAL);
  EXPECT_EQ(key.QueryText("Type", 100, &text), EINVAL);
  EXPECT_EQ(key.QueryBytes("DB", 100, &bytes), EINVAL);
  // A text with a line break has no form in the file.
  EXPECT_EQ(key.SetText("DB", "a\nb"), EINVAL);
  // The refused write must leave the earlier value in place.
  ASSERT_EQ(key.QueryText("DB", 100, &text), 0);
  EXPECT_EQ(text, "x");
}

TEST_F(RegistryTest, SubKeysAreEnumeratedAndDeletedWithEverythingBelow) {
  // Neither Top nor Top\B is created by itself; both come about through the paths below them. The
  // lower-case b must join the existing B and not start a second key.
  for (const char* path : {"Top\\B\\C1", "Top\\D", "Top\\B\\C2", "Top\\b\\C3\\Deep", "Other"}) {
    RegKey k;
    ASSERT_EQ(RegKey::Open(RegRoot::LocalMachine, path, true, &k), 0) << path;
    ASSERT_EQ(k.SetText("Name", path), 0);
  }
  RegKey top, b;
  ASSERT_EQ(RegKey::Open(RegRoot::LocalMachine, "Top", false, &top), 0);  // exists through its sub-keys
  ASSERT_EQ(RegKey::Open(RegRoot::LocalMachine, "Top\\B", false, &b), 0);
  std::vector<std::string> names;
  ASSERT_EQ(top.EnumSubKeys(&names), 0);
  // B has three keys below it, one reached through another spelling, and is listed once.
  EXPECT_EQ(names, (std::vector<std::string>{"B", "D"}));
  ASSERT_EQ(b.EnumSubKeys(&names), 0);
  // C3 was never opened itself and is listed because of Deep below it.
  EXPECT_EQ(names, (std::vector<std::string>{"C1", "C2", "C3"}));

  ASSERT_EQ(top.DeleteSubKey("b"), 0);
  RegKey gone;
  EXPECT_EQ(RegKey::Open(RegRoot::LocalMachine, "Top\\B\\C1", false, &gone), ENOENT);
  EXPECT_EQ(RegKey::Open(RegRoot::LocalMachine, "Top\\b\\C3\\Deep", false, &gone), ENOENT);
  // The vector still holds the names from the call before, so this also shows that the list is
  // replaced and not added to.
  ASSERT_EQ(top.EnumSubKeys(&names), 0);
  EXPECT_EQ(names, std::vector<std::string>{"D"});
  EXPECT_EQ(top.DeleteSubKey("B"), ENOENT);
  std::string text;
  // A key beside the deleted branch keeps its value.
  ASSERT_EQ(RegKey::Open(RegRoot::LocalMachine, "Other", false, &gone), 0);
  ASSERT_EQ(gone.QueryText("Name", 100, &text), 0);
  EXPECT_EQ(text, "Other");
}

TEST_F(RegistryTest, ReadsTheFormsOtherWritersUse) {
  // Written by hand or by another tool: BOM, CRLF, comments, a wrapped hex line, the default value, hex(7).
  WriteRegistryFile(hklm_,
                    "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
                    "\r\n"
                    "; exported\r\n"
                    "[HKEY_LOCAL_MACHINE\\Software\\Quillmarsh\\Kandrel]\r\n"
                    "@=\"dflt\"\r\n"
                    "\"Type\"=dword:3\r\n"
                    "\"Password\"=hex:01,02,\\\r\n"
                    "  03,04\r\n"
                    "\"Multi\"=hex(7):61,00,00\r\n");
  RegKey key = OpenKandrel(false);
  std::string text;
  ASSERT_EQ(key.QueryText("", 100, &text), 0);
  EXPECT_EQ(text, "dflt");
  uint32_t n = 0;
  // The number is written as a single digit here, where the program's own files use eight.
  ASSERT_EQ(key.QueryNumber("Type", &n), 0);
  EXPECT_EQ(n, 3u);
  std::vector<uint8_t> bytes;
  // The backslash at the line's end joins the next line to it, and the blanks that start that line
  // are skipped.
  ASSERT_EQ(key.QueryBytes("Password", 52, &bytes), 0);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3, 4}));
  RegType type = RegType::None;
  size_t size = 0;
  // A type with a number in brackets is kept under that number with its bytes as they stand, and
  // is not reported as malformed.
  ASSERT_EQ(key.QueryValue("Multi", &type, nullptr, &size), 0);
  EXPECT_EQ(static_cast<uint32_t>(type), 7u);
  EXPECT_EQ(size, 3u);
  EXPECT_TRUE(reports_.empty());
}

struct MalformedCase {
  const char* label;
  const char* body;
  // A part of the message and not the whole, since the report also carries the level and the path.
  const char* what;  // expected in the report
};

class RegistryMalformed : public RegistryTest, public ::testing::WithParamInterface<MalformedCase> {};

// A damaged file is treated as empty for reading, but opening for creation fails with EBADMSG. If
// that succeeded, the next write would replace the file and lose whatever could still be repaired
// by hand.
TEST_P(RegistryMalformed, IsReportedOnceAndReadsAsEmpty) {
  const MalformedCase& c = GetParam();
  WriteRegistryFile(hklm_, c.body);
  RegKey key;
  EXPECT_EQ(RegKey::Open(RegRoot::LocalMachine, kKandrel, false, &key), ENOENT);
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].rfind("1 ", 0), 0u) << reports_[0];
  EXPECT_NE(reports_[0].find(hklm_ + ": "), std::string::npos) << reports_[0];
  EXPECT_NE(reports_[0].find(c.what), std::string::npos) << reports_[0];

  // Nothing of the good part before the fault is used, and the file is never rewritten over.
  ASSERT_EQ(RegKey::Open(RegRoot::LocalMachine, "", false, &key), 0);
  std::vector<std::string> names;
  ASSERT_EQ(key.EnumSubKeys(&names), 0);
  EXPECT_TRUE(names.empty());
  // Cleared so that the count below covers the opening for creation alone.
  reports_.clear();
  EXPECT_EQ(RegKey::Open(RegRoot::LocalMachine, kKandrel, true, &key), EBADMSG);
  EXPECT_EQ(reports_.size(), 1u);
  EXPECT_EQ(ReadFile(hklm_), c.body);
}

#define GOOD_START                           \
  "Windows Registry Editor Version 5.00\n\n" \
  "[HKEY_LOCAL_MACHINE\\Software\\Quillmarsh\\Kandrel]\n\"DB\"=\"good\"\n"

// The bad dword has nine digits, one more than 32 bits allow. The bad escape is the \d of C:\data,
// where the file form needs a doubled backslash.
INSTANTIATE_TEST_SUITE_P(
    Files, RegistryMalformed,
    ::testing::Values(
        MalformedCase{"BadHeader", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Quillmarsh\\Kandrel]\n", "line 1"},
        MalformedCase{"BadHex", GOOD_START "\"Password\"=hex:01,zz,03\n", "line 5: bad hex"},
        MalformedCase{"HexWithEmptyItem", GOOD_START "\"Password\"=hex:01,,03\n", "line 5: bad hex"},
        MalformedCase{"TruncatedText", GOOD_START "\"UserName\"=\"abc\n", "line 5: unterminated text"},
        MalformedCase{"TruncatedAfterName", GOOD_START "\"UserName\"\n", "line 5: truncated line"},
        MalformedCase{"TruncatedContinuation", GOOD_START "\"Password\"=hex:01,02,\\\n", "truncated line"},
        MalformedCase{"TruncatedKey", GOOD_START "[HKEY_LOCAL_MACHINE\\Software\n", "line 5: truncated key line"},
        MalformedCase{"BadDword", GOOD_START "\"Type\"=dword:00000000a\n", "line 5: bad dword"},
        MalformedCase{"BadEscape", GOOD_START "\"DB\"=\"C:\\data\"\n", "line 5: bad escape"},
        MalformedCase{"ValueBeforeKey", "Windows Registry Editor Version 5.00\n\n\"DB\"=\"x\"\n", "line 3"},
        MalformedCase{"StrayLine", GOOD_START "DB=x\n", "line 5: unexpected line"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(RegistryTest, EmptyFileHoldsNoKeysAndCanBeWritten) {
  // A file with nothing but a line break lacks the header too, but counts as empty and not as
  // malformed, so creating a key in it works.
  WriteRegistryFile(hklm_, "\n");
  RegKey key;
  EXPECT_EQ(RegKey::Open(RegRoot::LocalMachine, kKandrel, false, &key), ENOENT);
  ASSERT_EQ(RegKey::Open(RegRoot::LocalMachine, kKandrel, true, &key), 0);
  EXPECT_EQ(key.SetText("DB", "x"), 0);
  EXPECT_TRUE(reports_.empty());
}

TEST_F(RegistryTest, FileWithAPasswordIsPrivate) {
  // Masks with 07777 so that set-id and sticky bits would show up as well as the plain
  // permissions.
  auto mode = [&] {
    struct stat st;
    EXPECT_EQ(stat(hklm_.c_str(), &st), 0);
    return st.st_mode & 07777;
  };
  RegKey key = OpenKandrel();
  key.SetText("DB", "x");
  EXPECT_EQ(mode(), 0644u);
  const uint8_t scrambled[] = {1, 2, 3};
  ASSERT_EQ(key.SetBytes("Password", scrambled, sizeof scrambled), 0);
  EXPECT_EQ(mode(), 0600u);
  key.SetText("DB", "y");  // stays private while the password is there
  EXPECT_EQ(mode(), 0600u);
  // The mode follows what the file holds now: with the password gone it goes back to 0644.
  ASSERT_EQ(key.DeleteValue("Password"), 0);
  EXPECT_EQ(mode(), 0644u);
  ASSERT_EQ(key.SetText("SmtpPASSWORD", "s"), 0);  // any name holding the word, in any case
  EXPECT_EQ(mode(), 0600u);
}

// The machine-wide file is given to the service's account at install, and then rewritten by root (the editor's
// default connection): each rewrite keeps the file's owner and group, so the account can still read it, and a
// file holding a password stays 0600.
TEST_F(RegistryTest, RewriteKeepsTheOwnerAndGroupOfTheFileItReplaces) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another owner";
  struct {
    const char* name;
    std::string value;
    unsigned mode;  // after the rewrite
  } cases[] = {
      {"Password", "sécret€", 0600},
      {"DB", "Øre 12345678901234.5678", 0644},
  };
  // Plain numbers, since chown by root needs no account behind them.
  const uid_t owner = 12345;
  const gid_t group = 23456;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without a file, so the new one belongs to root until the chown and carries
    // no mode over from the case before.
    unlink(hklm_.c_str());
    RegKey key = OpenKandrel();
    ASSERT_EQ(key.SetText("Server", "first"), 0);
    ASSERT_EQ(chown(hklm_.c_str(), owner, group), 0);
    // The first rewrite brings in the value under test and the second changes another one. Owner,
    // group and mode have to survive both, not just the write that adds the password.
    ASSERT_EQ(key.SetText(c.name, c.value), 0);
    ASSERT_EQ(key.SetText("Server", "second"), 0);
    struct stat st;
    ASSERT_EQ(stat(hklm_.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, owner);
    EXPECT_EQ(st.st_gid, group);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    std::string text;
    ASSERT_EQ(RegKey::Open(RegRoot::LocalMachine, kKandrel, false, &key), 0);
    ASSERT_EQ(key.QueryText(c.name, 256, &text), 0);
    EXPECT_EQ(text, c.value);
  }
  // No temporary file is left beside it.
  std::vector<std::string> names;
  ASSERT_EQ(platform::ListNames(dir_.File("etc/yorvmirror"), &names), 0);
  // The order of names in a folder is not fixed, so they are sorted before comparing. The lock
  // file is expected to stay.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"registry.reg", "registry.reg.lock"}));
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceKeepEveryValue) {
  // Stored before the fork, so the child can prove that it sees the parent's data before it
  // writes.
  OpenKandrel().SetText("FromParent", "hello");
  constexpr int kEach = 40;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child tells its result through the exit status, 2 for a failed read and 3 for a failed
  // write, because failures recorded by GoogleTest in its memory would not reach the parent.
  if (child == 0) {
    // The child reads what the parent wrote, then writes alongside it.
    RegKey key;
    std::string text;
    int status = 0;
    if (RegKey::Open(RegRoot::LocalMachine, kKandrel, false, &key) != 0 ||
        key.QueryText("FromParent", 100, &text) != 0 || text != "hello")
      status = 2;
    for (int i = 0; i < kEach && status == 0; ++i)
      if (key.SetNumber("Child" + std::to_string(i), static_cast<uint32_t>(i)) != 0) status = 3;
    // Unlike a return or exit, this skips destructors and exit handlers, so the fixture is torn
    // down in the parent alone.
    _exit(status);
  }
  RegKey key = OpenKandrel(false);
  for (int i = 0; i < kEach; ++i) ASSERT_EQ(key.SetNumber("Parent" + std::to_string(i), static_cast<uint32_t>(i)), 0);
  int status = 0;
  // All the child's writes are finished after this, so the checks below do not race with it.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // Each side's 40 values must be there. A writer that saved an old copy of the file would drop
  // values of the other. The child's are read through a key the parent opened before waiting for
  // the child, so that key must see later changes by another process.
  for (const char* who : {"Parent", "Child"}) {
    for (int i = 0; i < kEach; ++i) {
      // 999 is outside the written range of 0 to 39, so a query that sets nothing cannot pass by
      // chance.
      uint32_t n = 999;
      EXPECT_EQ(key.QueryNumber(who + std::to_string(i), &n), 0) << who << i;
      EXPECT_EQ(n, static_cast<uint32_t>(i));
    }
  }
  EXPECT_TRUE(reports_.empty());
}

}  // namespace
