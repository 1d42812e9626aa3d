#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/globals.h"
#include "core/log.h"
#include "core/log_list.h"
#include "tests/support/file_fault.h"
#include "tests/support/support.h"

using namespace repl;
using testsupport::FileExists;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// 14:05:09 on Sunday, 3 March 2019.
std::tm FixedClock() {
  std::tm tm{};
  tm.tm_year = 2019 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = 3;
  tm.tm_hour = 14;
  tm.tm_min = 5;
  tm.tm_sec = 9;
  tm.tm_wday = 0;
  tm.tm_yday = 61;
  return tm;
}

std::string FixedPrefix() {
  std::tm tm = FixedClock();
  char buf[128];
  strftime(buf, sizeof buf, "%c: ", &tm);
  return buf;
}

constexpr const char* kRotatedSuffix = ".20190303_140509";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

long long FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// A file of the given size without real data: a hole, so a gigabyte costs nothing on disk.
void MakeSparse(const std::string& path, long long size) {
  int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, size), 0);
  close(fd);
}

// Every test gets its own folder, a fresh list attached and window mode; the log is put back to no file, no
// list and levels 2/2 afterwards, so no test sees another's state.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_service_mode_ = ServiceMode.load();
    ServiceMode = false;
    SetLogOverrides(-1, -1);
    SetLogClock(&FixedClock);
    AttachLogList(&list_);
    Use(2, 2);
  }
  void TearDown() override {
    SetValues(LogSettings{"", 2, 2});
    DetachLogList();
    SetLogClock(nullptr);
    SetLogOverrides(-1, -1);
    ServiceMode = saved_service_mode_;
  }
  void Use(int32_t window_level, int32_t file_level, const std::string& name = "server.log") {
    SetValues(LogSettings{dir_.File(name), file_level, window_level});
    list_.Clear();
  }
  std::string Path(const std::string& name = "server.log") const { return dir_.File(name); }
  std::vector<std::string> FileLines(const std::string& name = "server.log") const {
    return FileExists(Path(name)) ? Lines(ReadFile(Path(name))) : std::vector<std::string>{};
  }

  TempDir dir_;
  LogList list_{1};
  bool saved_service_mode_ = true;
};

// --- where a message goes -------------------------------------------------------------------------------------

struct RouteCase {
  int32_t window_level;
  int32_t file_level;
  int message_level;
  bool in_window;
  bool in_file;
};

TEST_F(LogTest, MessagesGoWhereTheirLevelAllows) {
  const RouteCase cases[] = {
      {2, 2, 3, false, false},  // above both: nowhere
      {7, 0, 7, true, false},   // trace only in the window
      {0, 7, 7, false, true},   // trace only in the file
      {2, 2, 2, true, true},    // at both levels: both
      {2, 2, 0, true, true},    // errors always
      {9, 9, 7, true, true},    // a level above every used one lets everything through
  };
  for (const RouteCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "window " << c.window_level << " file " << c.file_level << " message "
                                    << c.message_level);
    Use(c.window_level, c.file_level);
    CloseLogFile();
    unlink(Path().c_str());
    list_.Clear();
    EXPECT_EQ(LogWanted(c.message_level), c.in_window || c.in_file);
    LogMessage(c.message_level, "message %d", 42);
    EXPECT_EQ(list_.Count(), c.in_window ? 1u : 0u);
    if (c.in_window) {
      EXPECT_EQ(list_.Item(0), "message 42");
    }
    std::vector<std::string> lines = FileLines();
    EXPECT_EQ(lines.size(), c.in_file ? 1u : 0u);
    if (c.in_file) {
      EXPECT_EQ(lines[0], "message 42");
    }
  }
}

TEST_F(LogTest, OverridesWinOverTheSettingsRecord) {
  SetLogWindowOverride(5);
  EXPECT_EQ(LogWindowLevel(), 5);
  SetValues(LogSettings{Path(), 3, 1});
  EXPECT_EQ(LogWindowLevel(), 5);
  EXPECT_EQ(LogFileLevel(), 3);
  SetLogFileOverride(7);  // as the debug option does
  SetValues(LogSettings{Path(), 3, 1});
  EXPECT_EQ(LogWindowLevel(), 5);
  EXPECT_EQ(LogFileLevel(), 7);
  EXPECT_EQ(LogWindowOverride(), 5);
  EXPECT_EQ(LogFileOverride(), 7);
  SetLogOverrides(-1, -1);
  SetValues(LogSettings{Path(), 3, 1});
  EXPECT_EQ(LogWindowLevel(), 1);
  EXPECT_EQ(LogFileLevel(), 3);
}

TEST_F(LogTest, WindowOutputNeedsWindowModeAndAList) {
  Use(7, 7);
  ServiceMode = true;
  LogMessage(0, "in service mode");
  EXPECT_EQ(list_.Count(), 0u);
  ServiceMode = false;
  DetachLogList();
  LogMessage(0, "no list");
  EXPECT_EQ(list_.Count(), 0u);
  AttachLogList(&list_);
  LogMessage(0, "shown");
  ASSERT_EQ(list_.Count(), 1u);
  EXPECT_EQ(list_.Item(0), "shown");
  // The file got every line all the same.
  std::vector<std::string> lines = FileLines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3], "in service mode");
  EXPECT_EQ(lines.back(), "shown");
}

TEST_F(LogTest, AFileThatCannotBeOpenedLosesItsLinesSilently) {
  SetValues(LogSettings{dir_.File("missing/folder/server.log"), 2, 2});
  LogMessage(1, "still shown");
  ASSERT_EQ(list_.Count(), 1u);
  EXPECT_EQ(list_.Item(0), "still shown");
  CloseLogFile();
  EXPECT_FALSE(FileExists(dir_.File("missing/folder/server.log")));
}

// The log reaches the disk through the platform file layer: a failure there loses the line it hit, silently (the
// window still shows it), and the next line tries again.
TEST_F(LogTest, AFailedOpenOrWriteLosesOnlyTheLineItHits) {
  struct Case {
    const char* name;
    platform::FileOp op;
    bool path;  // the fault names the log's path (an open), or hits any descriptor (a write)
  } cases[] = {
      {"open", platform::FileOp::Open, true},
      {"write", platform::FileOp::Write, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Use(2, 2, std::string(c.name) + ".log");
    {
      testsupport::ScopedFileFault fault(c.op, c.path ? Path(std::string(c.name) + ".log") : "", EIO, 1);
      LogMessage(1, "lost");
      EXPECT_EQ(fault.Hits(), 1);
      LogMessage(1, "kept");
    }
    EXPECT_EQ(FileLines(std::string(c.name) + ".log"), std::vector<std::string>{"kept"});
    EXPECT_EQ(list_.Snapshot().items, (std::vector<std::string>{"lost", "kept"}));
    CloseLogFile();
  }
}

// A log that cannot be opened or written is said once on standard error and to the failure hook (the service's
// status), however many lines it loses; a symbolic link is never written through, whoever may write the folder.
std::vector<std::string> g_failures;

TEST_F(LogTest, ALogThatCannotBeWrittenIsSaidOnceAndALinkIsNeverFollowed) {
  WriteFile(dir_.File("root-only"), "");
  ASSERT_EQ(symlink(dir_.File("root-only").c_str(), dir_.File("Replicate.log").c_str()), 0);
  struct Case {
    std::string path;
    std::string said;  // after "Error: log file <path>"
  } cases[] = {
      {"/dev/full", " cannot be written: No space left on device"},
      {dir_.File("missing/server.log"), " cannot be opened: No such file or directory"},
      {dir_.File("Replicate.log"), " is a symbolic link: the server does not write through it"},
  };
  SetLogFailureHook([](const char* text) { g_failures.push_back(text); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    g_failures.clear();
    list_.Clear();
    testing::internal::CaptureStderr();
    SetValues(LogSettings{c.path, 2, 2});
    for (int i = 0; i < 3; ++i) LogMessage(1, "Error (id \"x\") line %d", i);
    CloseLogFile();
    std::string err = testing::internal::GetCapturedStderr();
    std::string expected = "Error: log file " + c.path + c.said;
    EXPECT_EQ(err, expected + "\n");
    EXPECT_EQ(g_failures, std::vector<std::string>{expected});
    EXPECT_EQ(list_.Count(), 3u) << "the window still shows the lines";
  }
  SetLogFailureHook(nullptr);
  EXPECT_EQ(ReadFile(dir_.File("root-only")), "");
  struct stat st {};
  ASSERT_EQ(lstat(dir_.File("Replicate.log").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  // Written again, a file that fails later is said again.
  testing::internal::CaptureStderr();
  SetValues(LogSettings{Path(), 2, 2});
  LogMessage(1, "written");
  {
    testsupport::ScopedFileFault fault(platform::FileOp::Write, "", ENOSPC, 2);
    LogMessage(1, "lost");
    LogMessage(1, "lost too");
  }
  LogMessage(1, "written again");
  {
    testsupport::ScopedFileFault fault(platform::FileOp::Write, "", ENOSPC, 1);
    LogMessage(1, "lost again");
  }
  std::string said = "Error: log file " + Path() + " cannot be written: No space left on device\n";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), said + said);
  EXPECT_EQ(FileLines(), (std::vector<std::string>{"written", "written again"}));
}

// The log holds key values and error texts: its owner writes it, the operators' group reads it, nobody else.
TEST_F(LogTest, ALogFileIsCreatedWithMode0640) {
  mode_t old = umask(022);
  LogMessage(1, "x");
  umask(old);
  CloseLogFile();
  struct stat st {};
  ASSERT_EQ(stat(Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// A rotation whose rename fails leaves the file under its name to grow, as when the rotated name is taken; one
// whose sync fails still moves the file aside.
TEST_F(LogTest, AFailedRotationRenameLeavesTheFileInPlace) {
  struct Case {
    platform::FileOp op;
    bool rotated;
  } cases[] = {
      {platform::FileOp::Rename, false},
      {platform::FileOp::Sync, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rotated ? "sync" : "rename");
    TempDir dir;
    const std::string name = dir.File("big.log");
    SetValues(LogSettings{name, 2, 2});
    MakeSparse(name, 1000000000LL);
    LogMessage(1, "x");
    {
      testsupport::ScopedFileFault fault(c.op, c.op == platform::FileOp::Rename ? name : "", EIO);
      CloseLogFile();
      EXPECT_EQ(fault.Hits(), 1);
    }
    EXPECT_EQ(FileExists(name + kRotatedSuffix), c.rotated);
    EXPECT_EQ(FileSize(c.rotated ? name + kRotatedSuffix : name), 1000000002LL);
    LogMessage(1, "y");
    EXPECT_EQ(FileSize(name), c.rotated ? 2 : 1000000004LL);
    SetValues(LogSettings{"", 2, 2});
  }
}

// --- message texts ----------------------------------------------------------------------------------------------

TEST_F(LogTest, MessageTexts) {
  const std::string long_arg(3000, 'a');
  const std::string format_2047 = "%s" + std::string(2045, 'y');  // still formatted, cut to 2,047 characters
  const std::string format_2048 = "%d" + std::string(2046, 'y');  // too long: used as it stands
  const std::string percent = "100% done %d %s";
  struct Case {
    const char* name;
    std::function<void()> log;
    std::string expected;
  } cases[] = {
      {"plain", [] { LogMessage(2, "count %d of %s", 3, "rows"); }, "count 3 of rows"},
      {"cut at 2,047", [&] { LogMessage(2, "%s", long_arg.c_str()); }, long_arg.substr(0, 2047)},
      {"format of 2,047", [&] { LogMessage(2, format_2047.c_str(), "abc"); },
       ("abc" + format_2047.substr(2)).substr(0, 2047)},
      {"format of 2,048 unformatted", [&] { LogMessage(2, format_2048.c_str(), 5); }, format_2048},
      {"plain text", [&] { LogText(2, percent.c_str()); }, percent},
      {"timed, percent as argument", [&] { LogTimedMessage(2, "%s", percent.c_str()); }, FixedPrefix() + percent},
      {"timed text", [&] { LogTimedText(2, percent.c_str()); }, FixedPrefix() + percent},
      {"timed text cut", [&] { LogTimedText(2, long_arg.c_str()); }, (FixedPrefix() + long_arg).substr(0, 2047)},
      {"timed message cut", [&] { LogTimedMessage(2, "%s", long_arg.c_str()); },
       (FixedPrefix() + long_arg).substr(0, 2047)},
      // The error line's head is what DBAs and their scripts look for: it is the same wherever it is built.
      {"error of an exception", [] { LogError(2, "TFD::PaELS", ": %s", "Ошибка 100%"); },
       "Error (id \"TFD::PaELS\"): Ошибка 100%"},
      {"error happen during", [] { LogError(2, "FKV", " happen during execution of schema %s", "P"); },
       "Error (id \"FKV\") happen during execution of schema P"},
      {"error without a tag", [] { LogError(2, nullptr, ": x"); }, "Error (id \"\"): x"},
      {"error cut at 2,047", [&] { LogError(2, "T", ": %s", long_arg.c_str()); },
       ("Error (id \"T\"): " + long_arg).substr(0, 2047)},
      {"timed error", [] { LogTimedError(2, "TWS:Close", " happen during closing file %s: %s", "a.dat", "EIO"); },
       FixedPrefix() + "Error (id \"TWS:Close\") happen during closing file a.dat: EIO"},
      {"timed error cut", [&] { LogTimedError(2, "T", ": %s", long_arg.c_str()); },
       (FixedPrefix() + "Error (id \"T\"): " + long_arg).substr(0, 2047)},
      {"error line as text", [] { LogText(2, ErrorLine("TOD::Connect-SB", " happen during attempt").c_str()); },
       "Error (id \"TOD::Connect-SB\") happen during attempt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CloseLogFile();
    unlink(Path().c_str());
    c.log();
    std::vector<std::string> lines = FileLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], c.expected);
  }
}

// --- the window's list ------------------------------------------------------------------------------------------

TEST(LogListRules, PiecesOfAText) {
  const std::string x600(600, 'x');
  // 510 ASCII bytes then a two-byte character: cutting at 511 would split it, so the piece ends before it.
  const std::string utf8 = std::string(510, 'a') + "\xC3\xA9" + "tail";
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> items;
  } cases[] = {
      {"one line", "abc", {"abc"}},
      {"three lines", "one\ntwo\nthree", {"one", "two", "three"}},
      {"trailing line feed adds an empty line", "one\n", {"one", ""}},
      {"empty text", "", {""}},
      {"only line feeds", "\n\n", {"", "", ""}},
      {"600 characters cut to 511", x600, {x600.substr(0, 511)}},
      {"long line among short ones", "a\n" + x600 + "\nb", {"a", x600.substr(0, 511), "b"}},
      {"never inside a character", utf8, {std::string(510, 'a')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogList list;
    list.Add(c.text);
    EXPECT_EQ(list.Snapshot().items, c.items);
  }
}

TEST(LogListRules, CaretFollowsTheEndOnlyWhenNearIt) {
  struct Case {
    size_t caret_set;  // where the user puts the caret in a list of 10 items (indices 0..9)
    size_t expected;   // caret after one more item (index 10)
  } cases[] = {
      {9, 10},  // on the last item: follows
      {8, 10},  // two items before the new index: follows
      {7, 7},   // three before: the user scrolled away, it stays
      {0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caret_set);
    LogList list;
    for (int i = 0; i < 10; ++i) list.Add("line " + std::to_string(i));
    EXPECT_EQ(list.Caret(), 9u);  // followed the end so far
    list.SetCaret(c.caret_set);
    list.Add("new");
    EXPECT_EQ(list.Caret(), c.expected);
  }
}

TEST(LogListRules, ExtentIsTheWidestPieceTimesTheCharacterWidth) {
  LogList list(7);
  list.Add("abc");
  EXPECT_EQ(list.Extent(), 21);
  list.Add("a");
  EXPECT_EQ(list.Extent(), 21);  // only grows
  list.Add("short\n" + std::string(600, 'w'));
  EXPECT_EQ(list.Extent(), 511 * 7);  // the cut piece counts
}

TEST(LogListRules, ChangesAreNotified) {
  LogList list;
  std::atomic<int> calls{0};
  list.SetOnChange([&] { ++calls; });
  list.Add("a\nb");
  EXPECT_EQ(calls.load(), 1);  // one text, one notification
  list.SetOnChange(nullptr);
  list.Add("c");
  EXPECT_EQ(calls.load(), 1);
}

TEST_F(LogTest, TheList) {
  Use(7, 0);
  LogMessage(4, "one\ntwo\nthree");
  EXPECT_EQ(list_.Snapshot().items, (std::vector<std::string>{"one", "two", "three"}));
  list_.Clear();
  LogMessage(4, "%s", std::string(600, 'z').c_str());
  ASSERT_EQ(list_.Count(), 1u);
  EXPECT_EQ(list_.Item(0), std::string(511, 'z'));
}

TEST_F(LogTest, The1502ndMessageRemovesTheFirstItem) {
  Use(7, 0);
  for (int i = 1; i <= 1501; ++i) LogMessage(3, "m%d", i);
  ASSERT_EQ(list_.Count(), 1501u);
  EXPECT_EQ(list_.Item(0), "m1");
  LogMessage(3, "m%d", 1502);
  ASSERT_EQ(list_.Count(), 1501u);
  EXPECT_EQ(list_.Item(0), "m2");
  EXPECT_EQ(list_.Item(1500), "m1502");
  EXPECT_EQ(list_.Caret(), 1500u);  // still on the newest line
}

// --- closing, switching and rotating ----------------------------------------------------------------------------

TEST_F(LogTest, CloseLogsTheSizeIntoTheClosedFile) {
  Use(7, 7);
  LogMessage(3, "x");
  long size = static_cast<long>(FileSize(Path()));
  ASSERT_GT(size, 0);
  list_.Clear();
  CloseLogFile();
  std::vector<std::string> lines = FileLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Log size " + std::to_string(size));
  EXPECT_EQ(list_.Snapshot().items, (std::vector<std::string>{"Log size " + std::to_string(size)}));
  CloseLogFile();  // nothing open: nothing more
  EXPECT_EQ(FileLines().size(), lines.size());
  LogMessage(3, "reopened");
  EXPECT_EQ(FileLines().back(), "reopened");
}

TEST_F(LogTest, CloseRotatesOnlyAFileAboveTheLimit) {
  struct Case {
    long long size;
    bool rotated;
  } cases[] = {
      {999999999LL, false},
      {1000000000LL, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    TempDir dir;
    const std::string name = dir.File("big.log");
    SetValues(LogSettings{name, 2, 2});
    MakeSparse(name, c.size - 2);
    LogMessage(1, "x");  // the two last bytes: "x\n"
    ASSERT_EQ(FileSize(name), c.size);
    CloseLogFile();
    if (c.rotated) {
      EXPECT_FALSE(FileExists(name));
      EXPECT_EQ(FileSize(name + kRotatedSuffix), c.size);
      LogMessage(1, "fresh");  // the next write starts a new file under the current name
      EXPECT_EQ(ReadFile(name), "fresh\n");
    } else {
      EXPECT_EQ(FileSize(name), c.size);
      EXPECT_FALSE(FileExists(name + kRotatedSuffix));
    }
    SetValues(LogSettings{"", 2, 2});
  }
}

TEST_F(LogTest, SwitchingClosesAndRotatesTheOldFileUnderItsOwnName) {
  const std::string a = Path("a.log");
  const std::string b = Path("b.log");
  SetValues(LogSettings{a, 2, 2});
  MakeSparse(a, 1000000000LL);
  LogMessage(1, "last line of a");
  SwitchLogFile(b);
  EXPECT_EQ(CurrentLogFileName(), b);
  EXPECT_FALSE(FileExists(a));
  EXPECT_EQ(FileSize(a + kRotatedSuffix), 1000000000LL + 15);
  EXPECT_FALSE(FileExists(b + kRotatedSuffix));
  LogMessage(1, "first line of b");
  EXPECT_EQ(ReadFile(b), "first line of b\n");
  EXPECT_FALSE(FileExists(a));
}

TEST_F(LogTest, AnExistingRotatedFileIsNeverReplaced) {
  const std::string name = Path("busy.log");
  WriteFile(name + kRotatedSuffix, "rotated earlier in the same second\n");
  SetValues(LogSettings{name, 2, 2});
  MakeSparse(name, 1000000000LL);
  LogMessage(1, "x");
  CloseLogFile();
  EXPECT_EQ(ReadFile(name + kRotatedSuffix), "rotated earlier in the same second\n");
  EXPECT_EQ(FileSize(name), 1000000002LL);  // left in place to grow
  LogMessage(1, "y");
  EXPECT_EQ(FileSize(name), 1000000004LL);
}

TEST_F(LogTest, SwitchingToTheSameNameKeepsTheFileOpen) {
  std::atomic<int> changes{0};
  SetLogFileChangedHook([&] { ++changes; });
  Use(7, 7, "same.log");
  EXPECT_EQ(changes.load(), 1);
  LogMessage(3, "x");
  SwitchLogFile(Path("same.log"));
  EXPECT_EQ(changes.load(), 1);
  for (const std::string& line : FileLines("same.log")) EXPECT_EQ(line.rfind("Log size", 0), std::string::npos);
  SetLogFileChangedHook(nullptr);
}

// --- many threads at once ---------------------------------------------------------------------------------------

TEST_F(LogTest, ManyThreadsLoseNoLine) {
  constexpr int kThreads = 8;
  constexpr int kMessages = 2000;
  Use(2, 2);
  std::atomic<bool> stop{false};
  // Closing while others write: every line must land in one of the opens.
  std::thread closer([&] {
    while (!stop.load()) CloseLogFile();
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([t] {
      for (int m = 0; m < kMessages; ++m) LogMessage(2, "thread %d message %d", t, m);
    });
  }
  for (std::thread& w : writers) w.join();
  stop = true;
  closer.join();
  CloseLogFile();

  std::vector<std::string> lines = FileLines();
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kMessages));
  std::vector<int> next(kThreads, 0);
  for (const std::string& line : lines) {
    int t = -1, m = -1;
    ASSERT_EQ(sscanf(line.c_str(), "thread %d message %d", &t, &m), 2) << line;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    EXPECT_EQ(m, next[t]++) << "lines of one thread keep their order";
  }
  EXPECT_EQ(list_.Count(), 1501u);  // the list took them too, bounded
}

// --- file names -------------------------------------------------------------------------------------------------

TEST(LogFileNames, AddDefaultDirectory) {
  const std::string saved = ProgramDataFolder;
  ProgramDataFolder = "/var/lib/Yorvmirror/";
  struct Case {
    const char* name;
    const char* expected;
  } cases[] = {
      {"Replicate.log", "/var/lib/Yorvmirror/Replicate.log"},
      {"/tmp/x.log", "/tmp/x.log"},
      {"logs/x.log", "logs/x.log"},  // any '/' means the caller chose the place
  };
  for (const Case& c : cases) EXPECT_EQ(AddDefaultDirectory(c.name), c.expected) << c.name;
  ProgramDataFolder = saved;
}

}  // namespace
