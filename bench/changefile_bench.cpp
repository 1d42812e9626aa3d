// Change-file write and read speed against plain sequential file I/O, measured side by side in one run.
//
// Workload: 1,000,000 insert rows of a table (ID 64-bit integer, NAME text of 21 bytes, AMOUNT scaled decimal),
// written by the server's outbound writer into one file (completed, so synced, as the server completes it) and
// read back by the version-4 reader into change rows. Beside it, in the same rounds: a plain sequential write of
// a file of the same size in 32 KB blocks (synced too) and a plain sequential read of it. Both reads find the
// file in the page cache. The rows written are built before the clock starts: the figure is the writer's cost.
//
// Prints, for each of 5 rounds and as min and median: bytes/s of each, and the ratios change-file write / plain
// write and change-file read / plain read. YORV_BENCH_ROWS and YORV_BENCH_ROUNDS replace the row count and the
// number of rounds (a small count for callgrind); YORV_BENCH_BLOBS=0 runs the small rows alone. Asserts nothing.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/values.h"
#include "exchange/read_statement.h"
#include "exchange/write_statement.h"

using namespace repl;

namespace {

constexpr int kBatch = 1000;  // distinct rows, written rows / kBatch times

int FromEnvironment(const char* name, int otherwise) {
  const char* v = getenv(name);
  int n = v ? atoi(v) : 0;
  return n > 0 ? n : otherwise;
}

const int kRows = FromEnvironment("YORV_BENCH_ROWS", 1000000);
const int kRounds = FromEnvironment("YORV_BENCH_ROUNDS", 5);

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// The two timed loops, each a function of its own so that callgrind can count one alone
// (--toggle-collect='*WriteRows*', '*ReadRows*'): the write with its Close (sync, rename), the read with the drop
// of every row it hands out.
[[gnu::noinline]] bool WriteRows(const std::string& folder, const std::vector<TLogRowPtr>& rows, int count,
                                 std::string* file) {
  TFileDMLStatement w(folder);
  for (int i = 0; i < count; ++i) w.WriteRecord(*rows[static_cast<size_t>(i) % rows.size()]);
  *file = w.FinalName();
  return w.Close();
}

[[gnu::noinline]] int ReadRows(const std::string& file, REPLINFO& pair) {
  TFBLog reader(open(file.c_str(), O_RDONLY), file, false);
  reader.Skip(5);
  int n = 0;
  while (TLogRowPtr row = reader.FetchLogRow(pair)) ++n;
  return n;
}

// The least a reader of any format can cost in this row model: each row made with the values of one record (a
// 64-bit decimal, a text of 21 bytes, a scaled decimal: the small rows' record) and dropped, with no file at all.
[[gnu::noinline]] int MakeAndDropRows(TRelation* table, int count) {
  static const char kName[] = "a name of some length";
  int n = 0;
  for (int i = 0; i < count; ++i) {
    TLogRowPtr row = NewLogRow(table, ROW_INSERT);
    row->Values[0].New = std::make_unique<TDecimalValue>(i, 0);
    row->Values[1].New = std::make_unique<TStringValue>(sizeof kName - 1, kName);
    row->Values[2].New = std::make_unique<TDecimalValue>(i * 100 + 5, -2);
    n += row->ValueCount();
  }
  return n;
}

// Writes `count` rows (cycling through `rows`) into a change file and reads them back, beside plain I/O of the
// same size, for kRounds rounds; prints each round and the min and median.
// floor_table: when given, each round also times MakeAndDropRows over the same count (the "rows alone" column: the
// plain read's time over that loop's, the read ratio no reader of this row model can pass).
int Workload(const char* title, const std::filesystem::path& folder, REPLINFO& pair, const std::vector<TLogRowPtr>& rows,
             int count, TRelation* floor_table) {
  namespace fs = std::filesystem;
  std::vector<double> write_rate, read_rate, plain_write_rate, plain_read_rate, write_ratio, read_ratio, floor_ratio;
  printf("%s\n", title);
  printf("%-6s %14s %14s %14s %14s %8s %8s%s\n", "round", "write B/s", "plain wr B/s", "read B/s", "plain rd B/s",
         "write", "read", floor_table ? "  rows alone" : "");
  uint64_t size = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (const auto& e : fs::directory_iterator(folder)) fs::remove(e.path());
    // Change-file write.
    auto start = std::chrono::steady_clock::now();
    std::string file;
    if (!WriteRows(folder.string() + "/", rows, count, &file)) {
      fprintf(stderr, "close failed\n");
      return 1;
    }
    double write_s = Seconds(start);
    size = fs::file_size(file);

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
    if (int n = ReadRows(file, pair); n != count) {
      fprintf(stderr, "read %d rows of %d\n", n, count);
      return 1;
    }
    double read_s = Seconds(start);

    // Plain sequential read.
    start = std::chrono::steady_clock::now();
    fd = open(plain.c_str(), O_RDONLY);
    while (read(fd, block.data(), block.size()) > 0) {
    }
    close(fd);
    double plain_read_s = Seconds(start);

    if (floor_table) {
      start = std::chrono::steady_clock::now();
      if (MakeAndDropRows(floor_table, count) != 3 * count) return 1;
      floor_ratio.push_back(plain_read_s / Seconds(start));
    }

    const double b = static_cast<double>(size);
    write_rate.push_back(b / write_s);
    plain_write_rate.push_back(b / plain_write_s);
    read_rate.push_back(b / read_s);
    plain_read_rate.push_back(b / plain_read_s);
    write_ratio.push_back(plain_write_s / write_s);
    read_ratio.push_back(plain_read_s / read_s);
    printf("%-6d %14.4g %14.4g %14.4g %14.4g %8.3f %8.3f", round + 1, write_rate.back(), plain_write_rate.back(),
           read_rate.back(), plain_read_rate.back(), write_ratio.back(), read_ratio.back());
    if (floor_table) printf(" %11.3f", floor_ratio.back());
    printf("\n");
  }
  printf("%-6s %14.4g %14.4g %14.4g %14.4g %8.3f %8.3f", "min", Min(write_rate), Min(plain_write_rate),
         Min(read_rate), Min(plain_read_rate), Min(write_ratio), Min(read_ratio));
  if (floor_table) printf(" %11.3f", Min(floor_ratio));
  printf("\n%-6s %14.4g %14.4g %14.4g %14.4g %8.3f %8.3f", "median", Median(write_rate), Median(plain_write_rate),
         Median(read_rate), Median(plain_read_rate), Median(write_ratio), Median(read_ratio));
  if (floor_table) printf(" %11.3f", Median(floor_ratio));
  printf("\n");
  printf("file: %d rows, %llu bytes\n\n", count, static_cast<unsigned long long>(size));
  return 0;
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
  TRelation* documents = pair.AddRelation(2, "", "D", "", "", "D", 'T', 0, -1, -1, '\t');
  documents->KeyCount = 0;
  pair.AddKeyPair(documents, "ID", "ID");
  documents->DataCount = 0;
  pair.AddDataPair(documents, "BODY", "BODY");

  std::vector<TLogRowPtr> rows;
  for (int i = 0; i < kBatch; ++i) {
    TLogRowPtr row = NewLogRow(table, ROW_INSERT);
    row->Values[0].New = std::make_unique<TDecimalValue>(i, 0);
    row->Values[1].New = std::make_unique<TStringValue>(std::string_view("a name of some length"));
    row->Values[2].New = std::make_unique<TDecimalValue>(i * 100 + 5, -2);
    rows.push_back(std::move(row));
  }
  // Few large blobs: 1 MiB each.
  std::vector<TLogRowPtr> blobs;
  std::string body(1 << 20, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 23);
  for (int i = 0; i < 4; ++i) {
    TLogRowPtr row = NewLogRow(documents, ROW_INSERT);
    row->Values[0].New = std::make_unique<TDecimalValue>(i, 0);
    auto blob = std::make_unique<TBlobValue>();
    blob->Append(body.data(), body.size());
    row->Values[1].New = std::move(blob);
    blobs.push_back(std::move(row));
  }

  int failed = Workload("small rows (ID, a text of 21 bytes, a scaled decimal)", folder, pair, rows, kRows, table);
  // YORV_BENCH_BLOBS=0 leaves the blob workload out (callgrind of the small rows alone).
  const char* blobs_wanted = getenv("YORV_BENCH_BLOBS");
  if (!failed && !(blobs_wanted && strcmp(blobs_wanted, "0") == 0))
    failed = Workload("large blobs (ID, a blob of 1 MiB)", folder, pair, blobs, std::max(kRows / 5000, 8), nullptr);
  printf("ratio write = change-file write bytes/s / plain write bytes/s; ratio read likewise for reading;\n"
         "rows alone = the plain read's time / the time of making and dropping the same rows without a file\n");
  fs::remove_all(folder);
  return failed;
}
