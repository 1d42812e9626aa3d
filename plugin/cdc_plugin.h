// ReplPlugin: the capture plug-in object a Firebird server receives from getReplPlugin. It holds the output
// folder (fixed after construction) into which every transaction writes its change file, and hands out one
// ReplTransaction per replicated transaction.
//
// Threads: startTransaction may be called from several threads at once; the folder is read-only and the only
// shared mutable state, the publication order of the folder, has its own mutex.
// Failures: reported through the host's IStatus (code 335544382 with the whole message as its text); no C++
// exception leaves an interface method. Ownership: the host ends the object with release(); it must outlive
// its transactions.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "plugin/publish_order.h"
#include "platform/replhost/repl_interfaces.h"

namespace cdc {

// Firebird status codes the plug-in reports.
constexpr intptr_t kIscRandom = 335544382;            // one text argument: the whole message
constexpr intptr_t kIscInterfaceVersion = 335545000;  // expected and found interface version
constexpr intptr_t kIscDatatypeNotSupported = 336330778;

// Longest accepted OutputDirectory value.
constexpr size_t kMaxOutputDirectory = 259;
// The mode of a folder the plug-in creates: owner and group may read, write and enter it, and files created in
// it take its group.
constexpr unsigned kFolderMode = 02770;
// Room for a change file's path including its terminator.
constexpr size_t kMaxPath = 520;

// The per-thread message buffer into which failures format their text; it outlives the call, so the host's
// status may keep pointing at it.
constexpr size_t kMessageBufferSize = 10016;
char* MessageBuffer();

// Sets {1, 335544382, 2, text} on the status, with the text formatted into the thread's message buffer.
void SetErrorMessage(Firebird::IStatus* status, const char* format, ...) __attribute__((format(printf, 2, 3)));

class ReplPlugin final : public Firebird::IReplPlugin {
 public:
  // Reads OutputDirectory and creates the folder (one level). On failure sets the status and ok() is false.
  ReplPlugin(Firebird::IStatus* status, Firebird::IConfig* config);
  ~ReplPlugin() override = default;
  ReplPlugin(const ReplPlugin&) = delete;
  ReplPlugin& operator=(const ReplPlugin&) = delete;

  bool ok() const { return ok_; }
  const std::string& OutputFolder() const { return folder_; }

  void release() override;
  Firebird::IReplTransaction* startTransaction(Firebird::IStatus* status, int64_t number) override;

  // The order in which the folder's committed files are published.
  PublishOrder& Order() { return *order_; }

 private:
  bool ok_ = false;
  std::string folder_;
  std::shared_ptr<PublishOrder> order_;
};

}  // namespace cdc
