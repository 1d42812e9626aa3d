// TFileDatabase as a source (file_database.h): the replay of the inbound folder's change files, one batch per
// file or run of files, and their disposal after the batch.
#include "exchange/file_database.h"

#include <strings.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "core/crc.h"
#include "core/exceptions.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/parked.h"
#include "core/replicate.h"
#include "core/set_aside.h"
#include "exchange/format.h"
#include "exchange/read_statement.h"
#include "platform/fileio.h"
#include "platform/fs.h"

namespace repl {

using namespace changefile;

namespace {

// The last extension of a path's file name, from its last '.', or "" when the name has none.
std::string LastExtension(const std::string& path) {
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return path.substr(dot);
}

// The capture plug-in's complete file of a transaction whose commit in its database it could not see (its host
// stopped between the plug-in's commit and the transaction's release). Listed in its place, never replayed.
constexpr char kUndecidedExtension[] = ".undecided";

bool Replayable(const std::string& name) {
  std::string ext = LastExtension(name);
  for (const char* e : {".dat", ".fbl", ".yorv", ".failed", kUndecidedExtension})
    if (strcasecmp(ext.c_str(), e) == 0) return true;
  return false;
}

bool Stopping() { return ExitFlag.load() != 0 || RunErrorFlag.load() != 0; }

// The longest extension a replayed file may be given (".conflict" of its conflict file; ".failed", ".done",
// ".tmp", ".bad" are shorter). A name that cannot take it could never be disposed of.
constexpr size_t kLongestDisposalExtension = sizeof ".conflict" - 1;
// A conflict file's path holds at most 1,023 characters.
constexpr size_t kMaxConflictPath = 1023;
// A file that cannot be replayed in this run, although nothing is wrong with its content: it and every later
// file wait, and the run reports a failure.
void HoldBack() { ExitCode = EXIT_RUN_FAILED; }

bool PathExists(const std::string& path) {
  bool exists = true, is_folder = false;
  return platform::PathKind(path, &exists, &is_folder) != 0 || exists;  // an error answers "there"
}

// The name a file is renamed to when it is set aside: its path with the extension, or, when a file of that name
// is there already (an older one set aside under the same name), the path with ".<n>" before the extension. A
// taken name must not hold the file where it is: it would be replayed, and hold its folder back, forever.
// ".<n>" with one digit keeps the name within the longest disposal extension the name was checked for.
std::string FreeName(const std::string& path, const char* extension) {
  std::string name = path + extension;
  for (int n = 1; n <= 9 && PathExists(name); ++n) name = path + "." + std::to_string(n) + extension;
  return name;
}
// The marker beside an inbound file whose batch went to the target's commit: written before the commit, removed
// once the file is disposed of. Found at a later replay, it says that the target may hold the batch already.
constexpr char kAppliedExtension[] = ".applied";

// The conflict code of a parked row whose key has a NULL part, as the other sources park such a row.
constexpr uint32_t kNullKeyCode = 10;

// Whether key part `j` of the row is NULL: a value the row carries for it is NULL, or it carries none (a field
// absent from a change record is NULL).
bool NullKeyPart(const TLogRow& row, size_t j) {
  const TLogRow::TValuePair& pair = row.Values[j];
  const TValue* old_value = row.Type == ROW_INSERT ? nullptr : pair.Old.get();
  const TValue* new_value = row.Type == ROW_DELETE ? nullptr : pair.New.get();
  if (!old_value && !new_value) return true;
  for (const TValue* v : {old_value, new_value})
    if (v && dynamic_cast<const TNullValue*>(v)) return true;
  return false;
}

// The rows of a file whose batch the target may have committed already, turned into the rows it leaves behind:
// for each key the file touched, the row's last values (an insert where the file made the row, an update of the
// row's first key otherwise, which moves it where the file moved it) or a delete where the file removed a row it
// did not make. Over a target that holds the batch every such row finds its values in place, so nothing is applied
// twice and no change of the file meets its own later values as a conflict; over a target that does not hold it,
// they make what the file's rows make. Rows of an order that matters beyond their keys (a key move without data,
// a procedure's calls) leave the file as it is.
std::vector<TLogRowPtr> RowsTheFileLeaves(std::vector<TLogRowPtr> rows) {
  struct Chain {
    bool created = false;   // the file inserted the row
    size_t origin = 0;      // the file's first row of the row, whose old key is where the row was before the file
    std::string origin_key;
  };
  struct Key {
    bool seen = false, first_is_insert = false, present = false;
    size_t last = 0;  // the file's last row of the key
    Chain chain;
  };
  std::map<std::string, Key> keys;
  for (size_t i = 0; i < rows.size(); ++i) {
    TLogRow& row = *rows[i];
    if (row.Type == ROW_SEQUENCE) continue;
    if ((row.Type != ROW_INSERT && row.Type != ROW_UPDATE && row.Type != ROW_DELETE) || !row.Relation ||
        row.KeysOnly || row.Relation->TargetType == 'P')
      return rows;
    auto first = [](Key& key, bool insert) {
      if (!key.seen) key.seen = true, key.first_is_insert = insert;
    };
    if (row.Type == ROW_INSERT) {
      const std::string n = KeyIdentity(row, true);
      Key& key = keys[n];
      first(key, true);
      key.present = true;
      key.last = i;
      key.chain = {true, i, n};
    } else if (row.Type == ROW_UPDATE) {
      const std::string o = KeyIdentity(row, false), n = KeyIdentity(row, true);
      Key& from = keys[o];
      first(from, false);
      const Chain chain = from.present ? from.chain : Chain{false, i, o};
      if (o != n) from.present = false, from.last = i;
      Key& to = keys[n];
      first(to, false);
      to.present = true;
      to.last = i;
      to.chain = chain;
    } else {
      Key& key = keys[KeyIdentity(row, false)];
      first(key, false);
      key.present = false;
      key.last = i;
    }
  }
  auto take = [&rows](size_t from, TLogRow& to, bool old_values, bool all) {
    TLogRow& source = *rows[from];
    const size_t k = static_cast<size_t>(std::max<int>(source.Relation->KeyCount, 0));
    const size_t n = std::min(source.Values.size(), to.Values.size());
    for (size_t j = 0; j < n && (all || j < k); ++j) {
      if (old_values)
        to.Values[j].Old = std::move(source.Values[j].Old);
      else
        to.Values[j].New = std::move(source.Values[j].New);
    }
  };
  std::vector<std::pair<size_t, TLogRowPtr>> left;
  std::set<std::string> moved_away;  // first keys whose rows the updates below move
  for (auto& [name, key] : keys) {
    if (!key.present) continue;
    const Chain& c = key.chain;
    TLogRow& last = *rows[key.last];
    // Moved here from a key that holds another row at the end: the move cannot be named by its old key.
    const bool insert = c.created || (c.origin_key != name && keys.at(c.origin_key).present);
    TLogRowPtr out = NewLogRow(last.Relation, insert ? ROW_INSERT : ROW_UPDATE);
    out->ForceCount = last.ForceCount;
    if (!insert) {
      take(c.origin, *out, true, false);
      if (c.origin_key != name) moved_away.insert(c.origin_key);
    }
    take(key.last, *out, false, true);
    left.emplace_back(c.origin, std::move(out));
  }
  for (auto& [name, key] : keys) {
    if (key.present || key.first_is_insert || moved_away.count(name)) continue;
    TLogRow& last = *rows[key.last];
    TLogRowPtr out = NewLogRow(last.Relation, ROW_DELETE);
    out->ForceCount = last.ForceCount;
    take(key.last, *out, true, false);
    left.emplace_back(key.last, std::move(out));
  }
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i]->Type == ROW_SEQUENCE) left.emplace_back(i, std::move(rows[i]));
  std::stable_sort(left.begin(), left.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<TLogRowPtr> out;
  for (auto& entry : left) out.push_back(std::move(entry.second));
  return out;
}

}  // namespace

// ---- TInboundFile ----

TInboundFile::TInboundFile(const std::string& file_path) : Path(file_path) { Conflicts.SetFileName(Path + ".tmp"); }

void TInboundFile::Close(bool remove) {
  // The conflict file first: once the inbound file is gone, its conflicts exist nowhere else.
  if (Conflicts.HasRecords() && !Conflicts.Ended()) {
    // Not cancelled when it fails: the records written so far are the only trace of those conflicts.
    if (!Conflicts.Close())
      RaiseError("TRS::Close", "Conflict file %s could not be completed; its records stay in %s",
                 Conflicts.FinalName().c_str(), Conflicts.FileName().c_str());
  }
  if (remove) {
    if (int err = platform::RemoveFile(Path))
      RaiseError("TRS::Close", "Unable to remove file %s: %s", Path.c_str(), platform::LastErrorText(err).c_str());
    LogMessage(5, "File %s was successfully handled and removed", Path.c_str());
  } else {
    std::string done = Path + ".done";
    if (int err = platform::RenameFileNoReplace(Path, done))
      RaiseError("TRS::Close", "Unable to rename file %s to %s: %s", Path.c_str(), done.c_str(),
                 platform::LastErrorText(err).c_str());
    LogMessage(5, "File %s was successfully handled and renamed to %s", Path.c_str(), done.c_str());
  }
  platform::SyncParentFolder(Path);
}

// ---- TFileDatabase: the inbound replay ----

void TFileDatabase::CollectFileList() {
  LogMessage(7, "TFileDatabase::CollectFileList");
  if (inbound_.empty()) throw ReplException("TFD::CFL", "Inbound folder is not set");
  auto start = std::chrono::steady_clock::now();
  std::vector<std::string> names;
  if (int err = platform::ListPlainFiles(inbound_, &names, nullptr))
    RaiseError("TFD::CFL", "Unable to list inbound folder %s: %s", inbound_.c_str(),
               platform::LastErrorText(err).c_str());
  for (const std::string& name : names) {
    if (!Replayable(name)) continue;
    std::string path = inbound_ + name;
    LogText(7, path.c_str());
    // Walk back from the last entry; insert behind the first that sorts below. An entry left over from an
    // interrupted replay keeps its place and is not listed twice.
    auto it = files_.end();
    bool duplicate = false;
    while (it != files_.begin()) {
      auto prev = std::prev(it);
      int c = strcmp(prev->Path.c_str(), path.c_str());
      if (c == 0) duplicate = true;
      if (c <= 0) break;
      it = prev;
    }
    if (!duplicate) files_.emplace(it, path);
  }
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
  LogMessage(5, "%d files gathered in %d seconds", static_cast<int>(names.size()), static_cast<int>(seconds));
}

TInboundFile& TFileDatabase::FindFile(int64_t number) {
  LogMessage(7, "Looking for file number %lld", static_cast<long long>(number));
  for (auto& f : files_)
    if (f.Number == number) return f;
  throw ReplException("TFileDB::SF", "BUGCHECK - file not found");
}

void TFileDatabase::RemoveFile(TInboundFile& entry) {
  for (auto it = files_.begin(); it != files_.end(); ++it)
    if (&*it == &entry) {
      files_.erase(it);
      return;
    }
}

TInboundFile* TFileDatabase::EntryOf(int64_t number) {
  for (auto& f : files_)
    if (f.Number == number) return &f;
  return nullptr;
}

std::string TFileDatabase::StoppedMarker() const {
  // In the program-data folder, which the server owns: the inbound folder may be the very thing that cannot be
  // written. One marker per inbound folder, named by a checksum of its path.
  if (ProgramDataFolder.empty() || inbound_.empty()) return "";
  char name[64];
  snprintf(name, sizeof name, "FileDatabase.%08x.stopped", Crc32(inbound_.data(), inbound_.size()));
  return ProgramDataFolder + name;
}

void TFileDatabase::KeepStopped() {
  std::string marker = StoppedMarker();
  if (marker.empty()) return;
  if (int err = platform::WriteFileAtomic(marker, stopped_path_ + "\n", 0640))
    LogError(1, "TFD::Stopped",
             " Unable to write %s: %s. After a restart file %s would be applied again "
             "unless it is moved out of the folder first",
             marker.c_str(), platform::LastErrorText(err).c_str(), stopped_path_.c_str());
}

void TFileDatabase::CheckStopped() {
  if (stopped_path_.empty() && !stopped_loaded_) {
    // A stop outlives the process: after a restart the applied file is still there and must not be replayed.
    stopped_loaded_ = true;
    std::string marker = StoppedMarker();
    std::string text;
    if (!marker.empty() && platform::ReadWholeFile(marker, 8192, &text) == 0) {
      if (!text.empty() && text.back() == '\n') text.pop_back();
      if (text.compare(0, inbound_.size(), inbound_) == 0 && text.size() > inbound_.size()) stopped_path_ = text;
    }
  }
  if (stopped_path_.empty()) return;
  if (PathExists(stopped_path_))
    RaiseError("TFD::Stopped",
               "File database %s is stopped: file %s was applied but could not be disposed of; move it out of the "
               "folder to resume",
               Name.c_str(), stopped_path_.c_str());
  LogMessage(2, "File %s is gone: File database %s resumes", stopped_path_.c_str(), Name.c_str());
  stopped_path_.clear();
  std::string marker = StoppedMarker();
  if (!marker.empty()) {
    int err = platform::RemoveFile(marker);
    if (err != 0 && err != ENOENT)
      LogError(1, "TFD::Stopped", " Unable to remove %s: %s", marker.c_str(), platform::LastErrorText(err).c_str());
  }
}

void TFileDatabase::Replicate(REPLINFO& pair) {
  CheckStopped();
  CollectFileList();
  SweepAppliedMarkers();
  batch_failed_ = false;
  inbound_writable_ = false;
  batch_.clear();
  // What a foreign key in the target refuses for now waits, across the files of the open batch; one per batch,
  // so that nothing of a rolled-back batch is left in it.
  auto aside = std::make_unique<TRowsSetAside>(pair);
  for (auto it = files_.begin(); it != files_.end() && !Stopping();) {
    auto next = std::next(it);
    // Numbered here: handling may dispose of the entry before an exception reaches the handler below.
    it->Number = static_cast<int64_t>(NextFileNumber());
    const int64_t number = it->Number;
    bool go_on = true;
    try {
      go_on = ReplayFile(pair, it, *aside);
    } catch (const ReplException& e) {
      // A corrupt or unreadable file, a missing relation, a failing close or rename: the file's batch is rolled
      // back, the file renamed (".failed"/".bad" in Ack) and the replay ends for this run.
      ReportRowError(pair, nullptr, e);
      if (TInboundFile* file = EntryOf(number); file && !file->FaultElsewhere) file->Finished = true;
      if (std::find(batch_.begin(), batch_.end(), number) == batch_.end()) batch_.push_back(number);
      go_on = false;
    }
    if (!stopped_path_.empty()) break;  // reported by the acknowledgement that failed
    if (go_on && !batch_failed_ && !batch_.empty() && next != files_.end() && BatchWaits(pair, *aside)) {
      it = next;
      continue;
    }
    if (!batch_.empty()) {
      EndBatch(pair, *aside);
      aside = std::make_unique<TRowsSetAside>(pair);
    }
    if (!stopped_path_.empty()) break;
    if (!go_on || batch_failed_) {
      // Replaying a later file now could apply a delete before the insert it follows and bring the row back
      // when the refused file is replayed: the rest waits for the next run, behind the renamed file.
      if (next != files_.end()) LogMessage(2, "The later files of %s wait for the next run", inbound_.c_str());
      break;
    }
    it = next;
  }
  // Stopped from outside between two files of an open batch.
  if (!batch_.empty() && stopped_path_.empty()) EndBatch(pair, *aside);
  batch_.clear();
}

bool TFileDatabase::BatchWaits(REPLINFO& pair, TRowsSetAside& aside) {
  auto failed = [&] {
    if (Stopping() || pair.ErrorFlag) return true;
    for (TInboundFile* file : BatchFiles(-1))
      if (file->Finished || file->FaultElsewhere) return true;
    return false;
  };
  if (aside.Count() == 0 || failed()) return false;
  // The rows of this file may have let in some of those of the earlier files.
  if (aside.Retry() || failed()) return false;
  TInboundFile* last = EntryOf(batch_.back());
  LogMessage(4, "%d rows wait for a foreign key after file %s: its batch goes on with the next file",
             static_cast<int>(aside.Count()), last ? last->Path.c_str() : "?");
  return true;
}

void TFileDatabase::EndBatch(REPLINFO& pair, TRowsSetAside& aside) {
  auto any_finished = [this] {
    for (TInboundFile* file : BatchFiles(-1))
      if (file->Finished || file->FaultElsewhere) return true;
    return false;
  };
  if (!Stopping() && !any_finished()) aside.Settle();
  const bool stopped = Stopping();
  const int64_t last = batch_.back();
  // Stopped from outside with nothing wrong in the files themselves: roll back and keep the files whole.
  for (TInboundFile* file : BatchFiles(-1))
    if (stopped && !file->Finished && !file->FaultElsewhere) file->Stopped = true;
  bool commit = !stopped && !any_finished();
  if (commit) {
    // From here the target may commit the batch: a replay after a stop before a file is disposed of must know.
    for (TInboundFile* file : BatchFiles(-1)) {
      try {
        MarkApplied(*file, file->Size);
      } catch (const ReplException& e) {
        // The inbound folder could not take the note (a full disk): no fault of the file, which comes again.
        ReportRowError(pair, nullptr, e);
        file->FaultElsewhere = true;
        commit = false;
        break;
      }
    }
  }
  auto marker = std::make_unique<TLogRow>(commit ? ROW_FINAL_COMMIT : ROW_ROLLBACK);
  marker->SeqNo = static_cast<uint64_t>(last);
  // A commit row reaches the target unless an error of the pair turns it into a rollback first.
  commit_asked_ = commit && !pair.ErrorFlag;
  ProcessRow(pair, std::move(marker));  // its acknowledgement disposes of the files and their entries
  commit_asked_ = false;
  bool commit_failed = false;
  for (TInboundFile* file : BatchFiles(-1)) commit_failed = commit_failed || file->CommitFailed;
  if (commit && commit_failed) {
    // The target refused the commit, so the batch is not applied: it ends as a failed batch of its files, and
    // the pair's error is spent on it rather than turning the next file's commit into a rollback.
    auto rollback = std::make_unique<TLogRow>(ROW_ROLLBACK);
    rollback->SeqNo = static_cast<uint64_t>(last);
    ProcessRow(pair, std::move(rollback));
  }
  // A failed batch is spent on its files (a row's error has turned the commit into this rollback already).
  if (!commit || commit_failed) pair.ErrorFlag = false;
  batch_.clear();
}

std::vector<TInboundFile*> TFileDatabase::BatchFiles(int64_t number_outside) {
  std::vector<TInboundFile*> files;
  if (batch_.empty()) {
    if (TInboundFile* file = EntryOf(number_outside)) files.push_back(file);
    return files;
  }
  for (int64_t number : batch_)
    if (TInboundFile* file = EntryOf(number)) files.push_back(file);
  return files;
}

std::string TFileDatabase::DisposalObstacle(const TInboundFile& file) {
  if (!inbound_writable_) {
    if (int err = platform::CheckFolderWritable(WithoutSeparator(inbound_)))
      return Text("Inbound folder %s is not writable (%s): an applied file could not be removed or renamed",
                  inbound_.c_str(), platform::LastErrorText(err).c_str());
    inbound_writable_ = true;
  }
  std::vector<std::string> names = {file.Conflicts.FileName(), file.Conflicts.FinalName()};
  if (after_apply_ == 1) names.push_back(file.Path + ".done");
  for (const std::string& name : names) {
    bool exists = true, is_folder = false;
    int err = platform::PathKind(name, &exists, &is_folder);
    if (err != 0 || exists)
      return err != 0 ? Text("%s: %s", name.c_str(), platform::LastErrorText(err).c_str())
                      : Text("%s is in the way of its disposal after the batch", name.c_str());
  }
  return "";
}

bool TFileDatabase::NameTooLongToDispose(TInboundFile& file) {
  // A name that cannot take its disposal extensions could never become ".done", ".failed" or ".bad", nor have a
  // conflict file: it would be replayed, or hold the folder back, forever. It is passed over, like a bad file.
  size_t name_length = file.Path.size() - inbound_.size();
  if (name_length + kLongestDisposalExtension <= NAME_MAX &&
      file.Path.size() + kLongestDisposalExtension <= kMaxConflictPath)
    return false;
  std::string why = Text(
      "The name of file %s is too long: it could not be renamed after its replay (at most %d characters in the "
      "name, %d in the path); the file is not replayed",
      file.Path.c_str(), static_cast<int>(NAME_MAX - kLongestDisposalExtension),
      static_cast<int>(kMaxConflictPath - kLongestDisposalExtension));
  RemoveFile(file);
  // Not a file this folder can replay: said in every run it lies there, and no failure of the pair.
  LogError(1, "TFD::PaELS", " %s", why.c_str());
  return true;
}

std::optional<bool> TFileDatabase::OpenChangeFile(TInboundFile& file, int* fd, uint8_t* header) {
  if (int err = platform::OpenReadOnly(file.Path, fd)) {
    LogError(1, "TFD::PaELS", " Unable to open file %s: %s", file.Path.c_str(), platform::LastErrorText(err).c_str());
    RemoveFile(file);
    if (err == ENOENT) return true;  // taken away since the listing: nothing is left to wait for
    HoldBack();
    return false;
  }
  size_t got = 0;
  if (int err = platform::PReadSome(*fd, header, kHeaderSize, 0, &got)) {
    LogError(1, "TFD::PaELS", " Unable to read file %s: %s", file.Path.c_str(), platform::LastErrorText(err).c_str());
    platform::CloseFd(*fd);
    RemoveFile(file);
    HoldBack();
    return false;
  }
  if (got < kHeaderSize) {
    // Empty or cut inside its header: most likely still being copied in. It is not renamed, and the later files
    // wait, so that none overtakes it.
    LogError(1, "TFD::PaELS", " File %s is cut short: %d of the %d bytes of its header", file.Path.c_str(),
             static_cast<int>(got), static_cast<int>(kHeaderSize));
    platform::CloseFd(*fd);
    RemoveFile(file);
    HoldBack();
    return false;
  }
  LogMessage(7, "Header: %.4s, version: %d", reinterpret_cast<const char*>(header), header[4]);
  if (memcmp(header, kMagic, sizeof kMagic) != 0) {
    platform::CloseFd(*fd);
    std::string path = file.Path;
    RemoveFile(file);
    // Not a change file of ours (other leading letters): said in every run it lies there and left alone, no
    // failure of the pair; the files beside it are replayed.
    LogError(1, "TFDB::PaELS", " Bad/unsupported format of file %s", path.c_str());
    return true;
  }
  if (header[4] < kOldestVersion || header[4] > kNewestVersion) {
    platform::CloseFd(*fd);
    // A change file's name and letters, but a version this system cannot read: it may hold a transaction, so it
    // is a damaged file, not a foreign one. An error of the pair; it becomes ".failed", then ".bad", and the later
    // files wait behind it (the replay's handler).
    RaiseError("TFDB::PaELS", "Unsupported file version %d of file %s. Expected between %d and %d", header[4],
               file.Path.c_str(), kOldestVersion, kNewestVersion);
  }
  return std::nullopt;
}

bool TFileDatabase::ReadyForTarget(REPLINFO& pair, TInboundFile& file, int fd, uint64_t* file_size,
                                   bool* applied_before) {
  try {
    if (int err = platform::FileSize(fd, file_size))
      RaiseError("TFD::PaELS", "Unable to read the size of file %s: %s", file.Path.c_str(),
                 platform::LastErrorText(err).c_str());
    *applied_before = AppliedBefore(file, *file_size);
  } catch (const ReplException&) {
    platform::CloseFd(fd);
    throw;
  }
  // Checked before the target sees a row: once the target has committed, a file that cannot be removed or
  // renamed would be applied again in every run.
  std::string obstacle = DisposalObstacle(file);
  if (obstacle.empty()) return true;
  platform::CloseFd(fd);
  ReplAutoException refused("TFD::Dispose", Text("File %s is not replayed: %s", file.Path.c_str(), obstacle.c_str()));
  RemoveFile(file);
  ReportRowError(pair, nullptr, refused);
  return false;
}

std::unique_ptr<TReadStatement> TFileDatabase::ChangeFileReader(int fd, const TInboundFile& file, uint8_t version) {
  switch (version) {
    case 4:
      return std::make_unique<TFBLog>(fd, file.Path, auto_registration_);
    case 3:
      return std::make_unique<TYORVLog3>(fd, file.Path);
    default:
      return std::make_unique<TYORVLog2>(fd, file.Path);
  }
}

TFileDatabase::TFileRows TFileDatabase::PassRows(REPLINFO& pair, TInboundFile& file,
                                                 std::unique_ptr<TReadStatement> reader, bool applied_before,
                                                 TRowsSetAside& aside) {
  TFileRows rows;
  reader->Skip(kHeaderSize);
  std::vector<TLogRowPtr> held;  // the rows of a file applied before, read whole first
  while (!Stopping() && !file.Finished && !file.FaultElsewhere) {
    TLogRowPtr row;
    try {
      row = reader->FetchLogRow(pair);
    } catch (const ReplException&) {
      // A read the disk refused is no fault of the file's content: it keeps its name (the replay's handler).
      if (reader->SystemError() != 0) file.FaultElsewhere = true;
      throw;
    }
    if (!row) {
      rows.read_to_end = true;
      break;
    }
    row->SeqNo = static_cast<uint64_t>(file.Number);
    if (ParkedForNullKey(pair, file, *row)) continue;
    if (applied_before) {
      held.push_back(std::move(row));
      continue;
    }
    aside.Pass(std::move(row));
    rows.any = true;
  }
  try {
    reader->Close();
  } catch (const ReplException& e) {
    // A descriptor opened for reading only, its rows read: a failing close says nothing of what the file holds.
    LogMessage(2, "Warning: closing file %s after reading it: %s", file.Path.c_str(), e.Message());
  }
  reader.reset();
  if (applied_before && rows.read_to_end) {
    const size_t read = held.size();
    held = RowsTheFileLeaves(std::move(held));
    LogMessage(2,
               "Warning: file %s went to the target's commit before and was not disposed of: the target may hold "
               "its batch, so it is replayed as the %d rows it leaves (of %d)",
               file.Path.c_str(), static_cast<int>(held.size()), static_cast<int>(read));
    for (TLogRowPtr& row : held) {
      if (Stopping() || file.Finished || file.FaultElsewhere) break;
      row->SeqNo = static_cast<uint64_t>(file.Number);
      aside.Pass(std::move(row));
      rows.any = true;
    }
    held.clear();
  }
  return rows;
}

bool TFileDatabase::ParkedForNullKey(REPLINFO& pair, TInboundFile& file, TLogRow& row) {
  if (row.Type > ROW_DELETE || !row.Relation || row.Relation->KeyCount <= 0) return false;
  const TRelation& relation = *row.Relation;
  const size_t keys = std::min(static_cast<size_t>(relation.KeyCount), row.Values.size());
  size_t null_part = keys;
  for (size_t j = 0; j < keys && null_part == keys; ++j)
    if (NullKeyPart(row, j)) null_part = j;
  if (null_part == keys) return false;
  const std::string& field =
      null_part < relation.KeySourceNames.size() ? relation.KeySourceNames[null_part] : std::string("?");
  std::string text = Text("Key field %.100s of table %.100s is NULL: the row has no key to apply it by, so it is "
                          "parked in the conflict file",
                          field.c_str(), relation.Name.c_str());
  row.Result = RESULT_CONFLICT;
  row.ErrorCode = kNullKeyCode;
  row.ErrorText = text;
  row.HasErrorText = true;
  row.ForceCount++;
  try {
    file.Conflicts.WriteRecord(row);
  } catch (const ReplException& e) {
    // Not the file's fault: the inbound folder could not take the conflict file. The file comes again.
    ReportRowError(pair, &row, e);
    pair.ErrorFlag = true;
    file.FaultElsewhere = true;
    return true;
  }
  ReportParkedLogRow(pair, row, text);
  return true;
}

bool TFileDatabase::ReplayFile(REPLINFO& pair, std::list<TInboundFile>::iterator entry, TRowsSetAside& aside) {
  TInboundFile& file = *entry;
  LogMessage(7, "Handling file %s as file number %lld", file.Path.c_str(), static_cast<long long>(file.Number));
  if (strcasecmp(LastExtension(file.Path).c_str(), kUndecidedExtension) == 0) {
    // Applying it could replicate a transaction the database rolled back; passing over it could lose one it
    // committed. Only an operator can tell: until then it and the later files wait, in every run.
    ReplAutoException undecided(
        "TFD::Undecided",
        Text("File %s holds a complete transaction whose commit in its source database the capture plug-in could "
             "not see (its host stopped before the transaction's release); it and the later files wait. If the "
             "source database holds the transaction's changes, rename the file to end in \".fbl\" instead of "
             "\"%s\"; if it does not, delete the file",
             file.Path.c_str(), kUndecidedExtension));
    RemoveFile(file);
    ReportRowError(pair, nullptr, undecided);
    return false;
  }
  if (NameTooLongToDispose(file)) return true;
  int fd = -1;
  uint8_t header[kHeaderSize] = {};
  if (std::optional<bool> passed = OpenChangeFile(file, &fd, header)) return *passed;
  bool applied_before = false;
  uint64_t file_size = 0;
  if (!ReadyForTarget(pair, file, fd, &file_size, &applied_before)) return false;
  const TFileRows rows = PassRows(pair, file, ChangeFileReader(fd, file, header[4]), applied_before, aside);
  if (file.FaultElsewhere && !rows.any) {
    // Its conflict file failed before a row reached the target: it stays as it is, the later files wait.
    file.Conflicts.Cancel();
    RemoveFile(file);
    return false;
  }
  if (rows.any) {
    // The file's rows are in the open batch, which ends with this file or a later one (Replicate).
    file.Size = file_size;
    file.MarkedBefore = applied_before;
    batch_.push_back(file.Number);
  } else if (rows.read_to_end) {
    file.Close(after_apply_ != 1);
    RemoveAppliedMarker(file);
    RemoveFile(file);
  } else {
    RemoveFile(file);
  }
  return true;
}

void TFileDatabase::Ack(REPLINFO& pair, TLogRow& row) {
  const auto number = static_cast<int64_t>(row.SeqNo);
  if (row.Result == RESULT_CONFLICT) {
    row.ForceCount++;
    TInboundFile& file = FindFile(number);
    try {
      file.Conflicts.WriteRecord(row);
    } catch (const ReplException&) {
      // The conflict is nowhere but in the batch: its file's batch fails. The inbound folder could not take the
      // conflict file, which is no fault of the file: it keeps its name and comes again.
      file.FaultElsewhere = true;
      throw;
    }
    return;
  }
  const bool ends_batch = row.Type == ROW_COMMIT_POINT || row.Type == ROW_FINAL_COMMIT || row.Type == ROW_ROLLBACK;
  if (row.Result == RESULT_ERROR) {
    if (!ends_batch) {
      // A row the target refused fails its file; a target that could not write it (a full outbound disk) fails
      // nothing of the file, which comes again whole.
      auto* file_target = dynamic_cast<TFileDatabase*>(pair.Target);
      const bool target_fault = file_target && file_target->TakeOutboundFault();
      if (TInboundFile* file = EntryOf(number)) (target_fault ? file->FaultElsewhere : file->Finished) = true;
      return;
    }
    // The commit (or the rollback) of the batch failed: it belongs to every file of the batch.
    for (TInboundFile* file : BatchFiles(number)) {
      file->Finished = true;
      if (row.Type != ROW_ROLLBACK) file->CommitFailed = true;
    }
    return;
  }
  if (row.Type == ROW_COMMIT_POINT || row.Type == ROW_FINAL_COMMIT) {
    // In replay order: a stop between two leaves the later ones noted as applied (their ".applied").
    for (TInboundFile* entry : BatchFiles(number)) {
      TInboundFile& file = *entry;
      try {
        file.Close(after_apply_ != 1);
      } catch (const ReplException& e) {
        // The target has committed the batch. Left under its name the file would be applied again in the next
        // run, and in every run after: nothing more is replayed from this folder while it is there.
        stopped_path_ = file.Path;
        KeepStopped();
        // The stop keeps the file from a replay from now on; the marker would outlive the file in the folder.
        RemoveAppliedMarker(file);
        std::string text = Text(
            "%s. The file was applied; File database %s stops replaying until the file is moved out of "
            "the folder, so that it is not applied twice",
            e.Message(), Name.c_str());
        RemoveFile(file);
        throw ReplAutoException(e.Kind(), text);
      }
      RemoveAppliedMarker(file);
      RemoveFile(file);
    }
  } else if (row.Type == ROW_ROLLBACK) {
    for (TInboundFile* entry : BatchFiles(number)) {
      TInboundFile& file = *entry;
      file.Conflicts.Cancel();
      // Only a file whose own row or records failed fails. The others of its batch were rolled back with it, as
      // a stop does; and a batch whose commit the target refused (a full disk, a lost connection, a name taken
      // in an outbound folder) is no fault of its files: they keep their names and come again, however often
      // the target refuses, so that a passing fault of the target never costs their changes.
      const bool failed = file.Finished && !file.CommitFailed;
      if (!failed) {
        // What an earlier run's marker says stays; the marker of this run's commit that was not asked for goes.
        // A commit the target reports failed may have landed all the same (the connection lost with its answer):
        // its marker stays, so that the next replay is the one a kill after the commit gets.
        if (!file.MarkedBefore && !file.CommitFailed && !commit_asked_) RemoveAppliedMarker(file);
        LogMessage(2, "File %s will be replayed in the next run", file.Path.c_str());
        // The later files wait behind it, as behind a failed one, so that none overtakes it.
        if (!file.Stopped) batch_failed_ = true;
        RemoveFile(file);
        continue;
      }
      // A failed batch is replayed whole, as any failed file.
      RemoveAppliedMarker(file);
      batch_failed_ = true;
      std::string target;
      if (strcasecmp(LastExtension(file.Path).c_str(), ".failed") == 0) {
        LogMessage(1, "Info: No further attempts of using file %s will happen", file.Path.c_str());
        target = FreeName(file.Path, ".bad");
      } else {
        LogMessage(2, "File %s will be tried later", file.Path.c_str());
        target = FreeName(file.Path, ".failed");
      }
      if (int err = platform::RenameFileNoReplace(file.Path, target))
        LogError(1, "TFDB:Rollback", " happen during renaming file %s: %s", file.Path.c_str(),
                 platform::LastErrorText(err).c_str());
      RemoveFile(file);
    }
  }
}

std::string TFileDatabase::AppliedMarker(const TInboundFile& file) { return file.Path + kAppliedExtension; }

void TFileDatabase::SweepAppliedMarkers() {
  std::vector<std::string> names;
  if (platform::ListNames(inbound_, &names) != 0) return;  // the listing's own failure is reported by the replay
  const std::set<std::string> present(names.begin(), names.end());
  const size_t n = sizeof kAppliedExtension - 1;
  for (const std::string& name : names) {
    if (name.size() <= n || name.compare(name.size() - n, n, kAppliedExtension) != 0) continue;
    if (present.count(name.substr(0, name.size() - n))) continue;
    // Its file was disposed of, but the marker could not be removed then.
    const std::string path = inbound_ + name;
    if (int err = platform::RemoveFile(path))
      LogError(1, "TFD::Applied", " Unable to remove %s: %s", path.c_str(), platform::LastErrorText(err).c_str());
  }
}

bool TFileDatabase::AppliedBefore(TInboundFile& file, uint64_t size) {
  const std::string marker = AppliedMarker(file);
  std::string text;
  int err = platform::ReadWholeFile(marker, 64, &text);
  if (err == ENOENT) return false;
  if (err != 0) {
    RaiseError("TFD::Applied", "Unable to read %s: %s", marker.c_str(), platform::LastErrorText(err).c_str());
  }
  if (text != std::to_string(size) + "\n") {
    // Left by a file of the same name that is gone: this one never went to a commit.
    LogMessage(2, "Warning: %s belongs to another file; removed", marker.c_str());
    RemoveAppliedMarker(file);
    return false;
  }
  // The conflict records a stopped replay had begun to write come again with the replay.
  const std::string partial = file.Conflicts.FileName();
  err = platform::RemoveFile(partial);
  if (err != 0 && err != ENOENT)
    RaiseError("TFD::Applied", "Unable to remove %s: %s", partial.c_str(), platform::LastErrorText(err).c_str());
  return true;
}

void TFileDatabase::MarkApplied(const TInboundFile& file, uint64_t size) {
  const std::string marker = AppliedMarker(file);
  if (int err = platform::WriteFileAtomic(marker, std::to_string(size) + "\n", 0640))
    RaiseError("TFD::Applied", "Unable to write %s before the commit of file %s: %s", marker.c_str(),
               file.Path.c_str(), platform::LastErrorText(err).c_str());
}

void TFileDatabase::RemoveAppliedMarker(const TInboundFile& file) {
  const std::string marker = AppliedMarker(file);
  int err = platform::RemoveFile(marker);
  if (err != 0 && err != ENOENT)
    LogError(1, "TFD::Applied", " Unable to remove %s: %s", marker.c_str(), platform::LastErrorText(err).c_str());
}

}  // namespace repl
