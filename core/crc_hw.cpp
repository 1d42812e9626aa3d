// The CRC-32C routine on the processor's CRC32 instruction. This is the only file compiled with -msse4.2, so
// the rest of the program runs on processors without it; the routine is reached only after CPUID said yes.
// Keep this file free of headers with inline functions or templates (no <string>, no <algorithm>): an inline
// function compiled here could contain SSE4.2 code, and the linker may keep this copy for every caller.
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <nmmintrin.h>
#endif

namespace repl {

void Crc32CUpdateTable(uint32_t* crc, const void* bytes, size_t count);

#if defined(__x86_64__) || defined(__i386__)

void Crc32CUpdateHardware(uint32_t* crc, const void* bytes, size_t count) {
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  uint32_t c = *crc;
  // Four bytes per instruction (little-endian words); memcpy keeps the loads safe at any alignment, and the
  // tail is taken as a word and a byte so nothing is read past the buffer.
  while (count > 3) {
    uint32_t word;
    memcpy(&word, p, sizeof word);
    c = _mm_crc32_u32(c, word);
    p += 4;
    count -= 4;
  }
  if (count > 1) {
    uint16_t half;
    memcpy(&half, p, sizeof half);
    c = _mm_crc32_u16(c, half);
    p += 2;
    count -= 2;
  }
  if (count > 0) c = _mm_crc32_u8(c, *p);
  *crc = c;
}

#else

// No such instruction on this architecture: the table gives the same result.
void Crc32CUpdateHardware(uint32_t* crc, const void* bytes, size_t count) { Crc32CUpdateTable(crc, bytes, count); }

#endif

}  // namespace repl
