#include "core/mail.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "core/log.h"
#include "platform/clock.h"

namespace repl {
namespace {

std::mutex g_mutex;  // guards the state below and keeps one dialogue at a time
platform::Clock* g_clock = nullptr;
int64_t g_last_mail = 0;  // seconds since 1970 of the last mail that went out (or was attempted)
int32_t g_held_back = 0;
SmtpTimeouts g_timeouts;

// A reply is read whole up to this many bytes; a server that sends more is not listened to any further.
constexpr size_t kMaxReplyBytes = 64 * 1024;
// How much of a reply is kept for the log (the reply buffer of 1,024 bytes with its terminator).
constexpr size_t kReplyKept = 1023;

platform::Clock& Clock() { return g_clock ? *g_clock : platform::RealClock(); }

std::string Cut(const std::string& text, size_t limit) { return text.size() > limit ? text.substr(0, limit) : text; }

// Header values and command arguments: a CR or LF inside would start a header or a command of its own.
std::string Fold(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out;
}

// A body line as the message's own lines: the client bindings show a message's control characters as \xNN (so
// that it cannot add lines to the log, where it is also written); in the mail a line break and a tab are the
// text's own again. The body is safe with them, as every line that begins with a period is doubled on the wire;
// other control characters stay shown. Header values are folded instead (Fold).
std::string BodyText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' && text[i + 2] == '0') {
      const char low = text[i + 3];
      if (low == 'a' || low == 'd' || low == '9') {
        out += low == 'a' ? '\n' : low == 'd' ? '\r' : '\t';
        i += 3;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// The message as it goes on the wire: every line ending (CR LF, a lone LF or a lone CR) becomes CR LF, the text
// ends with CR LF, and a line that begins with a period gets a second one, so that no line of ours can be read as
// the end of the message.
std::string WireForm(const std::string& message) {
  std::string out;
  out.reserve(message.size() + message.size() / 16 + 4);
  bool line_start = true;
  for (size_t i = 0; i < message.size(); ++i) {
    char c = message[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < message.size() && message[i + 1] == '\n') ++i;
      out += "\r\n";
      line_start = true;
      continue;
    }
    if (line_start && c == '.') out += '.';
    out += c;
    line_start = false;
  }
  if (!line_start) out += "\r\n";
  return out;
}

int RemainingMs(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// One SMTP connection: a non-blocking socket used with poll, so that every wait has a deadline, and the bytes
// received after the end of the last reply.
struct SmtpSocket {
  int fd = -1;
  std::string pending;
  ~SmtpSocket() {
    if (fd >= 0) {
      shutdown(fd, SHUT_RDWR);
      close(fd);
    }
  }
};

void ReportMailError(const char* what, const std::string& reply) {
  LogMessage(1, "Mailing error: %s.\nServer response is \"%s\"", what, reply.c_str());
}

bool SendSmtpText(SmtpSocket& socket, const std::string& text) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_timeouts.SendMs);
  size_t sent = 0;
  while (sent < text.size()) {
    ssize_t n = send(socket.fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{socket.fd, POLLOUT, 0};
      int r = poll(&p, 1, RemainingMs(deadline));
      if (r == 0) {
        LogMessage(1, "SMTP - the server took no data for %.1f seconds", g_timeouts.SendMs / 1000.0);
        return false;
      }
      if (r < 0 && errno != EINTR) return false;
      continue;
    }
    return false;
  }
  return true;
}

// Reads one whole reply: lines up to the first whose fourth character is not '-'. The kept text has its lines
// joined by LF, without CR. A receive error or the time-out gives an empty reply, which never passes; the end of
// the connection ends the reading with what has arrived.
std::string ReceiveSmtpReply(SmtpSocket& socket) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_timeouts.ReplyMs);
  std::string reply;
  size_t consumed = 0;
  auto keep = [&reply](const std::string& line) {
    if (!reply.empty()) reply += '\n';
    reply += line;
    if (reply.size() > kReplyKept) reply.resize(kReplyKept);
  };
  for (;;) {
    size_t eol;
    while ((eol = socket.pending.find('\n')) != std::string::npos) {
      std::string line = socket.pending.substr(0, eol);
      socket.pending.erase(0, eol + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      keep(line);
      if (line.size() < 4 || line[3] != '-') return reply;
    }
    if (consumed >= kMaxReplyBytes) {
      keep(socket.pending);
      socket.pending.clear();
      return reply;
    }
    pollfd p{socket.fd, POLLIN, 0};
    int r = poll(&p, 1, RemainingMs(deadline));
    if (r == 0) {
      LogMessage(1, "SMTP - no reply from the server within %.1f seconds", g_timeouts.ReplyMs / 1000.0);
      return std::string();
    }
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::string();
    }
    char buffer[1024];
    ssize_t n = recv(socket.fd, buffer, sizeof buffer, 0);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return std::string();
    }
    if (n == 0) {
      if (!socket.pending.empty()) keep(socket.pending);
      socket.pending.clear();
      return reply;
    }
    consumed += static_cast<size_t>(n);
    socket.pending.append(buffer, static_cast<size_t>(n));
  }
}

bool Resolve(const std::string& host, in_addr* address) {
  if (inet_pton(AF_INET, host.c_str(), address) == 1) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (host.empty() || getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
  *address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return true;
}

bool Connect(SmtpSocket& socket, const in_addr& address, int32_t port) {
  socket.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (socket.fd < 0) {
    LogMessage(1, "SMTP unable to create socket");
    return false;
  }
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<uint16_t>(port));
  peer.sin_addr = address;
  int r = connect(socket.fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
  int error = r == 0 ? 0 : errno;
  if (error == EINPROGRESS) {
    pollfd p{socket.fd, POLLOUT, 0};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_timeouts.ConnectMs);
    do r = poll(&p, 1, RemainingMs(deadline));
    while (r < 0 && errno == EINTR);
    if (r == 0) {
      LogMessage(1, "SMTP - the server did not answer the connection within %.1f seconds",
                 g_timeouts.ConnectMs / 1000.0);
      error = ETIMEDOUT;
    } else {
      socklen_t length = sizeof error;
      if (r < 0 || getsockopt(socket.fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    }
  }
  if (error != 0) {
    LogMessage(1, "SMTP - unable to connect");
    LogMessage(4, "SMTP connect: %s", strerror(error));
    return false;
  }
  return true;
}

// One step of the dialogue: sends a command (unless empty) and judges the first character of the reply.
bool Step(SmtpSocket& socket, const std::string& command, char expected, const char* send_error, const char* rejected) {
  if (!command.empty() && !SendSmtpText(socket, command)) {
    LogMessage(1, "%s", send_error);
    return false;
  }
  std::string reply = ReceiveSmtpReply(socket);
  if (reply.empty() || reply[0] != expected) {
    ReportMailError(rejected, reply);
    return false;
  }
  return true;
}

void SendSmtpMail(const MailSettings& settings, const std::string& message) {
  in_addr address{};
  if (!Resolve(settings.SmtpHost, &address)) {
    LogMessage(1, "SMTP - can't resolve server name");
    return;
  }
  LogMessage(7, "SMTP %s:%d, time-outs: connect %.1f s, reply %.1f s, send %.1f s", settings.SmtpHost.c_str(),
             static_cast<int>(settings.SmtpPort), g_timeouts.ConnectMs / 1000.0, g_timeouts.ReplyMs / 1000.0,
             g_timeouts.SendMs / 1000.0);
  SmtpSocket socket;
  if (!Connect(socket, address, settings.SmtpPort)) return;

  if (!Step(socket, "", '2', "", "SMTP server refused us")) return;
  char host[255];
  if (gethostname(host, sizeof host) != 0) {
    LogMessage(1, "gethostname failed");
    return;
  }
  host[sizeof host - 1] = 0;
  if (!Step(socket, "HELO " + Fold(host) + "\r\n", '2', "HELO send error", "HELO rejected")) return;
  if (!Step(socket, "MAIL FROM: <" + Fold(settings.FromAddress) + ">\r\n", '2', "FROM send error",
            "MAIL FROM rejected"))
    return;
  if (!Step(socket, "RCPT TO: <" + Fold(settings.ToAddress) + ">\r\n", '2', "RCPT send error", "RCPT TO rejected"))
    return;
  if (!Step(socket, "DATA\r\n", '3', "DATA send error", "SMTP server is not ready for data")) return;
  if (!SendSmtpText(socket, WireForm(message))) {
    LogMessage(1, "SMTP message send error");
    return;
  }
  if (!Step(socket, ".\r\n", '2', "SMTP end message error", "SMTP message is not accepted")) return;
  if (SendSmtpText(socket, "QUIT\r\n")) ReceiveSmtpReply(socket);
}

}  // namespace

MailSettings& MailConfig() {
  static MailSettings* settings = new MailSettings;  // never destroyed: mail may be sent while the process ends
  return *settings;
}

void SetSmtpServer(const std::string& text) {
  MailSettings& settings = MailConfig();
  size_t colon = text.find(':');
  std::string host = text.substr(0, colon);
  int32_t port = 25;
  if (colon != std::string::npos) {
    const std::string rest = text.substr(colon + 1);
    long value = 0;
    size_t i = 0;
    // Leading digits only, with a guard against overflow; a port beyond 65535 would silently become another one.
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9' && value <= 65535)
      value = value * 10 + (rest[i++] - '0');
    if (value <= 0 || value > 65535) {
      LogMessage(2, "Invalid port number for SMTP server, reset to default (25)");
      value = 25;
    }
    port = static_cast<int32_t>(value);
  }
  settings.SmtpHost = Cut(host, kMaxMailText);
  settings.SmtpPort = port;
}

void SetMailSettings(bool enabled, const std::string& host, const std::string& from_address,
                     const std::string& from_name, const std::string& to_address, int32_t flood_minutes) {
  MailSettings& mail = MailConfig();
  mail.Enabled = enabled;
  LogMessage(7, mail.Enabled ? "Mail to SYSDBA on" : "Mail to SYSDBA off");
  LogMessage(7, "SMTP host - \"%s\"", host.c_str());
  SetSmtpServer(host);
  mail.FromAddress = from_address.substr(0, kMaxMailText);
  LogMessage(7, "From address - \"%s\"", mail.FromAddress.c_str());
  mail.FromName = from_name.substr(0, kMaxMailText);
  LogMessage(7, "From name - \"%s\"", mail.FromName.c_str());
  mail.ToAddress = to_address.substr(0, kMaxMailText);
  LogMessage(7, "To address - \"%s\"", mail.ToAddress.c_str());
  mail.FloodMinutes = flood_minutes > 0 ? static_cast<uint32_t>(flood_minutes) : 0;
  LogMessage(7, "FPS Timeout - %d", flood_minutes);
}

void MailError(const char* subject, const char* description, const char* detail) {
  LogMessage(7, "MailError");
  std::lock_guard<std::mutex> lock(g_mutex);
  const MailSettings settings = MailConfig();
  if (!settings.Enabled) return;
  int64_t now = std::chrono::duration_cast<std::chrono::seconds>(Clock().Now().time_since_epoch()).count();
  if (settings.FloodMinutes > 0 && now < g_last_mail + static_cast<int64_t>(settings.FloodMinutes) * 60) {
    LogMessage(2, "Flood protection prevents SYSDBA notification");
    ++g_held_back;
    return;
  }
  LogMessage(5, "Mail to SYSDBA is going to be sent");

  std::string subject_text = subject ? subject : "";
  std::string message =
      "From: \"" + Fold(Cut(settings.FromName, kMaxMailText)) + "\" <" + Fold(Cut(settings.FromAddress, kMaxMailText)) +
      ">\r\nTo: <" + Fold(Cut(settings.ToAddress, kMaxMailText)) + ">\r\nSubject: " + Fold(subject_text) + "\r\n\r\n";
  if (g_held_back > 0) {
    char note[256];
    snprintf(note, sizeof note,
             "Previous %d messages were supressed by flood protection system.\nCheck replication log for them. The "
             "last message is:\n\n",
             static_cast<int>(g_held_back));
    message += note;
    g_held_back = 0;
  }
  message += subject_text + "\r\n";
  // The log's copy keeps the body as the log shows it (one line each), the mail has its lines.
  std::string logged = message;
  if (description) {
    logged += std::string(description) + "\r\n";
    message += BodyText(description) + "\r\n";
  }
  logged += "\r\n" + std::string(detail ? detail : "") + "\r\n";
  message += "\r\n" + BodyText(detail ? detail : "") + "\r\n";
  if (message.size() > kMailMessageSize - 1) message.resize(kMailMessageSize - 1);
  if (logged.size() > kMailMessageSize - 1) logged.resize(kMailMessageSize - 1);

  // Before sending, so that a failed send also starts the interval.
  g_last_mail = now;

  if (LogWanted(7)) {
    const std::string dashes(60, '-');
    LogText(7, dashes.c_str());
    LogText(7, logged.c_str());
    LogText(7, dashes.c_str());
  }
  SendSmtpMail(settings, message);
}

void SetSmtpTimeouts(const SmtpTimeouts& timeouts) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_timeouts = timeouts;
}

SmtpTimeouts GetSmtpTimeouts() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_timeouts;
}

void SetMailClock(platform::Clock* clock) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_clock = clock;
}

void ResetMailState() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_last_mail = 0;
  g_held_back = 0;
}

int32_t MailsHeldBack() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_held_back;
}

}  // namespace repl
