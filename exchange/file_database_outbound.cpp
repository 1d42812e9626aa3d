// TFileDatabase as a target (file_database.h): the outbound writer, one change file per batch, and the
// outbound folder's numbers and leftovers.
#include "exchange/file_database.h"

#include <cstdlib>
#include <algorithm>
#include <set>

#include "core/exceptions.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/replicate.h"
#include "platform/fileio.h"
#include "platform/fs.h"

namespace repl {

namespace {

// The number of an outbound name "R<16 hex digits>.<anything>" (also with a disposal extension behind), or 0.
uint64_t OutboundNumber(const std::string& name) {
  if (name.size() < 18 || name[0] != 'R' || name[17] != '.') return 0;
  uint64_t n = 0;
  for (size_t i = 1; i < 17; ++i) {
    char c = name[i];
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    if (digit < 0) return 0;
    n = n << 4 | static_cast<uint64_t>(digit);
  }
  return n;
}

// Whether a name is one the File target gives its outbound files while it writes them: "R<16 hex digits>.tmp".
bool OutboundTemporary(const std::string& name) {
  return name.size() == 21 && OutboundNumber(name) != 0 && name.compare(17, 4, ".tmp") == 0;
}

// Outbound folders whose leftovers this process has dealt with: only at the first use of a folder can a ".tmp"
// file be a stopped server's rather than one this process is writing.
std::set<std::string>& SweptFolders() {
  static std::set<std::string>* folders = new std::set<std::string>;  // used on the replication thread only
  return *folders;
}

}  // namespace

void TFileDatabase::EatThis(REPLINFO& pair, TLogRow& row) {
  row.Result = RESULT_DONE;
  outbound_fault_ = false;
  switch (row.Type) {
    case ROW_INSERT:
    case ROW_UPDATE:
    case ROW_DELETE:
    case ROW_SEQUENCE:
      // What fails here for the folder (unset, not listable, full, no longer writable) is the target's fault,
      // not the row's: the source keeps what it replays for the next run (TakeOutboundFault).
      outbound_fault_ = true;
      if (outbound_.empty()) throw ReplException("TFD::ET", "Outbound folder is not set");
      if (!writer_) {
        PrepareOutbound();
        writer_ = std::make_unique<TFileDMLStatement>(outbound_);
      }
      try {
        writer_->WriteRecord(row);
      } catch (const ReplException&) {
        // A record the writer cannot encode is the row's; a system call that failed is the folder's.
        outbound_fault_ = writer_->SystemError() != 0;
        throw;
      }
      outbound_fault_ = false;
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
          std::string name = writer_->FinalName();
          writer_->Cancel();
          writer_.reset();
          // The row itself is not an error (the source must see the rollback, not an error of its commit), but
          // the run failed and says so.
          ReportRowError(pair, nullptr,
                         ReplAutoException("TFD::ET", Text("Outbound file %s could not be completed; its batch is "
                                                           "rolled back and sent again in a later run",
                                                           name.c_str())));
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

void TFileDatabase::PrepareOutbound() {
  if (outbound_ready_) return;
  std::vector<std::string> names;
  if (int err = platform::ListNames(outbound_, &names))
    RaiseError("TFD::ET", "Unable to list outbound folder %s: %s", outbound_.c_str(),
               platform::LastErrorText(err).c_str());
  // Numbers taken before a restart may lie ahead of the clock the counter restarts from. A reused number would
  // sort a new batch before an older one still waiting, or give it the name of one already replayed (".done").
  uint64_t highest = 0;
  for (const std::string& name : names) highest = std::max(highest, OutboundNumber(name));
  if (highest > 0) RaiseFileCounter(highest);
  SweepOutbound(names);
  outbound_ready_ = true;
}

void TFileDatabase::SweepOutbound(const std::vector<std::string>& names) {
  std::string key = WithoutSeparator(outbound_);
  if (char* real = realpath(key.c_str(), nullptr)) {
    key = real;
    free(real);
  }
  if (!SweptFolders().insert(key).second) return;
  // Numbers given out before the stop stay given out, removed ones too.
  uint64_t highest = 0;
  for (const std::string& name : names) highest = std::max(highest, OutboundNumber(name));
  if (highest > 0) RaiseFileCounter(highest);
  // A server stopped while it wrote a file (killed, or the machine went down) left it under its temporary
  // name. It was never published: its batch was not committed at the source, which sends it again. Nothing
  // would ever replay or remove it.
  for (const std::string& name : names) {
    if (!OutboundTemporary(name)) continue;
    std::string path = outbound_ + name;
    if (int err = platform::RemoveFile(path))
      LogError(1, "TFD::ET", " Unable to remove file %s, left unfinished by a stopped server: %s", path.c_str(),
               platform::LastErrorText(err).c_str());
    else
      LogMessage(2, "Warning: file %s was left unfinished by a stopped server and never published; removed",
                 path.c_str());
  }
}

}  // namespace repl
