// The File driver family's registration (see core/creators.h): a program's main calls it before start-up reads
// anything.
#pragma once

namespace repl {

// Stores CreateFileDatabase at kind 4 of DatabaseCreators (File has no configuration reader) and starts the file
// counter at the current time.
void RegisterFileDrivers();

}  // namespace repl
