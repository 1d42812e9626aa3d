// Built into the test programs that drive the embedded Firebird engine and the capture plug-in, in sanitizer
// builds only. The leak checker's walk of the threads' dynamic thread-local storage at exit reads entries that
// are no longer valid in these processes and crashes in its own tracer ("Tracer caught signal 11"), depending on
// the memory layout of the build. Thread-local storage is therefore not taken as a root here; everything else
// (heap, stacks, globals, the suppressions that CI passes in LSAN_OPTIONS) stays as it is, and the environment's
// options still override these defaults.
extern "C" const char* __lsan_default_options() { return "use_tls=0"; }
