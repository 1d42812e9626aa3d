// The block layer: block sizes, positions, seeks with the high-water mark, and what the reader makes of damage.
#include "exchange/block_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/crc.h"
#include "core/exceptions.h"
#include "tests/exchange/exchange_support.h"
#include "tests/support/file_fault.h"
#include "tests/support/support.h"

using namespace repl;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Exposes the protected path and nothing more. Setting the path creates no file, so a test can
// prepare or inspect the target before the first flush.
class Writer : public TWriteFile {
 public:
  explicit Writer(const std::string& path) { path_ = path; }
};

// Stands in for a real opener by choosing the check from the version: CRC-32C for 4, CRC-32 for 3,
// no check for 2. The result of open is stored untested, so a failed open shows up only at the
// first read.
class Reader : public TReadFile {
 public:
  Reader(const std::string& path, int version) {
    path_ = path;
    fd_ = open(path.c_str(), O_RDONLY);
    if (version == 4) checksum_ = &Crc32C;
    if (version == 3) checksum_ = &Crc32;
    if (version == 2) check_ = false;
  }
};

// The bytes repeat every 256, and a block's 32764 data bytes are no multiple of that: each block
// starts 4 steps earlier in the cycle than the one before, so swapped or shifted blocks compare
// unequal.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + 3);
  return s;
}

// Turns the outcome into one string, "kind: message", so a test can check both at once. Exceptions
// of other types pass through and fail the test.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const ReplException& e) {
    return std::string(e.Kind()) + ": " + e.Message();
  }
  return "no error";
}

}  // namespace

TEST(BlockWriter, FileSizesFollowTheBlocks) {
  // A block is 32768 bytes, 32764 of data and a 4-byte trailer, and a short last block has a
  // trailer too. So 32765 data bytes give 32768 + 1 + 4 = 32773.
  struct {
    size_t data;
    uint64_t size;
  } cases[] = {{1, 5}, {32764, 32768}, {32765, 32773}, {2 * 32764, 65536}, {40000, 40000 + 8}};
  for (const auto& c : cases) {
    TempDir dir;
    std::string path = dir.File("f");
    {
      Writer w(path);
      std::string data = Pattern(c.data);
      w.PutBytes(data.data(), data.size());
      // Only data that ends exactly on a block boundary is on disk before Flush; otherwise the
      // last partial block is still buffered.
      if (c.data % 32764 == 0) {
        EXPECT_EQ(w.Tell(), static_cast<int64_t>(c.size)) << "the next data byte lies in the next block";
        EXPECT_EQ(w.FlushedSize(), c.size) << "a full block is written at its last byte";
      }
      w.Flush();
      w.Flush();  // nothing buffered: nothing written
      EXPECT_EQ(w.FlushedSize(), c.size);
    }
    std::string file = ReadFile(path);
    ASSERT_EQ(file.size(), c.size) << c.data;
    EXPECT_EQ(file, exchangetest::Blocks(Pattern(c.data), 4));
  }
}

TEST(BlockWriter, NothingReachesTheDiskBeforeTheFirstFlush) {
  TempDir dir;
  Writer w(dir.File("f"));
  w.PutBytes("abc", 3);
  EXPECT_FALSE(testsupport::FileExists(dir.File("f")));
  EXPECT_EQ(w.Descriptor(), -1);
}

TEST(BlockWriter, CreatingOverAnExistingFileFails) {
  TempDir dir;
  WriteFile(dir.File("f"), "keep");
  Writer w(dir.File("f"));
  // This only fills the buffer. The clash with the existing file surfaces at Flush, which creates
  // the file.
  w.PutByte(1);
  EXPECT_EQ(ErrorOf([&] { w.Flush(); }),
            "Log file creation failed: Unable to create change file " + dir.File("f") + ": File exists");
  EXPECT_EQ(ReadFile(dir.File("f")), "keep");
}

// A full disk or a lost permission says which file it struck: the operator finds the folder from the message.
TEST(BlockWriter, EveryFileErrorNamesItsPath) {
  struct {
    platform::FileOp op;
    int error;
    const char* expected;  // kind and message, <f> the file's path
  } cases[] = {
      {platform::FileOp::Create, ENOSPC,
       "Log file creation failed: Unable to create change file <f>: No space left on device"},
      {platform::FileOp::Write, ENOSPC, "TF::WC-w: Unable to write change file <f>: No space left on device"},
      {platform::FileOp::Read, EIO, "TWF::Seek-RB: Unable to read back change file <f>: Input/output error"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::string path = dir.File("R1.tmp");
    std::string expected = c.expected;
    expected.replace(expected.find("<f>"), 3, path);
    Writer w(path);
    // More than one block, so PutBytes itself has to create the file and write block 0, without a
    // Flush.
    std::string data = Pattern(40000);
    std::string error;
    if (c.op == platform::FileOp::Read) {
      w.PutBytes(data.data(), data.size());  // the first block is on disk; seeking into it reads it back
      // The fault is set only after the data is written, so that it strikes the read-back and not
      // the setup.
      testsupport::ScopedFileFault fault(c.op, "", c.error);
      error = ErrorOf([&] { w.Seek(10); });
    } else {
      testsupport::ScopedFileFault fault(c.op, "", c.error);
      error = ErrorOf([&] { w.PutBytes(data.data(), data.size()); });
    }
    EXPECT_EQ(error, expected);
  }
}

TEST(BlockWriter, SeekBackAcrossThreeBlocksThenRollbackEndsAsOneBlock) {
  TempDir dir;
  std::string path = dir.File("f");
  Writer w(path);
  w.PutBytes("head", 4);
  int64_t savepoint = w.Tell();
  EXPECT_EQ(savepoint, 4);
  // With the 4 bytes of "head" this fills three blocks and leaves 4 bytes in the buffer, hence 3 *
  // 32768 = 98304 flushed.
  std::string bulk = Pattern(3 * 32764);
  w.PutBytes(bulk.data(), bulk.size());
  EXPECT_EQ(w.FlushedSize(), 98304u);
  // Block 0 returns to the buffer, so the flushed size drops to 0, while the high-water mark still
  // remembers how far the file reaches on disk.
  w.Seek(savepoint);
  EXPECT_EQ(w.HighWaterMark(), 98304u);
  EXPECT_EQ(w.FlushedSize(), 0u);
  EXPECT_EQ(w.Tell(), 4);
  w.PutBytes("tail", 4);
  // Flush writes the short block of 8 + 4 = 12 bytes first; the truncation then cuts off the old
  // blocks behind it.
  w.Flush();
  w.TruncateBehindEnd();
  EXPECT_EQ(ReadFile(path), exchangetest::Blocks("headtail", 4));
}

TEST(BlockWriter, SeekWithinTheBufferedBlockAndIntoATrailerIsRefused) {
  TempDir dir;
  Writer w(dir.File("f"));
  std::string data = Pattern(40000);
  w.PutBytes(data.data(), data.size());
  w.Seek(32768 + 10);  // in the unflushed second block
  EXPECT_EQ(w.Tell(), 32768 + 10);
  // Offsets 32764 to 32767 are the trailer of block 0, where no data position exists. The next
  // target, 50000, lies beyond the end of the data at 32768 + 7236 = 40004.
  EXPECT_EQ(ErrorOf([&] { w.Seek(32766); }), "TWF::Seek: !BUGCHECK! Seek past end of buffer");
  EXPECT_EQ(ErrorOf([&] { w.Seek(50000); }), "TWF::Seek: !BUGCHECK! Seek past end of buffer");
}

TEST(BlockReader, ReadsAcrossBlocksAndSkipsTrailers) {
  TempDir dir;
  std::string data = Pattern(70000);
  WriteFile(dir.File("f"), exchangetest::Blocks(data, 4));
  Reader r(dir.File("f"), 4);
  r.Skip(32760);
  char got[10];
  r.GetBytes(got, 10);  // 4 bytes of block 0, then 6 of block 1 behind the trailer
  EXPECT_EQ(std::string(got, 10), data.substr(32760, 10));
  EXPECT_EQ(r.Tell(), 32768u + 6);
  // Finishes block 1, of which 6 bytes are consumed, and takes 2 bytes of block 2. Skip counts
  // data bytes only, while Tell counts trailers as well.
  r.Skip(32764 - 6 + 2);
  EXPECT_EQ(r.GetByte(), static_cast<uint8_t>(data[2 * 32764 + 2]));
}

TEST(BlockReader, BlockSizeEdges) {
  TempDir dir;
  // Four bytes could hold only a trailer. The smallest valid checked block has five, as the next
  // file shows.
  WriteFile(dir.File("four"), "abcd");
  EXPECT_EQ(ErrorOf([&] { Reader(dir.File("four"), 4).GetByte(); }),
            "TFDB::RB: Too small block in file " + dir.File("four"));
  WriteFile(dir.File("five"), exchangetest::Blocks("z", 4));
  Reader five(dir.File("five"), 4);
  EXPECT_EQ(five.GetByte(), 'z');
  EXPECT_EQ(ErrorOf([&] { five.GetByte(); }), "TRF::RB: Unexpected EOF in file " + dir.File("five"));
  // Version 2 blocks have no trailer, so all 32768 bytes are data and the "x" opens the second
  // block.
  std::string block = Pattern(32768);
  WriteFile(dir.File("unchecked"), block + "x");
  Reader unchecked(dir.File("unchecked"), 2);
  unchecked.Skip(32767);
  EXPECT_EQ(unchecked.GetByte(), static_cast<uint8_t>(block[32767]));
  EXPECT_EQ(unchecked.GetByte(), 'x');
}

TEST(BlockReader, AFlippedByteIsCaughtInVersions3And4AndPassesInVersion2) {
  for (int version : {2, 3, 4}) {
    TempDir dir;
    std::string file = exchangetest::Blocks(Pattern(100), version);
    // Offset 50 lies within the 100 data bytes, so the stored checksum itself stays intact.
    file[50] ^= 0x10;
    WriteFile(dir.File("f"), file);
    Reader r(dir.File("f"), version);
    // Skipping is enough to trigger the check, because the block must be loaded even though no
    // byte is handed out.
    std::string message = ErrorOf([&] { r.Skip(99); });
    if (version == 2)
      EXPECT_EQ(message, "no error");
    else
      EXPECT_EQ(message, "TFDB::RB: CRC error, file " + dir.File("f") + " is corrupted") << version;
  }
}

TEST(BlockReader, WithoutChecksumFunctionOrFile) {
  TempDir dir;
  WriteFile(dir.File("f"), exchangetest::Blocks("abc", 4));
  // Leaves the checksum function unset without turning the check off, unlike version 2, so reading
  // must fail instead of passing unchecked data.
  struct Bare : TReadFile {
    explicit Bare(int fd) { fd_ = fd; }
  };
  EXPECT_EQ(ErrorOf([&] { Bare(open(dir.File("f").c_str(), O_RDONLY)).GetByte(); }),
            "TRF::RB: BUGCHECK: CRC function is not set");
  // Both the descriptor and the checksum function are missing here; the message shows that the
  // descriptor is tested first.
  EXPECT_EQ(ErrorOf([&] { Bare(-1).GetByte(); }), "TRF::RB: File is not opened");
}
