#include "plugin/publish_order.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include "core/crc.h"
#include "exchange/format.h"
#include "platform/fileio.h"
#include "platform/fs.h"
#include "plugin/system_log.h"

namespace cdc {

namespace cf = repl::changefile;

namespace {

constexpr size_t kHexDigits = 16;
// "<16 hex>_<16 hex>."
constexpr size_t kNamePrefix = 2 * kHexDigits + 2;

uint64_t NowMicroseconds() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

bool ParseHex(const char* text, uint64_t* value) {
  uint64_t v = 0;
  for (size_t i = 0; i < kHexDigits; ++i) {
    char c = text[i];
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) return false;
    v = v << 4 | static_cast<uint64_t>(d);
  }
  *value = v;
  return true;
}

// The key and number of a name the plug-in gave, and what follows them ("fbl", "fbl.done", "wait", "tmp", ...).
bool ParseName(const char* name, uint64_t* key, uint64_t* number, const char** rest) {
  if (strlen(name) <= kNamePrefix || name[kHexDigits] != '_' || name[kNamePrefix - 1] != '.') return false;
  if (!ParseHex(name, key) || !ParseHex(name + kHexDigits + 1, number)) return false;
  *rest = name + kNamePrefix;
  return true;
}

std::mutex g_folders_mutex;
std::map<std::string, std::weak_ptr<PublishOrder>>& Folders() {
  // Destroyed when the library is unloaded; it only holds weak references, so no order depends on it.
  static std::map<std::string, std::weak_ptr<PublishOrder>> folders;
  return folders;
}

}  // namespace

std::string ChangeFileName(const std::string& folder, uint64_t key, int64_t number, const char* extension) {
  char name[64];
  snprintf(name, sizeof name, "%16.16" PRIx64 "_%16.16" PRIx64 ".%s", key, static_cast<uint64_t>(number), extension);
  return folder + name;
}

bool EndsWithCommitRecord(const std::string& path) {
  int fd = -1;
  if (platform::OpenReadOnly(path, &fd) != 0) return false;
  bool complete = false;
  uint64_t size = 0;
  if (platform::FileSize(fd, &size) == 0 && size >= cf::kHeaderSize + cf::kTrailerSize) {
    uint64_t start = (size - 1) / cf::kBlockSize * cf::kBlockSize;
    size_t length = static_cast<size_t>(size - start);
    std::vector<unsigned char> block(length);
    size_t got = 0;
    if (length > cf::kTrailerSize && platform::PReadSome(fd, block.data(), length, start, &got) == 0 && got == length) {
      size_t data = length - cf::kTrailerSize;
      uint32_t trailer = 0;
      for (size_t i = 0; i < cf::kTrailerSize; ++i) trailer |= static_cast<uint32_t>(block[data + i]) << (8 * i);
      complete = repl::Crc32C(block.data(), data) == trailer && block[data - 1] == cf::kTagCommit;
    }
  }
  platform::CloseFd(fd);
  return complete;
}

std::shared_ptr<PublishOrder> PublishOrder::ForFolder(const std::string& folder) {
  std::string key = folder;
  if (char* real = realpath(folder.c_str(), nullptr)) {
    key = real;
    free(real);
  }
  std::lock_guard<std::mutex> lock(g_folders_mutex);
  std::shared_ptr<PublishOrder> order = Folders()[key].lock();
  if (!order) {
    order = std::make_shared<PublishOrder>(folder);
    Folders()[key] = order;
  }
  return order;
}

PublishOrder::PublishOrder(const std::string& folder) : folder_(folder) { Scan(); }

void PublishOrder::Scan() {
  std::vector<std::string> leftovers;
  std::map<uint64_t, std::pair<std::string, uint64_t>> waiting;  // key -> name, number
  std::vector<std::string> names;
  platform::ListNames(folder_, &names);  // a folder that cannot be listed holds nothing to take up
  for (const std::string& name : names) {
    uint64_t key = 0, number = 0;
    const char* rest = nullptr;
    if (!ParseName(name.c_str(), &key, &number, &rest)) continue;
    if (strcmp(rest, "tmp") == 0) {
      leftovers.push_back(name);
      continue;  // its name holds the start time, not a key
    }
    // Every other name keeps the key the plug-in gave: published, waiting, and what the server made of them
    // (".fbl.done", ".fbl.failed", ".fbl.conflict", the conflict file's own ".fbl.tmp").
    if (key > last_key_) last_key_ = key;
    if (strcmp(rest, "wait") == 0) waiting[key] = {name, number};
  }
  // A ".tmp" file belongs to a transaction whose server stopped before its release. One that its commit did not
  // complete is no change file: reported and kept for an operator to look at. One that it did complete describes
  // a transaction whose outcome in the database the plug-in cannot know (the host may have stopped before or
  // after the database's commit). Passing over it could lose a committed transaction, publishing it could
  // replicate a rolled-back one: it becomes "<key>_<number>.undecided", which the File database lists in its
  // place and refuses with an error in every run, holding back every later file, until an operator renames it
  // ".fbl" (the transaction committed) or deletes it. Its key is the transaction's start (the ".tmp" name holds
  // it in seconds), which no commit of the transaction precedes: every file committed after it sorts behind it.
  for (const std::string& name : leftovers) {
    if (EndsWithCommitRecord(folder_ + name)) {
      uint64_t start = 0, number = 0;
      const char* rest = nullptr;
      ParseName(name.c_str(), &start, &number, &rest);
      const uint64_t key = start > UINT64_MAX / 1000000u ? start : start * 1000000u;
      std::string undecided = ChangeFileName(folder_, key, static_cast<int64_t>(number), "undecided");
      if (RenameAndSync(folder_ + name, undecided)) {
        ReportToSystemLog(
            "CDC: change file %s%s left by an earlier run ends with its commit record, but the server stopped before "
            "the transaction's release: kept as %s, which holds back the later files until an operator renames it "
            "\".fbl\" (transaction %" PRIu64 " committed) or deletes it",
            folder_.c_str(), name.c_str(), undecided.c_str(), number);
      }
    } else {
      ReportToSystemLog("CDC: incomplete change file %s%s left by an earlier run, not replicated", folder_.c_str(),
                        name.c_str());
    }
  }
  // Waiting files were released: their transactions committed in the database. Nothing can release the
  // transactions they waited for any more, so they are published now, in key order.
  for (const auto& [key, file] : waiting) {
    std::string final_path = ChangeFileName(folder_, key, static_cast<int64_t>(file.second), "fbl");
    if (RenameAndSync(folder_ + file.first, final_path)) {
      ReportToSystemLog("CDC: change file %s%s left waiting by an earlier run is published as %s", folder_.c_str(),
                        file.first.c_str(), final_path.c_str());
    }
  }
}

uint64_t PublishOrder::LastKey() {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_key_;
}

uint64_t PublishOrder::Committed(int64_t number, const std::string& path) {
  uint64_t now = NowMicroseconds();
  std::lock_guard<std::mutex> lock(mutex_);
  uint64_t key = now > last_key_ ? now : last_key_ + 1;
  last_key_ = key;
  pending_.emplace(key, Entry{number, path, false});
  return key;
}

void PublishOrder::Released(uint64_t key) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = pending_.find(key);
  if (it == pending_.end()) return;
  it->second.released = true;
  if (it != pending_.begin()) {
    // A transaction committed before it is not released yet: wait, under a name that carries the key, so that
    // a restart still finds the key and the file.
    std::string wait_path = ChangeFileName(folder_, key, it->second.number, "wait");
    if (RenameAndSync(it->second.path, wait_path)) it->second.path = wait_path;
    return;
  }
  PublishReady();
}

void PublishOrder::PublishReady() {
  while (!pending_.empty() && pending_.begin()->second.released) {
    auto it = pending_.begin();
    RenameAndSync(it->second.path, ChangeFileName(folder_, it->first, it->second.number, "fbl"));
    pending_.erase(it);
  }
}

// The folder is synced after each rename, so that after a crash the names on disk are a prefix of the commit
// order and a published name never points at a file the disk does not hold under it.
bool PublishOrder::RenameAndSync(const std::string& from, const std::string& to) {
  int err = platform::RenameFileNoReplace(from, to);
  if (err != 0) {
    ReportToSystemLog("CDC: cannot rename %s to %s: %s; the complete change file is kept", from.c_str(), to.c_str(),
                      platform::LastErrorText(err).c_str());
    return false;
  }
  err = platform::SyncFolder(folder_);
  if (err != 0) {
    ReportToSystemLog("CDC: cannot sync the output directory %s after renaming %s: %s", folder_.c_str(), to.c_str(),
                      platform::LastErrorText(err).c_str());
  }
  return true;
}

}  // namespace cdc
