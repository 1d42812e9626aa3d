// Message boxes: the usage text, fatal errors, system errors and Yes/No questions.
//
// A terminal window installs a hook (SetMessageBoxHook) that shows a modal dialog and answers the button chosen.
// Without a hook the title and the text go to standard error and the box answers its default button at once, so
// the program never waits for an answer nobody can give (scripts, services).
// Thread-safety: MessageBox and SetMessageBoxHook may be called from any thread; the hook is called on the
// caller's thread.
#pragma once

#include <functional>
#include <string>

namespace platform {

// The buttons of a box (and its default button, the first unless named), and for errors its icon.
enum class MessageBoxKind {
  OK,              // OK
  OKCancel,        // OK, Cancel; default OK
  YesNo,           // Yes, No; default Yes
  YesNoDefaultNo,  // Yes, No; default No
  Error,           // OK with an error icon
  SystemError,     // OK with an error icon, modal for the whole system (start-up errors)
};

// The answers, numbered as on Windows.
enum MessageBoxResult { kIdOK = 1, kIdCancel = 2, kIdYes = 6, kIdNo = 7 };

// The button a box answers when nobody chooses one.
int DefaultButton(MessageBoxKind kind);

// Shows the box and returns the button chosen (a MessageBoxResult).
int MessageBox(const std::string& title, const std::string& text, MessageBoxKind kind);

using MessageBoxHook = std::function<int(const std::string& title, const std::string& text, MessageBoxKind kind)>;
// Installs the hook that shows boxes from now on; an empty hook goes back to standard error.
void SetMessageBoxHook(MessageBoxHook hook);

}  // namespace platform
