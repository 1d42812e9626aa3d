/*
 * Prints one fixed line and returns 0, whatever the arguments.
 */
#include "core/startup.h"

#include <cstdio>

namespace repl {

int BrenvaldMain(int argc, char** argv) {
  printf("brenvald\n");
  return 0;
}

}  // namespace repl
