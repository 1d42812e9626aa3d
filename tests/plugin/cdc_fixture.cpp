/*
 * Turns a binary change file into lines of text that a test can compare, and supplies the paths,
 * configuration file and folder listings around it. Decode checks the file's header and then reads
 * one record after another through Reader, which takes its bytes from the exchange block reader.
 * The format has no record lengths to skip by, so each read must consume exactly what was written,
 * in the same order. Anything unknown therefore throws instead of being passed over.
 */
#include "tests/plugin/cdc_fixture.h"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "core/crc.h"
#include "core/exceptions.h"
#include "exchange/block_file.h"
#include "tests/support/support.h"

namespace cdctest {

namespace {

class Reader : public repl::TReadFile {
 public:
  Reader(int fd, const std::string& path) {
    fd_ = fd;
    path_ = path;
    checksum_ = &repl::Crc32C;
  }
  // The length is one byte, so a name has at most 255 bytes; length 0 gives an empty string and
  // reads nothing more. The bytes 2, 'T', '1' give "T1".
  std::string Name() {
    uint8_t n = GetByte();
    std::string s(n, '\0');
    if (n > 0) GetBytes(s.data(), n);
    return s;
  }
  std::string Counted() {
    uint16_t n = GetUInt16();
    std::string s(n, '\0');
    if (n > 0) GetBytes(s.data(), n);
    return s;
  }
  // Reads a code byte and then the payload that belongs to it. The text starts with the code, so
  // equal numbers of different types stay distinct. A scale is printed but not applied: code 8
  // with scale -2 and value 1250 gives "8s-2:1250".
  std::string Value() {
    uint8_t code = GetByte();
    char text[128];
    switch (code) {
      case 99:
        return "null";
      case 1:
      case 2:
      case 3: {
        // Read into a local first, because this byte stands before the counted text in the file.
        int cs = GetByte();
        return std::to_string(code) + "c" + std::to_string(cs) + ":'" + Counted() + "'";
      }
      case 8: {
        int16_t scale = static_cast<int16_t>(GetUInt16());
        int16_t v = static_cast<int16_t>(GetUInt16());
        snprintf(text, sizeof text, "8s%d:%d", scale, v);
        return text;
      }
      case 9: {
        int16_t scale = static_cast<int16_t>(GetUInt16());
        int32_t v = static_cast<int32_t>(GetUInt32());
        snprintf(text, sizeof text, "9s%d:%d", scale, v);
        return text;
      }
      case 19: {
        int16_t scale = static_cast<int16_t>(GetUInt16());
        int64_t v = static_cast<int64_t>(GetUInt64());
        snprintf(text, sizeof text, "19s%d:%" PRId64, scale, v);
        return text;
      }
      case 11:
      case 12:
        // 17 significant digits are enough to tell any two different doubles apart; 0.1 prints as
        // 0.10000000000000001.
        snprintf(text, sizeof text, "%dd:%.17g", code, GetDouble());
        return text;
      case 14:
      case 15:
        return std::to_string(code) + ":" + std::to_string(GetUInt32());
      case 16: {
        uint32_t day, time;
        GetTimestamp(&day, &time);
        return "16:" + std::to_string(day) + "," + std::to_string(time);
      }
      case 21:
        return "21:" + std::to_string(GetByte());
      case 17:
      case 18: {
        // The value comes in counted segments and ends with one of length 0: "ab", "c" and an
        // empty one give 17:'abc'. Up to 40 bytes are shown in full, longer values as their size
        // and CRC, which keeps a failed comparison readable.
        std::string all;
        for (;;) {
          std::string seg = Counted();
          if (seg.empty()) break;
          all += seg;
        }
        uint32_t crc = repl::Crc32C(all.data(), all.size());
        snprintf(text, sizeof text, "%d:%zu bytes/%08x", code, all.size(), crc);
        return all.size() <= 40 ? std::to_string(code) + ":'" + all + "'" : std::string(text);
      }
      // The codes the server's writers use besides the plug-in's.
      case 100:
      case 180: {
        uint32_t n = GetUInt32();
        std::string bytes(n, '\0');
        if (n > 0) GetBytes(bytes.data(), n);
        return std::to_string(code) + ":'" + bytes + "'";
      }
      case 160:
        return "160:" + std::to_string(GetByte());
      case 175: {
        int scale = GetByte();
        int sign = GetByte();
        // The 16 bytes are read only to reach the next item. The text shows "..." for them, so
        // values that differ just in magnitude look alike.
        char magnitude[16];
        GetBytes(magnitude, sizeof magnitude);
        return "175s" + std::to_string(scale) + (sign ? ":-" : ":+") + "...";
      }
      case 185: {
        const unsigned year = GetUInt16();
        unsigned parts[5];
        // One byte each for month, day, hour, minute and second, in that order.
        for (unsigned& p : parts) p = GetByte();
        const uint32_t nanos = GetUInt32();
        uint8_t zone_length = GetByte();
        std::string zone(zone_length, '\0');
        if (zone_length > 0) GetBytes(zone.data(), zone_length);
        snprintf(text, sizeof text, "185:%04u-%02u-%02u %02u:%02u:%02u.%09u", year, parts[0], parts[1], parts[2],
                 parts[3], parts[4], nanos);
        return text + (zone.empty() ? "" : " " + zone);
      }
      default:
        throw repl::ReplAutoException("decode", "unknown value code " + std::to_string(code));
    }
  }
};

}  // namespace

std::string PluginPath() { return testsupport::BinaryPath("plugin/libyorv_cdc.so"); }
std::string ReplhostPath() { return testsupport::BinaryPath("platform/replhost/replhost"); }

// An empty output_directory leaves the setting out of the file altogether, instead of writing it
// with no value.
std::string WriteConfig(const std::string& dir, const std::string& output_directory) {
  std::string path = dir + "/cdc.conf";
  testsupport::WriteFile(
      path, output_directory.empty() ? std::string("# nothing\n") : "OutputDirectory = " + output_directory + "\n");
  return path;
}

// A folder that cannot be opened gives an empty list, just like an empty one. The sort is needed
// because readdir promises no order.
std::vector<std::string> ListFolder(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (struct dirent* e = readdir(d)) {
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> FilesWithSuffix(const std::string& dir, const std::string& suffix) {
  std::vector<std::string> out;
  for (const std::string& n : ListFolder(dir)) {
    // The size is compared first, since the unsigned subtraction would wrap for a name shorter
    // than the suffix.
    if (n.size() >= suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0) {
      out.push_back(n);
    }
  }
  return out;
}

std::vector<std::string> Decode(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw repl::ReplAutoException("decode", "cannot open " + path);
  Reader r(fd, path);
  char magic[5];
  r.GetBytes(magic, 5);
  if (memcmp(magic, "YORV\x04", 5) != 0) throw repl::ReplAutoException("decode", "bad header");
  std::vector<std::string> out;
  for (;;) {
    uint8_t tag = r.GetByte();
    // This tag is the only regular way out of the loop; a file that breaks off earlier ends in an
    // exception from the reader.
    if (tag == '{') {
      out.push_back("{");
      return out;
    }
    if (tag == 'C') {  // a conflict's header: attempts, code and message; its record follows
      const int attempts = r.GetByte();
      const int code = r.GetByte();
      out.push_back("C " + std::to_string(attempts) + " " + std::to_string(code) + " " + r.Counted());
      continue;
    }
    std::string line(1, static_cast<char>(tag));
    std::string schema = r.Name();
    if (!schema.empty()) line += " schema=" + schema;
    line += " " + r.Name();
    if (tag == 'S') {
      out.push_back(line + " " + r.Value());
      continue;
    }
    if (tag != 'I' && tag != 'U' && tag != 'D') throw repl::ReplAutoException("decode", "unknown tag");
    bool open_field = false;
    for (;;) {
      // One byte serves as marker or as name length: 0xFF ends the record, 0xFD and 0xFE introduce
      // a new and an old value, and 0 to 100 is the length of the next field's name. So 2, "ID",
      // 0xFD, a value and 0xFF append " [ID +value]".
      uint8_t b = r.GetByte();
      if (b == 0xFF) break;
      if (b == 0xFD || b == 0xFE) {
        line += std::string(b == 0xFD ? " +" : " -") + r.Value();
        continue;
      }
      if (b > 100) throw repl::ReplAutoException("decode", "bad field name length");
      std::string name(b, '\0');
      if (b > 0) r.GetBytes(name.data(), b);
      // A field has no end mark of its own, so its bracket is closed when the next name starts, or
      // after the loop for the last one.
      line += std::string(open_field ? "]" : "") + " [" + name;
      open_field = true;
    }
    if (open_field) line += "]";
    out.push_back(line);
  }
}

}  // namespace cdctest
