// A keyword list: whether a word is a reserved word of one database kind, so that a driver can quote identifiers
// that collide with one. The words come from the current configuration reader (TConfiguration::GetKeywords) the
// first time the list is asked, and are never read again by the same list, even after a reload.
//
// Threads: used by the replication worker thread only; not locked.
// Failures: an error of GetKeywords passes to the caller of IsKeyword unchanged; the list then stays empty for
// good. Without a current configuration the list stays empty for good too.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace repl {

class TKeywordList {
 public:
  static constexpr size_t kWorkBuffer = 64950;

  explicit TKeywordList(int32_t kind) : kind_(kind) {}
  TKeywordList(const TKeywordList&) = delete;
  TKeywordList& operator=(const TKeywordList&) = delete;

  // Exact, case-sensitive match; loads the list on first use.
  bool IsKeyword(const char* word);

  int32_t Count() const { return count_; }  // -1 while never loaded
  int32_t Kind() const { return kind_; }

 private:
  void Load();

  std::unique_ptr<char[]> words_;
  std::vector<const char*> pointers_;
  int32_t count_ = -1;
  int32_t kind_;
};

// The server's list of Oracle reserved words, made at first use and never destroyed.
TKeywordList& OracleKeywords();

}  // namespace repl
