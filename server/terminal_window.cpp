/*
 * Draws the server's full-screen text window with ncurses and turns keys into calls on a
 * WindowModel, which holds the fields, buttons, log list and status texts. RunTerminalWindow opens
 * the screen, installs the message box and model hooks, runs the loop and takes it all down in
 * reverse; without a usable screen it only drains the model. Each turn of the loop redraws
 * everything, sleeps until a key or the model's wake descriptor, then drains the model, answers a
 * box another thread asked for and handles the keys. Drawing and key reading belong to the thread
 * that opened the window; other threads hand over their boxes under a mutex. A small saved state
 * lets a fault handler restore the terminal without ncurses.
 */
#include "server/terminal_window.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/creators.h"
#include "platform/msgbox.h"
#include "server/window_model.h"

// Last: curses defines OK and ERR as macros; OK would hide MessageBoxKind::OK, and nothing here needs it.
#include <ncurses.h>
#undef OK

namespace repl {

namespace {

constexpr int kEsc = 27;
// Column where the field values start; their text begins one column further right.
constexpr int kLabelWidth = 18;
// Rows 0 to 2 hold the title, the menu bar and the tools.
constexpr int kFieldTop = 3;
// Widths of the first two status parts: separators stand at columns 21 and 43, and the third part
// takes the rest of the row.
constexpr int kStatusPart0 = 21;
constexpr int kStatusPart1 = 22;

struct FieldLabel {
  const char* text;  // '&' marks the accelerator letter
  int command;
};
// In the order of the field numbers, since DrawFields takes the label of field f from kLabels[f].
const FieldLabel kLabels[kFields] = {
    {"Config &Type:", CMD_FOCUS_KIND}, {"&Config Database:", CMD_FOCUS_CONFIG},
    {"&User:", CMD_FOCUS_USER},        {"&Password:", CMD_FOCUS_PASSWORD},
    {"&Role:", CMD_FOCUS_ROLE},        {"&Log File:", CMD_FOCUS_LOG},
};

struct MenuItem {
  const char* text;
  int command;
};
struct Menu {
  const char* title;
  std::vector<MenuItem> items;
};
const Menu kMenus[] = {
    {"&File", {{"&Replicate now", CMD_REPLICATE}, {"E&xit", CMD_EXIT}}},
    {"&Options", {{"&Reload Config", CMD_RELOAD}, {"&Clear settings", CMD_CLEAR}}},
    {"&Help", {{"&About ...", CMD_ABOUT}}},
};
// Must equal the number of entries in kMenus: HandleAlt and OpenMenu index the array by it.
constexpr int kMenuCount = 3;

// Gives the marked letter in lower case, so "E&xit" gives 'x'; 0 when no letter is marked.
char AcceleratorOf(const char* text) {
  const char* amp = strchr(text, '&');
  return amp && amp[1] ? static_cast<char>(tolower(static_cast<unsigned char>(amp[1]))) : 0;
}

// Draws a text with '&' marking the underlined letter; returns the columns used.
int DrawMarked(int y, int x, const char* text, attr_t attr) {
  // The mark itself takes no column: "&File" draws and returns 4. OpenMenu's column sum relies on
  // this.
  int col = x;
  for (const char* p = text; *p; ++p) {
    if (*p == '&' && p[1]) {
      ++p;
      attron(attr | A_UNDERLINE);
      mvaddch(y, col++, static_cast<unsigned char>(*p));
      attroff(attr | A_UNDERLINE);
      continue;
    }
    attron(attr);
    mvaddch(y, col++, static_cast<unsigned char>(*p));
    attroff(attr);
  }
  return col - x;
}

// Gives at least one line, even for an empty text, and keeps empty ones: "a\n" becomes "a" and "".
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    size_t nl = text.find('\n', start);
    lines.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

// Removes the last UTF-8 character of a text.
void EraseLastChar(std::string& text) {
  // Continuation bytes have the form 10xxxxxx, so bytes are dropped up to and including the first
  // that is not one. For "é" (C3 A9), A9 is removed and the loop goes on, then C3 is removed and
  // ends it.
  while (!text.empty()) {
    unsigned char c = static_cast<unsigned char>(text.back());
    text.pop_back();
    if ((c & 0xC0) != 0x80) break;
  }
}

// Owns the ncurses screen between Open and Close. The box_ members are shared between threads and
// guarded by box_mutex_; the others serve the window's thread, though thread_ is also compared by
// askers.
class TerminalWindow {
 public:
  explicit TerminalWindow(WindowModel& model) : model_(model) {}

  bool Open();
  void Close();
  void Run();
  int Box(const std::string& title, const std::string& text, platform::MessageBoxKind kind);
  int BoxFromAnyThread(const std::string& title, const std::string& text, platform::MessageBoxKind kind);

 private:
  void Draw();
  void DrawFields();
  void DrawList(int top, int bottom);
  void DrawStatus();
  void DrawFrame(int height, int width, int* y, int* x, const std::string& title);
  void HandleKey(int key);
  void HandleAlt(int letter);
  void OpenMenu(int index);
  void EditKey(int key);
  void AnswerPendingBox();
  int ReadKey();

  WindowModel& model_;
  SCREEN* screen_ = nullptr;
  // Index of the first log line shown; kept between draws so that the list scrolls only when the
  // caret leaves the visible part.
  size_t list_top_ = 0;
  // Counts the F4 presses that picked a configuration; EditKey reduces it modulo the list's
  // current size.
  size_t config_pick_ = 0;
  std::thread::id thread_;

  // A box asked for on another thread, answered by the window thread.
  std::mutex box_mutex_;
  std::condition_variable box_answered_;
  // Pending covers the time from the request until the asker has taken its answer; done is set
  // once the answer is there; gone, once set, stays set and releases the waiting threads.
  bool box_pending_ = false, box_done_ = false, window_gone_ = false;
  std::string box_title_, box_text_;
  platform::MessageBoxKind box_kind_ = platform::MessageBoxKind::OK;
  int box_answer_ = 0;
};

// Set only while RunTerminalWindow has an open window, so that ShowAboutDialog, a plain function
// without a captured window, can reach it.
TerminalWindow* g_terminal = nullptr;

// What a fault handler needs to give the terminal back without ncurses (which is not async-signal-safe): the
// terminal modes from before the window opened and the terminal's own strings that leave the full-screen mode
// and show the cursor. g_fault_restore is true while they are valid.
constinit std::atomic<bool> g_fault_restore{false};
struct termios g_saved_modes;
constexpr size_t kCapabilitySize = 64;
// Fixed buffers filled in advance, so that the fault handler needs neither an allocation nor a
// terminfo lookup.
char g_leave_screen[kCapabilitySize];
char g_show_cursor[kCapabilitySize];

void KeepCapability(const char* name, char* into) {
  into[0] = '\0';
  char* value = tigetstr(const_cast<char*>(name));
  // tigetstr gives null for a capability the terminal lacks and -1 for a name that is no string
  // capability; either leaves the text empty, and nothing is written for it later.
  if (!value || value == reinterpret_cast<char*>(-1)) return;
  size_t n = strnlen(value, kCapabilitySize);
  // A string that does not fit with its terminator is left out whole, because part of an escape
  // sequence would garble the terminal.
  if (n < kCapabilitySize) memcpy(into, value, n + 1);
}

bool TerminalWindow::Open() {
  // Only the character type follows the user's locale: numbers in SQL texts and logs must keep the C format.
  setlocale(LC_CTYPE, "");
  // Read before newterm, which changes the modes; these are the ones to go back to.
  const bool have_modes = tcgetattr(STDIN_FILENO, &g_saved_modes) == 0;
  // newterm reports failure with null, where initscr would end the process; the caller can then go
  // on without a screen.
  screen_ = newterm(nullptr, stdout, stdin);
  if (!screen_) return false;
  set_term(screen_);
  KeepCapability("rmcup", g_leave_screen);
  KeepCapability("cnorm", g_show_cursor);
  // Set last, when the modes and both strings are in place. Without the modes there is no restore.
  g_fault_restore = have_modes;
  // Milliseconds ncurses waits after an Escape for the rest of a function key's sequence; its
  // default of a full second would make Escape sluggish.
  set_escdelay(40);
  cbreak();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  // With no key waiting, getch returns ERR at once; Run's key loop ends on that.
  nodelay(stdscr, TRUE);
  thread_ = std::this_thread::get_id();
  return true;
}

void TerminalWindow::Close() {
  {
    std::lock_guard<std::mutex> lock(box_mutex_);
    // Set under the mutex, so that a thread between testing the flag and going to sleep cannot
    // miss it.
    window_gone_ = true;
  }
  box_answered_.notify_all();
  if (screen_) {
    // Cleared before endwin, which restores the terminal itself.
    g_fault_restore = false;
    endwin();
    delscreen(screen_);
    screen_ = nullptr;
  }
}

int TerminalWindow::ReadKey() {
  int key = getch();
  if (key != kEsc) return key;
  // Alt+letter arrives as Escape followed by the letter.
  int next = getch();
  if (next == ERR) return kEsc;
  // The added bit lies above ncurses' key codes, so HandleKey can tell the two apart: Alt+F gives
  // 0x10066, a plain f 0x66.
  return 0x10000 | next;
}

void TerminalWindow::Run() {
  while (!model_.Destroyed()) {
    Draw();
    // The wake descriptor ends the sleep when the model has work or another thread wants a box;
    // without it only a key would.
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {model_.WakeFd(), POLLIN, 0}};
    int n = poll(fds, 2, -1);
    // A signal, such as the one for a resized terminal, is no failure: revents is still 0 and the
    // turn goes on to read the keys.
    if (n < 0 && errno != EINTR) break;
    if (fds[0].revents & (POLLHUP | POLLERR)) {
      model_.EndSession();  // the terminal is gone: the end of the session
    }
    model_.Drain();
    AnswerPendingBox();
    // Reads until ERR, not one key per turn: ncurses may already hold input in its own buffer,
    // which poll cannot see.
    for (int key = ReadKey(); key != ERR && !model_.Destroyed(); key = ReadKey()) {
      HandleKey(key);
      // Work that a key caused is done before the next key is handled.
      model_.Drain();
    }
  }
}

void TerminalWindow::Draw() {
  // erase only blanks the buffer, so refresh sends just what differs; clear would repaint the
  // whole screen each turn.
  erase();
  const int width = COLS;
  attron(A_REVERSE);
  mvhline(0, 0, ' ', width);
  int title_x = (width - static_cast<int>(strlen(WindowModel::kTitle))) / 2;
  mvaddstr(0, title_x < 0 ? 0 : title_x, WindowModel::kTitle);
  attroff(A_REVERSE);

  int x = 1;
  // Two columns separate the titles: File starts at column 1, Options at 1 + 4 + 2 = 7. OpenMenu
  // computes the same columns again, so change both together.
  for (const Menu& menu : kMenus) x += DrawMarked(1, x, menu.title, A_NORMAL) + 2;
  mvaddstr(1, x + 2, "(F10 menu)");

  struct {
    int command;
    const char* text;
  } tools[] = {{CMD_REPLICATE, "F5 Replicate"},
               {CMD_TIMER, "F6 Replication Timer"},
               {CMD_CLEAR, "F7 Clear Parameters"},
               {CMD_RELOAD, "F8 Reload Configuration Parameters"}};
  // printw and addstr go on from the cursor, so the tools follow one another from here.
  move(2, 1);
  for (const auto& tool : tools) {
    const ToolButton& b = model_.Button(tool.command);
    attr_t attr = b.enabled ? A_BOLD : A_DIM;
    attron(attr);
    if (tool.command == CMD_TIMER)
      printw("[%s %s]", tool.text, b.checked ? "(x)" : "( )");
    else
      printw("[%s]", tool.text);
    attroff(attr);
    addstr(tool.command == CMD_TIMER ? " | " : " ");
  }
  DrawFields();
  // With six fields the list starts at row 10, under a rule on row 9; on 24 lines it ends at row
  // 22, above the status row.
  DrawList(kFieldTop + kFields + 1, LINES - 2);
  DrawStatus();

  int focus = model_.Focus();
  if (model_.FieldsEnabled() && focus != FIELD_KIND && focus != FIELD_LOG) {
    int len = static_cast<int>(model_.FieldText(focus).size());
    // On 80 columns the limit is 59, the most the field shows, so a longer text leaves the cursor
    // at column 78, just behind the field.
    int limit = COLS - kLabelWidth - 3;
    move(kFieldTop + focus, kLabelWidth + 1 + (len < limit ? len : limit));
    curs_set(1);
  } else {
    curs_set(0);
  }
  refresh();
}

void TerminalWindow::DrawFields() {
  const int value_width = COLS - kLabelWidth - 2;
  for (int f = 0; f < kFields; ++f) {
    int y = kFieldTop + f;
    DrawMarked(y, 1, kLabels[f].text, A_NORMAL);
    std::string value;
    if (f == FIELD_KIND) {
      // The selection is an index into Kinds(), whose entry is the kind's number and picks the
      // name. Below 0 nothing is selected.
      int sel = model_.KindSelection();
      value = sel >= 0 ? std::string("< ") + DatabaseKindNames[model_.Kinds()[sel]] + " >" : "< >";
    } else if (f == FIELD_PASSWORD) {
      // One asterisk per byte: the length shows, the password does not.
      value.assign(model_.FieldText(f).size(), '*');
    } else {
      value = model_.FieldText(f);
    }
    attr_t attr = A_UNDERLINE;
    if (!model_.FieldsEnabled() || f == FIELD_LOG) attr = A_DIM;
    if (f == model_.Focus()) attr |= A_REVERSE;
    attron(attr);
    // Blanks drawn with the attribute first, so that the underline or highlight spans the whole
    // field and not just its text.
    mvhline(y, kLabelWidth, ' ', value_width);
    mvaddnstr(y, kLabelWidth + 1, value.c_str(), value_width - 1);
    attroff(attr);
  }
}

void TerminalWindow::DrawList(int top, int bottom) {
  mvhline(top - 1, 0, ACS_HLINE, COLS);
  int height = bottom - top + 1;
  // On a terminal too low for the list nothing is drawn; the size_t conversion below needs a
  // positive height.
  if (height <= 0) return;
  LogList::View view = model_.List().Snapshot();
  size_t h = static_cast<size_t>(height);
  // Scrolls just far enough to show the caret: with 13 rows, top 0 and caret 20, top becomes 8 and
  // rows 8 to 20 show. The third test brings the top back after the list has shrunk.
  if (view.caret < list_top_) list_top_ = view.caret;
  if (view.caret >= list_top_ + h) list_top_ = view.caret - h + 1;
  if (list_top_ >= view.items.size()) list_top_ = view.items.size() > h ? view.items.size() - h : 0;
  for (size_t i = 0; i < h && list_top_ + i < view.items.size(); ++i) {
    std::string line = view.items[list_top_ + i];
    // ncurses would expand a tab to several columns, and a line cut at COLS characters could then
    // run on into the next row.
    for (char& c : line)
      if (c == '\t') c = ' ';
    mvaddnstr(top + static_cast<int>(i), 0, line.c_str(), COLS);
  }
}

void TerminalWindow::DrawStatus() {
  int y = LINES - 1;
  attron(A_REVERSE);
  mvhline(y, 0, ' ', COLS);
  mvaddnstr(y, 1, model_.StatusPart(0).c_str(), kStatusPart0 - 1);
  // Part 1 holds "\t\t<total>": the tabs ask for right alignment within the part.
  std::string total = model_.StatusPart(1);
  size_t tabs = total.find_first_not_of('\t');
  total = tabs == std::string::npos ? "" : total.substr(tabs);
  // Right-aligned with one blank before the separator: a total of "12" gets column 21 + 22 - 1 - 2
  // = 40. One too long for the part starts at its left edge and is cut.
  int tx = kStatusPart0 + kStatusPart1 - 1 - static_cast<int>(total.size());
  mvaddch(y, kStatusPart0, ACS_VLINE);
  mvaddnstr(y, tx < kStatusPart0 + 1 ? kStatusPart0 + 1 : tx, total.c_str(), kStatusPart1 - 2);
  mvaddch(y, kStatusPart0 + kStatusPart1, ACS_VLINE);
  mvaddnstr(y, kStatusPart0 + kStatusPart1 + 2, model_.StatusPart(2).c_str(), COLS - kStatusPart0 - kStatusPart1 - 3);
  attroff(A_REVERSE);
}

void TerminalWindow::HandleKey(int key) {
  if (key & 0x10000) {
    HandleAlt(key & 0xFFFF);
    return;
  }
  switch (key) {
    case KEY_F(5):
      // The function keys obey the same enabled state the tool row shows.
      if (model_.Button(CMD_REPLICATE).enabled) model_.Command(CMD_REPLICATE);
      return;
    case KEY_F(6):
      model_.Command(CMD_TIMER);  // ignored while the button is disabled
      return;
    case KEY_F(7):
      if (model_.Button(CMD_CLEAR).enabled) model_.Command(CMD_CLEAR);
      return;
    case KEY_F(8):
      if (model_.Button(CMD_RELOAD).enabled) model_.Command(CMD_RELOAD);
      return;
    case KEY_F(10):
      OpenMenu(0);
      return;
    case KEY_RESIZE:
      // ncurses has already taken the new size; the next Draw lays everything out from COLS and
      // LINES.
      return;
    case '\t':
    case KEY_DOWN:
      model_.SetFocus((model_.Focus() + 1) % kFields);
      return;
    case KEY_BTAB:
    case KEY_UP:
      // Adding kFields - 1 steps back without a negative remainder: with six fields, 0 goes to 5.
      model_.SetFocus((model_.Focus() + kFields - 1) % kFields);
      return;
    case KEY_PPAGE:
    case KEY_NPAGE:
    case KEY_HOME:
    case KEY_END: {
      LogList& list = model_.List();
      // One less than the list's height, so a line stays in view from page to page: 24 lines give
      // 13 rows and a page of 12.
      size_t page = LINES > 12 ? static_cast<size_t>(LINES - 12) : 1;
      size_t caret = list.Caret(), count = list.Count();
      if (key == KEY_PPAGE) caret = caret > page ? caret - page : 0;
      if (key == KEY_NPAGE) caret += page;
      if (key == KEY_HOME) caret = 0;
      if (key == KEY_END) caret = count ? count - 1 : 0;
      list.SetCaret(caret);
      return;
    }
    default:
      EditKey(key);
      return;
  }
}

// Menus come before fields, so a letter given to both would open the menu. Alt+C reaches the
// Config Database field; the Clear item's C counts only inside its open menu.
void TerminalWindow::HandleAlt(int letter) {
  letter = tolower(letter);
  for (int m = 0; m < kMenuCount; ++m)
    if (AcceleratorOf(kMenus[m].title) == letter) {
      OpenMenu(m);
      return;
    }
  for (const FieldLabel& label : kLabels)
    if (AcceleratorOf(label.text) == letter) {
      model_.Command(label.command);
      return;
    }
  // Exit works without its menu being open.
  if (letter == 'x') model_.Command(CMD_EXIT);
}

void TerminalWindow::EditKey(int key) {
  if (!model_.FieldsEnabled()) return;
  int f = model_.Focus();
  if (f == FIELD_KIND) {
    int count = static_cast<int>(model_.Kinds().size());
    if (count == 0) return;
    int sel = model_.KindSelection();
    // With nothing selected (-1), right goes to the first kind and left to the last.
    if (key == KEY_RIGHT || key == ' ') model_.SelectKind((sel + 1) % count);
    if (key == KEY_LEFT) model_.SelectKind(sel <= 0 ? count - 1 : sel - 1);
    return;
  }
  if (f == FIELD_LOG) return;  // read-only
  if (f == FIELD_CONFIG && key == KEY_F(4)) {
    const auto& list = model_.ConfigList();
    if (list.empty()) return;
    // Each press takes the next name and starts over after the last: three names give 0, 1, 2, 0.
    // The modulo is taken at each press, as the list's size may have changed.
    model_.SetFieldText(f, list[config_pick_++ % list.size()]);
    return;
  }
  std::string text = model_.FieldText(f);
  // Terminals send Backspace as one of these three codes.
  if (key == KEY_BACKSPACE || key == 127 || key == 8) {
    EraseLastChar(text);
  } else if (key >= 32 && key < 256 && key != 127) {
    text.push_back(static_cast<char>(key));
  } else {
    return;
  }
  model_.SetFieldText(f, text);
}

void TerminalWindow::OpenMenu(int index) {
  int item = 0;
  // Reads block while the menu is open. Each way out must turn nodelay on again, or Run's key loop
  // would hang in getch instead of ending on ERR.
  nodelay(stdscr, FALSE);
  for (;;) {
    Draw();
    const Menu& menu = kMenus[index];
    int x = 1;
    // The length less the '&' plus the gap of two, as Draw places the titles.
    for (int m = 0; m < index; ++m) x += static_cast<int>(strlen(kMenus[m].title)) - 1 + 2;
    int width = 4;
    for (const MenuItem& it : menu.items) width = std::max(width, static_cast<int>(strlen(it.text)) + 3);
    attron(A_REVERSE);
    // A_NORMAL has no bits, so DrawMarked leaves the surrounding reverse switched on and the title
    // stays highlighted.
    DrawMarked(1, x, menu.title, A_NORMAL);
    attroff(A_REVERSE);
    for (size_t i = 0; i < menu.items.size(); ++i) {
      attr_t attr = static_cast<int>(i) == item ? A_REVERSE : A_NORMAL;
      attron(attr);
      mvhline(2 + static_cast<int>(i), x, ' ', width);
      attroff(attr);
      DrawMarked(2 + static_cast<int>(i), x + 1, menu.items[i].text, attr);
    }
    curs_set(0);
    refresh();
    int key = ReadKey();
    int command = 0;
    if (key == kEsc || key == KEY_F(10)) break;
    if (key == KEY_LEFT) {
      index = (index + kMenuCount - 1) % kMenuCount;
      item = 0;
      continue;
    }
    if (key == KEY_RIGHT) {
      index = (index + 1) % kMenuCount;
      item = 0;
      continue;
    }
    if (key == KEY_UP) item = (item + static_cast<int>(menu.items.size()) - 1) % static_cast<int>(menu.items.size());
    if (key == KEY_DOWN) item = (item + 1) % static_cast<int>(menu.items.size());
    if (key == '\r' || key == '\n' || key == KEY_ENTER) command = menu.items[item].command;
    // The range check keeps ERR, function keys and Alt codes away from tolower, which is defined
    // only for character values and EOF.
    for (const MenuItem& it : menu.items)
      if (key > 0 && key < 256 && AcceleratorOf(it.text) == tolower(key)) command = it.command;
    if (command) {
      // Done before the command, which leaves through here and not through the end of the
      // function.
      nodelay(stdscr, TRUE);
      model_.Command(command);
      return;
    }
  }
  nodelay(stdscr, TRUE);
}

// Centres the frame and hands its top left corner back in y and x: a box 24 wide and 5 high on 80
// by 24 lands at row 9, column 28.
void TerminalWindow::DrawFrame(int height, int width, int* y, int* x, const std::string& title) {
  if (width > COLS) width = COLS;
  if (height > LINES) height = LINES;
  *y = (LINES - height) / 2;
  *x = (COLS - width) / 2;
  // Blanks the area first, because the window has just been drawn underneath.
  for (int r = 0; r < height; ++r) mvhline(*y + r, *x, ' ', width);
  mvaddch(*y, *x, ACS_ULCORNER);
  mvhline(*y, *x + 1, ACS_HLINE, width - 2);
  mvaddch(*y, *x + width - 1, ACS_URCORNER);
  for (int r = 1; r < height - 1; ++r) {
    mvaddch(*y + r, *x, ACS_VLINE);
    mvaddch(*y + r, *x + width - 1, ACS_VLINE);
  }
  mvaddch(*y + height - 1, *x, ACS_LLCORNER);
  mvhline(*y + height - 1, *x + 1, ACS_HLINE, width - 2);
  mvaddch(*y + height - 1, *x + width - 1, ACS_LRCORNER);
  attron(A_BOLD);
  mvaddnstr(*y, *x + 2, (" " + title + " ").c_str(), width - 4);
  attroff(A_BOLD);
}

int TerminalWindow::Box(const std::string& title, const std::string& text, platform::MessageBoxKind kind) {
  using platform::MessageBoxKind;
  std::vector<std::pair<const char*, int>> buttons;
  switch (kind) {
    case MessageBoxKind::OKCancel:
      buttons = {{"OK", platform::kIdOK}, {"Cancel", platform::kIdCancel}};
      break;
    case MessageBoxKind::YesNo:
    case MessageBoxKind::YesNoDefaultNo:
      buttons = {{"Yes", platform::kIdYes}, {"No", platform::kIdNo}};
      break;
    default:
      buttons = {{"OK", platform::kIdOK}};
      break;
  }
  int chosen = 0;
  // The kind's default button starts out highlighted, so Enter alone picks it.
  for (size_t i = 0; i < buttons.size(); ++i)
    if (buttons[i].second == platform::DefaultButton(kind)) chosen = static_cast<int>(i);
  std::vector<std::string> lines = SplitLines(text);
  // Room for the frame and margins: a 14-character title asks for 22 columns, which the minimum
  // raises to 24.
  int width = static_cast<int>(title.size()) + 8;
  for (const auto& l : lines) width = std::max(width, static_cast<int>(l.size()) + 4);
  width = std::max(width, 24);
  nodelay(stdscr, FALSE);
  int answer = platform::DefaultButton(kind);
  for (;;) {
    Draw();
    int y, x;
    // Four rows besides the text: two borders, a blank row and the buttons, which therefore stand
    // at y + lines + 2.
    DrawFrame(static_cast<int>(lines.size()) + 4, width, &y, &x, title);
    for (size_t i = 0; i < lines.size(); ++i)
      mvaddnstr(y + 1 + static_cast<int>(i), x + 2, lines[i].c_str(), width - 4);
    int bx = x + 2, by = y + static_cast<int>(lines.size()) + 2;
    for (size_t i = 0; i < buttons.size(); ++i) {
      attr_t attr = static_cast<int>(i) == chosen ? A_REVERSE : A_NORMAL;
      attron(attr);
      mvprintw(by, bx, "[ %s ]", buttons[i].first);
      attroff(attr);
      // Brackets and blanks add 4 columns to the name, the gap 1 more.
      bx += static_cast<int>(strlen(buttons[i].first)) + 5;
    }
    curs_set(0);
    refresh();
    int key = ReadKey();
    if (key == ERR) continue;
    int count = static_cast<int>(buttons.size());
    if (key == KEY_LEFT || key == KEY_BTAB)
      chosen = (chosen + count - 1) % count;
    else if (key == KEY_RIGHT || key == '\t')
      chosen = (chosen + 1) % count;
    else if (key == '\r' || key == '\n' || key == KEY_ENTER || key == ' ') {
      answer = buttons[chosen].second;
      break;
    } else if (key == kEsc) {
      answer = count > 1 ? buttons[count - 1].second : buttons[0].second;
      break;
    } else {
      bool done = false;
      for (const auto& b : buttons)
        if (key > 0 && key < 256 && tolower(key) == tolower(b.first[0])) {
          answer = b.second;
          done = true;
        }
      if (done) break;
    }
  }
  nodelay(stdscr, TRUE);
  return answer;
}

int TerminalWindow::BoxFromAnyThread(const std::string& title, const std::string& text, platform::MessageBoxKind kind) {
  // The window's thread must show the box itself: waiting here would be waiting for its own
  // answer.
  if (std::this_thread::get_id() == thread_) return Box(title, text, kind);
  std::unique_lock<std::mutex> lock(box_mutex_);
  // One box at a time; the others wait their turn.
  box_answered_.wait(lock, [this] { return !box_pending_ || window_gone_; });
  // With no window left to ask in, the caller gets the default answer instead of waiting forever.
  if (window_gone_) return platform::DefaultButton(kind);
  box_pending_ = true;
  box_done_ = false;
  box_title_ = title;
  box_text_ = text;
  box_kind_ = kind;
  // Brings Run out of poll, so that it reaches AnswerPendingBox.
  model_.Wake();
  box_answered_.wait(lock, [this] { return box_done_ || window_gone_; });
  // Taken before pending is cleared and the lock released; the next asker may then overwrite the
  // shared members.
  int answer = box_done_ ? box_answer_ : platform::DefaultButton(kind);
  box_pending_ = false;
  box_done_ = false;
  lock.unlock();
  // Lets the next thread waiting for its turn go on; the condition variable serves both waits.
  box_answered_.notify_all();
  return answer;
}

void TerminalWindow::AnswerPendingBox() {
  std::string title, text;
  platform::MessageBoxKind kind;
  {
    std::lock_guard<std::mutex> lock(box_mutex_);
    // A box already answered whose asker has not yet woken must not be shown again.
    if (!box_pending_ || box_done_) return;
    title = box_title_;
    text = box_text_;
    kind = box_kind_;
  }
  // Shown without the lock, since it lasts until the user answers; hence the copies above.
  int answer = Box(title, text, kind);
  {
    std::lock_guard<std::mutex> lock(box_mutex_);
    box_answer_ = answer;
    box_done_ = true;
  }
  box_answered_.notify_all();
}

void ShowAboutDialog(WindowModel&) {
  // Calls Box directly, without the hand-over between threads, so it must run on the window's
  // thread.
  if (g_terminal) g_terminal->Box("About Brenvald", WindowModel::AboutText(), platform::MessageBoxKind::OK);
}

}  // namespace

void RestoreTerminalAfterFault() {
  // The exchange lets only the first caller through, and none when the window is closed or its
  // modes were not saved.
  if (!g_fault_restore.exchange(false)) return;
  auto put = [](const char* text) {
    size_t n = strlen(text);
    // write and tcsetattr may be called in a signal handler, unlike ncurses or stdio. The result
    // is tested but changes nothing: there is nowhere to report it.
    if (n > 0 && write(STDOUT_FILENO, text, n) < 0) return;
  };
  put(g_show_cursor);
  put(g_leave_screen);
  tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_modes);
}

// Both ends must be terminals and TERM must name a usable one. Start-up also asks this to decide
// whether a failed --go run writes its errors to standard error.
bool TerminalAvailable() {
  const char* term = getenv("TERM");
  return isatty(STDIN_FILENO) && isatty(STDOUT_FILENO) && term && *term && strcmp(term, "dumb") != 0;
}

void RunTerminalWindow(WindowModel& model) {
  TerminalWindow window(model);
  if (!window.Open()) {
    // No usable terminal after all: the same model, headless.
    while (!model.Destroyed()) {
      // No keyboard and no hooks here: only the model's own events move it until it is destroyed.
      pollfd p{model.WakeFd(), POLLIN, 0};
      if (poll(&p, 1, -1) < 0 && errno != EINTR) break;
      model.Drain();
    }
    return;
  }
  g_terminal = &window;
  // From here on, message boxes from any thread appear inside the window.
  platform::SetMessageBoxHook(
      [&window](const std::string& title, const std::string& text, platform::MessageBoxKind kind) {
        return window.BoxFromAnyThread(title, text, kind);
      });
  model.ShowAboutHook = &ShowAboutDialog;
  model.BeepHook = [] { beep(); };  // ncurses rings the terminal's bell (or flashes it) in its own output
  window.Run();
  // The hooks go before Close: the message box hook refers to the local window, and the About box
  // and the bell need the open screen. Close then releases threads still waiting for an answer.
  model.BeepHook = nullptr;
  model.ShowAboutHook = nullptr;
  platform::SetMessageBoxHook({});
  g_terminal = nullptr;
  window.Close();
}

}  // namespace repl
