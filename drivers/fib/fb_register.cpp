/*
 * Hands the core both Firebird creator functions by address, so registering binds no client
 * library.
 */
#include "drivers/fib/fb_register.h"

#include "core/creators.h"
#include "drivers/fib/fib_configuration.h"
#include "drivers/fib/fib_engine.h"

namespace repl {

void RegisterFirebirdDrivers() { RegisterCreators(DB_FIREBIRD, &CreateFBDatabase, &CreateFBConfiguration); }

}  // namespace repl
