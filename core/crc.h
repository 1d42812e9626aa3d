// CRC-32 and CRC-32C checksums over byte buffers.
//
// CRC-32 (IEEE, reflected polynomial 0xEDB88320) checks version-3 change files; CRC-32C (Castagnoli, reflected
// polynomial 0x82F63B78) protects every block of version-4 change files, written by the server and by the capture
// plug-in, so it runs on the processor's CRC32 instruction (SSE4.2) where CPUID function 1 reports it (ECX bit 20)
// and on a lookup table elsewhere. Both routines give the same result for every input.
//
// The one-shot functions start from 0xFFFFFFFF and complement the result (the published check values:
// "123456789" gives 0xCBF43926 and 0xE3069283). The *Update functions continue a CRC that the caller keeps
// between calls, with neither the initial value nor the complement: Crc32C(p, n) ==
// ~(crc = 0xFFFFFFFF, Crc32CUpdate(&crc, p, n), crc).
//
// Threads: every function may be called from any thread. The tables are constants; the routine in use is chosen
// once, at the first CRC-32C call of the process (whichever program or library makes it), and only read
// afterwards, so there is no start-up order to get wrong. Setting YORVMIRROR_CRC32C=table in the environment
// before that first call forces the table routine; tests switch with Crc32CForceTable.
// Failures: none. `bytes` may be nullptr when `count` is 0.
#pragma once

#include <cstddef>
#include <cstdint>

namespace repl {

uint32_t Crc32(const void* bytes, size_t count);
void Crc32Update(uint32_t* crc, const void* bytes, size_t count);

uint32_t Crc32C(const void* bytes, size_t count);
void Crc32CUpdate(uint32_t* crc, const void* bytes, size_t count);  // through the routine in use

// The two CRC-32C routines. The hardware routine executes SSE4.2 instructions: call it directly only when
// Crc32CHardwareAvailable() (on another processor it would stop the process with SIGILL).
void Crc32CUpdateTable(uint32_t* crc, const void* bytes, size_t count);
void Crc32CUpdateHardware(uint32_t* crc, const void* bytes, size_t count);

// True when the processor has the CRC32 instruction (CPUID function 1, ECX bit 20).
bool Crc32CHardwareAvailable();
// True when Crc32C/Crc32CUpdate run on the hardware routine now.
bool Crc32CUsingHardware();
// true: Crc32C/Crc32CUpdate use the table routine from now on; false: back to the routine chosen at start
// (the hardware one when available and not forced off by YORVMIRROR_CRC32C=table).
void Crc32CForceTable(bool force);

}  // namespace repl
