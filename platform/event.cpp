/*
 * Keeps each event as a flag under one process-wide mutex, with one condition variable for all
 * waits. Set and NotifyWaiters change state under the mutex, then wake everyone. A wait rescans
 * after each wake-up and holds the mutex from its checks until it sleeps, so no change slips in
 * between.
 */
#include "platform/event.h"

#include <condition_variable>
#include <mutex>

namespace platform {
namespace {

struct Notifier {
  std::mutex mutex;
  std::condition_variable cv;
};

Notifier& TheNotifier() {
  static Notifier* n = new Notifier;  // never destroyed: events may be set while the process exits
  return *n;
}

}  // namespace

void Event::Set() {
  Notifier& n = TheNotifier();
  {
    std::lock_guard<std::mutex> lock(n.mutex);
    signalled_ = true;
  }
  // All waiters are woken because they may wait for different events; waking one could pick a
  // thread that this event does not concern.
  n.cv.notify_all();
}

void Event::Reset() {
  std::lock_guard<std::mutex> lock(TheNotifier().mutex);
  signalled_ = false;
}

bool Event::Wait(int timeout_ms) {
  Event* self = this;
  return WaitForAny(&self, 1, timeout_ms) == 0;
}

int WaitForAnyUntil(Event* const* events, size_t count, const std::function<bool()>& expired,
                    std::optional<std::chrono::steady_clock::time_point> deadline) {
  Notifier& n = TheNotifier();
  std::unique_lock<std::mutex> lock(n.mutex);
  for (;;) {
    for (size_t i = 0; i < count; ++i) {
      if (events[i] && events[i]->signalled_) {
        events[i]->signalled_ = false;
        return static_cast<int>(i);
      }
    }
    // Asked after the scan, so a signalled event wins over an expired wait; it must not call Set
    // or Reset, whose mutex is held here.
    if (expired && expired()) return kWaitTimeout;
    if (deadline) {
      if (std::chrono::steady_clock::now() >= *deadline) return kWaitTimeout;
      n.cv.wait_until(lock, *deadline);
    } else {
      n.cv.wait(lock);
    }
  }
}

int WaitForAny(Event* const* events, size_t count, int timeout_ms) {
  if (timeout_ms < 0) return WaitForAnyUntil(events, count, nullptr, std::nullopt);
  return WaitForAnyUntil(events, count, nullptr,
                         std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms));
}

void NotifyWaiters(const std::function<void()>& change) {
  Notifier& n = TheNotifier();
  {
    std::lock_guard<std::mutex> lock(n.mutex);
    if (change) change();
  }
  n.cv.notify_all();
}

}  // namespace platform
