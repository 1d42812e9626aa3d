// The plug-in's publication reaches the disk through the platform file layer: a failing rename or folder sync is
// reported to the system log as the plug-in reports any such failure, and a file that could not be renamed is
// kept under its name. The plug-in's own copy of the file layer lives hidden inside the library, out of a test's
// reach, so these cases run the plug-in's publication code linked into the test program.
#include <gtest/gtest.h>

#include <cerrno>

#include "plugin/publish_order.h"
#include "tests/plugin/cdc_fixture.h"
#include "tests/support/file_fault.h"
#include "tests/support/support.h"

namespace {

TEST(CdcPublishFaults, AFailureIsReportedAndTheFileKept) {
  struct Case {
    const char* name;
    platform::FileOp op;
    bool published;
    const char* report;  // <tmp>, <fbl> and <dir> stand for the paths
  } cases[] = {
      {"rename", platform::FileOp::Rename, false,
       "CDC: cannot rename <tmp> to <fbl>: Input/output error; the complete change file is kept"},
      {"folder sync", platform::FileOp::Sync, true,
       "CDC: cannot sync the output directory <dir> after renaming <fbl>: Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    const std::string folder = dir.Path() + "/";
    const std::string syslog = dir.Path() + ".syslog";
    testsupport::ScopedEnv env("YORVMIRROR_CDC_SYSLOG", syslog);
    cdc::PublishOrder order(folder);  // scans the empty folder
    const std::string tmp = cdc::ChangeFileName(folder, 1, 7, "tmp");
    testsupport::WriteFile(tmp, "a complete change file");
    uint64_t key = order.Committed(7, tmp);
    const std::string fbl = cdc::ChangeFileName(folder, key, 7, "fbl");
    {
      testsupport::ScopedFileFault fault(c.op, c.op == platform::FileOp::Rename ? tmp : folder, EIO);
      order.Released(key);
      EXPECT_EQ(fault.Hits(), 1);
    }
    std::string report = c.report;
    for (auto [mark, path] : {std::pair<std::string, std::string>{"<tmp>", tmp}, {"<fbl>", fbl}, {"<dir>", folder}})
      for (size_t at; (at = report.find(mark)) != std::string::npos;) report.replace(at, mark.size(), path);
    EXPECT_EQ(testsupport::ReadFile(syslog), report + "\n");
    EXPECT_EQ(testsupport::FileExists(fbl), c.published);
    EXPECT_EQ(testsupport::FileExists(tmp), !c.published);
    std::remove(syslog.c_str());
  }
}

}  // namespace
