// The process's own sockets, as the client bindings see them when a call must be ended under a driver that
// offers no way to: the Firebird client's links to its servers and the ODBC drivers' links to their data
// sources are found among the process's descriptors and shut down, which ends a call waiting on one at once (it
// fails as on a lost connection). The walk over the descriptors is written once, here.
//
// Results are errno values (0 = done); nothing here throws or logs. A socket's descriptor stays its owner's: a
// shut-down socket is still open until the library that holds it closes it.
// Thread-safety: both functions may be called from any thread; a descriptor listed may be closed (and its number
// reused) by another thread before the caller acts on it, as with any descriptor another thread owns.
#pragma once

#include <sys/types.h>

#include <vector>

namespace platform {

struct StreamSocket {
  int fd = -1;
  ino_t inode = 0;    // the same socket under another descriptor number has the same inode
  int peer_port = 0;  // the TCP port of the connected peer (IPv4 or IPv6); 0 for a local or unconnected socket
};

// Every stream socket open in this process (standard input, output and error excepted), in descriptor order.
// A descriptor that closes while it is looked at is passed over. Only the list of descriptors itself can fail.
int ListStreamSockets(std::vector<StreamSocket>* sockets);

// Shuts a socket down in both directions: a call waiting to read or write on it returns at once.
int ShutDownSocket(int fd);

}  // namespace platform
