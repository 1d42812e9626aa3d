// The server program: the drivers that live outside the core are put into the creator tables here, before
// start-up reads anything, so the core never depends on them.
#include "core/startup.h"
#include "exchange/file_database.h"

int main(int argc, char** argv) {
  repl::RegisterFileDatabaseCreator();
  return repl::BrenvaldMain(argc, argv);
}
