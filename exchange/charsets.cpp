/*
 * Converts text between Firebird character sets through iconv, driven by one constant table that
 * ties each set's number to its Firebird name and its iconv name. Retarget resolves the target's
 * name once and drops everything cached for the previous target; ConvertTo then works per value.
 * It first tries the cases where the bytes can pass unchanged, then opens or reuses the descriptor
 * kept for the source set, and runs iconv into the caller's buffer. The result is a view, either
 * of the input or of that buffer, so it lives no longer than the one it points into.
 */
#include "exchange/charsets.h"

#include <iconv.h>
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace repl {

namespace {

constexpr int kNone = 0;
constexpr int kOctets = 1;
constexpr int kUnicodeFss = 3;
constexpr int kUtf8 = 4;

struct CharsetInfo {
  int id;
  const char* name;   // Firebird's name
  const char* iconv;  // glibc's name; null when glibc has no converter
  bool ascii_safe;    // bytes below 0x80 are ASCII characters, unchanged in every ASCII-safe set
};

// Firebird's character set numbers (RDB$CHARACTER_SETS).
constexpr CharsetInfo kCharsets[] = {
    {0, "NONE", nullptr, true},
    {1, "OCTETS", nullptr, true},
    {2, "ASCII", "ASCII", true},
    {3, "UNICODE_FSS", "UTF-8", true},
    {4, "UTF8", "UTF-8", true},
    {5, "SJIS_0208", "SHIFT_JIS", false},
    {6, "EUCJ_0208", "EUC-JP", true},
    {9, "DOS737", "CP737", true},
    {10, "DOS437", "CP437", true},
    {11, "DOS850", "CP850", true},
    {12, "DOS865", "CP865", true},
    {13, "DOS860", "CP860", true},
    {14, "DOS863", "CP863", true},
    {15, "DOS775", "CP775", true},
    {16, "DOS858", "CP858", true},
    {17, "DOS862", "CP862", true},
    {18, "DOS864", "CP864", true},
    {19, "NEXT", nullptr, true},
    {21, "ISO8859_1", "ISO-8859-1", true},
    {22, "ISO8859_2", "ISO-8859-2", true},
    {23, "ISO8859_3", "ISO-8859-3", true},
    {34, "ISO8859_4", "ISO-8859-4", true},
    {35, "ISO8859_5", "ISO-8859-5", true},
    {36, "ISO8859_6", "ISO-8859-6", true},
    {37, "ISO8859_7", "ISO-8859-7", true},
    {38, "ISO8859_8", "ISO-8859-8", true},
    {39, "ISO8859_9", "ISO-8859-9", true},
    {40, "ISO8859_13", "ISO-8859-13", true},
    {44, "KSC_5601", "EUC-KR", true},
    {45, "DOS852", "CP852", true},
    {46, "DOS857", "CP857", true},
    {47, "DOS861", "CP861", true},
    {48, "DOS866", "CP866", true},
    {49, "DOS869", "CP869", true},
    {50, "CYRL", nullptr, true},
    {51, "WIN1250", "CP1250", true},
    {52, "WIN1251", "CP1251", true},
    {53, "WIN1252", "CP1252", true},
    {54, "WIN1253", "CP1253", true},
    {55, "WIN1254", "CP1254", true},
    {56, "BIG_5", "BIG5", true},
    {57, "GB_2312", "EUC-CN", true},
    {58, "WIN1255", "CP1255", true},
    {59, "WIN1256", "CP1256", true},
    {60, "WIN1257", "CP1257", true},
    {63, "KOI8R", "KOI8-R", true},
    {64, "KOI8U", "KOI8-U", true},
    {65, "WIN1258", "CP1258", true},
    {66, "TIS620", "TIS-620", true},
    {67, "GBK", "GBK", true},
    {68, "CP943C", "IBM943", false},
    {69, "GB18030", "GB18030", true},
};

const CharsetInfo* Find(int id) {
  for (const CharsetInfo& c : kCharsets)
    if (c.id == id) return &c;
  return nullptr;
}

// The loop variable is unsigned because a plain char may be signed, and bytes from 0x80 up would
// then compare as negative. Empty text counts as ASCII.
bool AllAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// UTF8 and UNICODE_FSS are one encoding; ASCII is a subset of every ASCII-safe set.
bool SameEncoding(int a, int b) {
  auto norm = [](int id) { return id == kUnicodeFss ? kUtf8 : id; };
  return norm(a) == norm(b);
}

// Serves messages only: a number outside the table, such as 7, gives "number 7" instead of a null
// name.
std::string SetName(int id) {
  if (const char* n = FirebirdCharsetName(id)) return n;
  return "number " + std::to_string(id);
}

}  // namespace

const char* FirebirdCharsetName(int id) {
  const CharsetInfo* c = Find(id);
  return c ? c->name : nullptr;
}

int FirebirdCharsetId(std::string_view name) {
  // The length test comes first: it stops "WIN125" from matching "WIN1252", and it keeps
  // strncasecmp within a view that need not end in a null byte.
  for (const CharsetInfo& c : kCharsets)
    if (strlen(c.name) == name.size() && strncasecmp(c.name, name.data(), name.size()) == 0) return c.id;
  return -1;
}

TextConverter::TextConverter() = default;

TextConverter::~TextConverter() { CloseAll(); }

void TextConverter::CloseAll() {
  for (void*& cd : converters_) {
    if (cd) iconv_close(static_cast<iconv_t>(cd));
    cd = nullptr;
  }
  unavailable_.fill(false);
}

void TextConverter::Retarget(std::string_view name) {
  // Each cached descriptor converts into the old target, and each unavailable_ mark was made
  // against it, so neither may outlive the change.
  CloseAll();
  target_set_ = true;
  target_name_ = name;
  target_id_ = -1;
  target_unknown_ = false;
  if (name.empty()) return;
  int id = FirebirdCharsetId(name);
  // NONE leaves target_id_ at -1 with target_unknown_ false, the pair of values on which Convert
  // passes every text through.
  if (id == kNone) return;
  const CharsetInfo* c = Find(id);
  // Takes both a name not in the table (the id is -1, so Find gives null) and a listed set without
  // an iconv name, such as CYRL.
  if (!c || !c->iconv) {
    target_unknown_ = true;
    return;
  }
  target_id_ = id;
}

bool TextConverter::ConvertTo(int charset, std::string_view in, std::string* out, std::string_view* result,
                              std::string* error) {
  *result = in;
  // Tested before the target is looked at, so bytes from these two sets pass even when the
  // target's name is unknown.
  if (charset == kNone || charset == kOctets) return true;
  const CharsetInfo* source = Find(charset);
  if (target_id_ >= 0 && SameEncoding(charset, target_id_)) return true;
  const CharsetInfo* target = target_id_ >= 0 ? Find(target_id_) : nullptr;
  // With an unknown target, plain ASCII from an ASCII-safe set still passes; the refusal below is
  // only for the rest.
  if (source && source->ascii_safe && (!target || target->ascii_safe) && AllAscii(in)) return true;
  if (!target) {
    *error = "no conversion into the target's character set " + target_name_ + " is known";
    return false;
  }
  // The null test on source must stay first: it limits charset to numbers in the table, the
  // highest being 69, so the array accesses here and below stay within 256 entries.
  if (!source || !source->iconv || unavailable_[static_cast<size_t>(charset) & 0xFF]) {
    *error = "no conversion from character set " + SetName(charset) + " is known";
    return false;
  }
  void*& slot = converters_[static_cast<size_t>(charset)];
  if (!slot) {
    iconv_t cd = iconv_open(target->iconv, source->iconv);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
      // Remembered until the next Retarget, so later values from this set are refused without
      // another iconv_open.
      unavailable_[static_cast<size_t>(charset)] = true;
      *error = "no conversion from character set " + SetName(charset) + " into " + target->name + " is known";
      return false;
    }
    slot = cd;
  }
  iconv_t cd = static_cast<iconv_t>(slot);
  // The descriptor is shared by all values of the set, and an earlier value may have failed
  // halfway.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);  // a fresh shift state for each value
  // A first guess, 56 bytes for 10 bytes of input; the loop doubles it when iconv reports E2BIG.
  out->resize(in.size() * 4 + 16);
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  size_t done = 0;
  for (;;) {
    // Recomputed from done on every pass, since a resize may move the buffer.
    char* dst = out->data() + done;
    size_t dst_left = out->size() - done;
    // Once the input is used up, null is passed for it, which makes iconv flush its state; this is
    // how a flush that ran out of room is repeated after the resize.
    size_t r = iconv(cd, src_left ? &src : nullptr, src_left ? &src_left : nullptr, &dst, &dst_left);
    done = out->size() - dst_left;
    if (r != static_cast<size_t>(-1)) {
      if (src_left == 0) {
        // Flush a shift state (stateful encodings), then done.
        dst = out->data() + done;
        dst_left = out->size() - done;
        if (iconv(cd, nullptr, nullptr, &dst, &dst_left) == static_cast<size_t>(-1) && errno == E2BIG) {
          out->resize(out->size() * 2);
          continue;
        }
        done = out->size() - dst_left;
        break;
      }
      continue;
    }
    if (errno == E2BIG) {
      out->resize(out->size() * 2);
      continue;
    }
    // iconv leaves src at the character it could not convert: for "ab" followed by 0x81 in
    // WIN1252, at is 2 and the byte shown is 0x81.
    size_t at = static_cast<size_t>(src - in.data());
    char byte[8];
    snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(in[at < in.size() ? at : in.size() - 1]));
    if (errno == EINVAL)
      *error = "the text ends inside a character (offset " + std::to_string(at) + ")";
    else
      *error = "byte " + std::string(byte) + " at offset " + std::to_string(at) + " is not valid " + SetName(charset) +
               " or has no equivalent in " + target->name;
    return false;
  }
  // Cuts off the unused tail; the view is taken only afterwards, when the buffer no longer
  // changes.
  out->resize(done);
  *result = *out;
  return true;
}

}  // namespace repl
