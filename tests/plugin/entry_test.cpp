// The plug-in's entry: the one export, interface versions, OutputDirectory handling.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/replhost/replhost.h"
#include "tests/plugin/cdc_fixture.h"
#include "tests/support/support.h"

namespace {

using cdctest::PluginPath;
using cdctest::WriteConfig;
using platform::ReplHost;

TEST(CdcEntry, ExportsOnlyGetReplPlugin) {
  testsupport::ProcessResult r = testsupport::RunProcess({"/usr/bin/nm", "-D", "--defined-only", PluginPath()});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  std::vector<std::string> symbols;
  size_t start = 0;
  while (start < r.out.size()) {
    size_t end = r.out.find('\n', start);
    std::string line = r.out.substr(start, end - start);
    // Each nm line ends with the symbol's name, so the text after the last space is taken.
    if (!line.empty()) symbols.push_back(line.substr(line.rfind(' ') + 1));
    // Output without a final newline must stop here: npos + 1 is 0, and the loop would start over.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  EXPECT_EQ(symbols, std::vector<std::string>{"getReplPlugin"});
  // The server's log and model stay out of the library.
  testsupport::ProcessResult all = testsupport::RunProcess({"/usr/bin/nm", "-C", PluginPath()});
  EXPECT_EQ(all.out.find("LogMessage"), std::string::npos);
  EXPECT_EQ(all.out.find("TRelation"), std::string::npos);
}

TEST(CdcEntry, VersionOtherThan30IsRefused) {
  testsupport::TempDir dir;
  std::string config = WriteConfig(dir.Path(), dir.File("out"));
  for (int version : {29, 31}) {
    ReplHost host(PluginPath(), config, version);
    EXPECT_EQ(host.Plugin(), nullptr);
    EXPECT_EQ(host.StartResult().code, 335545000);
    // The vector repeats the code and then gives 30 before the version offered; for 29 it ends in
    // 30, 4, 29.
    EXPECT_EQ(host.StartResult().vector, (std::vector<intptr_t>{1, 335545000, 4, 30, 4, version}));
  }
  // The same configuration is accepted with version 30, so the refusals above come from the
  // version alone.
  ReplHost host(PluginPath(), config, 30);
  EXPECT_NE(host.Plugin(), nullptr) << host.StartResult().text;
}

// The cases share one base folder and depend on their order: the first creates "cdc", which the
// third then finds in place.
TEST(CdcEntry, OutputDirectoryCases) {
  testsupport::TempDir dir;
  std::string base = dir.Path() + "/";
  // The padding fills the whole path, base included, to exactly 259 characters, the longest
  // accepted; 260 is the first length refused. The base itself must be shorter than that, or the
  // unsigned subtraction wraps.
  std::string long_259 = base + std::string(259 - base.size(), 'a');
  std::string long_260 = base + std::string(260 - base.size(), 'b');
  testsupport::WriteFile(base + "plain", "a regular file\n");
  struct Case {
    std::string value;
    bool accepted;
    std::string message;  // part of the status text when refused
  } cases[] = {
      {base + "cdc", true, ""},
      {base + "cdc2/", true, ""},
      {base + "cdc", true, ""},  // exists by now: accepted
      {long_259, true, ""},
      {long_260, false, "CDC error: Too long output directory name"},
      {"", false, "CDC error: No output directory name configured"},
      {base + "missing/parent", false, "CDC error creating output directory " + base + "missing/parent/: No such file"},
      {base + "plain", false, "CDC error creating output directory " + base + "plain/: Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // The configuration gets a folder of its own, apart from the one in which the output
    // directories are made.
    testsupport::TempDir cfg;
    ReplHost host(PluginPath(), WriteConfig(cfg.Path(), c.value));
    EXPECT_EQ(host.Plugin() != nullptr, c.accepted) << host.StartResult().text;
    if (c.accepted) {
      struct stat st;
      EXPECT_EQ(stat(c.value.c_str(), &st), 0);
    } else {
      // All refusals carry the same code, so only the message tells which check failed.
      EXPECT_EQ(host.StartResult().code, 335544382);
      EXPECT_NE(host.StartResult().text.find(c.message), std::string::npos) << host.StartResult().text;
    }
  }
}

}  // namespace
