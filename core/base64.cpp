/*
 * Converts bytes to Base64 text and back, one group of three bytes or four characters at a time.
 * The string forms size their buffer for the largest result, call the buffer forms and cut the
 * string to the count these return. The decode table is built from the alphabet at compile time,
 * so both directions share one definition.
 */
#include "core/base64.h"

#include <array>
#include <cstdint>

namespace repl {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> MakeDecodeTable() {
  std::array<int8_t, 256> table{};
  // Zero cannot mark a foreign character, because it is the value of 'A'.
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return table;
}

constexpr std::array<int8_t, 256> kDecode = MakeDecodeTable();

}  // namespace

size_t Base64Encode(const void* bytes, size_t count, char* out, size_t out_size) {
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  size_t written = 0;
  // The last step may carry `used` past `count`, so the remainder is taken only inside the loop,
  // where it cannot wrap.
  for (size_t used = 0; used < count && out_size - written >= 4; used += 3) {
    size_t left = count - used;
    uint32_t group = uint32_t{p[used]} << 16;
    // The single byte 0x41 becomes "QQAA", which decodes to 41 00 00: the true length has to
    // travel separately.
    if (left > 1) group |= uint32_t{p[used + 1]} << 8;
    if (left > 2) group |= p[used + 2];
    out[written++] = kAlphabet[(group >> 18) & 63];
    out[written++] = kAlphabet[(group >> 12) & 63];
    out[written++] = kAlphabet[(group >> 6) & 63];
    out[written++] = kAlphabet[group & 63];
  }
  return written;
}

std::string Base64Encode(std::string_view bytes) {
  std::string out(Base64EncodedSize(bytes.size()), '\0');
  out.resize(Base64Encode(bytes.data(), bytes.size(), out.data(), out.size()));
  return out;
}

size_t Base64Decode(std::string_view text, void* out, size_t count) {
  unsigned char* o = static_cast<unsigned char*>(out);
  size_t produced = 0;
  for (size_t pos = 0; produced < count && text.size() - pos >= 4; pos += 4) {
    uint32_t group = 0;
    for (size_t i = 0; i < 4; ++i) {
      int v = kDecode[static_cast<unsigned char>(text[pos + i])];
      // Leaves before the group stores anything, so "QUI=" yields no bytes.
      if (v < 0) return produced;
      group = group << 6 | static_cast<uint32_t>(v);
    }
    const unsigned char three[3] = {static_cast<unsigned char>(group >> 16), static_cast<unsigned char>(group >> 8),
                                    static_cast<unsigned char>(group)};
    for (size_t i = 0; i < 3 && produced < count; ++i) o[produced++] = three[i];
  }
  return produced;
}

std::string Base64Decode(std::string_view text) {
  std::string out(text.size() / 4 * 3, '\0');
  out.resize(Base64Decode(text, out.data(), out.size()));
  return out;
}

}  // namespace repl
