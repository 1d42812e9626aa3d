/*
 * Swaps the process-wide services, flags and configuration script for recorded ones in the
 * constructor and puts the services back in the destructor. The recorders are plain functions
 * without an object, so they find the environment through g_current.
 */
#include "tests/support/run_environment.h"

#include "core/configuration.h"
#include "core/globals.h"

namespace testsupport {

using namespace repl;

namespace {

RunEnvironment* g_current = nullptr;  // the environment the recorders write to; mails after it are dropped

}  // namespace

RunEnvironment::RunEnvironment(Status status) : creator_(DB_FIREBIRD, &CreateScriptedConfiguration) {
  UseScript(&script_);
  // Saved before the recorders go in, or the destructor would restore the recorders themselves.
  saved_ = Services();
  Services().MailError = &RecordMail;
  Services().StatusText = status == Status::kRecorded ? &RecordStatus : nullptr;
  g_current = this;
  ExitCode = 0;
  ExitFlag = 0;
  RunErrorFlag = 0;
}

RunEnvironment::~RunEnvironment() {
  // Goes first: the reader holds a reference to script_ and still counts into it while it is
  // deleted.
  ConfigFinal();
  Services() = saved_;
  UseScript(nullptr);
  if (g_current == this) g_current = nullptr;
  ExitCode = 0;
  ExitFlag = 0;
  RunErrorFlag = 0;
}

int RunEnvironment::Load(const std::string& user, const std::string& password) {
  // Ends the model of an earlier Load before the new one is read.
  ConfigFinal();
  return ConfigInit(DB_FIREBIRD, user, "", password, "cfg");
}

std::vector<std::string> RunEnvironment::MailLines() const {
  std::vector<std::string> lines;
  for (const MailCall& m : mails_) lines.push_back(m.subject + ": " + m.message);
  return lines;
}

std::string RunEnvironment::Errors() const {
  std::string text;
  // The missing first letters let one search match "Error" and "error", or "Conflict" and
  // "conflict".
  for (const std::string& line : log_.Lines())
    if (line.find("rror") != std::string::npos || line.find("Warning") != std::string::npos ||
        line.find("onflict") != std::string::npos)
      text += line + "\n";
  for (const std::string& m : MailLines()) text += "mail: " + m + "\n";
  return text;
}

void RunEnvironment::RecordMail(const char* subject, const char* second, const char* message) {
  if (g_current) g_current->mails_.push_back({subject, second ? second : "(none)", message});
}

void RunEnvironment::RecordStatus(const char* text) {
  if (g_current) g_current->status_.push_back(text);
}

}  // namespace testsupport
