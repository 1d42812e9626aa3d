// The platform layer reports what it cannot return (a malformed registry file, a failed clean-up) through one
// sink that the program installs at start-up; the server routes it into its log. Without a sink the report goes
// to standard error. Safe to call from any thread.
#pragma once

#include <functional>
#include <string>

namespace platform {

using DiagnosticSink = std::function<void(int level, const std::string& text)>;

void SetDiagnosticSink(DiagnosticSink sink);
void Diagnostic(int level, const std::string& text);

}  // namespace platform
