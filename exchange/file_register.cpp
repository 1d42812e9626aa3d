/*
 * Makes File databases creatable by their kind and seeds the file counter with the clock's whole
 * seconds.
 */
#include "exchange/file_register.h"

#include <cstdint>
#include <ctime>

#include "core/creators.h"
#include "exchange/file_database.h"
#include "exchange/write_statement.h"

namespace repl {

void RegisterFileDrivers() {
  RegisterCreators(DB_FILE, &CreateFileDatabase, nullptr);
  SetFileCounter(static_cast<uint64_t>(time(nullptr)));
}

}  // namespace repl
