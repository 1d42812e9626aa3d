// The Firebird driver family's registration (see core/creators.h): a program's main calls it before start-up
// reads anything.
#pragma once

namespace repl {

// Stores CreateFBDatabase and CreateFBConfiguration at kind 3 of the server's creator tables. Always present:
// the client library is bound when the first Firebird object is created, and its absence is reported then
// ("Firebird client is not installed"). Calling it again changes nothing.
void RegisterFirebirdDrivers();

}  // namespace repl
