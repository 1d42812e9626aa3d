#include "tests/support/tcp_forwarder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

namespace testsupport {

namespace {

// One forwarded connection: the accepted side and the side towards the target, with what is read and not yet
// written in each direction.
struct Link {
  int client = -1, server = -1;
  std::vector<char> to_server, to_client;
  bool closed = false;
  bool answered = true;  // the server spoke last (or nobody yet): the client's next bytes start a round trip
};

int ConnectTo(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reads what is there into buffer; false when the peer closed or failed.
bool ReadInto(int fd, std::vector<char>& buffer) {
  char chunk[65536];
  ssize_t n = read(fd, chunk, sizeof chunk);
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  if (n == 0) return false;
  buffer.insert(buffer.end(), chunk, chunk + n);
  return true;
}

bool WriteFrom(int fd, std::vector<char>& buffer) {
  while (!buffer.empty()) {
    ssize_t n = write(fd, buffer.data(), buffer.size());
    if (n < 0) return errno == EINTR;
    buffer.erase(buffer.begin(), buffer.begin() + n);
  }
  return true;
}

}  // namespace

TcpForwarder::TcpForwarder(int target_port) : target_port_(target_port) {
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return;
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      listen(listen_fd_, 16) != 0 || getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return;
  port_ = ntohs(a.sin_port);
  thread_ = std::thread(&TcpForwarder::Run, this);
}

TcpForwarder::~TcpForwarder() {
  stop_ = true;
  if (wake_[1] >= 0 && write(wake_[1], "x", 1) < 0) {
  }
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) close(listen_fd_);
  for (int fd : wake_)
    if (fd >= 0) close(fd);
}

void TcpForwarder::Stall() {
  std::unique_lock<std::mutex> lock(mutex_);
  stalled_ = true;
  const unsigned long request = ++requested_;
  if (wake_[1] >= 0 && write(wake_[1], "x", 1) < 0) {
  }
  // The thread may be in a poll that began before the stall and would pass what arrives during it: wait until it
  // starts a round that knows of the stall. A thread that never runs (no port) has nothing to pass.
  if (thread_.joinable())
    seen_changed_.wait_for(lock, std::chrono::seconds(30), [&] { return seen_ >= request; });
}

void TcpForwarder::Resume() {
  stalled_ = false;
  if (wake_[1] >= 0 && write(wake_[1], "x", 1) < 0) {
  }
}

void TcpForwarder::Run() {
  std::vector<Link> links;
  while (!stop_) {
    bool stalled;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stalled = stalled_;
      seen_ = requested_;
    }
    seen_changed_.notify_all();
    std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}};
    // While stalled nothing is read: the peers' data waits in their sockets, as on a link that carries nothing.
    if (!stalled)
      for (const Link& l : links) {
        fds.push_back({l.client, POLLIN, 0});
        fds.push_back({l.server, POLLIN, 0});
      }
    if (poll(fds.data(), fds.size(), 200) < 0 && errno != EINTR) break;
    if (fds[0].revents & POLLIN) {
      char drain[64];
      while (read(wake_[0], drain, sizeof drain) > 0) {
      }
    }
    if (fds[1].revents & POLLIN) {
      int client = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) {
        int server = ConnectTo(target_port_);
        if (server < 0) {
          close(client);
        } else {
          links.push_back({client, server, {}, {}, false, true});
          ++accepted_;
        }
      }
    }
    if (stalled) continue;
    for (size_t i = 2; i + 1 < fds.size(); i += 2) {
      Link& l = links[(i - 2) / 2];
      const size_t sent = l.to_server.size(), answered = l.to_client.size();
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR))
        if (!ReadInto(l.client, l.to_server)) l.closed = true;
      if (fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR))
        if (!ReadInto(l.server, l.to_client)) l.closed = true;
      if (l.to_server.size() > sent && l.answered) {
        ++round_trips_;
        l.answered = false;
      }
      if (l.to_client.size() > answered) l.answered = true;
      if (!WriteFrom(l.server, l.to_server) || !WriteFrom(l.client, l.to_client)) l.closed = true;
    }
    for (auto it = links.begin(); it != links.end();) {
      if (it->closed) {
        close(it->client);
        close(it->server);
        it = links.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (Link& l : links) {
    close(l.client);
    close(l.server);
  }
}

}  // namespace testsupport
