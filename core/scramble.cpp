#include "core/scramble.h"

#include <array>
#include <cstdint>

namespace repl {

// THE EDITOR AND THE SERVER MUST CARRY THESE SAME VALUES: the editor stores what the server reads, and every
// password already stored in a configuration database or a registry file was scrambled with them. Changing a
// single byte makes every stored password unreadable.
//
// The alphabet: the 125 ASCII bytes 1 to 127 without LF (0x0A) and CR (0x0D), in a fixed shuffled order.
const unsigned char kScrambleAlphabet[kScrambleAlphabetSize] = {
    0x2F, 0x58, 0x32, 0x7B, 0x16, 0x6E, 0x10, 0x39, 0x24, 0x47, 0x7A, 0x63, 0x11, 0x2D, 0x5C, 0x4B, 0x01, 0x40,
    0x2C, 0x57, 0x5E, 0x60, 0x19, 0x1E, 0x3B, 0x6F, 0x36, 0x61, 0x33, 0x5F, 0x14, 0x76, 0x35, 0x26, 0x77, 0x20,
    0x42, 0x5B, 0x27, 0x6B, 0x59, 0x50, 0x54, 0x2B, 0x07, 0x3C, 0x43, 0x6A, 0x45, 0x67, 0x65, 0x1D, 0x21, 0x4D,
    0x4A, 0x15, 0x08, 0x78, 0x73, 0x71, 0x22, 0x03, 0x46, 0x7F, 0x64, 0x18, 0x74, 0x69, 0x17, 0x0B, 0x09, 0x49,
    0x1F, 0x7E, 0x31, 0x4C, 0x23, 0x12, 0x3A, 0x37, 0x0F, 0x02, 0x6D, 0x56, 0x28, 0x06, 0x2E, 0x53, 0x3F, 0x04,
    0x1A, 0x2A, 0x7C, 0x68, 0x6C, 0x75, 0x48, 0x79, 0x5A, 0x51, 0x30, 0x62, 0x1C, 0x5D, 0x52, 0x0C, 0x3E, 0x7D,
    0x70, 0x13, 0x4F, 0x25, 0x41, 0x38, 0x3D, 0x1B, 0x4E, 0x05, 0x29, 0x44, 0x34, 0x66, 0x55, 0x0E, 0x72,
};

// One shift per character position, each from 1 to 124 (never 0, so every position moves).
const unsigned char kScrambleShifts[kScrambledPasswordMax] = {
    24, 82, 86,  19,  111, 95,  40,  109, 105, 6,   11, 37, 47, 4,   66, 62,
    58, 32, 116, 103, 82,  115, 104, 112, 46,  102, 69, 45, 78, 120, 30,
};

namespace {

// Index of each byte in the alphabet, -1 for bytes outside it (the first occurrence; all are distinct).
std::array<int16_t, 256> MakeIndex() {
  std::array<int16_t, 256> index{};
  index.fill(-1);
  for (size_t k = kScrambleAlphabetSize; k-- > 0;) index[kScrambleAlphabet[k]] = static_cast<int16_t>(k);
  return index;
}

const std::array<int16_t, 256>& AlphabetIndex() {
  static const std::array<int16_t, 256> index = MakeIndex();
  return index;
}

// direction -1 scrambles (index - shift), +1 unscrambles (index + shift); the two invert each other.
char Transform(unsigned char c, size_t position, int direction) {
  int k = AlphabetIndex()[c];
  if (k < 0) return static_cast<char>(c);
  int n = static_cast<int>(kScrambleAlphabetSize);
  int j = (k + direction * static_cast<int>(kScrambleShifts[position]) + n) % n;
  return static_cast<char>(kScrambleAlphabet[j]);
}

char* TransformInto(char* out, size_t out_size, const char* in, int direction) {
  if (out_size == 0) return out;
  size_t limit = out_size - 1 < kScrambledPasswordMax ? out_size - 1 : kScrambledPasswordMax;
  size_t i = 0;
  if (in)
    for (; i < limit && in[i] != '\0'; ++i) out[i] = Transform(static_cast<unsigned char>(in[i]), i, direction);
  out[i] = '\0';
  return out + i;
}

std::string TransformString(std::string_view in, int direction) {
  std::string out;
  for (size_t i = 0; i < in.size() && i < kScrambledPasswordMax && in[i] != '\0'; ++i)
    out.push_back(Transform(static_cast<unsigned char>(in[i]), i, direction));
  return out;
}

}  // namespace

char* ScramblePassword(char* out, size_t out_size, const char* password) {
  return TransformInto(out, out_size, password, -1);
}

char* UnscramblePassword(char* out, size_t out_size, const char* scrambled) {
  return TransformInto(out, out_size, scrambled, +1);
}

std::string ScramblePassword(std::string_view password) { return TransformString(password, -1); }

std::string UnscramblePassword(std::string_view scrambled) { return TransformString(scrambled, +1); }

}  // namespace repl
