// The three control events of the server: reload the configuration, replicate now, shut down. Unnamed,
// auto-reset, initially not signalled; created during start-up and closed at its end. Any thread (the window,
// the service's control handler, client-library callbacks, the signal thread) may signal them.
#pragma once

#include "platform/event.h"

namespace repl {

enum ControlEventIndex { EVENT_RELOAD = 0, EVENT_REPLICATE = 1, EVENT_SHUTDOWN = 2, kControlEvents = 3 };

// Creates the events in index order; false when one could not be made (none is left then).
bool CreateControlEvents();
void CloseControlEvents();
// The event of an index, or null while the events do not exist.
platform::Event* ControlEvent(int index);
// The events as an array for WaitForAny (valid while they exist).
platform::Event* const* ControlEvents();
// Sets the event of an index; nothing happens for another index or while the events do not exist. Safe from any
// thread (the window, the service's control handler, client-library callbacks, the signal thread).
void SignalControlEvent(int index);

}  // namespace repl
