/*
 * Checks the CRC-32 and CRC-32C functions against published values and then against each other.
 * Fixed check values anchor the table routine, and the hardware routine is compared with it over
 * many lengths, alignments and start values for which no published result exists. The raw update
 * functions carry a running register that the caller sets to all ones and inverts at the end,
 * while Crc32 and Crc32C return the finished value. The choice between the routines is
 * process-wide state, so the test that forces one also undoes it.
 */
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/crc.h"

using namespace repl;

namespace {

// The two CRC-32C routines, for tables of cases over both.
struct Routine {
  const char* name;
  // Advances the register in place, without the initial all ones or the final inversion; both are
  // left to the caller.
  void (*update)(uint32_t*, const void*, size_t);
};

// The hardware entry is added only when the processor has the instruction, so loops over this list
// can call each entry. The order is the same on every call, which lets a test pair entries with
// registers by index.
std::vector<Routine> AvailableRoutines() {
  std::vector<Routine> r = {{"table", &Crc32CUpdateTable}};
  if (Crc32CHardwareAvailable()) r.push_back({"hardware", &Crc32CUpdateHardware});
  return r;
}

uint32_t OneShot(const Routine& r, const void* p, size_t n) {
  uint32_t crc = 0xFFFFFFFFu;
  r.update(&crc, p, n);
  return ~crc;
}

// A xorshift generator with a fixed seed, so a failing length and offset can be reproduced. The
// seed must not be zero, because the shifts and XORs would then yield zeros forever.
std::vector<unsigned char> Pattern(size_t n) {
  std::vector<unsigned char> v(n);
  uint32_t x = 0x9E3779B9u;
  for (auto& b : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<unsigned char>(x);
  }
  return v;
}

TEST(Crc, PublishedCheckValues) {
  const char* check = "123456789";
  EXPECT_EQ(Crc32(check, 9), 0xCBF43926u);
  EXPECT_EQ(Crc32C(check, 9), 0xE3069283u);
  for (const Routine& r : AvailableRoutines()) EXPECT_EQ(OneShot(r, check, 9), 0xE3069283u) << r.name;
}

TEST(Crc, KnownValuesOnBothRoutines) {
  // CRC-32C values from the iSCSI standard's examples, CRC-32 from the usual references.
  std::vector<unsigned char> zeros(32, 0x00), ones(32, 0xFF), up(32), down(32);
  for (int i = 0; i < 32; ++i) {
    up[i] = static_cast<unsigned char>(i);
    down[i] = static_cast<unsigned char>(31 - i);
  }
  struct Case {
    const std::vector<unsigned char>* bytes;
    uint32_t crc32c;
  } cases[] = {{&zeros, 0x8A9136AAu}, {&ones, 0x62A8AB43u}, {&up, 0x46DD794Eu}, {&down, 0x113FDB5Cu}};
  for (const Case& c : cases)
    for (const Routine& r : AvailableRoutines()) EXPECT_EQ(OneShot(r, c.bytes->data(), 32), c.crc32c) << r.name;
  EXPECT_EQ(Crc32("The quick brown fox jumps over the lazy dog", 43), 0x414FA339u);
}

TEST(Crc, EmptyInputIsZero) {
  EXPECT_EQ(Crc32C(nullptr, 0), 0u);
  EXPECT_EQ(Crc32(nullptr, 0), 0u);
  for (const Routine& r : AvailableRoutines()) {
    // An arbitrary register shows that an empty update neither resets nor inverts it; the zero
    // above comes from inverting an untouched all-ones start.
    uint32_t crc = 0x12345678u;
    r.update(&crc, nullptr, 0);
    EXPECT_EQ(crc, 0x12345678u) << r.name;
  }
}

TEST(Crc, HardwareEqualsTableForAllLengthsAndAlignments) {
  if (!Crc32CHardwareAvailable()) GTEST_SKIP() << "this processor has no CRC32 instruction";
  // The eight spare bytes leave room for the offsets: the furthest piece ends at 7 + 64 = 71 of
  // 72.
  std::vector<unsigned char> data = Pattern(64 + 8);
  for (size_t offset = 0; offset < 8; ++offset) {
    for (size_t n = 0; n <= 64; ++n) {
      // Copy the piece to the end of its own allocation, so ASan reports any read past the buffer.
      std::vector<unsigned char> piece(data.begin() + offset, data.begin() + offset + n);
      uint32_t table = 0xFFFFFFFFu, hardware = 0xFFFFFFFFu;
      Crc32CUpdateTable(&table, piece.data(), n);
      Crc32CUpdateHardware(&hardware, piece.data(), n);
      ASSERT_EQ(hardware, table) << "length " << n << " offset " << offset;
      // And in place, at the odd alignment inside the larger buffer.
      table = hardware = 0;
      Crc32CUpdateTable(&table, data.data() + offset, n);
      Crc32CUpdateHardware(&hardware, data.data() + offset, n);
      ASSERT_EQ(hardware, table) << "length " << n << " offset " << offset;
    }
  }
}

TEST(Crc, HardwareEqualsTableOnLongOddAndUnalignedBuffers) {
  if (!Crc32CHardwareAvailable()) GTEST_SKIP() << "this processor has no CRC32 instruction";
  // Lengths on both sides of where the hardware routine changes how it walks a buffer (three stretches of 256 and
  // of 8,192 bytes side by side), a change-file block, and long odd ones.
  const size_t lengths[] = {765,   767,   768,   769,   775,   1536,  2303,  24575, 24576, 24577,
                            24583, 25343, 25344, 32768, 32775, 49152, 65535, 99991, 262147};
  std::vector<unsigned char> data = Pattern(262147 + 8);
  // The lengths straddle 768 = 3 * 256, 24576 = 3 * 8192 and their sum 25344, where one walk hands
  // over to the next.
  for (size_t n : lengths) {
    for (size_t offset = 0; offset < 8; ++offset) {
      std::vector<unsigned char> piece(data.begin() + offset, data.begin() + offset + n);  // ends its allocation
      for (uint32_t start : {0xFFFFFFFFu, 0u, 0x1234ABCDu}) {
        uint32_t table = start, hardware = start;
        Crc32CUpdateTable(&table, piece.data(), n);
        Crc32CUpdateHardware(&hardware, piece.data(), n);
        ASSERT_EQ(hardware, table) << "length " << n << " offset " << offset << " start " << start;
        // Both registers now hold results, so they must be reset before the second comparison.
        table = hardware = start;
        Crc32CUpdateTable(&table, data.data() + offset, n);
        Crc32CUpdateHardware(&hardware, data.data() + offset, n);
        ASSERT_EQ(hardware, table) << "in place, length " << n << " offset " << offset << " start " << start;
      }
    }
  }
}

TEST(Crc, IncrementalUpdatesEqualOneShot) {
  std::vector<unsigned char> data = Pattern(1000);
  const uint32_t crc32 = Crc32(data.data(), data.size());
  const uint32_t crc32c = Crc32C(data.data(), data.size());
  for (size_t step : {1, 3, 4, 7, 64, 333, 999}) {
    uint32_t a = 0xFFFFFFFFu, c = 0xFFFFFFFFu;
    std::vector<uint32_t> per_routine(AvailableRoutines().size(), 0xFFFFFFFFu);
    for (size_t pos = 0; pos < data.size(); pos += step) {
      // The last piece may be shorter: step 7 makes 142 full pieces of the 1000 bytes and leaves
      // 6.
      size_t n = std::min(step, data.size() - pos);
      Crc32Update(&a, data.data() + pos, n);
      Crc32CUpdate(&c, data.data() + pos, n);
      for (size_t i = 0; i < per_routine.size(); ++i) AvailableRoutines()[i].update(&per_routine[i], &data[pos], n);
    }
    // The inversion comes once, after the last piece; inverting between pieces would corrupt the
    // state passed on.
    EXPECT_EQ(~a, crc32) << step;
    EXPECT_EQ(~c, crc32c) << step;
    for (uint32_t v : per_routine) EXPECT_EQ(~v, crc32c) << step;
  }
}

TEST(Crc, ForcingTheTableRoutine) {
  const char* check = "123456789";
  Crc32CForceTable(true);
  EXPECT_FALSE(Crc32CUsingHardware());
  EXPECT_EQ(Crc32C(check, 9), 0xE3069283u);
  Crc32CForceTable(false);
  EXPECT_EQ(Crc32C(check, 9), 0xE3069283u);
  // The default choice is compared only when this variable is unset; the check value above must
  // hold whichever routine runs.
  if (getenv("YORVMIRROR_CRC32C") == nullptr) {
    EXPECT_EQ(Crc32CUsingHardware(), Crc32CHardwareAvailable());
  }
}

}  // namespace
