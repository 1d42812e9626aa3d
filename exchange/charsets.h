// Character sets of change-file text. The capture plug-in records each text value in the character set of its
// column, with the set's Firebird number; the reader hands text on in the character set of the target connection,
// so that a UTF8 target is not given WIN1252 bytes it must refuse as malformed. Conversion uses iconv (glibc).
//
// No conversion: NONE on either side (bytes pass as they are), the same set on both sides, UTF8 and UNICODE_FSS
// (the same encoding), and text of ASCII bytes only in a set that keeps ASCII as it is. Everything else converts;
// what cannot be converted (a byte the set does not define, a character the target set lacks, a set without a
// known converter) is refused with a message that names both sets, the file and the offending byte.
//
// Threads: one converter per reader; no locks.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace repl {

// The Firebird name of a character set number ("WIN1252" for 53); null when the number is not a known set.
const char* FirebirdCharsetName(int id);
// The number of a Firebird character set name, compared without regard to case; -1 when unknown.
int FirebirdCharsetId(std::string_view name);

class TextConverter {
 public:
  TextConverter();
  ~TextConverter();
  TextConverter(const TextConverter&) = delete;
  TextConverter& operator=(const TextConverter&) = delete;

  // The target connection's character set as configured; empty or NONE: text passes unconverted. Called for every
  // row a reader hands out: the same name again changes nothing and costs a comparison.
  void SetTarget(std::string_view name) {
    if (!target_set_ || name != target_name_) Retarget(name);
  }
  const std::string& Target() const { return target_name_; }

  // Text of the Firebird character set `charset` in the target's set: `in` itself when nothing needs converting,
  // else a view of `*out`. False with *error set when it cannot be converted.
  bool Convert(int charset, std::string_view in, std::string* out, std::string_view* result, std::string* error) {
    // NONE or no set on the target's side, or the target's own set: the bytes as they are.
    if ((target_id_ < 0 && !target_unknown_) || charset == target_id_) {
      *result = in;
      return true;
    }
    return ConvertTo(charset, in, out, result, error);
  }

 private:
  void Retarget(std::string_view name);
  bool ConvertTo(int charset, std::string_view in, std::string* out, std::string_view* result, std::string* error);
  void CloseAll();

  std::string target_name_;
  bool target_set_ = false;              // SetTarget has run: target_name_ is what it was given
  int target_id_ = -1;                   // -1: no conversion (empty, NONE), or an unknown name (see below)
  bool target_unknown_ = false;          // a name this system cannot convert into: only pass-through text goes
  std::array<void*, 256> converters_{};  // iconv descriptors by source set, opened at first use
  std::array<bool, 256> unavailable_{};  // iconv cannot convert from that set
};

}  // namespace repl
