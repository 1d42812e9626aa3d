// Our stand-in for the InterBase client library (libibclient.so). No InterBase client exists here, so this library
// exports the isc_* entry points that the InterBase binding resolves and forwards them to the installed Firebird
// client (YORVMIRROR_FBCLIENT, else libfbclient.so.2). An "InterBase database" is a Firebird 3 database reached
// through it. What InterBase does differently is translated on the way:
//   - descriptors: InterBase has a second layout (version 2: 312-byte entries with 68-byte names, the precision
//     before the sub-type); a version-2 descriptor is copied into a version-1 one for the Firebird client and the
//     described fields and names are copied back;
//   - booleans: InterBase's BOOLEAN is SQL type 590 with a 16-bit value, Firebird's is 32764 with one byte; a
//     described Firebird boolean is reported as 590, and 590 values are narrowed and widened around each call;
//   - the variadic calls (the event block, the transaction start) are re-issued with their arguments;
//   - the version-2 array calls (isc_array_*2), which the Firebird client lacks, go through the classic ones;
//   - what InterBase does not have is refused as InterBase refuses it: a transaction parameter block with an item
//     that its API does not define (isc_tpb_lock_timeout and the other Firebird additions) fails with
//     isc_bad_tpb_content; a descriptor-version argument of execute, fetch or describe other than 1 or 2 fails
//     with isc_dsql_sqlda_err; GRANT USAGE ON GENERATOR (or SEQUENCE), a privilege InterBase does not know,
//     fails as an unknown token. InterBase has no rights on generators at all: a generator created through the
//     stand-in may be drawn from by every user, as in InterBase, though Firebird 3 underneath would check USAGE.
//
// Knobs for tests, read from the environment at every call (a test may change them between calls; a changed
// failure rule starts counting again):
//   YORVMIRROR_IBCLIENT_ODS=<major>        isc_database_info reports this on-disk structure major version (and
//                                          minor 0), so that the branches for older structures run;
//   YORVMIRROR_IBCLIENT_FAIL=<entry>:<n>   the n-th call (from 1) of that entry fails with isc_random and the
//                                          text "Injected failure of <entry>" without reaching the Firebird
//                                          client; several rules are separated by commas;
//   YORVMIRROR_IBCLIENT_TRACE=<file>       every call appends "<entry>" as one line to the file;
//   YORVMIRROR_IBCLIENT_LONG_NAMES=<long>=<short>[,...]
//                                          the server behaves as one whose objects bear the long names (InterBase
//                                          allows 67 characters, Firebird 3 only 31): each long name in a
//                                          statement text and in the names handed to the array calls becomes the
//                                          short name of the Firebird object, and version-2 descriptions and
//                                          array descriptors report the long name again.
//
// Thread-safety: every entry may be called from any thread; the failure rules are locked, the trace appends one
// write per line.
#include <dlfcn.h>
#include <fcntl.h>
#include <ibase.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#define IBX extern "C" __attribute__((visibility("default")))

namespace {

constexpr short kIBBoolean = 590;
constexpr short kFBBoolean = 32764;
constexpr short kVersion2 = 2;

// The InterBase version-2 layouts (published sizes and offsets).
struct Var2 {
  int16_t sqltype;
  int16_t sqlscale;
  int16_t sqlprecision;
  int16_t sqlsubtype;
  int16_t sqllen;
  char* sqldata;
  int16_t* sqlind;
  int16_t sqlname_length;
  char sqlname[68];
  int16_t relname_length;
  char relname[68];
  int16_t ownname_length;
  char ownname[68];
  int16_t aliasname_length;
  char aliasname[68];
};
static_assert(sizeof(Var2) == 312 && offsetof(Var2, sqldata) == 16 && offsetof(Var2, sqlname) == 34 &&
                  offsetof(Var2, relname) == 104,
              "version-2 entry");
struct Desc2 {
  int16_t version;
  char sqldaid[8];
  int32_t sqldabc;
  int16_t sqln;
  int16_t sqld;
  Var2 sqlvar[1];
};
static_assert(offsetof(Desc2, sqlvar) == 24, "version-2 header");

struct ArrayDesc2 {
  short array_desc_version;
  unsigned char array_desc_dtype;
  char array_desc_subtype;
  char array_desc_scale;
  unsigned short array_desc_length;
  char array_desc_field_name[68];
  char array_desc_relation_name[68];
  short array_desc_dimensions;
  short array_desc_flags;
  ISC_ARRAY_BOUND array_desc_bounds[16];
};
static_assert(offsetof(ArrayDesc2, array_desc_bounds) == 148, "version-2 array descriptor");

// ---- the Firebird client ----

struct Real {
#define E(name) decltype(&::name) name = nullptr;
  E(isc_attach_database)
  E(isc_array_get_slice)
  E(isc_array_lookup_bounds)
  E(isc_array_lookup_desc)
  E(isc_array_put_slice)
  E(isc_cancel_blob)
  E(isc_cancel_events)
  E(isc_close_blob)
  E(isc_commit_retaining)
  E(isc_commit_transaction)
  E(isc_create_blob)
  E(isc_create_blob2)
  E(isc_create_database)
  E(isc_drop_database)
  E(isc_database_info)
  E(isc_detach_database)
  E(isc_dsql_allocate_statement)
  E(isc_dsql_alloc_statement2)
  E(isc_dsql_describe_bind)
  E(isc_dsql_execute)
  E(isc_dsql_execute2)
  E(isc_dsql_execute_immediate)
  E(isc_dsql_fetch)
  E(isc_dsql_free_statement)
  E(isc_dsql_prepare)
  E(isc_dsql_sql_info)
  E(isc_encode_date)
  E(isc_event_block)
  E(isc_event_counts)
  E(isc_get_segment)
  E(isc_open_blob2)
  E(isc_put_segment)
  E(isc_que_events)
  E(isc_rollback_transaction)
  E(isc_sqlcode)
  E(isc_sql_interprete)
  E(isc_start_multiple)
  E(isc_vax_integer)
  E(isc_wait_for_event)
#undef E
  ISC_LONG (*isc_interprete)(ISC_SCHAR*, ISC_STATUS**) = nullptr;
};

struct FailRule {
  std::string entry;
  long nth = 0;
  long calls = 0;
};

struct State {
  Real real;
  std::string load_error;
  std::mutex mutex;            // guards the failure rules
  std::string rules_text;      // the knob's text the rules were read from
  std::vector<FailRule> rules;
};

template <typename F>
void Bind(void* lib, F& slot, const char* name) {
  slot = reinterpret_cast<F>(dlsym(lib, name));
}

State* Load() {
  auto* s = new State;  // for the process: the Firebird client is never unloaded
  const char* name = getenv("YORVMIRROR_FBCLIENT");
  if (!name || !*name) name = "libfbclient.so.2";
  void* lib = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    s->load_error = dlerror();
    return s;
  }
  Real& r = s->real;
#define B(n) Bind(lib, r.n, #n);
  B(isc_attach_database) B(isc_array_get_slice) B(isc_array_lookup_bounds) B(isc_array_lookup_desc)
  B(isc_array_put_slice) B(isc_cancel_blob) B(isc_cancel_events) B(isc_close_blob) B(isc_commit_retaining)
  B(isc_commit_transaction) B(isc_create_blob) B(isc_create_blob2) B(isc_create_database) B(isc_drop_database)
  B(isc_database_info) B(isc_detach_database) B(isc_dsql_allocate_statement) B(isc_dsql_alloc_statement2)
  B(isc_dsql_describe_bind) B(isc_dsql_execute) B(isc_dsql_execute2) B(isc_dsql_execute_immediate)
  B(isc_dsql_fetch) B(isc_dsql_free_statement) B(isc_dsql_prepare) B(isc_dsql_sql_info) B(isc_encode_date)
  B(isc_event_block) B(isc_event_counts) B(isc_get_segment) B(isc_open_blob2) B(isc_put_segment)
  B(isc_que_events) B(isc_rollback_transaction) B(isc_sqlcode) B(isc_sql_interprete) B(isc_start_multiple)
  B(isc_vax_integer) B(isc_wait_for_event) B(isc_interprete)
#undef B
  return s;
}

std::vector<FailRule> ParseRules(const std::string& all) {
  std::vector<FailRule> rules;
  size_t pos = 0;
  while (pos < all.size()) {
    size_t end = all.find(',', pos);
    if (end == std::string::npos) end = all.size();
    std::string rule = all.substr(pos, end - pos);
    size_t colon = rule.find(':');
    if (colon != std::string::npos) rules.push_back({rule.substr(0, colon), atol(rule.c_str() + colon + 1), 0});
    pos = end + 1;
  }
  return rules;
}

// The long-name knob's pairs (long, short), read at every call.
std::vector<std::pair<std::string, std::string>> LongNames() {
  std::vector<std::pair<std::string, std::string>> names;
  const char* knob = getenv("YORVMIRROR_IBCLIENT_LONG_NAMES");
  if (!knob) return names;
  const std::string all = knob;
  size_t pos = 0;
  while (pos < all.size()) {
    size_t end = all.find(',', pos);
    if (end == std::string::npos) end = all.size();
    const std::string pair = all.substr(pos, end - pos);
    const size_t eq = pair.find('=');
    if (eq != std::string::npos && eq > 0 && eq + 1 < pair.size())
      names.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
    pos = end + 1;
  }
  return names;
}

// A statement text with every long name replaced by its short one.
std::string ShortText(const char* sql, unsigned short length) {
  std::string text = length ? std::string(sql, length) : std::string(sql ? sql : "");
  for (const auto& [long_name, short_name] : LongNames())
    for (size_t at = text.find(long_name); at != std::string::npos; at = text.find(long_name, at + short_name.size()))
      text.replace(at, long_name.size(), short_name);
  return text;
}

// One object name as the Firebird client knows it, and back.
std::string ShortName(const char* name) {
  std::string text = name ? name : "";
  while (!text.empty() && text.back() == ' ') text.pop_back();
  for (const auto& [long_name, short_name] : LongNames())
    if (text == long_name) return short_name;
  return text;
}
std::string LongName(const char* name, size_t length) {
  std::string text(name, strnlen(name, length));
  for (const auto& [long_name, short_name] : LongNames())
    if (text == short_name) return long_name;
  return text;
}

int ReportedODS() {
  const char* ods = getenv("YORVMIRROR_IBCLIENT_ODS");
  return ods ? atoi(ods) : 0;
}

State& St() {
  static State* state = Load();
  return *state;
}

void Trace(const char* entry) {
  const char* file = getenv("YORVMIRROR_IBCLIENT_TRACE");
  if (!file || !*file) return;
  int fd = open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string line = std::string(entry) + "\n";
  ssize_t ignored = write(fd, line.data(), line.size());
  (void)ignored;
  close(fd);
}

// Traces the call; true when the failure knob makes this call fail (the vector then holds the error).
bool Injected(const char* entry, ISC_STATUS* status) {
  Trace(entry);
  const char* knob = getenv("YORVMIRROR_IBCLIENT_FAIL");
  State& st = St();
  std::lock_guard<std::mutex> lock(st.mutex);
  const std::string text = knob ? knob : "";
  if (text != st.rules_text) {
    st.rules_text = text;
    st.rules = ParseRules(text);
  }
  for (FailRule& rule : st.rules) {
    if (rule.entry != entry) continue;
    long n = ++rule.calls;
    if (n != rule.nth) continue;
    static thread_local char text[128];
    snprintf(text, sizeof text, "Injected failure of %s", entry);
    if (status) {
      status[0] = isc_arg_gds;
      status[1] = isc_random;
      status[2] = isc_arg_string;
      status[3] = reinterpret_cast<ISC_STATUS>(text);
      status[4] = isc_arg_end;
    }
    return true;
  }
  return false;
}

ISC_STATUS Missing(ISC_STATUS* status) {
  if (status) {
    status[0] = isc_arg_gds;
    status[1] = isc_unavailable;
    status[2] = isc_arg_end;
  }
  return isc_unavailable;
}

// The transaction parameter items of the InterBase API (version1 or version3 first, then consistency 1 to
// no_auto_undo 20; lock_read and lock_write carry a counted table name). Anything else is refused.
bool InterBaseTPB(const char* tpb, long length) {
  if (length <= 0) return true;  // the default transaction
  const auto* p = reinterpret_cast<const unsigned char*>(tpb);
  if (p[0] != isc_tpb_version1 && p[0] != isc_tpb_version3) return false;
  for (long i = 1; i < length; ++i) {
    const unsigned char item = p[i];
    if (item < isc_tpb_consistency || item > isc_tpb_no_auto_undo) return false;
    if (item == isc_tpb_lock_read || item == isc_tpb_lock_write) {
      if (i + 1 >= length) return false;
      i += 1 + p[i + 1];
      if (i >= length) return false;
    }
  }
  return true;
}

ISC_STATUS Refuse(ISC_STATUS* status, ISC_STATUS code) {
  if (status) {
    status[0] = isc_arg_gds;
    status[1] = code;
    status[2] = isc_arg_end;
  }
  return code;
}

// The descriptor-version argument of a call that is given a descriptor: InterBase knows layouts 1 and 2.
bool KnownDescriptorVersion(unsigned short version, const XSQLDA* descriptor) {
  return !descriptor || version == 1 || version == 2;
}

// The first `count` words of a statement text, split at blanks and semicolons.
std::vector<std::string> FirstWords(const std::string& text, size_t count) {
  std::vector<std::string> words;
  std::string word;
  for (size_t i = 0; i <= text.size() && words.size() < count; ++i) {
    const char c = i < text.size() ? text[i] : ' ';
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ';') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  return words;
}

std::string Upper(std::string word) {
  for (char& c : word) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return word;
}

// "GRANT USAGE ON GENERATOR|SEQUENCE ...": the statement is Firebird's; InterBase's parser stops at USAGE.
bool GrantsUsage(const std::string& text) {
  const std::vector<std::string> words = FirstWords(text, 4);
  return words.size() == 4 && Upper(words[0]) == "GRANT" && Upper(words[1]) == "USAGE" && Upper(words[2]) == "ON" &&
         (Upper(words[3]) == "GENERATOR" || Upper(words[3]) == "SEQUENCE");
}

ISC_STATUS RefuseUsage(ISC_STATUS* status) {
  if (status) {
    static const char kToken[] = "USAGE";
    ISC_STATUS* v = status;
    *v++ = isc_arg_gds;
    *v++ = isc_dsql_error;
    *v++ = isc_arg_gds;
    *v++ = isc_sqlerr;
    *v++ = isc_arg_number;
    *v++ = -104;
    *v++ = isc_arg_gds;
    *v++ = isc_dsql_token_unk_err;
    *v++ = isc_arg_number;
    *v++ = 1;
    *v++ = isc_arg_number;
    *v++ = 7;
    *v++ = isc_arg_gds;
    *v++ = isc_random;
    *v++ = isc_arg_string;
    *v++ = reinterpret_cast<ISC_STATUS>(kToken);
    *v = isc_arg_end;
  }
  return isc_dsql_error;
}

// The generator a "CREATE GENERATOR <name>" (or SEQUENCE) makes, "" for any other statement.
std::string CreatedGenerator(const std::string& text) {
  const std::vector<std::string> words = FirstWords(text, 4);
  if (words.size() != 3 || Upper(words[0]) != "CREATE") return "";
  if (Upper(words[1]) != "GENERATOR" && Upper(words[1]) != "SEQUENCE") return "";
  return words[2];
}

#define ENTER(name, status)                       \
  if (Injected(#name, status)) return isc_random; \
  if (!St().real.name) return Missing(status);

// ---- descriptors ----

// The Firebird-side copy of a caller's descriptor: the same block when it needs no translation, else a version-1
// block whose boolean entries point at staging bytes.
class Translated {
 public:
  explicit Translated(const XSQLDA* caller) : caller_(const_cast<XSQLDA*>(caller)) {
    if (!caller_) return;
    const bool v2 = caller_->version == kVersion2;
    const int n = caller_->sqln > 0 ? caller_->sqln : 0;
    bool booleans = false;
    for (int i = 0; i < n && !v2; ++i)
      if ((caller_->sqlvar[i].sqltype & ~1) == kIBBoolean) booleans = true;
    if (!v2 && !booleans) return;
    block_.assign(XSQLDA_LENGTH(n > 0 ? n : 1), 0);
    stage_.assign(static_cast<size_t>(n > 0 ? n : 1), 0);
    copy_ = reinterpret_cast<XSQLDA*>(block_.data());
    copy_->version = SQLDA_VERSION1;
    copy_->sqln = static_cast<ISC_SHORT>(n);
    copy_->sqld = v2 ? reinterpret_cast<Desc2*>(caller_)->sqld : caller_->sqld;
    for (int i = 0; i < n; ++i) {
      XSQLVAR& to = copy_->sqlvar[i];
      if (v2) {
        const Var2& from = reinterpret_cast<Desc2*>(caller_)->sqlvar[i];
        to.sqltype = from.sqltype;
        to.sqlscale = from.sqlscale;
        to.sqlsubtype = from.sqlsubtype;
        to.sqllen = from.sqllen;
        to.sqldata = from.sqldata;
        to.sqlind = from.sqlind;
      } else {
        to = caller_->sqlvar[i];
      }
      if ((to.sqltype & ~1) == kIBBoolean) {
        to.sqltype = static_cast<ISC_SHORT>(kFBBoolean | (to.sqltype & 1));
        to.sqllen = 1;
        if (to.sqldata) {
          int16_t value = 0;
          memcpy(&value, to.sqldata, 2);
          stage_[static_cast<size_t>(i)] = value ? 1 : 0;
          to.sqldata = &stage_[static_cast<size_t>(i)];
        }
      }
    }
  }

  XSQLDA* get() const { return copy_ ? copy_ : caller_; }

  // After a call that described: the types, lengths and names go back to the caller, booleans as 590.
  void Described() {
    XSQLDA* d = get();
    if (!d) return;
    const int n = std::min<int>(d->sqld, d->sqln);
    if (!copy_) {
      for (int i = 0; i < n; ++i) ToIBBoolean(d->sqlvar[i].sqltype, d->sqlvar[i].sqllen);
      return;
    }
    const bool v2 = caller_->version == kVersion2;
    if (!v2) {
      caller_->sqld = copy_->sqld;
      for (int i = 0; i < n; ++i) {
        XSQLVAR& to = caller_->sqlvar[i];
        char* data = to.sqldata;
        ISC_SHORT* ind = to.sqlind;
        to = copy_->sqlvar[i];
        to.sqldata = data;
        to.sqlind = ind;
        ToIBBoolean(to.sqltype, to.sqllen);
      }
      return;
    }
    auto* c2 = reinterpret_cast<Desc2*>(caller_);
    c2->sqld = copy_->sqld;
    for (int i = 0; i < n; ++i) {
      const XSQLVAR& from = copy_->sqlvar[i];
      Var2& to = c2->sqlvar[i];
      to.sqltype = from.sqltype;
      to.sqlscale = from.sqlscale;
      to.sqlsubtype = from.sqlsubtype;
      to.sqlprecision = 0;
      to.sqllen = from.sqllen;
      ToIBBoolean(to.sqltype, to.sqllen);
      Name(to.sqlname_length, to.sqlname, from.sqlname, from.sqlname_length);
      Name(to.relname_length, to.relname, from.relname, from.relname_length);
      Name(to.ownname_length, to.ownname, from.ownname, from.ownname_length);
      Name(to.aliasname_length, to.aliasname, from.aliasname, from.aliasname_length);
    }
  }

  // After a call that wrote values: booleans are widened into the caller's 16-bit areas.
  void Fetched() {
    if (!copy_) return;
    const int n = copy_->sqln;
    for (int i = 0; i < n; ++i) {
      const XSQLVAR& v = copy_->sqlvar[i];
      if ((v.sqltype & ~1) != kFBBoolean || v.sqldata != &stage_[static_cast<size_t>(i)]) continue;
      char* area = caller_->version == kVersion2 ? reinterpret_cast<Desc2*>(caller_)->sqlvar[i].sqldata
                                                 : caller_->sqlvar[i].sqldata;
      int16_t value = stage_[static_cast<size_t>(i)] ? 1 : 0;
      if (area) memcpy(area, &value, 2);
    }
  }

 private:
  static void ToIBBoolean(ISC_SHORT& type, ISC_SHORT& length) {
    if ((type & ~1) != kFBBoolean) return;
    type = static_cast<ISC_SHORT>(kIBBoolean | (type & 1));
    length = 2;
  }
  static void Name(int16_t& length, char* to, const char* from, int16_t from_length) {
    int n = from_length < 0 ? 0 : (from_length > 31 ? 31 : from_length);
    const std::string name = LongName(from, static_cast<size_t>(n));
    n = static_cast<int>(std::min<size_t>(name.size(), 67));
    memset(to, 0, 68);
    memcpy(to, name.data(), static_cast<size_t>(n));
    length = static_cast<int16_t>(n);
  }

  XSQLDA* caller_;
  XSQLDA* copy_ = nullptr;
  std::vector<char> block_;
  std::vector<char> stage_;
};

// ---- array descriptors ----

bool ToClassic(const ArrayDesc2& from, ISC_ARRAY_DESC& to, ISC_STATUS* status) {
  memset(&to, 0, sizeof to);
  const std::string field_name =
      ShortName(std::string(from.array_desc_field_name, strnlen(from.array_desc_field_name, 68)).c_str());
  const std::string relation_name =
      ShortName(std::string(from.array_desc_relation_name, strnlen(from.array_desc_relation_name, 68)).c_str());
  size_t field = field_name.size();
  size_t relation = relation_name.size();
  if (field > 31 || relation > 31) {
    Missing(status);
    return false;
  }
  to.array_desc_dtype = from.array_desc_dtype;
  to.array_desc_scale = from.array_desc_scale;
  to.array_desc_length = from.array_desc_length;
  memcpy(to.array_desc_field_name, field_name.data(), field);
  memcpy(to.array_desc_relation_name, relation_name.data(), relation);
  to.array_desc_dimensions = from.array_desc_dimensions;
  to.array_desc_flags = from.array_desc_flags;
  memcpy(to.array_desc_bounds, from.array_desc_bounds, sizeof to.array_desc_bounds);
  return true;
}

void FromClassic(const ISC_ARRAY_DESC& from, ArrayDesc2& to) {
  memset(&to, 0, sizeof to);
  to.array_desc_version = 2;
  to.array_desc_dtype = from.array_desc_dtype;
  to.array_desc_scale = from.array_desc_scale;
  to.array_desc_length = from.array_desc_length;
  const std::string field = LongName(from.array_desc_field_name, sizeof from.array_desc_field_name);
  const std::string relation = LongName(from.array_desc_relation_name, sizeof from.array_desc_relation_name);
  memcpy(to.array_desc_field_name, field.data(), std::min<size_t>(field.size(), 67));
  memcpy(to.array_desc_relation_name, relation.data(), std::min<size_t>(relation.size(), 67));
  to.array_desc_dimensions = from.array_desc_dimensions;
  to.array_desc_flags = from.array_desc_flags;
  memcpy(to.array_desc_bounds, from.array_desc_bounds, sizeof to.array_desc_bounds);
}

// Rewrites the on-disk structure items of an information answer when the knob asks for it.
void OverrideODS(char* answer, short length) {
  const int ods = ReportedODS();
  if (ods <= 0 || !answer) return;
  int pos = 0;
  while (pos + 3 <= length) {
    auto item = static_cast<unsigned char>(answer[pos]);
    if (item == isc_info_end || item == isc_info_truncated) return;
    int len = static_cast<unsigned char>(answer[pos + 1]) | (static_cast<unsigned char>(answer[pos + 2]) << 8);
    if (pos + 3 + len > length) return;
    if ((item == isc_info_ods_version || item == isc_info_ods_minor_version) && len > 0) {
      int value = item == isc_info_ods_version ? ods : 0;
      for (int i = 0; i < len; ++i) answer[pos + 3 + i] = static_cast<char>(i < 4 ? (value >> (8 * i)) & 0xff : 0);
    }
    pos += 3 + len;
  }
}

}  // namespace

// ---- attachments ----

IBX ISC_STATUS isc_attach_database(ISC_STATUS* s, short n, const ISC_SCHAR* name, isc_db_handle* db, short dpb_len,
                                   const ISC_SCHAR* dpb) {
  ENTER(isc_attach_database, s);
  return St().real.isc_attach_database(s, n, name, db, dpb_len, dpb);
}
IBX ISC_STATUS isc_create_database(ISC_STATUS* s, short n, const ISC_SCHAR* name, isc_db_handle* db, short dpb_len,
                                   const ISC_SCHAR* dpb, short type) {
  ENTER(isc_create_database, s);
  return St().real.isc_create_database(s, n, name, db, dpb_len, dpb, type);
}
IBX ISC_STATUS isc_drop_database(ISC_STATUS* s, isc_db_handle* db) {
  ENTER(isc_drop_database, s);
  return St().real.isc_drop_database(s, db);
}
IBX ISC_STATUS isc_detach_database(ISC_STATUS* s, isc_db_handle* db) {
  ENTER(isc_detach_database, s);
  return St().real.isc_detach_database(s, db);
}
IBX ISC_STATUS isc_database_info(ISC_STATUS* s, isc_db_handle* db, short n, const ISC_SCHAR* items, short length,
                                 ISC_SCHAR* answer) {
  ENTER(isc_database_info, s);
  ISC_STATUS r = St().real.isc_database_info(s, db, n, items, length, answer);
  if (r == 0) OverrideODS(answer, length);
  return r;
}

// ---- transactions ----

IBX ISC_STATUS isc_start_transaction(ISC_STATUS* s, isc_tr_handle* tr, short count, ...) {
  if (Injected("isc_start_transaction", s)) return isc_random;
  if (!St().real.isc_start_multiple) return Missing(s);
  struct Teb {
    isc_db_handle* db;
    ISC_LONG tpb_length;
    const char* tpb;
  };
  std::vector<Teb> tebs(static_cast<size_t>(count > 0 ? count : 0));
  va_list args;
  va_start(args, count);
  for (Teb& t : tebs) {
    t.db = va_arg(args, isc_db_handle*);
    t.tpb_length = static_cast<ISC_LONG>(va_arg(args, int));
    t.tpb = va_arg(args, const char*);
  }
  va_end(args);
  for (const Teb& t : tebs)
    if (!InterBaseTPB(t.tpb, t.tpb_length)) return Refuse(s, isc_bad_tpb_content);
  return St().real.isc_start_multiple(s, tr, count, tebs.data());
}
IBX ISC_STATUS isc_commit_retaining(ISC_STATUS* s, isc_tr_handle* tr) {
  ENTER(isc_commit_retaining, s);
  return St().real.isc_commit_retaining(s, tr);
}
IBX ISC_STATUS isc_commit_transaction(ISC_STATUS* s, isc_tr_handle* tr) {
  ENTER(isc_commit_transaction, s);
  return St().real.isc_commit_transaction(s, tr);
}
IBX ISC_STATUS isc_rollback_transaction(ISC_STATUS* s, isc_tr_handle* tr) {
  ENTER(isc_rollback_transaction, s);
  return St().real.isc_rollback_transaction(s, tr);
}

// ---- statements ----

IBX ISC_STATUS isc_dsql_allocate_statement(ISC_STATUS* s, isc_db_handle* db, isc_stmt_handle* h) {
  ENTER(isc_dsql_allocate_statement, s);
  return St().real.isc_dsql_allocate_statement(s, db, h);
}
IBX ISC_STATUS isc_dsql_alloc_statement2(ISC_STATUS* s, isc_db_handle* db, isc_stmt_handle* h) {
  ENTER(isc_dsql_alloc_statement2, s);
  return St().real.isc_dsql_alloc_statement2(s, db, h);
}
IBX ISC_STATUS isc_dsql_free_statement(ISC_STATUS* s, isc_stmt_handle* h, unsigned short option) {
  ENTER(isc_dsql_free_statement, s);
  return St().real.isc_dsql_free_statement(s, h, option);
}
IBX ISC_STATUS isc_dsql_prepare(ISC_STATUS* s, isc_tr_handle* tr, isc_stmt_handle* h, unsigned short length,
                                const ISC_SCHAR* sql, unsigned short dialect, XSQLDA* out) {
  ENTER(isc_dsql_prepare, s);
  Translated t(out);
  const std::string text = ShortText(sql, length);
  if (GrantsUsage(text)) return RefuseUsage(s);
  ISC_STATUS r = St().real.isc_dsql_prepare(s, tr, h, 0, text.c_str(), dialect, t.get());
  if (r == 0) t.Described();
  return r;
}
IBX ISC_STATUS isc_dsql_describe_bind(ISC_STATUS* s, isc_stmt_handle* h, unsigned short version, XSQLDA* in) {
  ENTER(isc_dsql_describe_bind, s);
  if (!KnownDescriptorVersion(version, in)) return Refuse(s, isc_dsql_sqlda_err);
  Translated t(in);
  ISC_STATUS r = St().real.isc_dsql_describe_bind(s, h, SQLDA_VERSION1, t.get());
  if (r == 0) t.Described();
  return r;
}
IBX ISC_STATUS isc_dsql_execute(ISC_STATUS* s, isc_tr_handle* tr, isc_stmt_handle* h, unsigned short dialect,
                                const XSQLDA* in) {
  ENTER(isc_dsql_execute, s);
  if (!KnownDescriptorVersion(dialect, in)) return Refuse(s, isc_dsql_sqlda_err);
  Translated t(in);
  return St().real.isc_dsql_execute(s, tr, h, SQLDA_VERSION1, t.get());
}
IBX ISC_STATUS isc_dsql_execute2(ISC_STATUS* s, isc_tr_handle* tr, isc_stmt_handle* h, unsigned short dialect,
                                 const XSQLDA* in, const XSQLDA* out) {
  ENTER(isc_dsql_execute2, s);
  if (!KnownDescriptorVersion(dialect, in) || !KnownDescriptorVersion(dialect, out))
    return Refuse(s, isc_dsql_sqlda_err);
  Translated ti(in), to(out);
  ISC_STATUS r = St().real.isc_dsql_execute2(s, tr, h, SQLDA_VERSION1, ti.get(), to.get());
  if (r == 0) to.Fetched();
  return r;
}
IBX ISC_STATUS isc_dsql_execute_immediate(ISC_STATUS* s, isc_db_handle* db, isc_tr_handle* tr, unsigned short length,
                                          const ISC_SCHAR* sql, unsigned short dialect, const XSQLDA* in) {
  ENTER(isc_dsql_execute_immediate, s);
  Translated t(in);
  const std::string text = ShortText(sql, length);
  if (GrantsUsage(text)) return RefuseUsage(s);
  ISC_STATUS r = St().real.isc_dsql_execute_immediate(s, db, tr, 0, text.c_str(), dialect, t.get());
  const std::string generator = r == 0 ? CreatedGenerator(text) : "";
  if (!generator.empty()) {
    // InterBase checks no rights on generators; Firebird 3 wants USAGE of every user but the owner.
    ISC_STATUS_ARRAY ignored = {};
    const std::string grant = "GRANT USAGE ON GENERATOR " + generator + " TO PUBLIC";
    St().real.isc_dsql_execute_immediate(ignored, db, tr, 0, grant.c_str(), dialect, nullptr);
  }
  return r;
}
IBX ISC_STATUS isc_dsql_fetch(ISC_STATUS* s, isc_stmt_handle* h, unsigned short dialect, const XSQLDA* out) {
  ENTER(isc_dsql_fetch, s);
  if (!KnownDescriptorVersion(dialect, out)) return Refuse(s, isc_dsql_sqlda_err);
  Translated t(out);
  ISC_STATUS r = St().real.isc_dsql_fetch(s, h, SQLDA_VERSION1, t.get());
  if (r == 0) t.Fetched();
  return r;
}
IBX ISC_STATUS isc_dsql_sql_info(ISC_STATUS* s, isc_stmt_handle* h, short n, const ISC_SCHAR* items, short length,
                                 ISC_SCHAR* answer) {
  ENTER(isc_dsql_sql_info, s);
  return St().real.isc_dsql_sql_info(s, h, n, items, length, answer);
}

// ---- blobs ----

IBX ISC_STATUS isc_create_blob(ISC_STATUS* s, isc_db_handle* db, isc_tr_handle* tr, isc_blob_handle* b, ISC_QUAD* id) {
  ENTER(isc_create_blob, s);
  return St().real.isc_create_blob(s, db, tr, b, id);
}
IBX ISC_STATUS isc_create_blob2(ISC_STATUS* s, isc_db_handle* db, isc_tr_handle* tr, isc_blob_handle* b, ISC_QUAD* id,
                                short bpb_len, const ISC_SCHAR* bpb) {
  ENTER(isc_create_blob2, s);
  return St().real.isc_create_blob2(s, db, tr, b, id, bpb_len, bpb);
}
IBX ISC_STATUS isc_open_blob2(ISC_STATUS* s, isc_db_handle* db, isc_tr_handle* tr, isc_blob_handle* b, ISC_QUAD* id,
                              ISC_USHORT bpb_len, const ISC_UCHAR* bpb) {
  ENTER(isc_open_blob2, s);
  return St().real.isc_open_blob2(s, db, tr, b, id, bpb_len, bpb);
}
IBX ISC_STATUS isc_get_segment(ISC_STATUS* s, isc_blob_handle* b, unsigned short* got, unsigned short size,
                               ISC_SCHAR* buffer) {
  ENTER(isc_get_segment, s);
  return St().real.isc_get_segment(s, b, got, size, buffer);
}
IBX ISC_STATUS isc_put_segment(ISC_STATUS* s, isc_blob_handle* b, unsigned short length, const ISC_SCHAR* buffer) {
  ENTER(isc_put_segment, s);
  return St().real.isc_put_segment(s, b, length, buffer);
}
IBX ISC_STATUS isc_close_blob(ISC_STATUS* s, isc_blob_handle* b) {
  ENTER(isc_close_blob, s);
  return St().real.isc_close_blob(s, b);
}
IBX ISC_STATUS isc_cancel_blob(ISC_STATUS* s, isc_blob_handle* b) {
  ENTER(isc_cancel_blob, s);
  return St().real.isc_cancel_blob(s, b);
}

// ---- arrays ----

IBX ISC_STATUS isc_array_lookup_desc(ISC_STATUS* s, isc_db_handle* db, isc_tr_handle* tr, const ISC_SCHAR* relation,
                                     const ISC_SCHAR* field, ISC_ARRAY_DESC* desc) {
  ENTER(isc_array_lookup_desc, s);
  return St().real.isc_array_lookup_desc(s, db, tr, ShortName(relation).c_str(), ShortName(field).c_str(), desc);
}
IBX ISC_STATUS isc_array_lookup_bounds(ISC_STATUS* s, isc_db_handle* db, isc_tr_handle* tr, const ISC_SCHAR* relation,
                                       const ISC_SCHAR* field, ISC_ARRAY_DESC* desc) {
  ENTER(isc_array_lookup_bounds, s);
  return St().real.isc_array_lookup_bounds(s, db, tr, ShortName(relation).c_str(), ShortName(field).c_str(), desc);
}
IBX ISC_STATUS isc_array_get_slice(ISC_STATUS* s, isc_db_handle* db, isc_tr_handle* tr, ISC_QUAD* id,
                                   const ISC_ARRAY_DESC* desc, void* data, ISC_LONG* length) {
  ENTER(isc_array_get_slice, s);
  return St().real.isc_array_get_slice(s, db, tr, id, desc, data, length);
}
IBX ISC_STATUS isc_array_put_slice(ISC_STATUS* s, isc_db_handle* db, isc_tr_handle* tr, ISC_QUAD* id,
                                   const ISC_ARRAY_DESC* desc, void* data, ISC_LONG* length) {
  ENTER(isc_array_put_slice, s);
  return St().real.isc_array_put_slice(s, db, tr, id, desc, data, length);
}
IBX ISC_STATUS isc_array_lookup_desc2(ISC_STATUS* s, isc_db_handle* db, isc_tr_handle* tr, const ISC_SCHAR* relation,
                                      const ISC_SCHAR* field, ArrayDesc2* desc) {
  if (Injected("isc_array_lookup_desc2", s)) return isc_random;
  ISC_ARRAY_DESC classic = {};
  ISC_STATUS r = St().real.isc_array_lookup_desc(s, db, tr, ShortName(relation).c_str(), ShortName(field).c_str(), &classic);
  if (r == 0) FromClassic(classic, *desc);
  return r;
}
IBX ISC_STATUS isc_array_lookup_bounds2(ISC_STATUS* s, isc_db_handle* db, isc_tr_handle* tr, const ISC_SCHAR* relation,
                                        const ISC_SCHAR* field, ArrayDesc2* desc) {
  if (Injected("isc_array_lookup_bounds2", s)) return isc_random;
  ISC_ARRAY_DESC classic = {};
  ISC_STATUS r = St().real.isc_array_lookup_bounds(s, db, tr, ShortName(relation).c_str(), ShortName(field).c_str(), &classic);
  if (r == 0) FromClassic(classic, *desc);
  return r;
}
IBX ISC_STATUS isc_array_get_slice2(ISC_STATUS* s, isc_db_handle* db, isc_tr_handle* tr, ISC_QUAD* id,
                                    const ArrayDesc2* desc, void* data, ISC_LONG* length) {
  if (Injected("isc_array_get_slice2", s)) return isc_random;
  ISC_ARRAY_DESC classic;
  if (!ToClassic(*desc, classic, s)) return s[1];
  return St().real.isc_array_get_slice(s, db, tr, id, &classic, data, length);
}
IBX ISC_STATUS isc_array_put_slice2(ISC_STATUS* s, isc_db_handle* db, isc_tr_handle* tr, ISC_QUAD* id,
                                    const ArrayDesc2* desc, void* data, ISC_LONG* length) {
  if (Injected("isc_array_put_slice2", s)) return isc_random;
  ISC_ARRAY_DESC classic;
  if (!ToClassic(*desc, classic, s)) return s[1];
  return St().real.isc_array_put_slice(s, db, tr, id, &classic, data, length);
}

// ---- events ----

// InterBase's event block takes its names as variable arguments; the Firebird client's does too, so the names
// are collected and handed on (at most 15, the limit of both).
IBX ISC_LONG isc_event_block(ISC_UCHAR** events, ISC_UCHAR** result, ISC_USHORT count, ...) {
  Trace("isc_event_block");
  if (!St().real.isc_event_block || count > 15) return 0;
  const char* names[15] = {};
  va_list args;
  va_start(args, count);
  for (unsigned i = 0; i < count; ++i) names[i] = va_arg(args, const char*);
  va_end(args);
  return St().real.isc_event_block(events, result, count, names[0], names[1], names[2], names[3], names[4], names[5],
                                   names[6], names[7], names[8], names[9], names[10], names[11], names[12], names[13],
                                   names[14]);
}
IBX void isc_event_counts(ISC_ULONG* counts, short length, ISC_UCHAR* events, const ISC_UCHAR* result) {
  Trace("isc_event_counts");
  if (St().real.isc_event_counts) St().real.isc_event_counts(counts, length, events, result);
}
IBX ISC_STATUS isc_que_events(ISC_STATUS* s, isc_db_handle* db, ISC_LONG* id, short length, const ISC_UCHAR* events,
                              ISC_EVENT_CALLBACK callback, void* argument) {
  ENTER(isc_que_events, s);
  return St().real.isc_que_events(s, db, id, length, events, callback, argument);
}
IBX ISC_STATUS isc_cancel_events(ISC_STATUS* s, isc_db_handle* db, ISC_LONG* id) {
  ENTER(isc_cancel_events, s);
  return St().real.isc_cancel_events(s, db, id);
}
IBX ISC_STATUS isc_wait_for_event(ISC_STATUS* s, isc_db_handle* db, short length, const ISC_UCHAR* events,
                                  ISC_UCHAR* result) {
  ENTER(isc_wait_for_event, s);
  return St().real.isc_wait_for_event(s, db, length, events, result);
}

// ---- helpers ----

IBX void isc_encode_date(const void* tm, ISC_QUAD* date) {
  Trace("isc_encode_date");
  if (St().real.isc_encode_date) St().real.isc_encode_date(tm, date);
}
IBX ISC_LONG isc_interprete(ISC_SCHAR* buffer, ISC_STATUS** cursor) {
  Trace("isc_interprete");
  return St().real.isc_interprete ? St().real.isc_interprete(buffer, cursor) : 0;
}
IBX ISC_LONG isc_sqlcode(const ISC_STATUS* status) {
  Trace("isc_sqlcode");
  return St().real.isc_sqlcode ? St().real.isc_sqlcode(status) : -999;
}
IBX void isc_sql_interprete(short code, ISC_SCHAR* buffer, short length) {
  Trace("isc_sql_interprete");
  if (St().real.isc_sql_interprete) St().real.isc_sql_interprete(code, buffer, length);
}
IBX ISC_LONG isc_vax_integer(const ISC_SCHAR* bytes, short length) {
  Trace("isc_vax_integer");
  return St().real.isc_vax_integer ? St().real.isc_vax_integer(bytes, length) : 0;
}
