// The server's change-file writers. TWriteStatement is a statement that writes instead of executing: it
// implements the setter interface of TParametrizedStatement, so every TValue writes itself into the file through
// the setter of its own kind (value codes in FORMAT.md), and WriteRecord turns one change row into one record.
//   TFileDMLStatement  the outbound file of a File target: "R%016llx.tmp" in the outbound folder, completed as
//                      ".dat"; relations and fields by their target names.
//   TConflictFile      the conflict file of one inbound file: "<inbound path>.tmp", completed as
//                      "<inbound path>.conflict"; a conflict header before each record; source names.
//
// Life of a writer: created for one file, records collected in the block buffer (and, beyond one block, in the
// ".tmp" file), then exactly one of Close (commit record, flush, sync, close, no-replace rename to the final
// name) or Cancel (close and delete) before it is deleted. Deleting it without either leaves a ".tmp" file.
// After Close or Cancel no record may be written (raises "TWS::WR"), so nothing ever lands behind a commit.
//
// Failures: the block layer's exceptions leave the setters, WriteRecord and Close's flush; names longer than
// 100 bytes raise "TWF::PN"; SetAsInterval with another type raises "TFS::SetAsInterval"; the Oracle client's
// errors raise through CheckOraStatus. Close reports a failed sync, close or rename as false (logged at level
// 1); Cancel never throws.
//
// Threads: a writer belongs to one File database and is used by the replication thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/model.h"
#include "core/statement.h"
#include "exchange/block_file.h"

namespace repl {

// The process-wide file counter: outbound file names and inbound file numbers take its next value, so numbers
// never repeat within one process. Starts at the current time (seconds since 1970) at its first use.
uint64_t NextFileNumber();
// For start-up and tests: sets the counter (the next number is value + 1).
void SetFileCounter(uint64_t value);
// Makes the next number larger than `floor` (never lowers the counter): the File target starts above the numbers
// already present in its outbound folder, since the clock may be behind numbers taken before a restart.
void RaiseFileCounter(uint64_t floor);

class TWriteStatement : public TParametrizedStatement, public TWriteFile {
 public:
  TWriteStatement();
  ~TWriteStatement() override = default;

  void SetToNull(int16_t field) override;
  void SetAsString(int16_t field, uint32_t length, const char* bytes) override;
  void SetAsDouble(int16_t field, double value) override;
  void SetAsDecimal(int16_t field, int64_t value, int16_t scale) override;
  void SetAsTimestamp(int16_t field, uint64_t timestamp) override;
  void SetAsBlob(int16_t field, const TBlobValue& blob) override;
  void SaveArray(int16_t field, const TArrayBounds& bounds, const void* data, uint32_t length) override;
  void SetAsBoolean(int16_t field, uint8_t value) override;
  void SetAsNumber(int16_t field, const OCINumber* number) override;
  void SetAsRaw(int16_t field, uint32_t length, const void* bytes) override;
  void SetAsDateTime(int16_t field, OCIDateTime* datetime) override;
  void SetAsInterval(int16_t field, uint16_t type, OCIInterval* interval) override;
  void SetAsSQLTimestamp(int16_t field, const TSqlTimestamp& timestamp, const std::string& zone) override;
  void SetAsSQLNumeric(int16_t field, const TSqlNumeric& numeric) override;
  // 1: the record itself is written by WriteRecord.
  int Execute() override { return 1; }

  // One record for a row of type 0 to 3; other types write nothing.
  virtual void WriteRecord(TLogRow& row);
  virtual void WriteRelationName(const TRelation& relation) = 0;
  virtual void WriteSequenceName(const TSequence& sequence) = 0;
  virtual const std::vector<std::string>& GetKeyFields(const TRelation& relation) = 0;
  virtual const std::vector<std::string>& GetDataFields(const TRelation& relation) = 0;

  // Completes the file; true when it now has its final name.
  bool Close();
  // Discards the file (or the buffered records when no file was created).
  void Cancel();

  const std::string& FileName() const { return path_; }
  void SetFileName(const std::string& name) { path_ = name; }
  // The path Close gives the file: the ".tmp" extension replaced by the final extension.
  std::string FinalName() const;
  bool Ended() const { return ended_; }

 protected:
  // The log levels that the setters' lines need, looked up once per record instead of twice per value.
  void RefreshLogLevels();

  const char* final_extension_ = ".dat";
  bool trace_ = false;   // level 7 wanted
  bool detail_ = false;  // level 6 wanted

 private:
  bool ended_ = false;    // Close or Cancel ran: no more records
  bool created_ = false;  // the file exists under its ".tmp" name (until renamed or deleted)
};

class TFileDMLStatement final : public TWriteStatement {
 public:
  // folder ends in a path separator; takes the next file number for the name.
  explicit TFileDMLStatement(const std::string& folder);

  void WriteRelationName(const TRelation& relation) override;
  void WriteSequenceName(const TSequence& sequence) override;
  const std::vector<std::string>& GetKeyFields(const TRelation& relation) override { return relation.KeyTargetNames; }
  const std::vector<std::string>& GetDataFields(const TRelation& relation) override { return relation.DataTargetNames; }
};

class TConflictFile final : public TWriteStatement {
 public:
  TConflictFile();

  // The conflict header (attempt count = force count + 1, low byte of the error code, the error text cut to
  // 32,767 bytes), then the record.
  void WriteRecord(TLogRow& row) override;
  void WriteRelationName(const TRelation& relation) override;
  void WriteSequenceName(const TSequence& sequence) override;
  const std::vector<std::string>& GetKeyFields(const TRelation& relation) override { return relation.KeySourceNames; }
  const std::vector<std::string>& GetDataFields(const TRelation& relation) override { return relation.DataSourceNames; }

  bool HasRecords() const { return has_records_; }

 private:
  bool has_records_ = false;
};

}  // namespace repl
