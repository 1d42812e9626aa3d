// The InterBase driver family's registration (see core/creators.h): the same engine as Firebird's, made with
// InterBasePolicy() (ib_policy.h), entered at kind 0 only where the InterBase client is installed.
//
// LoadIBClient() runs once from the program's main before start-up reads anything. It binds the client
// (BindIBClientLibrary, ib_client.h) and, when the library loads, stores CreateIBDatabase and
// CreateIBConfiguration at kind 0 of the creator tables. When it does not load nothing is written and the kind
// stays unregistered: a configuration of kind 0 is refused as unsupported. Calling it again changes nothing.
#pragma once

#include "core/configuration.h"
#include "core/database.h"

namespace repl {

// Binds the client and registers the creators (see above). True when the client is bound.
bool LoadIBClient();

// The creators of kind 0.
TDatabase* CreateIBDatabase();
TConfiguration* CreateIBConfiguration();

}  // namespace repl
