// The CRC-32C routine on the processor's CRC32 instruction. This is the only file compiled with -msse4.2, so
// the rest of the program runs on processors without it; the routine is reached only after CPUID said yes.
// Keep this file free of headers with inline functions or templates (no <string>, no <algorithm>): an inline
// function compiled here could contain SSE4.2 code, and the linker may keep this copy for every caller.
//
// Speed: the instruction takes 8 bytes at a time but needs about three cycles before its result can feed the next
// one, so a single chain of it stops at 8/3 bytes per cycle. Long buffers are therefore cut into three equal
// stretches whose CRCs run as three independent chains side by side; the three results are then joined with the
// "append n zero bytes" operator of the CRC, which is linear: update(c, A B) = zeros_|B|(update(c, A)) ^
// update(0, B). The operator for the two stretch lengths used is a 32 x 32 bit matrix over GF(2), turned into
// four 256-entry lookup tables by the compiler, so joining costs eight table reads per stretch of three.
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <nmmintrin.h>
#endif

namespace repl {

void Crc32CUpdateTable(uint32_t* crc, const void* bytes, size_t count);

#if defined(__x86_64__)

namespace {

// Lengths of one of the three stretches: long ones while the buffer holds three of them, then short ones.
constexpr size_t kLong = 8192;
constexpr size_t kShort = 256;

// The operator that appends `n` zero bytes to a CRC-32C register, as four tables: the result for a register c
// is the XOR of table[k][byte k of c] over k = 0..3.
struct ZerosTables {
  uint32_t table[4][256];
};

constexpr uint32_t MatrixTimes(const uint32_t* matrix, uint32_t vector) {
  uint32_t sum = 0;
  for (int i = 0; vector; ++i, vector >>= 1)
    if (vector & 1) sum ^= matrix[i];
  return sum;
}

constexpr ZerosTables MakeZerosTables(size_t n) {
  // Column i of a matrix is the image of bit i. Start with the operator of one zero bit (one shift step of the
  // reflected register), square it up to one zero byte, then multiply the powers of two that make up n bytes.
  uint32_t odd[32] = {}, even[32] = {}, result[32] = {}, tmp[32] = {};
  odd[0] = 0x82F63B78u;
  for (int i = 1; i < 32; ++i) odd[i] = 1u << (i - 1);
  auto square = [](uint32_t* to, const uint32_t* from) {
    for (int i = 0; i < 32; ++i) to[i] = MatrixTimes(from, from[i]);
  };
  square(even, odd);                                 // 2 bits
  square(odd, even);                                 // 4 bits
  square(even, odd);                                 // 8 bits = one byte: `even` is now the one-byte operator
  for (int i = 0; i < 32; ++i) result[i] = 1u << i;  // identity
  bool in_even = true;
  while (n) {
    const uint32_t* power = in_even ? even : odd;
    if (n & 1) {
      for (int i = 0; i < 32; ++i) tmp[i] = MatrixTimes(power, result[i]);
      for (int i = 0; i < 32; ++i) result[i] = tmp[i];
    }
    n >>= 1;
    if (!n) break;
    if (in_even)
      square(odd, even);
    else
      square(even, odd);
    in_even = !in_even;
  }
  ZerosTables t{};
  for (int k = 0; k < 4; ++k)
    for (uint32_t b = 0; b < 256; ++b) t.table[k][b] = MatrixTimes(result, b << (8 * k));
  return t;
}

constexpr ZerosTables kZerosLong = MakeZerosTables(kLong);
constexpr ZerosTables kZerosShort = MakeZerosTables(kShort);

inline uint32_t Shift(const ZerosTables& t, uint32_t crc) {
  return t.table[0][crc & 0xFF] ^ t.table[1][(crc >> 8) & 0xFF] ^ t.table[2][(crc >> 16) & 0xFF] ^
         t.table[3][crc >> 24];
}

inline uint64_t Load64(const unsigned char* p) {
  uint64_t v;
  memcpy(&v, p, sizeof v);  // safe at any alignment
  return v;
}

// Three chains over three stretches of `length` bytes each (a multiple of 8), joined into `crc`.
inline const unsigned char* ThreeWay(uint32_t& crc, const unsigned char* p, size_t length, const ZerosTables& zeros) {
  uint64_t a = crc, b = 0, c = 0;
  const unsigned char* end = p + length;
  do {
    a = _mm_crc32_u64(a, Load64(p));
    b = _mm_crc32_u64(b, Load64(p + length));
    c = _mm_crc32_u64(c, Load64(p + 2 * length));
    p += 8;
  } while (p < end);
  crc = Shift(zeros, Shift(zeros, static_cast<uint32_t>(a)) ^ static_cast<uint32_t>(b)) ^ static_cast<uint32_t>(c);
  return p + 2 * length;
}

}  // namespace

void Crc32CUpdateHardware(uint32_t* crc, const void* bytes, size_t count) {
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  uint32_t c = *crc;
  while (count >= 3 * kLong) {
    p = ThreeWay(c, p, kLong, kZerosLong);
    count -= 3 * kLong;
  }
  while (count >= 3 * kShort) {
    p = ThreeWay(c, p, kShort, kZerosShort);
    count -= 3 * kShort;
  }
  // The rest on one chain: 8-byte words, then a word, a half-word and a byte, so nothing past the buffer is read.
  uint64_t c64 = c;
  while (count >= 8) {
    c64 = _mm_crc32_u64(c64, Load64(p));
    p += 8;
    count -= 8;
  }
  c = static_cast<uint32_t>(c64);
  if (count >= 4) {
    uint32_t word;
    memcpy(&word, p, sizeof word);
    c = _mm_crc32_u32(c, word);
    p += 4;
    count -= 4;
  }
  if (count >= 2) {
    uint16_t half;
    memcpy(&half, p, sizeof half);
    c = _mm_crc32_u16(c, half);
    p += 2;
    count -= 2;
  }
  if (count > 0) c = _mm_crc32_u8(c, *p);
  *crc = c;
}

#elif defined(__i386__)

// 32-bit processors have no 8-byte form: 4 bytes per instruction.
void Crc32CUpdateHardware(uint32_t* crc, const void* bytes, size_t count) {
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  uint32_t c = *crc;
  for (; count > 3; p += 4, count -= 4) {
    uint32_t word;
    memcpy(&word, p, sizeof word);
    c = _mm_crc32_u32(c, word);
  }
  for (; count > 0; ++p, --count) c = _mm_crc32_u8(c, *p);
  *crc = c;
}

#else

// No such instruction on this architecture: the table gives the same result.
void Crc32CUpdateHardware(uint32_t* crc, const void* bytes, size_t count) { Crc32CUpdateTable(crc, bytes, count); }

#endif

}  // namespace repl
