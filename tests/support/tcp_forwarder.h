// A loopback TCP forwarder that a test controls: it listens on an ephemeral port of 127.0.0.1 and passes every
// connection on to a port of its own choice. Stall() stops passing bytes in both directions while every
// connection stays open (no reset, no close: a link that carries nothing, as a cut cable or a stuck router makes
// it); Resume() passes them on again. Connections made while stalled are accepted and wait likewise. Stall()
// returns once the forwarder's thread has taken it in: no byte sent afterwards passes, even when that thread was
// already waiting for bytes to pass when the stall was asked for.
//
// One thread of its own does all the work; the object stops it and closes every socket when it goes.
// Thread-safety: Stall, Resume and Port may be called from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace testsupport {

class TcpForwarder {
 public:
  explicit TcpForwarder(int target_port);
  ~TcpForwarder();
  TcpForwarder(const TcpForwarder&) = delete;
  TcpForwarder& operator=(const TcpForwarder&) = delete;

  int Port() const { return port_; }  // 0 when it could not listen
  void Stall();
  void Resume();
  // Connections accepted so far.
  int Accepted() const { return accepted_; }
  // Round trips passed so far over all connections: each time a client sends after the server last spoke on its
  // connection (or first), the client waits for an answer once. What a client sends in several writes before any
  // answer counts once, as it costs one wait.
  long RoundTrips() const { return round_trips_; }

 private:
  void Run();

  int target_port_;
  int port_ = 0;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stalled_{false};
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::atomic<long> round_trips_{0};
  // Stall's hand-shake with the thread: the requests made and the last one the thread has seen.
  std::mutex mutex_;
  std::condition_variable seen_changed_;
  unsigned long requested_ = 0, seen_ = 0;
  std::thread thread_;
};

}  // namespace testsupport
