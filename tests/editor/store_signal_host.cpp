// A second process for the signal test: opens the configuration database named by its first argument with the
// editor's Firebird store and signals each code of the further arguments. Exit status 0, or 1 with the error
// on standard error.
#include <cstdio>
#include <cstdlib>

#include "core/exceptions.h"
#include "editor/fib_store.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: store_signal_host database code...\n");
    return 2;
  }
  try {
    std::unique_ptr<editor::TConfiguration> store(editor::CreateFBConfiguration());
    store->Attach("SYSDBA", "", "", argv[1]);
    for (int i = 2; i < argc; ++i) store->Signal(std::atoi(argv[i]));
    store->Finalize();
  } catch (const repl::ReplException& e) {
    std::fprintf(stderr, "%s\n", e.Message());
    return 1;
  } catch (int code) {
    std::fprintf(stderr, "client missing (%d)\n", code);
    return 1;
  }
  return 0;
}
