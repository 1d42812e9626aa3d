/*
 * Checks MessageBox in its two modes. Without a hook it writes the title and the text to standard
 * error and answers the default button of the kind; with a hook installed, the hook receives the
 * text and its return value is the answer.
 */
#include "platform/msgbox.h"

#include <gtest/gtest.h>

namespace {

using platform::MessageBoxKind;

TEST(MessageBox, WithoutAWindowWritesToStandardErrorAndAnswersTheDefault) {
  struct Case {
    MessageBoxKind kind;
    int answer;
  };
  for (const Case& c :
       {Case{MessageBoxKind::OK, platform::kIdOK}, Case{MessageBoxKind::OKCancel, platform::kIdOK},
        Case{MessageBoxKind::YesNo, platform::kIdYes}, Case{MessageBoxKind::YesNoDefaultNo, platform::kIdNo},
        Case{MessageBoxKind::SystemError, platform::kIdOK}}) {
    testing::internal::CaptureStderr();
    int answer = platform::MessageBox("Replication Server", "Usage: brenvald [options]\n\tline two", c.kind);
    // The whole output is compared: title, newline, text with its inner newline and tab unchanged,
    // and one final newline.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Replication Server\nUsage: brenvald [options]\n\tline two\n");
    EXPECT_EQ(answer, c.answer);
  }
}

TEST(MessageBox, HookShowsTheBoxAndChoosesTheButton) {
  std::string shown;
  platform::SetMessageBoxHook([&](const std::string& title, const std::string& text, MessageBoxKind kind) {
    shown = title + "|" + text;
    return kind == MessageBoxKind::YesNo ? platform::kIdNo : platform::kIdCancel;
  });
  EXPECT_EQ(platform::MessageBox("Question", "Stop?", MessageBoxKind::YesNo), platform::kIdNo);
  EXPECT_EQ(shown, "Question|Stop?");
  // The hook holds a reference to the local string, so it must be removed before this test
  // returns. The same question then answers Yes again, where the hook had answered No.
  platform::SetMessageBoxHook(nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(platform::MessageBox("Question", "Stop?", MessageBoxKind::YesNo), platform::kIdYes);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Question\nStop?\n");
}

}  // namespace
