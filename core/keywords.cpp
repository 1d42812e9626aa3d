#include "core/keywords.h"

#include <cstring>
#include <new>

#include "core/configuration.h"
#include "core/log.h"

namespace repl {

void TKeywordList::Load() {
  LogMessage(7, "Reading keywords");
  count_ = 0;  // from here on the list is never read again, whatever happens below
  TConfiguration* config = CurrentConfiguration();
  if (!config) return;
  std::unique_ptr<char[]> buffer(new char[kWorkBuffer]);
  int32_t count = 0;
  int used = config->GetKeywords(kind_, buffer.get(), kWorkBuffer, &count);
  LogMessage(7, "Size of words = %d", used);
  if (used <= 0 || count <= 0) return;
  size_t size = static_cast<size_t>(used) > kWorkBuffer ? kWorkBuffer : static_cast<size_t>(used);
  std::unique_ptr<char[]> words(new (std::nothrow) char[size + 1]);
  if (!words) return;
  memcpy(words.get(), buffer.get(), size);
  words[size] = '\0';  // a last word without its NUL ends at the block's end
  std::vector<const char*> pointers;
  try {
    pointers.reserve(static_cast<size_t>(count) + 1);
  } catch (const std::bad_alloc&) {
    return;
  }
  LogMessage(7, "Found %d keywords:", count);
  // Only as many words as the block really holds: a count larger than the words delivered is not trusted.
  size_t pos = 0;
  for (int32_t i = 0; i < count && pos < size; ++i) {
    const char* word = words.get() + pos;
    pointers.push_back(word);
    LogText(7, word);
    pos += strlen(word) + 1;
  }
  words_ = std::move(words);
  pointers_ = std::move(pointers);
  count_ = static_cast<int32_t>(pointers_.size());
}

bool TKeywordList::IsKeyword(const char* word) {
  if (!words_ && count_ == -1) Load();
  if (!word) return false;
  for (const char* w : pointers_)
    if (strcmp(w, word) == 0) return true;
  return false;
}

TKeywordList& OracleKeywords() {
  static auto* list = new TKeywordList(1);
  return *list;
}

}  // namespace repl
