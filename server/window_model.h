// The main window's rules without any drawing: the commands, the private codes the worker posts, the toolbar
// states, the six fields and their copy into the start-up settings, the three status-bar parts, the log list,
// closing while busy, the end of the session and the About text. The terminal window (server/terminal_window.h)
// draws a model and feeds it keys; without a terminal the same model runs headless.
//
// Threads: the model belongs to the window thread, which alone calls its members, except Post (and the free
// functions PostToWindow, ShowRunTotal, ShowPairText that reach the current window), which any thread may call:
// a posted message goes into a locked queue and makes WakeFd readable; the window thread handles it in Drain.
// The worker thread (control loop or one-shot run) never touches the model otherwise.
//
// Failures: nothing here throws past its caller; a worker that cannot start leaves the window without a worker,
// so that closing destroys it at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/log_list.h"

namespace repl {

// Codes of the private window message beyond those of the run and the loader (8, 9, 11, 12 in core/services.h).
enum WindowFinishCode : int { WINDOW_FINISHED = 10, WINDOW_FATAL = 13 };

enum WindowCommandId : int {
  CMD_REPLICATE = 201,
  CMD_TIMER = 202,
  CMD_CLEAR = 203,
  CMD_RELOAD = 204,
  CMD_EXIT = 305,
  CMD_ABOUT = 306,
  CMD_FOCUS_KIND = 311,
  CMD_FOCUS_CONFIG = 312,
  CMD_FOCUS_USER = 313,
  CMD_FOCUS_ROLE = 314,
  CMD_FOCUS_PASSWORD = 315,
  CMD_FOCUS_LOG = 316,
};

// The fields from top to bottom.
enum WindowField : int { FIELD_KIND, FIELD_CONFIG, FIELD_USER, FIELD_PASSWORD, FIELD_ROLE, FIELD_LOG, kFields };

// Posts the private message to the window that exists; nothing happens in service mode or without a window.
void PostToWindow(int code, const char* text);
// Status-bar part 1 (the run total) and part 2 (the current pair; "" empties it), through the same queue.
void ShowRunTotal(long long total);
void ShowPairText(const char* text);
// The terminal bell: a BEL byte on standard error.
void SoundBell();

struct ToolButton {
  bool enabled = false;
  bool checked = false;
};

class WindowModel {
 public:
  static constexpr size_t kMaxConfigField = 199, kMaxShortField = 99, kMaxLogField = 4095;
  static constexpr size_t kMaxTakenConfig = 198, kMaxTakenShort = 98;  // what command 204 copies
  static constexpr const char* kTitle = "Replication Server";

  // go: the worker is the one-shot run and the fields stay disabled.
  explicit WindowModel(bool go);
  ~WindowModel();  // detaches (see Detach) and waits for the worker
  WindowModel(const WindowModel&) = delete;
  WindowModel& operator=(const WindowModel&) = delete;

  // Becomes the window that PostToWindow, the log and the run reach; fills the kinds and, unless go, the
  // configuration list from the per-user registry. Detach undoes it: late log lines and posts go nowhere.
  void Attach();
  void Detach();
  // Starts the worker thread (ControlLoopThread or OneShotThread); false when it could not start.
  bool StartWorker();
  void JoinWorker();

  // ---- any thread ----
  void Post(int code, const std::string& text);
  // Readable while something waits in the queue (a pipe): the window loop polls it beside its input.
  int WakeFd() const { return wake_[0]; }
  void Wake();

  // ---- window thread ----
  // Handles every queued message; true when anything was handled (a redraw is due).
  bool Drain();
  void Command(int id);
  // A close request (the window's close box, Alt+X, File/Exit, SIGINT and SIGTERM on a terminal).
  void RequestClose();
  // The end of the session (SIGHUP; headless also SIGINT and SIGTERM): no question, the worker is told to stop.
  void EndSession();
  bool Destroyed() const { return destroyed_; }

  // The fields. Texts are cut to their limits; the kind field selects an index into Kinds() (-1 none).
  const std::string& FieldText(int field) const { return fields_[field]; }
  void SetFieldText(int field, const std::string& text);
  const std::vector<int>& Kinds() const { return kinds_; }
  int KindSelection() const { return kind_selection_; }
  void SelectKind(int index);
  bool FieldsEnabled() const { return fields_enabled_; }
  int Focus() const { return focus_; }
  void SetFocus(int field);
  const std::vector<std::string>& ConfigList() const { return config_list_; }

  const ToolButton& Button(int command) const;
  const std::string& StatusPart(int part) const { return status_[part]; }
  bool Busy() const { return busy_; }
  bool Closing() const { return closing_; }
  bool WorkerRunning() const { return worker_running_.load(); }
  bool Go() const { return go_; }
  LogList& List() { return list_; }
  // What the About dialog shows: "Version %d.%d.%d" (".%d" more when the revision is not 0), a line feed and the
  // build date as a long date of the user's locale.
  static std::string AboutText();
  // Set by the front end: called on the window thread when command 306 asks for the About dialog.
  void (*ShowAboutHook)(WindowModel&) = nullptr;
  // Set by the front end: sounds the run's beep on the window thread; without it (headless) the terminal bell
  // goes to standard error (SoundBell).
  void (*BeepHook)() = nullptr;

 private:
  void Handle(int code, const std::string& text);
  void Destroy();

  const bool go_;
  int wake_[2] = {-1, -1};
  std::mutex queue_mutex_;
  std::deque<std::pair<int, std::string>> queue_;

  std::string fields_[kFields];
  std::vector<int> kinds_;
  int kind_selection_ = -1;
  bool fields_enabled_ = true;
  int focus_ = FIELD_KIND;
  std::vector<std::string> config_list_;
  ToolButton buttons_[4];  // 201 to 204
  std::string status_[3];
  bool busy_ = false, closing_ = false, destroyed_ = false, attached_ = false;
  LogList list_;
  std::thread worker_;
  std::atomic<bool> worker_running_{false};
};

// The window program: creates the model, starts the worker, and runs the terminal window when standard input
// and output are a terminal, else the headless loop (SIGINT, SIGTERM and SIGHUP end the session), until the
// window is destroyed.
void CreateMainWindow();

}  // namespace repl
