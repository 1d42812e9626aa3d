// HELP: the editor's built-in documentation of its command language.
#pragma once

#include <cstddef>
#include <string>

namespace editor {

struct HelpRow {
  std::string topic;  // upper case, single blanks between words; empty for the general text
  std::string text;   // without a final newline
};

constexpr size_t kHelpTopicCount = 55;
constexpr size_t kHelpGroupCount = 6;

// The command texts in table order, the general text (empty topic) first.
const HelpRow* HelpTopics();
// The command words that take a second word, each with the list of its second words.
const HelpRow* HelpGroups();
// Written between two texts by HELP ALL: "-8<" and 73 hyphens.
extern const char HelpSeparator[];

// The handler of HELP: reads the topic words and writes the text found, or fails with "No help for topic".
void HelpCommand();

}  // namespace editor
