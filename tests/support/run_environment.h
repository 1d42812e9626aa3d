// The scoped environment of an in-process replication run over a scripted configuration: the configuration
// reader of kind 3 is the scripted one for the environment's life, the error mail and (when asked) the status bar
// are recorded instead of sent or shown, the log is captured, and the run's flags start and end cleared.
// Everything is put back when the environment goes, whatever the test did to the model.
//
// One environment at a time (the model, the creator tables and the services are process-wide); one test thread.
#pragma once

#include <string>
#include <vector>

#include "core/services.h"
#include "tests/support/recording_database.h"
#include "tests/support/scripted_configuration.h"

namespace testsupport {

struct MailCall {
  std::string subject, second, message;  // second is "(none)" when the run passed none
};

class RunEnvironment {
 public:
  enum class Status { kHidden, kRecorded };
  explicit RunEnvironment(Status status = Status::kHidden);
  ~RunEnvironment();
  RunEnvironment(const RunEnvironment&) = delete;
  RunEnvironment& operator=(const RunEnvironment&) = delete;

  ConfigScript& Script() { return script_; }
  // Loads the script's configuration afresh (the model is rebuilt; statistics in the script go on adding up).
  // ConfigInit's answer: 0 when the configuration loaded.
  int Load(const std::string& user = "u", const std::string& password = "");

  // The error mails of the runs so far, in order, and as "subject: message" lines.
  const std::vector<MailCall>& Mails() const { return mails_; }
  std::vector<std::string> MailLines() const;
  void ClearMails() { mails_.clear(); }
  // The status bar's texts, when recorded.
  const std::vector<std::string>& StatusTexts() const { return status_; }
  void ClearStatusTexts() { status_.clear(); }

  LogCapture& Log() { return log_; }
  // The error, warning and conflict lines of the log and the mails, for failure messages and message checks.
  std::string Errors() const;

 private:
  static void RecordMail(const char* subject, const char* second, const char* message);
  static void RecordStatus(const char* text);

  ConfigScript script_;
  ScopedCreator creator_;
  repl::RunServices saved_;
  LogCapture log_;
  std::vector<MailCall> mails_;
  std::vector<std::string> status_;
};

}  // namespace testsupport
