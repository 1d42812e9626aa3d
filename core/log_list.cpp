#include "core/log_list.h"

#include <algorithm>
#include <utility>

namespace repl {

namespace {

// Cuts a piece to at most `limit` bytes. A cut inside a multi-byte UTF-8 character would leave a broken
// character on screen, so the cut moves back to the start of that character.
std::string CutPiece(const std::string& text, size_t begin, size_t end, size_t limit) {
  if (end - begin > limit) {
    size_t cut = begin + limit;
    while (cut > begin && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    end = cut;
  }
  return text.substr(begin, end - begin);
}

}  // namespace

LogList::LogList(int average_char_width) : char_width_(average_char_width) {}

void LogList::Add(const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t begin = 0;
    for (;;) {
      size_t end = text.find('\n', begin);
      bool last = end == std::string::npos;
      if (last) end = text.size();
      std::string piece = CutPiece(text, begin, end, kMaxItemLength);
      long long width = static_cast<long long>(piece.size()) * char_width_;
      if (width > extent_) extent_ = width;
      items_.push_back(std::move(piece));
      size_t index = items_.size() - 1;
      if (index - caret_ <= 2) caret_ = index;
      if (index > kMaxIndex) {
        items_.pop_front();
        if (caret_ > 0) --caret_;
      }
      ++version_;
      if (last) break;
      begin = end + 1;
    }
  }
  Notify();
}

void LogList::Clear() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    items_.clear();
    caret_ = 0;
    ++version_;
  }
  Notify();
}

size_t LogList::Count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return items_.size();
}

std::string LogList::Item(size_t index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return index < items_.size() ? items_[index] : std::string();
}

size_t LogList::Caret() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return caret_;
}

void LogList::SetCaret(size_t index) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    caret_ = items_.empty() ? 0 : std::min(index, items_.size() - 1);
    ++version_;
  }
  Notify();
}

long long LogList::Extent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return extent_;
}

void LogList::SetAverageCharWidth(int width) {
  std::lock_guard<std::mutex> lock(mutex_);
  char_width_ = width;
}

LogList::View LogList::Snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  View view;
  view.items.assign(items_.begin(), items_.end());
  view.caret = caret_;
  view.extent = extent_;
  view.version = version_;
  return view;
}

void LogList::SetOnChange(std::function<void()> callback) {
  std::lock_guard<std::mutex> lock(callback_mutex_);
  on_change_ = std::move(callback);
}

// The callback runs under its own mutex so that SetOnChange, once it returns, guarantees that no call of the
// old callback is still running (the window can then go away safely).
void LogList::Notify() {
  std::lock_guard<std::mutex> lock(callback_mutex_);
  if (on_change_) on_change_();
}

}  // namespace repl
