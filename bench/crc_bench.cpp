// CRC-32C over 1 MiB buffers on the hardware and the table routine, side by side with memcpy of the same
// buffer (the cost of merely touching the bytes) and CRC-32. Compare the bytes-per-second columns.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "core/crc.h"

namespace {

constexpr size_t kSize = 1 << 20;

const std::vector<unsigned char>& Buffer() {
  static const std::vector<unsigned char> buffer = [] {
    std::vector<unsigned char> b(kSize);
    for (size_t i = 0; i < kSize; ++i) b[i] = static_cast<unsigned char>(i * 131 + 7);
    return b;
  }();
  return buffer;
}

void BM_Memcpy(benchmark::State& state) {
  const auto& in = Buffer();
  std::vector<unsigned char> out(kSize);
  for (auto _ : state) {
    memcpy(out.data(), in.data(), kSize);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}

void BM_Crc32CHardware(benchmark::State& state) {
  if (!repl::Crc32CHardwareAvailable()) {
    state.SkipWithError("this processor has no CRC32 instruction");
    return;
  }
  const auto& in = Buffer();
  for (auto _ : state) {
    uint32_t crc = 0xFFFFFFFFu;
    repl::Crc32CUpdateHardware(&crc, in.data(), kSize);
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}

void BM_Crc32CTable(benchmark::State& state) {
  const auto& in = Buffer();
  for (auto _ : state) {
    uint32_t crc = 0xFFFFFFFFu;
    repl::Crc32CUpdateTable(&crc, in.data(), kSize);
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}

void BM_Crc32(benchmark::State& state) {
  const auto& in = Buffer();
  for (auto _ : state) benchmark::DoNotOptimize(repl::Crc32(in.data(), kSize));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}

BENCHMARK(BM_Memcpy);
BENCHMARK(BM_Crc32CHardware);
BENCHMARK(BM_Crc32CTable);
BENCHMARK(BM_Crc32);

}  // namespace
