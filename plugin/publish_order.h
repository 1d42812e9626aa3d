// PublishOrder: the order in which the committed transactions of one output folder get their final ".fbl"
// names, under which the server's File database replays them in name order.
//
// Each commit takes an ordering key: microseconds since 1970-01-01 UTC, strictly growing from commit to commit
// (the clock, or one more than the last key when the clock has not moved on or went back). The key, not the
// release time, goes into the final name, so name order is commit order. A file is published (renamed to its
// final name, then the folder synced) at its transaction's release, but only when no transaction with a lower
// key is committed and still unreleased: a File database listing the folder in between must not find a later
// commit before an earlier one. Until then it waits as "<key>_<number>.wait", a name the File database passes
// over; the release of the lower one publishes the waiting files in key order.
//
// At its first use in a process the folder is scanned: keys start above the highest key of any name in it
// (published, applied and waiting ones), so that a restart never sorts a new transaction before a file
// committed earlier; waiting files left by a server that stopped are published (their transactions were
// released, so committed in the database); leftover ".tmp" files are reported, and a complete one (its commit
// record in a block whose checksum holds) becomes "<start key>_<number>.undecided": its transaction may or may not
// have committed in the database, so the File database holds it and every later file back until an operator
// decides.
//
// Threads: all operations may be called from any thread; one mutex per folder. The order covers the plug-in
// objects of one process; processes sharing a folder are not ordered among each other. Failures of a rename or
// of the folder sync cannot be reported to the host (the release has no status): they go to the system log.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace cdc {

// "<folder><%16.16llx key>_<%16.16llx number>.<extension>".
std::string ChangeFileName(const std::string& folder, uint64_t key, int64_t number, const char* extension);

class PublishOrder {
 public:
  // The order of a folder (ending in a separator), shared by every plug-in object of the process using it.
  static std::shared_ptr<PublishOrder> ForFolder(const std::string& folder);

  explicit PublishOrder(const std::string& folder);
  PublishOrder(const PublishOrder&) = delete;
  PublishOrder& operator=(const PublishOrder&) = delete;

  // A transaction whose complete file is `path` has committed: returns its key and holds back later keys'
  // publication until its Released.
  uint64_t Committed(int64_t number, const std::string& path);
  // The release of a committed transaction: publishes its file now or lets it wait (see above).
  void Released(uint64_t key);

  uint64_t LastKey();

 private:
  struct Entry {
    int64_t number;
    std::string path;  // its present name: ".tmp", or ".wait" while it waits
    bool released;
  };
  void Scan();
  void PublishReady();  // with mutex_ held
  bool RenameAndSync(const std::string& from, const std::string& to);

  std::string folder_;
  std::mutex mutex_;
  uint64_t last_key_ = 0;
  std::map<uint64_t, Entry> pending_;  // committed, not yet published, by key
};

// Whether a leftover ".tmp" file ends with its commit record in a block whose checksum holds, as a file that
// its transaction's commit completed does.
bool EndsWithCommitRecord(const std::string& path);

}  // namespace cdc
