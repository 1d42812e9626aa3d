#include "plugin/cdc_plugin.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "core/exceptions.h"
#include "platform/fileio.h"
#include "plugin/cdc_transaction.h"
#include "plugin/export.h"
#include "plugin/system_log.h"

namespace cdc {

char* MessageBuffer() {
  static thread_local char buffer[kMessageBufferSize];
  return buffer;
}

void SetErrorMessage(Firebird::IStatus* status, const char* format, ...) {
  char* text = MessageBuffer();
  va_list args;
  va_start(args, format);
  int n = vsnprintf(text, kMessageBufferSize, format, args);
  va_end(args);
  if (n < 0) snprintf(text, kMessageBufferSize, "CDC error");
  const intptr_t vector[] = {1, kIscRandom, 2, reinterpret_cast<intptr_t>(text)};
  status->setErrors2(4, vector);
}

ReplPlugin::ReplPlugin(Firebird::IStatus* status, Firebird::IConfig* config) {
  Firebird::CheckStatusWrapper wrapper(status);
  Firebird::IConfigEntry* entry = config != nullptr ? config->find(&wrapper, "OutputDirectory") : nullptr;
  if (entry == nullptr) {
    if (!(status->getState() & Firebird::IStatus::STATE_ERRORS)) {
      SetErrorMessage(status, "CDC error: No output directory name configured");
    }
    return;
  }
  const char* value = entry->getValue();
  std::string text = value != nullptr ? value : "";
  entry->release();
  // An empty value would make the folder "/", the file-system root.
  if (text.empty()) {
    SetErrorMessage(status, "CDC error: No output directory name configured");
    return;
  }
  if (text.size() > kMaxOutputDirectory) {
    SetErrorMessage(status, "CDC error: Too long output directory name");
    return;
  }
  folder_ = text;
  if (folder_.back() != '\\' && folder_.back() != '/') folder_ += '/';
  int err = platform::MakeFolder(folder_, kFolderMode);
  if (err == 0) {
    // The replication server that applies the files may run as another user of the folder's group: it renames
    // and deletes them, which takes the group's right to write to the folder, whatever the umask of the
    // database server left of the mode. Files created in the folder take its group, so that group may read them.
    err = platform::SetPathMode(folder_, kFolderMode);
  } else if (err == EEXIST) {
    err = 0;
    // An existing folder is used as it is; an existing file of any other kind would fail every transaction.
    struct stat st;
    if (stat(folder_.c_str(), &st) != 0)
      err = errno;
    else if (!S_ISDIR(st.st_mode))
      err = ENOTDIR;
  }
  if (err != 0) {
    SetErrorMessage(status, "CDC error creating output directory %s: %s", folder_.c_str(), strerror(err));
    return;
  }
  status->init();
  try {
    order_ = PublishOrder::ForFolder(folder_);
  } catch (...) {
    SetErrorMessage(status, "CDC error: Plug-in initialization failed");
    return;
  }
  ok_ = true;
}

void ReplPlugin::release() { delete this; }

Firebird::IReplTransaction* ReplPlugin::startTransaction(Firebird::IStatus* status, int64_t number) {
  ReplTransaction* transaction = nullptr;
  try {
    transaction = new ReplTransaction(*this, number);
    transaction->Start();
    return transaction;
  } catch (const repl::ReplException& e) {
    SetErrorMessage(status, "CDC error %s: %s", e.Kind(), e.Message());
  } catch (...) {
    SetErrorMessage(status, "CDC error: Transaction initialization failed");
  }
  delete transaction;
  return nullptr;
}

}  // namespace cdc

CDC_EXPORT Firebird::IReplPlugin* getReplPlugin(Firebird::IStatus* status, int version, Firebird::IConfig* config) {
  if (status == nullptr) return nullptr;
  try {
    if (version != Firebird::kReplInterfaceVersion) {
      const intptr_t vector[] = {1, cdc::kIscInterfaceVersion, 4, Firebird::kReplInterfaceVersion, 4, version};
      status->setErrors2(6, vector);
      return nullptr;
    }
    auto* plugin = new cdc::ReplPlugin(status, config);
    if (!plugin->ok()) {
      delete plugin;
      return nullptr;
    }
    return plugin;
  } catch (...) {
    cdc::SetErrorMessage(status, "CDC error: Plug-in initialization failed");
    return nullptr;
  }
}
