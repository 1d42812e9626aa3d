// TFileDatabase (file_database.h): its making, settings and folders. The inbound replay is in
// file_database_replay.cpp, the outbound writer in file_database_outbound.cpp.
#include "exchange/file_database.h"

#include <cstdarg>
#include <cstdio>

#include "core/exceptions.h"
#include "core/globals.h"
#include "core/log.h"
#include "platform/fileio.h"
#include "platform/fs.h"

namespace repl {

void AppendPathSeparator(std::string& path) {
  if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
}

std::string TFileDatabase::WithoutSeparator(const std::string& folder) {
  if (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) return folder.substr(0, folder.size() - 1);
  return folder;
}

std::string TFileDatabase::Text(const char* format, ...) {
  char buffer[kMaxErrorMessage + 1];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

TFileDatabase::TFileDatabase() {
  Kind = DB_FILE;
  LogMessage(7, "TFileDatabase constructed");
}

TFileDatabase::~TFileDatabase() {
  LogMessage(7, "TFileDatabase is about destruction");
  writer_.reset();
  files_.clear();
  LogMessage(7, "TFileDatabase destruction finished");
}

void TFileDatabase::SetParam(const std::string& name, const std::string& value) {
  if (name == "Inbound folder") {
    inbound_ = value;
    AppendPathSeparator(inbound_);
  } else if (name == "Outbound folder") {
    outbound_ = value;
    AppendPathSeparator(outbound_);
  } else if (name == "After apply") {
    if (value == "Rename") {
      after_apply_ = 1;
    } else if (value == "Delete") {
      after_apply_ = 0;
    } else {
      LogMessage(2, "Warning: after apply action %s is not recognized, reset to \"delete\"", value.c_str());
      after_apply_ = 0;
    }
  } else if (name == "Table auto-registration") {
    auto_registration_ = value == "Enabled";
  } else {
    TDatabase::SetParam(name, value);
  }
}

void TFileDatabase::WarnSharedSource() {
  if (warned_shared_) return;
  int pairs = 0;
  for (const auto& p : Pairs())
    if (p->Source == this && !p->Disabled) ++pairs;
  if (pairs > 1) {
    warned_shared_ = true;
    LogMessage(2,
               "Warning: File database %s is the source of %d pairs; the first pair consumes its change files and "
               "the others receive none",
               Name.c_str(), pairs);
  }
}

void TFileDatabase::CheckFolders() const {
  for (const std::string* folder : {&inbound_, &outbound_}) {
    if (folder->empty()) continue;
    bool exists = false, is_folder = false;
    std::string path = WithoutSeparator(*folder);
    // Refused here, before anything is read or written: a regular file under the folder's name would only fail
    // later, at the first file of a batch, or be taken for a folder on a system that allows it.
    if (platform::PathKind(path, &exists, &is_folder) == 0 && exists && !is_folder)
      RaiseError("TFD::Connect", "%s folder %s of File database %s is not a folder",
                 folder == &inbound_ ? "Inbound" : "Outbound", path.c_str(), Name.c_str());
  }
}

int TFileDatabase::Connect(const std::string&, const std::string&, const std::string&) {
  LogMessage(7, "TFileDatabase::Connect");
  CheckFolders();
  WarnSharedSource();
  if (!outbound_.empty()) {
    // What a stopped server left is dealt with at the first run after the start, whether a batch follows or not.
    std::vector<std::string> names;
    if (platform::ListNames(outbound_, &names) == 0) SweepOutbound(names);
  }
  ++UseCount;
  return 0;
}

void TFileDatabase::Disconnect(bool force) {
  LogMessage(7, "TFileDatabase::Disconnect");
  if (writer_) {
    writer_->Cancel();
    writer_.reset();
  }
  --UseCount;
  if (UseCount < 1 || force) {
    UseCount = 0;
    files_.clear();
  }
}

TNameList TFileDatabase::GetCols(const std::string& schema, const std::string& name, char kind) {
  LogMessage(7, "TFileDatabase::GetCols");
  TDatabase* templ = FindDatabase(Dialect);
  // A File database named as its own template, or File databases naming each other, would ask round forever:
  // a question that comes back here has no template to answer it.
  if (!templ || templ == this || asking_template_) throw ReplException("TFD::GC", "Template DB not found");
  asking_template_ = true;
  try {
    TNameList cols = templ->GetCols(schema, name, kind);
    asking_template_ = false;
    return cols;
  } catch (...) {
    asking_template_ = false;
    throw;
  }
}

TDatabase* CreateFileDatabase() { return new TFileDatabase(); }

}  // namespace repl
