#include "core/crc.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace repl {

namespace {

// Entry i is the CRC of the single byte i: eight shifts, each XOR-ing the polynomial when the low bit is set.
// Built by the compiler, so the tables exist before any code of any program or library runs.
constexpr std::array<uint32_t, 256> MakeTable(uint32_t polynomial) {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t v = i;
    for (int bit = 0; bit < 8; ++bit) v = (v & 1) ? (v >> 1) ^ polynomial : v >> 1;
    table[i] = v;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kCrc32Table = MakeTable(0xEDB88320u);
constexpr std::array<uint32_t, 256> kCrc32CTable = MakeTable(0x82F63B78u);

static_assert(kCrc32Table[1] == 0x77073096u, "CRC-32 table");
static_assert(kCrc32CTable[1] == 0xF26B8303u, "CRC-32C table");

inline void TableUpdate(const std::array<uint32_t, 256>& table, uint32_t* crc, const void* bytes, size_t count) {
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  uint32_t c = *crc;
  for (size_t i = 0; i < count; ++i) c = (c >> 8) ^ table[(c ^ p[i]) & 0xFF];
  *crc = c;
}

using UpdateRoutine = void (*)(uint32_t*, const void*, size_t);

bool CpuHasCrc32() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  return (ecx & (1u << 20)) != 0;  // SSE4.2, which brings the CRC32 instruction
#else
  return false;
#endif
}

// The routine chosen once per process; a function-local static, so it is made at the first use whatever the
// order in which the program's or the plug-in's static initialisers run.
UpdateRoutine ChosenRoutine() {
  static const UpdateRoutine chosen = [] {
    const char* force = getenv("YORVMIRROR_CRC32C");
    if (force && strcmp(force, "table") == 0) return &Crc32CUpdateTable;
    return CpuHasCrc32() ? &Crc32CUpdateHardware : &Crc32CUpdateTable;
  }();
  return chosen;
}

// The routine in use: null until the first call, then the chosen one or the one a test forced.
std::atomic<UpdateRoutine> g_routine{nullptr};

UpdateRoutine Routine() {
  UpdateRoutine r = g_routine.load(std::memory_order_acquire);
  if (r) return r;
  UpdateRoutine chosen = ChosenRoutine();
  // A concurrent Crc32CForceTable wins over the default choice.
  if (g_routine.compare_exchange_strong(r, chosen, std::memory_order_acq_rel)) return chosen;
  return r;
}

}  // namespace

uint32_t Crc32(const void* bytes, size_t count) {
  uint32_t crc = 0xFFFFFFFFu;
  Crc32Update(&crc, bytes, count);
  return ~crc;
}

void Crc32Update(uint32_t* crc, const void* bytes, size_t count) { TableUpdate(kCrc32Table, crc, bytes, count); }

uint32_t Crc32C(const void* bytes, size_t count) {
  uint32_t crc = 0xFFFFFFFFu;
  Routine()(&crc, bytes, count);
  return ~crc;
}

void Crc32CUpdate(uint32_t* crc, const void* bytes, size_t count) { Routine()(crc, bytes, count); }

void Crc32CUpdateTable(uint32_t* crc, const void* bytes, size_t count) { TableUpdate(kCrc32CTable, crc, bytes, count); }

bool Crc32CHardwareAvailable() {
  static const bool available = CpuHasCrc32();
  return available;
}

bool Crc32CUsingHardware() { return Routine() == &Crc32CUpdateHardware && Crc32CHardwareAvailable(); }

void Crc32CForceTable(bool force) {
  g_routine.store(force ? &Crc32CUpdateTable : ChosenRoutine(), std::memory_order_release);
}

}  // namespace repl
