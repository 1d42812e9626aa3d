// The log sink of the shared client bindings: with a sink installed, the Oracle and Firebird bindings' messages go
// to it (and not to the server's log); without one they reach the server's log as they always did.
#include <ibase.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/globals.h"
#include "core/log.h"
#include "core/log_list.h"
#include "core/log_sink.h"
#include "core/oci_binding.h"
#include "drivers/fib/fb_client.h"

using namespace repl;

namespace {

struct Line {
  int level;
  bool timed;
  std::string text;
  bool operator==(const Line&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Line& line) {
  return os << "{" << line.level << (line.timed ? ", timed, \"" : ", \"") << line.text << "\"}";
}

// A sink like the editor's console: records what it is given, up to a level.
class RecordingSink : public LogSink {
 public:
  explicit RecordingSink(int max_level) : max_level_(max_level) {}
  bool Wants(int level) override { return level <= max_level_; }
  void Write(int level, bool timed, const char* text) override { lines.push_back({level, timed, text}); }
  std::vector<Line> lines;

 private:
  int max_level_;
};

// Installs a sink for one scope and puts back what was there.
class ScopedSink {
 public:
  explicit ScopedSink(LogSink* sink) : saved_(&CurrentLogSink()) { SetLogSink(sink); }
  ~ScopedSink() { SetLogSink(saved_); }

 private:
  LogSink* saved_;
};

// The server's log as the window shows it, levels 0 to 2.
class LogSinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_service_ = ServiceMode.load();
    ServiceMode = false;
    SetValues(LogSettings{"", 2, 2});
    AttachLogList(&list_);
  }
  void TearDown() override {
    DetachLogList();
    ServiceMode = saved_service_;
  }
  std::vector<std::string> ServerLog() { return list_.Snapshot().items; }

  LogList list_{1};
  bool saved_service_ = true;
};

TEST_F(LogSinkTest, TheOracleBindingWritesThroughTheInstalledSink) {
  RecordingSink sink(7);
  {
    ScopedSink installed(&sink);
    ShowOraStatus(OCI_INVALID_HANDLE, nullptr, "T-Handle");
    ShowOraStatus(4711, nullptr, "T-Code");
  }
  const std::vector<Line> expected = {
      {1, false, "Error: Invalid Oracle Handle at T-Handle"},
      {1, false, "Error: Unknown Oracle error code 4711 at T-Code"},
  };
  EXPECT_EQ(sink.lines, expected);
  EXPECT_TRUE(ServerLog().empty());

  // Without the sink the same message reaches the server's log again.
  ShowOraStatus(OCI_INVALID_HANDLE, nullptr, "T-Handle");
  EXPECT_EQ(ServerLog(), std::vector<std::string>{"Error: Invalid Oracle Handle at T-Handle"});
  EXPECT_EQ(sink.lines.size(), 2u);
}

TEST_F(LogSinkTest, TheFirebirdBindingWritesThroughTheInstalledSink) {
  try {
    LoadFBClient();
  } catch (int) {
    GTEST_SKIP() << "the Firebird client is not installed";
  }
  static char word[] = "boom";
  const ISC_STATUS status[] = {isc_arg_gds, isc_random, isc_arg_string, reinterpret_cast<ISC_STATUS>(word),
                               isc_arg_end};
  // A console like the editor's: every level but the trace lines of level 7.
  RecordingSink console(6);
  {
    ScopedSink installed(&console);
    ShowFBStatus(status, "T-FB");
  }
  ASSERT_FALSE(console.lines.empty());
  // The first line is timed in the server's log; the sink gets it without the date and decides itself.
  EXPECT_EQ(console.lines[0], (Line{1, true, "Error (id \"T-FB\"): boom"}));
  for (const Line& line : console.lines) EXPECT_NE(line.level, 7) << line;
  EXPECT_TRUE(ServerLog().empty());

  // A sink that wants the trace lines gets them too.
  RecordingSink tracing(7);
  {
    ScopedSink installed(&tracing);
    ShowFBStatus(status, "T-FB");
  }
  ASSERT_FALSE(tracing.lines.empty());
  EXPECT_EQ(tracing.lines[0], (Line{7, false, "ShowFBStatus"}));
  EXPECT_EQ(tracing.lines.size(), console.lines.size() + 1);
  EXPECT_TRUE(ServerLog().empty());

  // The server's log, back in place, shows the timed line behind the date and time.
  ShowFBStatus(status, "T-FB");
  const std::vector<std::string> shown = ServerLog();
  ASSERT_FALSE(shown.empty());
  const std::string first = "Error (id \"T-FB\"): boom";
  EXPECT_GT(shown[0].size(), first.size());
  EXPECT_EQ(shown[0].substr(shown[0].size() - first.size()), first);
}

}  // namespace
