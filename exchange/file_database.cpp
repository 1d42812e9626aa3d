#include "exchange/file_database.h"

#include <strings.h>

#include <chrono>
#include <cstring>
#include <ctime>

#include "core/exceptions.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/replicate.h"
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

bool Replayable(const std::string& name) {
  std::string ext = LastExtension(name);
  for (const char* e : {".dat", ".fbl", ".yorv", ".failed"})
    if (strcasecmp(ext.c_str(), e) == 0) return true;
  return false;
}

bool Stopping() { return ExitFlag.load() != 0 || RunErrorFlag.load() != 0; }

}  // namespace

void AppendPathSeparator(std::string& path) {
  if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
}

// ---- TInboundFile ----

TInboundFile::TInboundFile(const std::string& file_path) : Path(file_path) { Conflicts.SetFileName(Path + ".tmp"); }

void TInboundFile::Close(bool remove) {
  // The conflict file first: once the inbound file is gone, its conflicts exist nowhere else.
  if (Conflicts.HasRecords() && !Conflicts.Ended()) {
    if (!Conflicts.Close()) {
      Conflicts.Cancel();
      RaiseError("TRS::Close", "Conflict file %s could not be completed; %s is kept", Conflicts.FileName().c_str(),
                 Path.c_str());
    }
  }
  int err = 0;
  if (remove) {
    err = platform::RemoveFile(Path);
    if (err == 0) LogMessage(5, "File %s was successfully handled and removed", Path.c_str());
  } else {
    std::string done = Path + ".done";
    err = platform::RenameFileNoReplace(Path, done);
    if (err == 0) LogMessage(5, "File %s was successfully handled and renamed to %s", Path.c_str(), done.c_str());
  }
  if (err != 0) throw ReplAutoException("TRS::Close", platform::LastErrorText(err));
  platform::SyncParentFolder(Path);
}

// ---- TFileDatabase ----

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

int TFileDatabase::Connect(const std::string&, const std::string&, const std::string&) {
  LogMessage(7, "TFileDatabase::Connect");
  WarnSharedSource();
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
  // A File database named as its own template would ask itself forever.
  if (!templ || templ == this) throw ReplException("TFD::GC", "Template DB not found");
  return templ->GetCols(schema, name, kind);
}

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

void TFileDatabase::Replicate(REPLINFO& pair) {
  CollectFileList();
  batch_failed_ = false;
  for (auto it = files_.begin(); it != files_.end() && !Stopping();) {
    auto next = std::next(it);
    // Numbered here: handling may dispose of the entry before an exception reaches the handler below.
    it->Number = static_cast<int64_t>(NextFileNumber());
    const int64_t number = it->Number;
    bool go_on = true;
    try {
      ReplayFile(pair, it);
    } catch (const ReplException& e) {
      // A corrupt or unreadable file, a missing relation, a failing close or rename: the file's batch is rolled
      // back, the file renamed (".failed"/".bad" in Ack) and the replay ends for this run.
      ReportRowError(pair, nullptr, e);
      auto marker = std::make_unique<TLogRow>(ROW_ROLLBACK);
      marker->SeqNo = static_cast<uint64_t>(number);
      ProcessRow(pair, std::move(marker));
      go_on = false;
    }
    if (!go_on) break;
    if (batch_failed_) {
      // Replaying a later file now could apply a delete before the insert it follows and bring the row back
      // when the refused file is replayed: the rest waits for the next run, behind the renamed file.
      if (next != files_.end()) LogMessage(2, "The later files of %s wait for the next run", inbound_.c_str());
      break;
    }
    it = next;
  }
}

void TFileDatabase::ReplayFile(REPLINFO& pair, std::list<TInboundFile>::iterator entry) {
  TInboundFile& file = *entry;
  LogMessage(7, "Handling file %s as file number %lld", file.Path.c_str(), static_cast<long long>(file.Number));
  int fd = -1;
  if (int err = platform::OpenReadOnly(file.Path, &fd)) {
    LogMessage(1, "Error (id \"TFD::PaELS\") Unable to open file %s: %s", file.Path.c_str(),
               platform::LastErrorText(err).c_str());
    RemoveFile(file);
    return;
  }
  uint8_t header[kHeaderSize] = {};
  size_t got = 0;
  if (int err = platform::PReadSome(fd, header, kHeaderSize, 0, &got)) {
    LogMessage(1, "Error (id \"TFD::PaELS\") Unable to read file %s: %s", file.Path.c_str(),
               platform::LastErrorText(err).c_str());
    platform::CloseFd(fd);
    RemoveFile(file);
    return;
  }
  if (got < kHeaderSize) {
    // Cut short before its version byte: refused as any file that ends early, not taken for a version 0.
    platform::CloseFd(fd);
    throw ReplException("TRF::RB", "Unexpected EOF");
  }
  LogMessage(7, "Header: %.4s, version: %d", reinterpret_cast<const char*>(header), header[4]);
  if (memcmp(header, kMagic, sizeof kMagic) != 0) {
    LogMessage(1, "Error (id \"TFDB::PaELS\") Bad/unsupported format of file %s", file.Path.c_str());
    platform::CloseFd(fd);
    RemoveFile(file);
    return;
  }
  std::unique_ptr<TReadStatement> reader;
  switch (header[4]) {
    case 4:
      reader = std::make_unique<TFBLog>(fd, file.Path, auto_registration_);
      break;
    case 3:
      reader = std::make_unique<TYORVLog3>(fd, file.Path);
      break;
    case 2:
      reader = std::make_unique<TYORVLog2>(fd, file.Path);
      break;
    default: {
      platform::CloseFd(fd);
      LogMessage(1, "Error (id \"TFDB::PaELS\") Unsupported file version %d of file %s. Expected between %d and %d",
                 header[4], file.Path.c_str(), kOldestVersion, kNewestVersion);
      platform::RenameFileNoReplace(file.Path, file.Path + ".bad");  // a failure leaves it to be logged again
      RemoveFile(file);
      return;
    }
  }
  reader->Skip(kHeaderSize);
  bool any_row = false;
  bool read_to_end = false;
  while (!Stopping() && !file.Finished) {
    TLogRowPtr row = reader->FetchLogRow(pair);
    if (!row) {
      read_to_end = true;
      break;
    }
    row->SeqNo = static_cast<uint64_t>(file.Number);
    ProcessRow(pair, std::move(row));
    any_row = true;
  }
  reader->Close();
  reader.reset();
  if (any_row) {
    bool stopped = Stopping();
    // Stopped from outside with nothing wrong in the file itself: roll back and keep the file whole.
    if (stopped && !file.Finished) file.Stopped = true;
    auto marker = std::make_unique<TLogRow>(stopped ? ROW_ROLLBACK : ROW_FINAL_COMMIT);
    marker->SeqNo = static_cast<uint64_t>(file.Number);
    ProcessRow(pair, std::move(marker));  // its acknowledgement disposes of the file and its entry
  } else if (read_to_end) {
    file.Close(after_apply_ != 1);
    RemoveFile(file);
  } else {
    RemoveFile(file);
  }
}

void TFileDatabase::Ack(REPLINFO& pair, TLogRow& row) {
  if (row.Result == RESULT_CONFLICT) {
    row.ForceCount++;
    FindFile(static_cast<int64_t>(row.SeqNo)).Conflicts.WriteRecord(row);
    return;
  }
  if (row.Result == RESULT_ERROR) {
    for (auto& f : files_)
      if (f.Number == static_cast<int64_t>(row.SeqNo)) f.Finished = true;
    return;
  }
  if (row.Type == ROW_COMMIT_POINT || row.Type == ROW_FINAL_COMMIT) {
    TInboundFile& file = FindFile(static_cast<int64_t>(row.SeqNo));
    file.Close(after_apply_ != 1);
    RemoveFile(file);
  } else if (row.Type == ROW_ROLLBACK) {
    TInboundFile& file = FindFile(static_cast<int64_t>(row.SeqNo));
    file.Conflicts.Cancel();
    if (file.Stopped) {
      LogMessage(2, "File %s will be replayed in the next run", file.Path.c_str());
      RemoveFile(file);
      return;
    }
    batch_failed_ = true;
    std::string target;
    if (strcasecmp(LastExtension(file.Path).c_str(), ".failed") == 0) {
      LogMessage(1, "Info: No further attempts of using file %s will happen", file.Path.c_str());
      target = file.Path + ".bad";
    } else {
      LogMessage(2, "File %s will be tried later", file.Path.c_str());
      target = file.Path + ".failed";
    }
    if (int err = platform::RenameFileNoReplace(file.Path, target))
      LogMessage(1, "Error (id \"TFDB:Rollback\") happen during renaming file %s: %s", file.Path.c_str(),
                 platform::LastErrorText(err).c_str());
    RemoveFile(file);
  }
}

void TFileDatabase::EatThis(REPLINFO& pair, TLogRow& row) {
  row.Result = RESULT_DONE;
  switch (row.Type) {
    case ROW_INSERT:
    case ROW_UPDATE:
    case ROW_DELETE:
    case ROW_SEQUENCE:
      if (outbound_.empty()) throw ReplException("TFD::ET", "Outbound folder is not set");
      if (!writer_) writer_ = std::make_unique<TFileDMLStatement>(outbound_);
      writer_->WriteRecord(row);
      break;
    case ROW_COMMIT_POINT:
    case ROW_FINAL_COMMIT:
      if (writer_) {
        bool closed = false;
        try {
          closed = writer_->Close();
        } catch (const ReplException&) {
          // Nothing may be appended behind a commit record that was (partly) written: drop the file.
          writer_->Cancel();
          writer_.reset();
          throw;
        }
        if (!closed) {
          row.Type = ROW_ROLLBACK;  // so that the source rolls back and keeps its rows
          writer_->Cancel();
        }
        writer_.reset();
      }
      break;
    case ROW_ROLLBACK:
      if (writer_) {
        writer_->Cancel();
        writer_.reset();
      }
      break;
    default:
      break;
  }
}

TDatabase* CreateFileDatabase() { return new TFileDatabase(); }

void RegisterFileDatabaseCreator() {
  DatabaseCreators[DB_FILE] = &CreateFileDatabase;
  SetFileCounter(static_cast<uint64_t>(time(nullptr)));
}

}  // namespace repl
