// TFileDatabase: the database kind 4 ("File..."). It holds no connection, only two folders.
//   Source: Replicate lists the inbound folder, replays each change file whose last extension is ".dat",
//     ".fbl", ".yorv" or ".failed" (any case) in byte order of its path, one batch per file (or per run of files,
//     see below), and Ack disposes of each file: deleted (or ".done" appended with "After apply" = "Rename") after its commit; ".failed"
//     appended after a failed batch, ".bad" when a ".failed" file fails again (".<n>.failed", ".<n>.bad" when an
//     older file took the name); operations that ended in a conflict are collected in "<path>.conflict",
//     completed before the inbound file goes away. A file of other letters than a change file's is foreign:
//     logged and left alone. A change file of a version this system does not read is a damaged file: an error of
//     the pair, ".failed", then ".bad", and the later files wait behind it. A file "<key>_<number>.undecided"
//     (the capture plug-in's complete file of a transaction whose commit in its database it could not see) is
//     an error of the pair in every run, and the later files wait, until an operator renames it ".fbl" or
//     removes it. A change row whose key has a NULL part is parked in the conflict file, never applied.
//   Target: EatThis writes the rows into the current outbound file "R%016llx.tmp" of the outbound folder and
//     completes it as ".dat" at each commit row; a rollback row discards it.
// The life of a change file is described in FORMAT.md.
//
// Settings (SetParam): "Inbound folder", "Outbound folder", "After apply" (Rename/Delete), "Table
// auto-registration" (Enabled). A folder that is unset when it is needed is refused ("TFD::CFL", "TFD::ET").
// Column metadata (GetCols) comes from the template database whose number the registration carries as its
// dialect ("TFD::GC" "Template DB not found").
//
// A stop (ExitFlag or RunErrorFlag raised by another thread) in the middle of a file rolls its batch back and
// leaves the file under its name, so it is replayed whole in the next run; only what is wrong with the file
// itself (a row the target refuses, damage) counts towards ".failed" and ".bad". A fault of the target or of a
// folder (a commit the target refused or whose outcome it lost, a write, create, rename or sync of the outbound
// folder, the conflict file or the ".applied" note that failed, a read of the file the disk refused) rolls the
// batch back and leaves its files under
// their names, to be replayed in the next run; the later files wait, and the run reports the error.
//
// Order and disposal, so that no batch is applied twice or overtaken:
//   - A file that cannot be opened or read, or is shorter than its header, is left untouched and the later
//     files wait for the next run, as they wait behind a refused batch. The run then ends as failed.
//   - Before the target sees a row of a file, its disposal is made sure of: the inbound folder is writable and
//     "<path>.tmp", "<path>.conflict" (and "<path>.done" with "Rename") are free. Otherwise the file and the
//     later ones wait ("TFD::Dispose", reported as an error of the pair).
//   - When the disposal still fails after the target's commit ("TRS::Close"), the File database stops: every
//     later replay raises "TFD::Stopped" until the applied file is moved out of the folder. The stop is kept in
//     "FileDatabase.<checksum of the inbound folder>.stopped" in the program-data folder, so that a restarted
//     server does not apply the file again.
//   - A file name too long to take ".conflict" behind it is passed over with an error, like a bad file.
//   - The File target starts its outbound numbers above every "R<number>" name of its folder (disposal names
//     included), since the clock a restarted counter starts from may be behind numbers already given out. At
//     its first use of the folder in a process it removes, with a warning, the "R<number>.tmp" files a stopped
//     server left: never published, their batches were not committed at the source, which sends them again.
//   - A folder setting naming something that is not a folder is refused at Connect ("TFD::Connect").
//   - Right before the target commits a file's batch, "<path>.applied" is written beside it (synced); it goes when
//     the file is disposed of or its batch rolled back. A server stopped in between (killed after the target's
//     commit) finds the marker at its next replay of the file: the target may hold the batch already, so the file
//     is replayed as the rows it leaves behind (each key's last values, or its delete), which a target holding
//     them absorbs (RowsTheFileLeaves). A failed replay of such a file is replayed whole as any failed file. A
//     commit the target reports failed keeps the note: a lost connection may have lost the answer of a commit
//     that landed, so the next replay is the one a kill after the commit gets.
//   - A row the target's foreign key refuses for now (core/set_aside.h) waits; when rows still wait at the end of
//     a file, its batch stays open and takes the next file's rows, which may let them in, and so on; the batch
//     ends with the first file after which nothing waits, or with the run's last file (the rows still refused
//     then get the table's foreign-key behaviour). All files of a batch get their note, then the target commits
//     them at once, then they are disposed of in order: a kill after the commit leaves each file of the batch
//     disposed of or noted.
//     A batch that fails is rolled back whole: a file one of whose rows failed (or all of them, when the commit
//     failed) becomes ".failed"; the others stay under their names and are replayed whole in the next run.
//
// Threads: everything runs on the replication thread. Creation: CreateFileDatabase, stored in the creator table
// by RegisterFileDrivers (exchange/file_register.h), called once by the program's main.
// Files: file_database.cpp its making, settings and folders; file_database_replay.cpp the source side (the
// inbound replay and the disposal of its files); file_database_outbound.cpp the target side (the outbound writer).
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/database.h"
#include "exchange/write_statement.h"

namespace repl {

class TReadStatement;
class TRowsSetAside;

// One inbound change file of the current replay.
struct TInboundFile {
  explicit TInboundFile(const std::string& file_path);
  // Disposes of a replayed file: completes its conflict file first, then deletes the file (remove) or appends
  // ".done". Raises "TRS::Close" with the system's text when a step fails (the file then stays).
  void Close(bool remove);

  int64_t Number = -1;
  TConflictFile Conflicts;
  bool Finished = false;      // a row of the file failed: no more rows are read from it
  bool Stopped = false;       // the replay was stopped in the middle: the file stays for the next run
  bool CommitFailed = false;  // the target refused the file's commit: its batch was not applied
  // The batch failed for a fault outside the file (the target, its outbound folder, the inbound folder's own
  // notes): the file keeps its name and comes again in the next run.
  bool FaultElsewhere = false;
  bool MarkedBefore = false;  // an earlier run left the file's ".applied" note: the target may hold its rows
  uint64_t Size = 0;          // in bytes, as read when the replay opened it (the note holds it)
  std::string Path;
};

class TFileDatabase final : public TDatabase {
 public:
  TFileDatabase();
  ~TFileDatabase() override;

  void SetParam(const std::string& name, const std::string& value) override;
  int Connect(const std::string& user, const std::string& role, const std::string& password) override;
  void Disconnect(bool force) override;
  bool Connected() override { return UseCount > 0; }
  TNameList GetCols(const std::string& schema, const std::string& name, char kind) override;
  TNameList GetKey(const std::string&, const std::string&) override { return {}; }
  void DeleteLogRows() override {}
  void Replicate(REPLINFO& pair) override;
  void EatThis(REPLINFO& pair, TLogRow& row) override;
  void Ack(REPLINFO& pair, TLogRow& row) override;

  void CollectFileList();
  TInboundFile& FindFile(int64_t number);
  void RemoveFile(TInboundFile& entry);

  const std::string& InboundFolder() const { return inbound_; }
  const std::string& OutboundFolder() const { return outbound_; }
  bool RenameAfterApply() const { return after_apply_ == 1; }
  bool AutoRegistration() const { return auto_registration_; }
  const std::list<TInboundFile>& InboundFiles() const { return files_; }
  // As a target: whether the error of the row just eaten was a fault of the outbound folder (a write, a create,
  // a listing) rather than of the row; asking clears it. A File source asks its pair's target, so that a full
  // outbound disk is not blamed on the inbound file being replayed.
  bool TakeOutboundFault() {
    const bool fault = outbound_fault_;
    outbound_fault_ = false;
    return fault;
  }

 private:
  // Reads one file's rows into the open batch (`aside` keeps what a foreign key refuses for now); false when
  // the later files must wait for the next run.
  bool ReplayFile(REPLINFO& pair, std::list<TInboundFile>::iterator entry, TRowsSetAside& aside);
  // The steps of ReplayFile. A file whose name cannot take its disposal extensions is passed over (true).
  bool NameTooLongToDispose(TInboundFile& file);
  // Opens the file and reads its header into `header` (kHeaderSize bytes). A file that cannot be opened or read,
  // is cut inside its header, is not a change file or is of a version this system does not write is dealt with
  // here (its descriptor closed) and the answer is ReplayFile's; nothing when its rows are to be read.
  std::optional<bool> OpenChangeFile(TInboundFile& file, int* fd, uint8_t* header);
  // Learns the file's size and whether its batch went to the target's commit before; false (the file reported,
  // its descriptor closed) when it could not be disposed of after its batch.
  bool ReadyForTarget(REPLINFO& pair, TInboundFile& file, int fd, uint64_t* file_size, bool* applied_before);
  // A change row whose key has a NULL part is parked in the file's conflict file with its reason, never applied:
  // a key condition never finds a NULL, so it would miss the row it meant or make a second one. False when the
  // row is to be applied.
  bool ParkedForNullKey(REPLINFO& pair, TInboundFile& file, TLogRow& row);
  // The reader of a change file of a version this system writes, taking over its descriptor.
  std::unique_ptr<TReadStatement> ChangeFileReader(int fd, const TInboundFile& file, uint8_t version);
  struct TFileRows {
    bool any = false;          // a row went into the open batch
    bool read_to_end = false;  // the file was read to its end
  };
  // Hands the file's rows to the open batch (those a file applied before still leaves, after reading it whole),
  // then closes the reader.
  TFileRows PassRows(REPLINFO& pair, TInboundFile& file, std::unique_ptr<TReadStatement> reader, bool applied_before,
                     TRowsSetAside& aside);
  // Whether the open batch takes the next file too: rows of it still wait for a foreign key, and nothing of it
  // failed or stopped.
  bool BatchWaits(REPLINFO& pair, TRowsSetAside& aside);
  // Ends the open batch: settles the rows still set aside, notes every file of it as going to the commit and
  // commits, or rolls back; the acknowledgement disposes of its files.
  void EndBatch(REPLINFO& pair, TRowsSetAside& aside);
  // The entries of the files of the open batch, in replay order (outside a batch: that of the number, if any).
  std::vector<TInboundFile*> BatchFiles(int64_t number_outside);
  // Empty when the file can be disposed of whatever its batch's end; otherwise why not.
  std::string DisposalObstacle(const TInboundFile& file);
  TInboundFile* EntryOf(int64_t number);
  void CheckFolders() const;
  void CheckStopped();
  // The file that keeps the stop across restarts, or "" when there is no program-data folder.
  std::string StoppedMarker() const;
  void KeepStopped();
  void PrepareOutbound();
  // At the first use of the outbound folder in this process: removes the ".tmp" files a stopped server left.
  void SweepOutbound(const std::vector<std::string>& names);
  void WarnSharedSource();
  // The folder's path without its trailing separator (the root "/" keeps it).
  static std::string WithoutSeparator(const std::string& folder);
  // printf into a message of at most kMaxErrorMessage characters.
  static std::string Text(const char* format, ...) __attribute__((format(printf, 1, 2)));
  // The marker of a file whose batch went to the target's commit ("<path>.applied", holding the file's size).
  static std::string AppliedMarker(const TInboundFile& file);
  // Whether the file's marker is there and is the file's own; a stale one is removed.
  bool AppliedBefore(TInboundFile& file, uint64_t size);
  void MarkApplied(const TInboundFile& file, uint64_t size);
  void RemoveAppliedMarker(const TInboundFile& file);
  // Removes the markers whose files are gone (a removal that failed after the file's disposal).
  void SweepAppliedMarkers();

  std::string inbound_;
  std::string outbound_;
  uint32_t after_apply_ = 0;
  bool auto_registration_ = false;
  // A file's batch was rolled back in this run: the later files wait, since change files are transactions in
  // commit order and a later one must not overtake a refused one.
  bool batch_failed_ = false;
  bool warned_shared_ = false;
  bool inbound_writable_ = false;  // checked once per replay, before the first file
  bool outbound_ready_ = false;    // the outbound folder was checked and the counter raised above its numbers
  bool outbound_fault_ = false;    // the last row eaten failed for the outbound folder (TakeOutboundFault)
  // The open batch's commit row is with the target: a rollback acknowledged now is the target's answer that its
  // commit failed, which may have landed all the same.
  bool commit_asked_ = false;
  bool asking_template_ = false;   // GetCols is asking the template: a second call is a loop of templates
  // An applied file that could not be disposed of: replaying it again would apply its batch twice, so nothing
  // of this folder is replayed while the file is there.
  std::string stopped_path_;
  bool stopped_loaded_ = false;  // the stop kept by an earlier process was looked for
  // The numbers of the files whose rows are in the target's open batch, in replay order. Mostly one file; a row
  // a foreign key refuses for now keeps the batch open for the next file, whose rows may let it in.
  std::vector<int64_t> batch_;
  std::unique_ptr<TFileDMLStatement> writer_;
  std::list<TInboundFile> files_;
};

// Appends '/' unless the path is empty or already ends in '/' or '\'.
void AppendPathSeparator(std::string& path);

// The creator of kind 4, stored by RegisterFileDrivers (exchange/file_register.h).
TDatabase* CreateFileDatabase();

}  // namespace repl
