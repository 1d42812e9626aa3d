// CRC-32C on the hardware and the table routine, side by side with memcpy of the same buffer (the cost of merely
// touching the bytes) and CRC-32, over a change-file block (32,768 bytes) and over 1 MiB.
//
// Each benchmark prints "bytes_per_cycle": its bytes per second divided by the processor's clock as measured in
// the same benchmark, before and after its timed loop (the mean of the two), by timing a chain of dependent
// additions, one cycle each on every x86-64 processor. This is the core's real clock, turbo included, not the
// time-stamp counter's fixed rate. The figure "clock_ghz" shows what was measured. Both the clock and the loop
// are timed in the thread's CPU time, so that time the thread spent descheduled on a busy machine counts in
// neither.
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstring>
#include <vector>

#include "core/crc.h"

namespace {

double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Cycles per second of the core this runs on.
double MeasureClock() {
#if defined(__x86_64__)
  constexpr long kLoops = 20'000'000;  // 10 additions each: 200 M cycles, about 50 to 100 ms
  double best = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const double start = ThreadSeconds();
    long n = kLoops;
    unsigned long x = 0;
    asm volatile(
        "1:\n\t"
        "add $1, %[x]\n\tadd $1, %[x]\n\tadd $1, %[x]\n\tadd $1, %[x]\n\tadd $1, %[x]\n\t"
        "add $1, %[x]\n\tadd $1, %[x]\n\tadd $1, %[x]\n\tadd $1, %[x]\n\tadd $1, %[x]\n\t"
        "dec %[n]\n\tjnz 1b\n\t"
        : [x] "+r"(x), [n] "+r"(n)
        :
        : "cc");
    double hz = 10.0 * kLoops / (ThreadSeconds() - start);
    if (hz > best) best = hz;  // an interruption only makes one attempt slower
  }
  return best;
#else
  return 0;
#endif
}

const std::vector<unsigned char>& Buffer() {
  static const std::vector<unsigned char> buffer = [] {
    std::vector<unsigned char> b(1 << 20);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<unsigned char>(i * 131 + 7);
    return b;
  }();
  return buffer;
}

template <typename Body>
void Run(benchmark::State& state, Body body) {
  const size_t size = static_cast<size_t>(state.range(0));
  const unsigned char* in = Buffer().data();
  const double clock_before = MeasureClock();
  const double start = ThreadSeconds();
  for (auto _ : state) body(in, size);
  const double seconds = ThreadSeconds() - start;
  const double clock = (clock_before + MeasureClock()) / 2;
  const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(size);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  if (clock > 0 && seconds > 0) {
    state.counters["bytes_per_cycle"] = bytes / seconds / clock;
    state.counters["clock_ghz"] = clock / 1e9;
  }
}

void BM_Memcpy(benchmark::State& state) {
  std::vector<unsigned char> out(Buffer().size());
  Run(state, [&](const unsigned char* in, size_t n) {
    memcpy(out.data(), in, n);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  });
}

void BM_Crc32CHardware(benchmark::State& state) {
  if (!repl::Crc32CHardwareAvailable()) {
    state.SkipWithError("this processor has no CRC32 instruction");
    return;
  }
  Run(state, [](const unsigned char* in, size_t n) {
    uint32_t crc = 0xFFFFFFFFu;
    repl::Crc32CUpdateHardware(&crc, in, n);
    benchmark::DoNotOptimize(crc);
  });
}

// Through the routine in use (what the block writer and reader call).
void BM_Crc32C(benchmark::State& state) {
  Run(state, [](const unsigned char* in, size_t n) { benchmark::DoNotOptimize(repl::Crc32C(in, n)); });
}

void BM_Crc32CTable(benchmark::State& state) {
  Run(state, [](const unsigned char* in, size_t n) {
    uint32_t crc = 0xFFFFFFFFu;
    repl::Crc32CUpdateTable(&crc, in, n);
    benchmark::DoNotOptimize(crc);
  });
}

void BM_Crc32(benchmark::State& state) {
  Run(state, [](const unsigned char* in, size_t n) { benchmark::DoNotOptimize(repl::Crc32(in, n)); });
}

BENCHMARK(BM_Memcpy)->Arg(32768)->Arg(1 << 20);
BENCHMARK(BM_Crc32CHardware)->Arg(32768)->Arg(1 << 20);
BENCHMARK(BM_Crc32C)->Arg(32768)->Arg(1 << 20);
BENCHMARK(BM_Crc32CTable)->Arg(32768)->Arg(1 << 20);
BENCHMARK(BM_Crc32)->Arg(32768)->Arg(1 << 20);

}  // namespace
