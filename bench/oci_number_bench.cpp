// NUMBER conversions and arithmetic of the stand-in Oracle client, as the replication path uses them: every Oracle
// NUMBER that crosses a driver goes through FromText/ToText or the arithmetic entries. The client is loaded with
// dlopen like the binding does: YORVMIRROR_OCI when set, else the library built beside this program.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/oci/oci_abi.h"

namespace {

// Entry points and handles of one loaded client. The fields are filled in order and ok turns true
// only after the last step, so a false ok can mean null pointers: test it before calling through
// any of them.
struct Client {
  OCIEnvNlsCreateFn env_create = nullptr;
  OCIHandleAllocFn handle_alloc = nullptr;
  OCINumberFromTextFn from_text = nullptr;
  OCINumberToTextFn to_text = nullptr;
  OCINumberAddFn add = nullptr;
  OCINumberMulFn mul = nullptr;
  OCIEnv* env = nullptr;
  OCIError* err = nullptr;
  bool ok = false;
};

// Without the override, the path is worked out from the running program: /b/bench/x loses its last
// two parts and gives /b/platform/oci/libclntsh.so.
std::string LibraryPath() {
  if (const char* p = getenv("YORVMIRROR_OCI")) return p;
  char exe[PATH_MAX];
  // readlink writes no terminating zero, so one byte is held back for the one stored below.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  // A bare name leaves the search to the dynamic loader.
  if (n <= 0) return "libclntsh.so";
  exe[n] = '\0';
  std::string dir(exe);
  dir = dir.substr(0, dir.rfind('/'));  // <build>/bench
  dir = dir.substr(0, dir.rfind('/'));  // <build>
  return dir + "/platform/oci/libclntsh.so";
}

Client& Oci() {
  // The lambda runs once, on the first call, and a failed load is kept, not retried. Neither the
  // object nor the library is released, so the function pointers stay valid until the process
  // ends.
  static Client* c = [] {
    auto* cl = new Client();
    void* lib = dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return cl;
    cl->env_create = reinterpret_cast<OCIEnvNlsCreateFn>(dlsym(lib, "OCIEnvNlsCreate"));
    cl->handle_alloc = reinterpret_cast<OCIHandleAllocFn>(dlsym(lib, "OCIHandleAlloc"));
    cl->from_text = reinterpret_cast<OCINumberFromTextFn>(dlsym(lib, "OCINumberFromText"));
    cl->to_text = reinterpret_cast<OCINumberToTextFn>(dlsym(lib, "OCINumberToText"));
    cl->add = reinterpret_cast<OCINumberAddFn>(dlsym(lib, "OCINumberAdd"));
    cl->mul = reinterpret_cast<OCINumberMulFn>(dlsym(lib, "OCINumberMul"));
    if (!cl->env_create || !cl->handle_alloc || !cl->from_text || !cl->to_text || !cl->add || !cl->mul) return cl;
    if (cl->env_create(&cl->env, OCI_OBJECT | OCI_EVENTS, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                       YORV_OCI_CSID_AL32UTF8, YORV_OCI_CSID_AL32UTF8) != OCI_SUCCESS)
      return cl;
    // The number calls all take this error handle, so the client counts as usable only once it
    // exists.
    cl->ok = cl->handle_alloc(cl->env, reinterpret_cast<void**>(&cl->err), OCI_HTYPE_ERROR, 0, nullptr) == OCI_SUCCESS;
    return cl;
  }();
  return *c;
}

const char kNls[] = "NLS_NUMERIC_CHARACTERS='. '";
const OraText* T(const char* s) { return reinterpret_cast<const OraText*>(s); }

// Values of the kinds replication carries: keys, money, measurements, wide decimals.
const char* const kValues[] = {"42",
                               "-1234.5",
                               "0.000123",
                               "98765432109876543210.0123456789",
                               "99999999999999999999999999999999999999",
                               "3.14159265358979323846"};
constexpr int kValueCount = sizeof kValues / sizeof kValues[0];

// Calls through the loaded pointers without a check, so callers must have seen Oci().ok first.
OCINumber Parse(const char* text) {
  OCINumber n{};
  Oci().from_text(Oci().err, T(text), static_cast<ub4>(strlen(text)), T("TM"), 2, T(kNls), sizeof kNls - 1, &n);
  return n;
}

void BM_NumberFromText(benchmark::State& state) {
  if (!Oci().ok) return state.SkipWithError("the stand-in client did not load");
  int i = 0;
  for (auto _ : state) {
    OCINumber n;
    // The index wraps after the six values, so the time per iteration is an average over short and
    // long numbers.
    const char* v = kValues[i++ % kValueCount];
    sword rc = Oci().from_text(Oci().err, T(v), static_cast<ub4>(strlen(v)), T("TM"), 2, T(kNls), sizeof kNls - 1, &n);
    benchmark::DoNotOptimize(rc);
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NumberFromText);

void BM_NumberToText(benchmark::State& state) {
  if (!Oci().ok) return state.SkipWithError("the stand-in client did not load");
  OCINumber nums[kValueCount];
  // Parsed before the timed loop, so that only the conversion to text is measured.
  for (int k = 0; k < kValueCount; ++k) nums[k] = Parse(kValues[k]);
  int i = 0;
  for (auto _ : state) {
    OraText buf[100];
    // The call takes the buffer's capacity in size and writes the text's length back, so it has to
    // be set again on each pass; otherwise a short result would shrink the room for the next.
    ub4 size = sizeof buf;
    sword rc = Oci().to_text(Oci().err, &nums[i++ % kValueCount], T("TM"), 2, T(kNls), sizeof kNls - 1, &size, buf);
    benchmark::DoNotOptimize(rc);
    benchmark::DoNotOptimize(buf);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NumberToText);

void BM_NumberAdd(benchmark::State& state) {
  if (!Oci().ok) return state.SkipWithError("the stand-in client did not load");
  OCINumber nums[kValueCount];
  for (int k = 0; k < kValueCount; ++k) nums[k] = Parse(kValues[k]);
  int i = 0;
  for (auto _ : state) {
    OCINumber r;
    // Adds each value to its successor, wrapping at the end: i = 5 pairs the sixth value with the
    // first.
    sword rc = Oci().add(Oci().err, &nums[i % kValueCount], &nums[(i + 1) % kValueCount], &r);
    ++i;
    benchmark::DoNotOptimize(rc);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NumberAdd);

void BM_NumberMul(benchmark::State& state) {
  if (!Oci().ok) return state.SkipWithError("the stand-in client did not load");
  OCINumber nums[kValueCount];
  for (int k = 0; k < kValueCount; ++k) nums[k] = Parse(kValues[k]);
  int i = 0;
  for (auto _ : state) {
    OCINumber r;
    // A step of two gives other pairs than the addition has: i = 4 multiplies the 38 nines by 42,
    // and i = 5 wraps to the second value.
    sword rc = Oci().mul(Oci().err, &nums[i % kValueCount], &nums[(i + 2) % kValueCount], &r);
    ++i;
    benchmark::DoNotOptimize(rc);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NumberMul);

}  // namespace
