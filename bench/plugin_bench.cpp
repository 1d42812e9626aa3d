// The capture plug-in's own cost: the stand-in host runs the same replicated transactions (real SQL on an
// embedded database, row images read back as a server would hand them over) through the real plug-in and through
// a plug-in that does nothing (noop_replplugin.cpp). The host's work is the same in both; the difference is what
// the plug-in adds: reading every field of every image and writing, syncing and publishing one change file a
// transaction.
//
// Workload: TRANSACTIONS transactions (YORV_BENCH_TRANSACTIONS, default 100) of 100 inserts each into a table
// (ID integer key, NAME text, AMOUNT scaled decimal), ROUNDS rounds (YORV_BENCH_ROUNDS, default 3), each form on
// a fresh database. Prints min and median seconds (wall and process CPU) of each form, and from the medians the
// plug-in's cost a row and the ratio of the rows per second with the real plug-in to those with the do-nothing
// one. Asserts nothing.
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/replhost/replhost.h"
#include "tests/support/support.h"

namespace {

constexpr int kRowsPerTransaction = 100;

int FromEnvironment(const char* name, int otherwise) {
  const char* v = getenv(name);
  int n = v ? atoi(v) : 0;
  return n > 0 ? n : otherwise;
}

double ProcessCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double Min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Form {
  const char* name;
  std::string library;
  std::vector<double> wall, cpu;
};

}  // namespace

int main() {
  const int transactions = FromEnvironment("YORV_BENCH_TRANSACTIONS", 100);
  const int rounds = FromEnvironment("YORV_BENCH_ROUNDS", 3);
  testsupport::TempDir dir;
  std::vector<Form> forms = {{"real plug-in", testsupport::BinaryPath("plugin/libyorv_cdc.so"), {}, {}},
                             {"do-nothing plug-in", testsupport::BinaryPath("bench/libyorv_noop_replplugin.so"), {}, {}}};
  const std::string config = dir.File("cdc.conf");
  testsupport::WriteFile(config, "OutputDirectory = " + dir.File("out") + "\n");
  try {
    for (int round = 0; round < rounds; ++round) {
      for (size_t f = 0; f < forms.size(); ++f) {
        const std::string db = dir.File("source" + std::to_string(round) + "_" + std::to_string(f) + ".fdb");
        platform::ReplHost::CreateDatabase(db);
        platform::ReplHost host(forms[f].library, config);
        if (!host.Plugin()) {
          fprintf(stderr, "%s refused to start: %s\n", forms[f].name, host.StartResult().text.c_str());
          return 1;
        }
        platform::HostSession session(host, db);
        session.Execute("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(40), AMOUNT NUMERIC(18,4))");
        const double cpu = ProcessCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        int id = 0;
        for (int t = 0; t < transactions; ++t) {
          platform::HostTransaction tr(session);
          for (int r = 0; r < kRowsPerTransaction; ++r) {
            ++id;
            const std::string n = std::to_string(id);
            platform::PluginResult result =
                tr.Insert("T", "ID = " + n, "INSERT INTO T VALUES (" + n + ", 'name " + n + "', " + n + ".25)");
            if (result.code != 0) {
              fprintf(stderr, "%s: insert failed: %s\n", forms[f].name, result.text.c_str());
              return 1;
            }
          }
          platform::PluginResult result = tr.Commit();
          if (result.code != 0) {
            fprintf(stderr, "%s: commit failed: %s\n", forms[f].name, result.text.c_str());
            return 1;
          }
        }
        forms[f].wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        forms[f].cpu.push_back(ProcessCpuSeconds() - cpu);
      }
    }
  } catch (const std::exception& e) {
    fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  const int rows = transactions * kRowsPerTransaction;
  printf("%d transactions of %d inserts, %d rounds, seconds min/median:\n", transactions, kRowsPerTransaction, rounds);
  for (const Form& f : forms)
    printf("  %-20s wall %.3f/%.3f  cpu %.3f/%.3f\n", f.name, Min(f.wall), Median(f.wall), Min(f.cpu), Median(f.cpu));
  printf("  the plug-in's own cost (medians, real - do-nothing): wall %.1f us a row, cpu %.1f us a row\n",
         (Median(forms[0].wall) - Median(forms[1].wall)) / rows * 1e6,
         (Median(forms[0].cpu) - Median(forms[1].cpu)) / rows * 1e6);
  printf("  rows/s with the plug-in against the do-nothing one (medians): wall %.3f, cpu %.3f\n",
         Median(forms[1].wall) / Median(forms[0].wall), Median(forms[1].cpu) / Median(forms[0].cpu));
  return 0;
}
