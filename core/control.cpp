/*
 * Keeps the control events in one process-wide array, where a null slot means the event does not
 * exist and signalling it does nothing.
 */
#include "core/control.h"

#include <array>
#include <memory>
#include <new>

namespace repl {
namespace {
std::array<platform::Event*, kControlEvents> Events{};
}

bool CreateControlEvents() {
  for (int i = 0; i < kControlEvents; ++i) {
    Events[i] = new (std::nothrow) platform::Event;
    if (!Events[i]) {
      // Deleting a null slot does nothing, so a failure at index 2 frees events 0 and 1.
      CloseControlEvents();
      return false;
    }
  }
  return true;
}

void CloseControlEvents() {
  for (auto& e : Events) {
    delete e;
    e = nullptr;
  }
}

platform::Event* ControlEvent(int index) { return index >= 0 && index < kControlEvents ? Events[index] : nullptr; }

platform::Event* const* ControlEvents() { return Events.data(); }

void SignalControlEvent(int index) {
  if (platform::Event* event = ControlEvent(index)) event->Set();
}

}  // namespace repl
