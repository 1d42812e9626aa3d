#include "platform/msgbox.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace platform {
namespace {

std::mutex& HookMutex() {
  static std::mutex* m = new std::mutex;  // never destroyed: a box may be shown while the process exits
  return *m;
}
MessageBoxHook& Hook() {
  static MessageBoxHook* h = new MessageBoxHook;
  return *h;
}

}  // namespace

int DefaultButton(MessageBoxKind kind) {
  switch (kind) {
    case MessageBoxKind::YesNo:
      return kIdYes;
    case MessageBoxKind::YesNoDefaultNo:
      return kIdNo;
    default:
      return kIdOK;
  }
}

int MessageBox(const std::string& title, const std::string& text, MessageBoxKind kind) {
  MessageBoxHook hook;
  {
    std::lock_guard<std::mutex> lock(HookMutex());
    hook = Hook();
  }
  if (hook) return hook(title, text, kind);
  // One write, so that the box is not interleaved with other output of the process.
  std::string out = title + "\n" + text;
  if (out.empty() || out.back() != '\n') out += '\n';
  const char* p = out.data();
  size_t left = out.size();
  while (left > 0) {
    ssize_t n = write(STDERR_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return DefaultButton(kind);
}

void SetMessageBoxHook(MessageBoxHook hook) {
  std::lock_guard<std::mutex> lock(HookMutex());
  Hook() = std::move(hook);
}

}  // namespace platform
