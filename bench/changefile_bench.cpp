// Change-file write and read speed against plain sequential file I/O, measured side by side in one run.
//
// Workload: 1,000,000 insert rows of a table (ID 64-bit integer, NAME text of 21 bytes, AMOUNT scaled decimal),
// written by the server's outbound writer into one file (completed, so synced, as the server completes it) and
// read back by the version-4 reader into change rows. Beside it, in the same rounds: a plain sequential write of
// a file of the same size in 32 KB blocks (synced too) and a plain sequential read of it. Both reads find the
// file in the page cache. The rows written are built before the clock starts: the figure is the writer's cost.
//
// Prints, for each of 5 rounds and as medians: bytes/s of each, and the ratios change-file write / plain write
// and change-file read / plain read. Asserts nothing.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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
constexpr int kBatch = 1000;  // distinct rows, written kRows / kBatch times
constexpr int kRounds = 5;

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  SetLogOverrides(0, 0);
  namespace fs = std::filesystem;
  fs::path folder = fs::temp_directory_path() / ("changefile_bench." + std::to_string(getpid()));
  fs::create_directories(folder);
  REPLINFO pair;
  TRelation* table = pair.AddRelation(1, "", "T", "", "", "T", 'T', 0, -1, -1, '\t');
  table->KeyCount = 0;
  pair.AddKeyPair(table, "ID", "ID");
  table->DataCount = 0;
  pair.AddDataPair(table, "NAME", "NAME");
  pair.AddDataPair(table, "AMOUNT", "AMOUNT");

  std::vector<TLogRowPtr> rows;
  for (int i = 0; i < kBatch; ++i) {
    TLogRowPtr row = NewLogRow(table, ROW_INSERT);
    row->Values[0].New = std::make_unique<TDecimalValue>(i, 0);
    row->Values[1].New = std::make_unique<TStringValue>(std::string_view("a name of some length"));
    row->Values[2].New = std::make_unique<TDecimalValue>(i * 100 + 5, -2);
    rows.push_back(std::move(row));
  }

  std::vector<double> write_rate, read_rate, plain_write_rate, plain_read_rate, write_ratio, read_ratio;
  printf("%-6s %14s %14s %14s %14s %8s %8s\n", "round", "write B/s", "plain wr B/s", "read B/s", "plain rd B/s",
         "write", "read");
  for (int round = 0; round < kRounds; ++round) {
    for (const auto& e : fs::directory_iterator(folder)) fs::remove(e.path());
    // Change-file write.
    auto start = std::chrono::steady_clock::now();
    TFileDMLStatement w(folder.string() + "/");
    for (int i = 0; i < kRows; ++i) w.WriteRecord(*rows[static_cast<size_t>(i % kBatch)]);
    std::string file = w.FinalName();
    if (!w.Close()) {
      fprintf(stderr, "close failed\n");
      return 1;
    }
    double write_s = Seconds(start);
    const uint64_t size = fs::file_size(file);

    // Plain sequential write of the same size, synced as the writer's Close syncs.
    std::vector<char> block(32768, 'x');
    std::string plain = (folder / "plain").string();
    start = std::chrono::steady_clock::now();
    int fd = open(plain.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    for (uint64_t done = 0; done < size; done += block.size())
      if (write(fd, block.data(), std::min<uint64_t>(block.size(), size - done)) < 0) return 1;
    fsync(fd);
    close(fd);
    double plain_write_s = Seconds(start);

    // Change-file read into rows.
    start = std::chrono::steady_clock::now();
    {
      TFBLog reader(open(file.c_str(), O_RDONLY), file, false);
      reader.Skip(5);
      int n = 0;
      while (TLogRowPtr row = reader.FetchLogRow(pair)) ++n;
      if (n != kRows) {
        fprintf(stderr, "read %d rows of %d\n", n, kRows);
        return 1;
      }
    }
    double read_s = Seconds(start);

    // Plain sequential read.
    start = std::chrono::steady_clock::now();
    fd = open(plain.c_str(), O_RDONLY);
    while (read(fd, block.data(), block.size()) > 0) {
    }
    close(fd);
    double plain_read_s = Seconds(start);

    const double b = static_cast<double>(size);
    write_rate.push_back(b / write_s);
    plain_write_rate.push_back(b / plain_write_s);
    read_rate.push_back(b / read_s);
    plain_read_rate.push_back(b / plain_read_s);
    write_ratio.push_back(plain_write_s / write_s);
    read_ratio.push_back(plain_read_s / read_s);
    printf("%-6d %14.4g %14.4g %14.4g %14.4g %8.3f %8.3f\n", round + 1, write_rate.back(), plain_write_rate.back(),
           read_rate.back(), plain_read_rate.back(), write_ratio.back(), read_ratio.back());
  }
  printf("%-6s %14.4g %14.4g %14.4g %14.4g %8.3f %8.3f\n", "median", Median(write_rate), Median(plain_write_rate),
         Median(read_rate), Median(plain_read_rate), Median(write_ratio), Median(read_ratio));
  printf("file: %d rows, %llu bytes\n", kRows, static_cast<unsigned long long>(fs::file_size(folder / "plain")));
  printf("ratio write = change-file write bytes/s / plain write bytes/s; ratio read likewise for reading\n");
  fs::remove_all(folder);
  return 0;
}
