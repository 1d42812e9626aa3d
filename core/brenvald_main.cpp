#include "core/startup.h"

int main(int argc, char** argv) { return repl::BrenvaldMain(argc, argv); }
