// Fuzz target: any bytes, read as a change file by the reader of its version byte, must end in rows, the commit
// record or a ReplException: never a crash, a huge allocation or an endless loop.
//
// The input is the logical content of a change file (header and records, without block trailers). The harness
// puts the letters in front and cuts versions 3 and 4 into blocks with valid checksums, so mutations get past the
// block layer and reach the record and value readers. The version byte selects the reader (2, 3, anything else
// 4); its high bit switches table auto-registration on. The pair knows the capture test's table T_ALL, a table
// T and the sequence GEN1, and its target connection is UTF8, so text conversion runs too. The seeds
// (changefile_fuzz.seeds) are real files of versions 2, 3 and 4 with their trailers taken out. The file lives in
// memory (memfd), so a run touches no folder.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/crc.h"
#include "core/exceptions.h"
#include "core/log.h"
#include "exchange/read_statement.h"
#include "tests/exchange/exchange_support.h"

namespace {

std::string Wrap(const uint8_t* data, size_t size, int version) {
  std::string logical(reinterpret_cast<const char*>(data), size);
  logical.replace(0, 4, "YORV");
  return exchangetest::Blocks(logical, version);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool init = [] {
    repl::SetLogOverrides(0, 0);
    return true;
  }();
  (void)init;
  if (size < 5) return 0;
  const int version = (data[4] & 0x7F) == 2 ? 2 : (data[4] & 0x7F) == 3 ? 3 : 4;
  const bool auto_registration = (data[4] & 0x80) != 0;
  std::string file = Wrap(data, size, version);
  int fd = memfd_create("change", 0);
  if (fd < 0) return 0;
  if (write(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size())) {
    close(fd);
    return 0;
  }
  exchangetest::RecordingTarget target;
  target.CharacterSet = "UTF8";
  target.Cols = {"ID", "NAME", "V"};
  repl::REPLINFO pair;
  pair.Target = &target;
  exchangetest::AddTable(pair, "T", {"ID"}, {"NAME"});
  exchangetest::AddTable(pair, "T_ALL", {"ID"},
                         {"S", "I", "BI", "N", "N9", "F", "D", "DT", "TM", "TS", "C", "CO", "V", "B", "BB", "BO"});
  auto sequence = std::make_unique<repl::TSequence>();
  sequence->Name = sequence->TargetName = "GEN1";
  pair.Sequences.push_back(std::move(sequence));
  std::unique_ptr<repl::TReadStatement> reader;
  switch (version) {
    case 2:
      reader = std::make_unique<repl::TYORVLog2>(fd, "fuzz");
      break;
    case 3:
      reader = std::make_unique<repl::TYORVLog3>(fd, "fuzz");
      break;
    default:
      reader = std::make_unique<repl::TFBLog>(fd, "fuzz", auto_registration);
      break;
  }
  try {
    reader->Skip(5);
    while (repl::TLogRowPtr row = reader->FetchLogRow(pair)) {
      // Every value a reader makes must be usable: its text is what the logs and the targets see. (An Oracle
      // number needs the Oracle client for its text, which a fuzz run does not load: that refusal is fine.)
      for (auto& p : row->Values)
        for (const repl::TValuePtr* v : {&p.Old, &p.New}) {
          if (!*v) continue;
          try {
            (void)(*v)->Text();
          } catch (const repl::ReplException&) {
          }
        }
    }
  } catch (const repl::ReplException&) {
  }
  return 0;
}
