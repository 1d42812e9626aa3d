// Fuzz target: any bytes, read as a change file by the reader of its version byte, must end in rows, the commit
// record or a ReplException: never a crash, a huge allocation or an endless loop. The file lives in memory
// (memfd), so a run touches no folder.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/exceptions.h"
#include "core/log.h"
#include "exchange/read_statement.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool init = [] {
    repl::SetLogOverrides(0, 0);
    return true;
  }();
  (void)init;
  if (size < 5) return 0;
  int fd = memfd_create("change", 0);
  if (fd < 0) return 0;
  if (write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  repl::REPLINFO pair;
  repl::TRelation* r = pair.AddRelation(1, "", "T", "", "", "T", 'T', 0, -1, -1, '\t');
  r->KeyCount = 0;
  pair.AddKeyPair(r, "ID", "ID");
  pair.AddDataPair(r, "NAME", "NAME");
  std::unique_ptr<repl::TReadStatement> reader;
  switch (data[4]) {
    case 2:
      reader = std::make_unique<repl::TYORVLog2>(fd, "fuzz");
      break;
    case 3:
      reader = std::make_unique<repl::TYORVLog3>(fd, "fuzz");
      break;
    default:
      reader = std::make_unique<repl::TFBLog>(fd, "fuzz", false);
      break;
  }
  try {
    reader->Skip(5);
    while (repl::TLogRowPtr row = reader->FetchLogRow(pair)) {
    }
  } catch (const repl::ReplException&) {
  }
  return 0;
}
