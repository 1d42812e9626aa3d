// The window's log list: the lines the log shows in the main window, with the rules that keep it bounded and
// following the end. It holds no drawing code, so the rules are the same with or without a terminal.
//
// Rules of `Add` (one log text):
// - the text is split at line feeds; every piece becomes one item, an empty piece too (a text ending in a line
//   feed adds an empty line);
// - a piece is cut to kMaxItemLength bytes (never inside a UTF-8 character);
// - the horizontal extent grows to the widest piece seen so far: its length times the average character width;
// - when the caret was within two items of the new item's index, it moves to the new item, so the list follows
//   the end unless the user moved the caret away;
// - when the new item's index exceeds kMaxIndex, the first item is deleted (the caret keeps its item).
//
// Thread-safety: every member may be called from any thread; an internal mutex guards the items. The change
// callback runs on the thread that changed the list, after the list's own lock is released. It must be quick,
// must not log, must not wait for the window thread and must not attach or detach a list: it is meant to post a
// redraw to the window's queue. Items are read by copy (Snapshot, Item), so nothing handed out dangles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace repl {

class LogList {
 public:
  static constexpr size_t kMaxItemLength = 511;
  static constexpr size_t kMaxIndex = 1500;  // an item added at a higher index deletes the first item

  // What a redraw needs, copied under the lock.
  struct View {
    std::vector<std::string> items;
    size_t caret = 0;
    long long extent = 0;  // widest piece times the average character width
    uint64_t version = 0;  // grows with every change
  };

  explicit LogList(int average_char_width = 1);
  LogList(const LogList&) = delete;
  LogList& operator=(const LogList&) = delete;

  // Appends one log text by the rules above.
  void Add(const std::string& text);
  // Empties the list and puts the caret back to 0 (the widest extent stays, as the list keeps its scroll range).
  void Clear();

  size_t Count() const;
  std::string Item(size_t index) const;  // empty when out of range
  size_t Caret() const;
  // The user moved the caret (scrolled); clamped to the items present.
  void SetCaret(size_t index);
  long long Extent() const;
  void SetAverageCharWidth(int width);
  View Snapshot() const;

  // Called after every change (Add, Clear, SetCaret); an empty function removes it.
  void SetOnChange(std::function<void()> callback);

 private:
  void Notify();

  mutable std::mutex mutex_;
  std::deque<std::string> items_;
  size_t caret_ = 0;
  int char_width_;
  long long extent_ = 0;
  uint64_t version_ = 0;
  std::function<void()> on_change_;  // guarded by callback_mutex_
  std::mutex callback_mutex_;
};

}  // namespace repl
