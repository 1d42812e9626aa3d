#include "server/window_model.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include "core/call_watch.h"
#include "core/control.h"
#include "core/creators.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/scheduler.h"
#include "core/services.h"
#include "platform/msgbox.h"
#include "platform/registry.h"
#include "platform/signals.h"
#include "server/loop.h"
#include "server/startup.h"
#include "server/terminal_window.h"
#include "yorv_features.h"

namespace repl {

namespace {

// Messages of our own beside the private codes: they carry what the worker and the log tell the window.
enum InternalCode : int {
  POST_RUN_TOTAL = 1001,
  POST_PAIR_TEXT = 1002,
  POST_LOG_FILE = 1003,
  POST_END_SESSION = 1004,
  POST_CLOSE = 1005,
  POST_BEEP = 1006,
};

const char kConfigurationsKey[] = "Software\\Quillmarsh\\Kandrel\\Configurations";
constexpr size_t kMaxSubKeyName = 100;
constexpr size_t kMaxConfigValue = 200;

std::mutex& WindowMutex() {
  static std::mutex* m = new std::mutex;  // never destroyed: a late post may come while the process exits
  return *m;
}
WindowModel* g_window = nullptr;  // guarded by WindowMutex

// What the run's window entries were before the window replaced them.
void (*g_old_post_state)(int, const char*) = nullptr;
void (*g_old_status_text)(const char*) = nullptr;
void (*g_old_beep)() = nullptr;
void (*g_old_run_total)(long long) = nullptr;

std::string Cut(const std::string& text, size_t limit) { return text.size() > limit ? text.substr(0, limit) : text; }

size_t FieldLimit(int field) {
  switch (field) {
    case FIELD_CONFIG:
      return WindowModel::kMaxConfigField;
    case FIELD_LOG:
      return WindowModel::kMaxLogField;
    default:
      return WindowModel::kMaxShortField;
  }
}

}  // namespace

void PostToWindow(int code, const char* text) {
  if (ServiceMode) return;
  std::lock_guard<std::mutex> lock(WindowMutex());
  if (!g_window) return;
  // An unload switches the scheduler off here, on the worker's thread and in order with what the worker does
  // next: handled later on the window thread, it would undo the flag that the next load has already set.
  if (code == WINDOW_UNLOADED) SchedulerFlag = 'N';
  g_window->Post(code, text ? text : "");
}

void ShowRunTotal(long long total) {
  char text[32];
  snprintf(text, sizeof text, "%lld", total);
  PostToWindow(POST_RUN_TOTAL, text);
}

void ShowPairText(const char* text) { PostToWindow(POST_PAIR_TEXT, text); }

void SoundBell() {
  // The terminal bell: one BEL byte on standard error, which stays with the terminal (or the script's log)
  // when standard output is redirected.
  ssize_t n = write(STDERR_FILENO, "\a", 1);
  (void)n;
}

WindowModel::WindowModel(bool go) : go_(go) {
  if (pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
  status_[0] = "Idle";
  fields_enabled_ = !go;
}

WindowModel::~WindowModel() {
  Detach();
  JoinWorker();
  for (int fd : wake_)
    if (fd >= 0) close(fd);
}

void WindowModel::Attach() {
  if (attached_) return;
  attached_ = true;
  ConnectionSettings s = ReadConnectionSettings();
  for (int kind = 0; kind < kDatabaseKinds; ++kind) {
    if (!ConfigurationCreators[kind]) continue;
    if (kind == s.Kind) kind_selection_ = static_cast<int>(kinds_.size());
    kinds_.push_back(kind);
  }
  fields_[FIELD_CONFIG] = Cut(s.ConfigName, kMaxConfigField);
  fields_[FIELD_USER] = Cut(s.UserName, kMaxShortField);
  fields_[FIELD_PASSWORD] = Cut(s.Password, kMaxShortField);
  fields_[FIELD_ROLE] = Cut(s.Role, kMaxShortField);
  fields_[FIELD_LOG] = Cut(CurrentLogFileName(), kMaxLogField);
  if (!go_) {
    buttons_[CMD_CLEAR - CMD_REPLICATE].enabled = true;
    buttons_[CMD_RELOAD - CMD_REPLICATE].enabled = true;
    platform::RegKey key;
    std::vector<std::string> names;
    if (platform::RegKey::Open(platform::RegRoot::CurrentUser, kConfigurationsKey, false, &key) == 0 &&
        key.EnumSubKeys(&names) == 0) {
      for (const std::string& name : names) {
        if (name.size() > kMaxSubKeyName) continue;
        platform::RegKey sub;
        std::string db;
        if (platform::RegKey::Open(platform::RegRoot::CurrentUser, std::string(kConfigurationsKey) + "\\" + name, false,
                                   &sub) == 0 &&
            sub.QueryText("DB", kMaxConfigValue, &db) == 0)
          config_list_.push_back(db);
      }
    }
  }

  list_.SetOnChange([this] { Wake(); });
  AttachLogList(&list_);
  SetLogFileChangedHook([this] { Post(POST_LOG_FILE, ""); });
  {
    std::lock_guard<std::mutex> lock(WindowMutex());
    g_window = this;
  }
  RunServices& services = Services();
  g_old_post_state = services.PostState;
  g_old_status_text = services.StatusText;
  services.PostState = [](int code, const char* text) { PostToWindow(code, text); };
  services.StatusText = [](const char* text) { ShowPairText(text); };
  // The run's beep (REPL_BEEP 'Y') rings on the window thread, where the terminal window draws; a beep that
  // someone else installed (a test's) stays.
  g_old_beep = services.Beep;
  if (!services.Beep) services.Beep = [] { PostToWindow(POST_BEEP, nullptr); };
  // The run total reaches the status bar through ShowRunTotal; a run total that someone else installed stays.
  g_old_run_total = services.RunTotal;
  if (!services.RunTotal) services.RunTotal = &ShowRunTotal;
}

void WindowModel::Detach() {
  if (!attached_) return;
  attached_ = false;
  RunServices& services = Services();
  services.PostState = g_old_post_state;
  services.StatusText = g_old_status_text;
  services.Beep = g_old_beep;
  services.RunTotal = g_old_run_total;
  {
    std::lock_guard<std::mutex> lock(WindowMutex());
    if (g_window == this) g_window = nullptr;
  }
  SetLogFileChangedHook({});
  DetachLogList();
  list_.SetOnChange({});
}

bool WindowModel::StartWorker() {
  worker_running_ = true;
  try {
    worker_ = std::thread([this] {
      if (go_)
        OneShotThread();
      else
        ControlLoopThread();
      worker_running_ = false;
      Wake();
    });
  } catch (const std::system_error& e) {
    worker_running_ = false;
    LogMessage(1, "Error: the worker thread did not start: %s", e.what());
    return false;
  }
  return true;
}

void WindowModel::JoinWorker() {
  if (!worker_.joinable()) return;
  if (worker_running_) {
    // The window went away without the worker's final message (a lost terminal): tell it to stop.
    ExitFlag = 1;
    SignalControlEvent(EVENT_SHUTDOWN);
  }
  worker_.join();
}

void WindowModel::Wake() {
  if (wake_[1] < 0) return;
  char byte = 1;
  // A full pipe already wakes the window; the byte is not needed then.
  ssize_t n = write(wake_[1], &byte, 1);
  (void)n;
}

void WindowModel::Post(int code, const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    queue_.emplace_back(code, text);
  }
  Wake();
}

bool WindowModel::Drain() {
  char buffer[256];
  bool any = false;
  while (wake_[0] >= 0 && read(wake_[0], buffer, sizeof buffer) > 0) any = true;
  for (;;) {
    std::pair<int, std::string> message;
    {
      std::lock_guard<std::mutex> lock(queue_mutex_);
      if (queue_.empty()) break;
      message = std::move(queue_.front());
      queue_.pop_front();
    }
    any = true;
    if (!destroyed_) Handle(message.first, message.second);
  }
  return any;
}

void WindowModel::Handle(int code, const std::string& text) {
  ToolButton& replicate = buttons_[CMD_REPLICATE - CMD_REPLICATE];
  ToolButton& timer = buttons_[CMD_TIMER - CMD_REPLICATE];
  switch (code) {
    case WINDOW_BUSY:
      busy_ = true;
      status_[0] = text.empty() ? "Busy..." : text;
      break;
    case WINDOW_IDLE:
      busy_ = false;
      status_[0] = "Idle";
      break;
    case WINDOW_FINISHED:
      closing_ = true;
      Destroy();
      break;
    case WINDOW_LOADED:
      timer.enabled = true;
      timer.checked = SchedulerFlag.load() == 'Y';
      replicate.enabled = true;
      break;
    case WINDOW_UNLOADED:  // the scheduler flag was switched off when this was posted (PostToWindow)
      timer.enabled = false;
      timer.checked = false;
      replicate.enabled = false;
      break;
    case WINDOW_FATAL:
      ExitFlag = 1;
      platform::MessageBox("Fatal error", "Fatal Error Encountered - Please check the log files. Have to abort",
                           platform::MessageBoxKind::Error);
      closing_ = true;
      Destroy();
      break;
    case POST_RUN_TOTAL:
      status_[1] = "\t\t" + text;
      break;
    case POST_PAIR_TEXT:
      status_[2] = text;
      break;
    case POST_LOG_FILE:
      fields_[FIELD_LOG] = Cut(CurrentLogFileName(), kMaxLogField);
      break;
    case POST_END_SESSION:
      EndSession();
      break;
    case POST_CLOSE:
      RequestClose();
      break;
    case POST_BEEP:
      if (BeepHook)
        BeepHook();
      else
        SoundBell();
      break;
    default:
      break;
  }
}

void WindowModel::Command(int id) {
  switch (id) {
    case CMD_REPLICATE:
      SignalControlEvent(EVENT_REPLICATE);
      break;
    case CMD_TIMER: {
      ToolButton& timer = buttons_[CMD_TIMER - CMD_REPLICATE];
      if (!timer.enabled) break;
      timer.checked = !timer.checked;
      SchedulerFlag = timer.checked ? 'Y' : 'N';
      break;
    }
    case CMD_CLEAR:
      for (int f : {FIELD_CONFIG, FIELD_USER, FIELD_PASSWORD, FIELD_ROLE, FIELD_LOG}) fields_[f].clear();
      break;
    case CMD_RELOAD: {
      ConnectionSettings s;
      s.Kind = kind_selection_ >= 0 && kind_selection_ < static_cast<int>(kinds_.size()) ? kinds_[kind_selection_] : -1;
      s.ConfigName = Cut(fields_[FIELD_CONFIG], kMaxTakenConfig);
      s.UserName = Cut(fields_[FIELD_USER], kMaxTakenShort);
      s.Password = Cut(fields_[FIELD_PASSWORD], kMaxTakenShort);
      s.Role = Cut(fields_[FIELD_ROLE], kMaxTakenShort);
      WriteConnectionSettings(s);
      SignalControlEvent(EVENT_RELOAD);
      break;
    }
    case CMD_EXIT:
      Post(POST_CLOSE, "");
      break;
    case CMD_ABOUT:
      if (ShowAboutHook) ShowAboutHook(*this);
      break;
    case CMD_FOCUS_KIND:
      SetFocus(FIELD_KIND);
      break;
    case CMD_FOCUS_CONFIG:
      SetFocus(FIELD_CONFIG);
      break;
    case CMD_FOCUS_USER:
      SetFocus(FIELD_USER);
      break;
    case CMD_FOCUS_ROLE:
      SetFocus(FIELD_ROLE);
      break;
    case CMD_FOCUS_PASSWORD:
      SetFocus(FIELD_PASSWORD);
      break;
    case CMD_FOCUS_LOG:
      SetFocus(FIELD_LOG);
      break;
    default:
      break;
  }
}

void WindowModel::RequestClose() {
  if (destroyed_) return;
  if (!worker_running_) {
    Destroy();
    return;
  }
  if (!closing_ && busy_ &&
      platform::MessageBox("Yorvmirror - warning", "Replication Server is busy. Are you sure to exit?",
                           platform::MessageBoxKind::YesNoDefaultNo) != platform::kIdYes)
    return;
  status_[0] = "Dying...";
  ExitFlag = 1;
  SignalControlEvent(EVENT_SHUTDOWN);
}

void WindowModel::EndSession() {
  closing_ = true;
  ExitFlag = 1;
  SignalControlEvent(EVENT_SHUTDOWN);
  // The session ends now: a worker waiting for a database would otherwise keep it for as long as that lasts.
  CancelDatabaseCalls();
  if (!worker_running_) Destroy();
}

void WindowModel::Destroy() {
  destroyed_ = true;
  Detach();
}

void WindowModel::SetFieldText(int field, const std::string& text) {
  if (field < 0 || field >= kFields || field == FIELD_KIND) return;
  fields_[field] = Cut(text, FieldLimit(field));
}

void WindowModel::SelectKind(int index) {
  kind_selection_ = index >= 0 && index < static_cast<int>(kinds_.size()) ? index : -1;
}

void WindowModel::SetFocus(int field) {
  if (field >= 0 && field < kFields) focus_ = field;
}

const ToolButton& WindowModel::Button(int command) const {
  static const ToolButton none;
  int i = command - CMD_REPLICATE;
  return i >= 0 && i < 4 ? buttons_[i] : none;
}

std::string WindowModel::AboutText() {
  int major = 0, minor = 0, build = 0, revision = 0;
  sscanf(YORV_VERSION, "%d.%d.%d.%d", &major, &minor, &build, &revision);
  char text[160];
  if (revision != 0)
    snprintf(text, sizeof text, "Version %d.%d.%d.%d", major, minor, build, revision);
  else
    snprintf(text, sizeof text, "Version %d.%d.%d", major, minor, build);
  std::string about = text;
  std::tm date{};
  if (strptime(YORV_BUILD_DATE, "%Y-%m-%d", &date)) {
    char day[96];
    if (strftime(day, sizeof day, "%A, %d %B %Y", &date) > 0) about += std::string("\n") + day;
  }
  return about;
}

void CreateMainWindow() {
  WindowModel model(StartupSettings.Go);
  model.Attach();
  const bool terminal = TerminalAvailable();
  std::unique_ptr<platform::SignalThread> signals;
  try {
    // Every termination signal ends the session: the worker is told to stop without a question, so a script or
    // a service manager that sends SIGTERM is obeyed even while a run is busy.
    signals = std::make_unique<platform::SignalThread>([&model](int) { model.Post(POST_END_SESSION, ""); });
  } catch (const std::system_error& e) {
    LogMessage(1, "Error: the signal thread did not start: %s", e.what());
  }
  if (!model.StartWorker() && !terminal) return;
  if (terminal) {
    RunTerminalWindow(model);
  } else {
    while (!model.Destroyed()) {
      pollfd p{model.WakeFd(), POLLIN, 0};
      if (poll(&p, 1, -1) < 0 && errno != EINTR) break;
      model.Drain();
    }
  }
  model.Detach();
  model.JoinWorker();
  signals.reset();
}

}  // namespace repl
