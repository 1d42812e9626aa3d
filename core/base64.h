// Base64 over the standard alphabet "A-Z a-z 0-9 + /", three bytes to four characters, most significant bits
// first. The encoder writes no '=' padding and no terminator; the decoder stops, without error, at the first group
// of four characters that holds a character outside the alphabet (a padding '=', a NUL, a line end) or at a
// group cut short by the end of the text.
//
// Bounds: every function takes the size of the caller's output area and never writes past it, and never reads
// past the input it was given: a last group of one or two bytes is encoded as if zero bytes followed.
// Threads: no state; any thread. Failures: none (a short output area just stops the work early).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace repl {

// Characters needed for `count` bytes: four for every group of three, a last short group counted whole.
constexpr size_t Base64EncodedSize(size_t count) { return (count + 2) / 3 * 4; }

// Encodes groups while fewer than `count` bytes have been consumed and a whole group of four characters still
// fits in out_size; returns the number of characters written.
size_t Base64Encode(const void* bytes, size_t count, char* out, size_t out_size);
std::string Base64Encode(std::string_view bytes);

// Decodes groups of four characters of `text` while fewer than `count` bytes have been produced; at most `count`
// bytes are written (the bytes of the last group beyond `count` are dropped). Returns the bytes written.
size_t Base64Decode(std::string_view text, void* out, size_t count);
// Every whole group of the text up to the first one that is not all alphabet.
std::string Base64Decode(std::string_view text);

}  // namespace repl
