// A small SMTP server for tests: it listens on 127.0.0.1 on an ephemeral port, serves one connection at a time in
// a thread of its own, answers each command with a scripted reply (a reply may hold several lines, such as
// "250-first\r\n250 last\r\n") and records every session: the command lines, the message as it arrived on the
// wire, and every byte received. In silent mode it accepts connections and never answers, so that a client's
// reply time-out can be tested.
//
// Threads: the listener's thread serves; Sessions and WaitForSessions may be called from any thread. The
// destructor stops the thread and closes every socket; a client still connected then sees the connection end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

struct SmtpScript {
  std::string greeting = "220 localhost test SMTP service ready\r\n";
  std::string helo = "250 localhost\r\n";  // HELO and EHLO
  std::string mail_from = "250 OK\r\n";
  std::string rcpt_to = "250 OK\r\n";
  std::string data = "354 End data with <CR><LF>.<CR><LF>\r\n";
  std::string message = "250 OK: queued\r\n";  // after the final "."
  std::string quit = "221 Bye\r\n";
  bool silent = false;  // accept and never answer anything
};

struct SmtpSession {
  std::vector<std::string> commands;  // the lines outside the message, without CR LF
  std::string data;                   // the message as sent (CR LF, dot-stuffed), without the final ".\r\n"
  bool message_complete = false;      // the final "." arrived
  std::string raw;                    // every byte received
};

class SmtpListener {
 public:
  explicit SmtpListener(SmtpScript script = {});
  ~SmtpListener();
  SmtpListener(const SmtpListener&) = delete;
  SmtpListener& operator=(const SmtpListener&) = delete;

  int Port() const { return port_; }
  // "127.0.0.1:<port>", the form the mail settings take.
  std::string Address() const;
  // Waits until `count` sessions have ended (the client closed its side); false when the time-out passed first.
  bool WaitForSessions(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The sessions that have ended, oldest first.
  std::vector<SmtpSession> Sessions() const;

  // The message with the transparency of the wire undone: a doubled leading period becomes one.
  static std::string Unstuff(const std::string& wire);

 private:
  void Run();
  void Serve(int fd);
  bool Send(int fd, const std::string& text);

  SmtpScript script_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};  // a byte on wake_[1] stops the thread
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable ended_;
  std::vector<SmtpSession> sessions_;
  std::thread thread_;
};

}  // namespace testsupport
