// Error mail: when the configuration asks for it, every error and every conflict of a run is mailed to an
// administrator by a minimal SMTP client (IPv4, one connection per mail). A flood protection lets at most one mail
// out per configured number of minutes and counts what it holds back; the next mail that goes out says how many.
//
// Settings: MailConfig() holds the process-wide settings; the configuration reader fills them (SetSmtpServer for
// the server text) before the first run. The mail state (time of the last mail, messages held back) lives here.
//
// Threads: MailError runs on the caller's thread (the control loop) and blocks it while the dialogue lasts, but
// never longer than the time-outs below allow: connecting (20 s), each reply (30 s, for the whole reply, also one
// that trickles in) and each send (30 s). A time-out is logged at level 1 with its length. A server name is
// resolved by the system's resolver, whose own time-outs apply. The state is locked, so a call from another
// thread is safe, but it waits for the mail in progress.
//
// Failures: mail failures are only logged (level 1); they never change the outcome of the row or the run and
// nothing is thrown. Header values have CR and LF folded to blanks (no header or command injection); the body is
// sent with CRLF line ends and dot-stuffed. Replies of several lines ("250-...", then "250 ...") are read whole;
// only the first character of a reply is judged.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace platform {
class Clock;
}

namespace repl {

// The error-mail settings, filled by the configuration reader from REPL$config.
struct MailSettings {
  bool Enabled = false;       // MAIL_SYSDBA: mail goes out only when set
  std::string FromAddress;    // ERROR_FROMADDRESS, at most 255 characters
  std::string FromName;       // ERROR_FROMNAME, at most 255 characters
  std::string ToAddress;      // ERROR_TOOADDRESS, at most 255 characters
  uint32_t FloodMinutes = 0;  // FPS_TIMEOUT; 0 turns the flood protection off
  std::string SmtpHost;       // ERROR_HOSTNAME's host part, set through SetSmtpServer
  int32_t SmtpPort = 25;      // ERROR_HOSTNAME's port, set through SetSmtpServer
};
constexpr size_t kMaxMailText = 255;
// The size of the message buffer: a longer message is cut to it.
constexpr size_t kMailMessageSize = 32000;

// The process-wide settings (one object for the life of the process).
MailSettings& MailConfig();

// "host" or "host:port": stores the host (at most 255 characters) and the port. A port of 0 or one that does not
// start with digits logs "Invalid port number for SMTP server, reset to default (25)" at level 2 and becomes 25.
void SetSmtpServer(const std::string& text);

// The mail columns of REPL$config as a configuration reader read them (MAIL_SYSDBA 'Y', ERROR_HOSTNAME,
// ERROR_FROMADDRESS, ERROR_FROMNAME, ERROR_TOOADDRESS, FPS_TIMEOUT): stores them in MailConfig, the texts cut to
// kMaxMailText and a timeout below 1 as no flood protection, and logs each at level 7.
void SetMailSettings(bool enabled, const std::string& host, const std::string& from_address,
                     const std::string& from_name, const std::string& to_address, int32_t flood_minutes);

// Mails one error or conflict (subject, description or null, detail) when mail is enabled and the flood
// protection lets it through; otherwise counts it as held back. Never throws.
void MailError(const char* subject, const char* description, const char* detail);

// Time-outs of the dialogue, in milliseconds. Tests shorten them.
struct SmtpTimeouts {
  int ConnectMs = 20000;
  int ReplyMs = 30000;
  int SendMs = 30000;
};
void SetSmtpTimeouts(const SmtpTimeouts& timeouts);
SmtpTimeouts GetSmtpTimeouts();

// The clock the flood protection reads (platform::RealClock() unless set; null restores it). It must outlive its
// use. ResetMailState forgets the last mail's time and the held-back count (start of the process; tests).
void SetMailClock(platform::Clock* clock);
void ResetMailState();
// Messages held back since the last mail that went out.
int32_t MailsHeldBack();

}  // namespace repl
