// Fault sweep over the hand-over points of a File-to-File relay: the k-th create, write, read, sync, close,
// rename or unlink fails (k = 1, 2, ... until a run passes without reaching k). After each faulty run and a
// clean rerun, the relayed folder must hold every inbound batch whole (a batch may come twice, when the inbound
// file could not be disposed of after its outbound file was complete), no partial batch and no temporary file.
// Its own program with the ctest label "faults", so that `ctest -LE faults` stays fast.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>

#include "core/log.h"
#include "exchange/file_database.h"
#include "platform/fileio.h"
#include "tests/exchange/exchange_support.h"
#include "tests/support/support.h"

using namespace repl;
using exchangetest::Blocks;
using exchangetest::Enc;
using Batch = std::vector<std::string>;

namespace {

int g_calls = 0;
int g_fail_at = 0;

int Hook(platform::FileOp, const std::string&) { return ++g_calls == g_fail_at ? EIO : 0; }

// A full disk: the k-th create, write, sync, close or rename answers ENOSPC.
int FullDiskHook(platform::FileOp op, const std::string&) {
  using platform::FileOp;
  if (op != FileOp::Create && op != FileOp::Write && op != FileOp::Sync && op != FileOp::Close &&
      op != FileOp::Rename)
    return 0;
  return ++g_calls == g_fail_at ? ENOSPC : 0;
}

std::string Insert(int id) { return exchangetest::InsertIntoT(id, "n" + std::to_string(id)); }

// One change file per batch, f0.fbl, f1.fbl, ..., the rows numbered on from 1 across the files.
void WriteBatches(const testsupport::TempDir& in, const std::vector<Batch>& batches) {
  int id = 1;
  for (size_t f = 0; f < batches.size(); ++f) {
    Enc e;
    e.header(4);
    for (size_t r = 0; r < batches[f].size(); ++r) e.raw(Insert(id++));
    e.u8('{');
    testsupport::WriteFile(in.File("f" + std::to_string(f) + ".fbl"), Blocks(e.b, 4));
  }
}

// The batches the files of `folder` bring to a target that records them.
std::vector<Batch> ReplayedBatches(const std::string& folder) {
  exchangetest::RecordingTarget recorder;
  TFileDatabase last;
  last.SetParam("Inbound folder", folder);
  REPLINFO pair;
  pair.Source = &last;
  pair.Target = &recorder;
  exchangetest::AddTable(pair, "T", {"ID"}, {"NAME"});
  last.Connect("", "", "");
  last.Replicate(pair);
  last.Disconnect(true);
  return recorder.Committed;
}

void Relay(const std::string& in, const std::string& out) {
  TFileDatabase source, target;
  source.SetParam("Inbound folder", in);
  target.SetParam("Outbound folder", out);
  REPLINFO pair;
  pair.Name = "relay";
  pair.Source = &source;
  pair.Target = &target;
  exchangetest::AddTable(pair, "T", {"ID"}, {"NAME"});
  source.Connect("", "", "");
  target.Connect("", "", "");
  try {
    source.Replicate(pair);
  } catch (const ReplException&) {
    // a listing that failed: the next run tries again
  }
  source.Disconnect(true);
  target.Disconnect(true);
}

}  // namespace

// What fails here is the outbound folder's or the inbound folder's own writing, never the inbound files' content:
// right after the faulty run no inbound file is set aside (".failed", ".bad"); each keeps its name or is gone (a
// commit that was reported failed leaves its note beside it, since it may have landed).
TEST(FaultSweep, AFullDiskNeverSetsAnInboundFileAside) {
  SetLogOverrides(0, 0);
  const std::vector<Batch> batches = {{"I T ID=1 NAME=n1", "I T ID=2 NAME=n2"}, {"I T ID=3 NAME=n3"}};
  const std::set<std::string> names = {"f0.fbl", "f1.fbl", "f0.fbl.applied", "f1.fbl.applied"};
  for (int k = 1;; ++k) {
    SCOPED_TRACE("failing call " + std::to_string(k));
    testsupport::TempDir in, out;
    WriteBatches(in, batches);
    g_calls = 0;
    g_fail_at = k;
    platform::SetFileFaultHook(&FullDiskHook);
    Relay(in.Path(), out.Path());
    platform::SetFileFaultHook(nullptr);
    const bool fired = g_calls >= k;
    for (const auto& e : std::filesystem::directory_iterator(in.Path()))
      EXPECT_TRUE(names.count(e.path().filename().string())) << e.path();
    Relay(in.Path(), out.Path());
    EXPECT_TRUE(std::filesystem::is_empty(in.Path()));
    const std::vector<Batch> committed = ReplayedBatches(out.Path());
    EXPECT_EQ(committed, batches) << "a batch was lost, partial or applied twice";
    if (!fired || HasFailure()) break;
  }
  SetLogOverrides(-1, -1);
}

TEST(FaultSweep, FileRelayLosesNothingAtAnyFailingCall) {
  SetLogOverrides(0, 0);
  std::vector<Batch> batches = {{"I T ID=1 NAME=n1", "I T ID=2 NAME=n2"},
                                {"I T ID=3 NAME=n3"},
                                {"I T ID=4 NAME=n4", "I T ID=5 NAME=n5", "I T ID=6 NAME=n6"}};
  for (int k = 1;; ++k) {
    SCOPED_TRACE("failing call " + std::to_string(k));
    testsupport::TempDir in, out;
    WriteBatches(in, batches);
    g_calls = 0;
    g_fail_at = k;
    platform::SetFileFaultHook(&Hook);
    Relay(in.Path(), out.Path());
    platform::SetFileFaultHook(nullptr);
    bool fired = g_calls >= k;
    Relay(in.Path(), out.Path());
    Relay(in.Path(), out.Path());

    EXPECT_TRUE(std::filesystem::is_empty(in.Path()));
    for (const auto& e : std::filesystem::directory_iterator(out.Path()))
      EXPECT_EQ(e.path().extension(), ".dat") << e.path();
    const std::vector<Batch> committed = ReplayedBatches(out.Path());
    std::set<Batch> seen;
    for (const Batch& b : committed) {
      EXPECT_NE(std::find(batches.begin(), batches.end(), b), batches.end()) << "a partial or unknown batch";
      seen.insert(b);
    }
    EXPECT_EQ(seen.size(), batches.size()) << "a batch was lost";
    if (!fired || HasFailure()) break;
  }
  SetLogOverrides(-1, -1);
}
