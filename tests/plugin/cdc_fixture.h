// Shared helpers of the capture plug-in's tests: the plug-in's path, its configuration file, a database with the
// host, the files of an output folder, and a decoder that reads a change file through the exchange block reader
// (checksums verified) and prints each record as one line of text, e.g.
//   I T1 [ID +9s0:5] [NAME +3c0:'ab']        insert; + new value, - old value, a field name alone has no value
//   S GEN1 19s0:42                           sequence value
//   C 2 1 newer row in target               a conflict file's header (attempts, code, message) of the next line
// A file that is damaged makes Decode throw repl::ReplException.
#pragma once

#include <string>
#include <vector>

namespace cdctest {

std::string PluginPath();
std::string ReplhostPath();
// Writes a plug-in configuration file (OutputDirectory = value) into dir and returns its path.
std::string WriteConfig(const std::string& dir, const std::string& output_directory);
// Names (not paths) of the entries of a folder, sorted.
std::vector<std::string> ListFolder(const std::string& dir);
std::vector<std::string> FilesWithSuffix(const std::string& dir, const std::string& suffix);
// The records of a version-4 change file; the last line is "{" for a complete file.
std::vector<std::string> Decode(const std::string& path);

}  // namespace cdctest
