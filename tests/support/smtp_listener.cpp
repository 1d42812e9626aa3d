/*
 * A small scripted mail server on the loopback address that records what clients send. The
 * constructor opens the socket and starts a thread; Run accepts one client at a time and Serve
 * answers its commands from the script. A session is added to sessions_ under the mutex only when
 * it has ended, which wakes WaitForSessions. The destructor stops the thread through the wake_
 * pipe, which both loops poll along with their socket.
 */
#include "tests/support/smtp_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <stdexcept>

namespace testsupport {

SmtpListener::SmtpListener(SmtpScript script) : script_(std::move(script)) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("SmtpListener: socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port; getsockname below reads back which one it was.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listen_fd_, 8) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(listen_fd_);
    throw std::runtime_error("SmtpListener: bind/listen failed");
  }
  port_ = ntohs(address.sin_port);
  if (pipe2(wake_, O_CLOEXEC) != 0) {
    close(listen_fd_);
    throw std::runtime_error("SmtpListener: pipe failed");
  }
  thread_ = std::thread([this] { Run(); });
}

SmtpListener::~SmtpListener() {
  char stop = 1;
  // The byte is never read, so the pipe stays readable: it ends the loop in Serve and then the one
  // in Run.
  ssize_t ignored = write(wake_[1], &stop, 1);
  (void)ignored;
  // The thread still polls these descriptors, so they may be closed only after it has ended.
  thread_.join();
  close(listen_fd_);
  close(wake_[0]);
  close(wake_[1]);
}

std::string SmtpListener::Address() const { return "127.0.0.1:" + std::to_string(port_); }

bool SmtpListener::WaitForSessions(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Counts ended sessions, not connections; the answer is false when the time runs out first.
  return ended_.wait_for(lock, timeout, [&] { return sessions_.size() >= count; });
}

std::vector<SmtpSession> SmtpListener::Sessions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sessions_;
}

std::string SmtpListener::Unstuff(const std::string& wire) {
  std::string out;
  bool line_start = true;
  for (size_t i = 0; i < wire.size(); ++i) {
    // Two dots at the start of a line become one: "..a" gives ".a". A single leading dot and dots
    // further on stay as they are.
    if (line_start && wire[i] == '.' && i + 1 < wire.size() && wire[i + 1] == '.') {
      line_start = false;  // drop the first of the two; the second is text
      continue;
    }
    out += wire[i];
    line_start = wire[i] == '\n';
  }
  return out;
}

bool SmtpListener::Send(int fd, const std::string& text) {
  size_t sent = 0;
  while (sent < text.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE
    // that would end the test process. A partial send goes on from where it stopped.
    ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

void SmtpListener::Run() {
  for (;;) {
    pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents) return;
    if (!(p[0].revents & POLLIN)) continue;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    Serve(fd);
    close(fd);
  }
}

void SmtpListener::Serve(int fd) {
  SmtpSession session;
  bool in_data = false;
  std::string pending;
  if (!script_.silent) Send(fd, script_.greeting);
  for (;;) {
    pollfd p[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (p[1].revents) break;  // the listener stops
    char buffer[4096];
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the client closed its side: the session has ended
    session.raw.append(buffer, static_cast<size_t>(n));
    // A silent listener goes on reading and keeps the raw bytes, but parses and answers nothing.
    if (script_.silent) continue;
    pending.append(buffer, static_cast<size_t>(n));
    size_t eol;
    // One read may bring several lines or part of one. Whole lines are taken here, and an
    // unfinished rest waits in pending for the next read.
    while ((eol = pending.find("\r\n")) != std::string::npos) {
      std::string line = pending.substr(0, eol);
      pending.erase(0, eol + 2);
      if (in_data) {
        // A lone dot ends the message. Other lines are kept as they came, doubled dots included,
        // which Unstuff can undo.
        if (line == ".") {
          in_data = false;
          session.message_complete = true;
          Send(fd, script_.message);
        } else {
          session.data += line + "\r\n";
        }
        continue;
      }
      session.commands.push_back(line);
      std::string verb = line.substr(0, line.find(' '));
      for (char& c : verb) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
      if (verb == "HELO" || verb == "EHLO") {
        Send(fd, script_.helo);
      } else if (verb == "MAIL") {
        Send(fd, script_.mail_from);
      } else if (verb == "RCPT") {
        Send(fd, script_.rcpt_to);
      } else if (verb == "DATA") {
        Send(fd, script_.data);
        // Only a scripted reply starting with 3 (go ahead, as in 354) switches to message text.
        // After a refusal the next lines are read as commands again.
        in_data = script_.data.size() > 0 && script_.data[0] == '3';
      } else if (verb == "QUIT") {
        Send(fd, script_.quit);
      } else {
        Send(fd, "500 Command not recognised\r\n");
      }
    }
  }
  // Reached on a stop or an error as well, so a session cut short is also recorded, with
  // message_complete telling whether the final dot came.
  std::lock_guard<std::mutex> lock(mutex_);
  sessions_.push_back(std::move(session));
  ended_.notify_all();
}

}  // namespace testsupport
