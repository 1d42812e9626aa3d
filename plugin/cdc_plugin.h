// ReplPlugin: the capture plug-in object a Firebird server receives from getReplPlugin. It holds the output
// folder (fixed after construction) into which every transaction writes its change file, and hands out one
// ReplTransaction per replicated transaction.
//
// Threads: startTransaction may be called from several threads at once; the folder is read-only and the only
// shared mutable state, the commit-order key, is taken under a mutex.
// Failures: reported through the host's IStatus (code 335544382 with the whole message as its text); no C++
// exception leaves an interface method. Ownership: the host ends the object with release(); it must outlive
// its transactions.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "plugin/repl_interfaces.h"

namespace cdc {

// Firebird status codes the plug-in reports.
constexpr intptr_t kIscRandom = 335544382;            // one text argument: the whole message
constexpr intptr_t kIscInterfaceVersion = 335545000;  // expected and found interface version
constexpr intptr_t kIscDatatypeNotSupported = 336330778;

// Longest accepted OutputDirectory value.
constexpr size_t kMaxOutputDirectory = 259;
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

  // The time to put into the final name of a transaction committing now. The plain clock would sort two
  // transactions completing in one second by their numbers, i.e. by start; the key instead grows strictly with
  // every commit: it is the current second, or the last key's second when the clock went back, moved one second
  // on when the (second, number) pair would not sort behind the last one.
  uint64_t CommitOrderTime(int64_t number);

 private:
  void ReportLeftoverFiles();

  bool ok_ = false;
  std::string folder_;
  std::mutex order_mutex_;
  uint64_t last_time_ = 0;
  int64_t last_number_ = INT64_MIN;
};

}  // namespace cdc
