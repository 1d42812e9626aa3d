// The reversible scrambling under which passwords are stored in the configuration database and in the
// registry: the editor stores ScramblePassword(p), the server and the editor read back UnscramblePassword(s).
//
// This is obfuscation, not encryption: it keeps a password from being read at a glance in a registry file or a
// table listing, nothing more. Anyone with this program, or with a few stored samples, can reverse it. Files
// and tables that hold scrambled passwords must still be protected by their permissions (mode 0600).
//
// Each character at position i (0 to 30) found in a fixed alphabet of 125 characters is replaced by the
// alphabet character shift[i] places before it (scrambling) or after it (unscrambling), wrapping around;
// characters outside the alphabet pass unchanged. At most 31 characters are kept, a longer input is cut, and the
// output has exactly as many characters as the kept input. The alphabet is ASCII only (every byte 1 to 127 but
// LF and CR), so a UTF-8 password scrambles to valid UTF-8 (its bytes above 127 pass unchanged), no scrambled
// text holds a line break, and none holds a NUL.
//
// Threads: no state; any thread. Failures: none.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace repl {

constexpr size_t kScrambleAlphabetSize = 125;
constexpr size_t kScrambledPasswordMax = 31;                          // characters kept
constexpr size_t kScrambledPasswordSize = kScrambledPasswordMax + 1;  // with the terminator

// The scrambling data, fixed for every program of the system (see scramble.cpp).
extern const unsigned char kScrambleAlphabet[kScrambleAlphabetSize];
extern const unsigned char kScrambleShifts[kScrambledPasswordMax];

// Write at most min(31, out_size - 1) characters and a terminator into out (nothing when out_size is 0) and
// return the position of the terminator. The input ends at its NUL. out needs kScrambledPasswordSize bytes for
// the whole result; out and the input must not overlap.
char* ScramblePassword(char* out, size_t out_size, const char* password);
char* UnscramblePassword(char* out, size_t out_size, const char* scrambled);

// The same over strings: the input ends at its end or at its first NUL, whichever comes first.
std::string ScramblePassword(std::string_view password);
std::string UnscramblePassword(std::string_view scrambled);

}  // namespace repl
