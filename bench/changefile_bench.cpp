// Writing and reading 1,000,000 change rows through change files, beside a plain sequential write and read of a
// file of the same size in the same run. Compare the rows/s and bytes/s counters of the pairs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/values.h"
#include "exchange/read_statement.h"
#include "exchange/write_statement.h"

using namespace repl;

namespace {

constexpr int kRows = 1000000;

struct Setup {
  Setup() {
    SetLogOverrides(0, 0);
    folder = std::filesystem::temp_directory_path() / ("changefile_bench." + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    table = pair.AddRelation(1, "", "T", "", "", "T", 'T', 0, -1, -1, '\t');
    table->KeyCount = 0;
    pair.AddKeyPair(table, "ID", "ID");
    pair.AddDataPair(table, "NAME", "NAME");
    pair.AddDataPair(table, "AMOUNT", "AMOUNT");
  }
  ~Setup() { std::filesystem::remove_all(folder); }
  std::filesystem::path folder;
  REPLINFO pair;
  TRelation* table;
  std::string last_file;
  uint64_t last_size = 0;
};

Setup& S() {
  static Setup* s = new Setup();
  return *s;
}

void WriteRows(benchmark::State& state) {
  Setup& s = S();
  for (auto _ : state) {
    std::filesystem::remove_all(s.folder);
    std::filesystem::create_directories(s.folder);
    TFileDMLStatement w(s.folder.string() + "/");
    TLogRowPtr row = NewLogRow(s.table, ROW_INSERT);
    row->Values[1].New = std::make_unique<TStringValue>(std::string_view("a name of some length"));
    for (int i = 0; i < kRows; ++i) {
      row->Values[0].New = std::make_unique<TDecimalValue>(i, 0);
      row->Values[2].New = std::make_unique<TDecimalValue>(i * 100 + 5, -2);
      w.WriteRecord(*row);
    }
    s.last_file = w.FinalName();
    if (!w.Close()) state.SkipWithError("close failed");
    s.last_size = std::filesystem::file_size(s.last_file);
  }
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(kRows) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["bytes/s"] =
      benchmark::Counter(static_cast<double>(s.last_size) * state.iterations(), benchmark::Counter::kIsRate);
}

void ReadRows(benchmark::State& state) {
  Setup& s = S();
  for (auto _ : state) {
    TFBLog reader(open(s.last_file.c_str(), O_RDONLY), s.last_file, false);
    reader.Skip(5);
    int n = 0;
    while (TLogRowPtr row = reader.FetchLogRow(s.pair)) ++n;
    if (n != kRows) state.SkipWithError("row count");
  }
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(kRows) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["bytes/s"] =
      benchmark::Counter(static_cast<double>(s.last_size) * state.iterations(), benchmark::Counter::kIsRate);
}

void PlainWrite(benchmark::State& state) {
  Setup& s = S();
  std::vector<char> block(32768, 'x');
  std::string path = (s.folder / "plain").string();
  for (auto _ : state) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    for (uint64_t done = 0; done < s.last_size; done += block.size())
      if (write(fd, block.data(), std::min<uint64_t>(block.size(), s.last_size - done)) < 0)
        state.SkipWithError("write");
    fsync(fd);
    close(fd);
  }
  state.counters["bytes/s"] =
      benchmark::Counter(static_cast<double>(s.last_size) * state.iterations(), benchmark::Counter::kIsRate);
}

void PlainRead(benchmark::State& state) {
  Setup& s = S();
  std::vector<char> block(32768);
  std::string path = (s.folder / "plain").string();
  for (auto _ : state) {
    int fd = open(path.c_str(), O_RDONLY);
    while (read(fd, block.data(), block.size()) > 0) {
    }
    close(fd);
  }
  state.counters["bytes/s"] =
      benchmark::Counter(static_cast<double>(s.last_size) * state.iterations(), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(WriteRows)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(PlainWrite)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(ReadRows)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(PlainRead)->Unit(benchmark::kMillisecond)->Iterations(2);
