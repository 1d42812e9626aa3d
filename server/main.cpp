// The server program: the driver families it is built with register their creators here, before start-up reads
// anything, so the core never depends on them (core/creators.h). The shared client bindings write through the
// server's log.
#include "core/log_sink.h"
#include "drivers/fib/fb_register.h"
#include "drivers/fib/ib_register.h"
#include "drivers/odbc/odbc_register.h"
#include "drivers/oracle/ora_register.h"
#include "exchange/file_register.h"
#include "server/startup.h"

int main(int argc, char** argv) {
  repl::SetLogSink(&repl::ServerLogSink());
  repl::RegisterFirebirdDrivers();
  repl::LoadIBClient();  // only where the InterBase client is installed: else the kind stays unregistered
  repl::RegisterFileDrivers();
  repl::RegisterOdbcDrivers();
  repl::RegisterOracleDrivers();  // kind 1 once start-up has loaded the Oracle client
  return repl::BrenvaldMain(argc, argv);
}
