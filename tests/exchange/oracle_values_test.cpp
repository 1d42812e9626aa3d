// Interval values reach the writer as Oracle descriptors: written through our Oracle client stand-in and read
// back as interval values.
#include <fcntl.h>
#include <gtest/gtest.h>

#include "core/oci_binding.h"
#include "core/values.h"
#include "exchange/read_statement.h"
#include "exchange/write_statement.h"
#include "tests/exchange/exchange_support.h"
#include "tests/support/support.h"

using namespace repl;

// Writes one insert row holding a year-month and a day-second interval, compares the file byte for
// byte with an image built by hand, then reads the row back and compares the values as text. The
// byte comparison catches a writer and a reader that agree with each other on a wrong layout.
TEST(OracleValuesInChangeFiles, IntervalsRoundTrip) {
  std::string lib = testsupport::BinaryPath("platform/oci/libclntsh.so");
  if (!testsupport::FileExists(lib)) GTEST_SKIP() << "the Oracle stand-in is not built";
  setenv("YORVMIRROR_OCI", lib.c_str(), 1);
  ASSERT_TRUE(OciLoaded());
  testsupport::TempDir dir;
  REPLINFO pair;
  TRelation* t = exchangetest::AddTable(pair, "T", {"YM"}, {"DS"});
  TLogRowPtr row = NewLogRow(t, ROW_INSERT);
  row->Values[0].New = std::make_unique<TIntervalYMValue>(3, 5);
  row->Values[1].New = std::make_unique<TIntervalDSValue>(1, 2, 3, 4, 5);
  TFileDMLStatement w(dir.Path() + "/");
  w.WriteRecord(*row);
  std::string name = w.FinalName();
  ASSERT_TRUE(w.Close());
  exchangetest::Enc e;
  // Three years and five months: the years take a u32, the months a single byte.
  e.header(4).u8('I').name("").name("T").name("YM").u8(0xFD).u8(189).u32(3).u8(5);
  e.name("DS").u8(0xFD).u8(190).u32(1).u8(2).u8(3).u8(4).u32(5).u8(0xFF).u8('{');
  EXPECT_EQ(testsupport::ReadFile(name), exchangetest::Blocks(e.b, 4));
  TFBLog reader(open(name.c_str(), O_RDONLY), name, false);
  // Passes the four letters and the version byte, so reading starts at the first record.
  reader.Skip(5);
  TLogRowPtr back = reader.FetchLogRow(pair);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Values[0].New->Text(), "0003-05");
  EXPECT_EQ(back->Values[1].New->Text(), "1:02:03:04.5");
}
