#include "platform/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

#include "platform/diag.h"
#include "platform/fileio.h"
#include "platform/fs.h"
#include "platform/paths.h"

namespace platform {
namespace {

// ---------------------------------------------------------------------------------------------------------------
// The file format, as the Windows registry editor exports it (written as UTF-8 with LF line ends):
//
//   Windows Registry Editor Version 5.00
//   <blank line>
//   [HKEY_LOCAL_MACHINE\Software\Quillmarsh\Kandrel]
//   "DB"="C:\\data\\cfg.fdb"          text: \\ and \" are the only escapes
//   "Type"=dword:00000003             number: 8 hex digits (1 to 8 accepted on reading)
//   "Password"=hex:5a,01,ff           bytes; a line may continue after a trailing backslash
//   @="..."                           the key's default (unnamed) value
//
// Every key is its own section; a key also exists when only keys below it have sections. Lines starting with ';'
// are comments. Anything else (deletion entries, unknown value forms, broken escapes) makes the whole file
// malformed: it is then read as holding nothing rather than half, and never rewritten.
// ---------------------------------------------------------------------------------------------------------------

constexpr const char* kHeader = "Windows Registry Editor Version 5.00";

struct Value {
  std::string name;  // empty for the default value
  RegType type = RegType::None;
  std::string data;  // raw bytes; a text without its terminator
};

struct Section {
  std::string path;  // with its root, as first written: HKEY_LOCAL_MACHINE\Software\...
  std::vector<Value> values;
};

struct RegFile {
  std::vector<Section> sections;
};

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// True when path lies strictly below parent (case-insensitive).
bool IsBelow(const std::string& path, const std::string& parent) {
  return path.size() > parent.size() + 1 && path[parent.size()] == '\\' &&
         EqualNoCase(path.substr(0, parent.size()), parent);
}

bool ContainsNoCase(const std::string& text, const char* word) {
  std::string lower;
  for (char c : text) lower += Lower(c);
  return lower.find(word) != std::string::npos;
}

const char* RootName(RegRoot root) {
  return root == RegRoot::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

std::string FullPath(RegRoot root, const std::string& path) {
  return path.empty() ? std::string(RootName(root)) : std::string(RootName(root)) + "\\" + path;
}

Section* FindSection(RegFile& file, const std::string& path) {
  for (auto& s : file.sections)
    if (EqualNoCase(s.path, path)) return &s;
  return nullptr;
}

bool KeyExists(const RegFile& file, const std::string& path) {
  for (const auto& s : file.sections)
    if (EqualNoCase(s.path, path) || IsBelow(s.path, path)) return true;
  return false;
}

Value* FindValue(Section& s, const std::string& name) {
  for (auto& v : s.values)
    if (EqualNoCase(v.name, name)) return &v;
  return nullptr;
}

void PutValue(Section& s, Value value) {
  if (Value* old = FindValue(s, value.name))
    *old = std::move(value);
  else
    s.values.push_back(std::move(value));
}

// ---- parsing ----

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = Lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

// Reads a quoted text starting at line[*pos] == '"'; *pos moves past the closing quote.
bool ParseQuoted(const std::string& line, size_t* pos, std::string* out, std::string* what) {
  size_t i = *pos + 1;
  out->clear();
  while (i < line.size()) {
    char c = line[i];
    if (c == '"') {
      *pos = i + 1;
      return true;
    }
    if (c == '\\') {
      if (i + 1 >= line.size()) break;
      char next = line[i + 1];
      if (next != '\\' && next != '"') {
        *what = "bad escape in text";
        return false;
      }
      *out += next;
      i += 2;
      continue;
    }
    *out += c;
    ++i;
  }
  *what = "unterminated text";
  return false;
}

bool ParseHexBytes(const std::string& list, std::string* out, std::string* what) {
  out->clear();
  std::string item;
  std::string trimmed = Trim(list);
  if (trimmed.empty()) return true;
  size_t start = 0;
  for (;;) {
    size_t comma = trimmed.find(',', start);
    item = Trim(trimmed.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (item.empty() || item.size() > 2 || HexDigit(item[0]) < 0 || (item.size() == 2 && HexDigit(item[1]) < 0)) {
      *what = "bad hex";
      return false;
    }
    int byte = item.size() == 2 ? HexDigit(item[0]) * 16 + HexDigit(item[1]) : HexDigit(item[0]);
    *out += static_cast<char>(byte);
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

bool ParseSectionLine(const std::string& line, RegFile* file, Section** current, std::string* what) {
  if (line.size() < 3 || line.back() != ']') {
    *what = line.back() == ']' ? "empty key name" : "truncated key line";
    return false;
  }
  std::string path = line.substr(1, line.size() - 2);
  if (path[0] == '-') {
    *what = "key deletion entries are not supported";
    return false;
  }
  if (path.front() == '\\' || path.back() == '\\' || path.find("\\\\") != std::string::npos) {
    *what = "empty key name";
    return false;
  }
  *current = FindSection(*file, path);
  if (!*current) {
    file->sections.push_back(Section{path, {}});
    *current = &file->sections.back();
  }
  return true;
}

// Parses a value line (already joined with its continuation lines) into the current section.
bool ParseValueLine(const std::string& line, Section* current, std::string* what) {
  if (!current) {
    *what = "value outside a key";
    return false;
  }
  Value v;
  size_t pos = 0;
  if (line[0] == '@') {
    pos = 1;
  } else if (!ParseQuoted(line, &pos, &v.name, what)) {
    return false;
  }
  if (pos >= line.size() || line[pos] != '=') {
    *what = pos >= line.size() ? "truncated line" : "'=' expected after the value name";
    return false;
  }
  ++pos;
  std::string rest = line.substr(pos);
  if (!rest.empty() && rest[0] == '"') {
    size_t end = 0;
    if (!ParseQuoted(rest, &end, &v.data, what)) return false;
    if (end != rest.size()) {
      *what = "text after the closing quote";
      return false;
    }
    v.type = RegType::Text;
  } else if (rest.compare(0, 6, "dword:") == 0) {
    std::string digits = rest.substr(6);
    if (digits.empty() || digits.size() > 8) {
      *what = "bad dword";
      return false;
    }
    uint32_t n = 0;
    for (char c : digits) {
      int d = HexDigit(c);
      if (d < 0) {
        *what = "bad dword";
        return false;
      }
      n = n * 16 + static_cast<uint32_t>(d);
    }
    v.type = RegType::Number;
    for (int i = 0; i < 4; ++i) v.data += static_cast<char>((n >> (8 * i)) & 0xff);  // little-endian, as stored
  } else if (rest.compare(0, 4, "hex:") == 0 || rest.compare(0, 4, "hex(") == 0) {
    size_t colon = rest.find(':');
    uint32_t type = static_cast<uint32_t>(RegType::Bytes);
    if (rest[3] == '(') {
      size_t close = rest.find(')');
      if (close == std::string::npos || close + 1 != colon || close == 4 || close > 12) {
        *what = "bad hex type";
        return false;
      }
      type = 0;
      for (size_t i = 4; i < close; ++i) {
        int d = HexDigit(rest[i]);
        if (d < 0) {
          *what = "bad hex type";
          return false;
        }
        type = type * 16 + static_cast<uint32_t>(d);
      }
    }
    if (!ParseHexBytes(rest.substr(colon + 1), &v.data, what)) return false;
    v.type = static_cast<RegType>(type);
  } else if (rest == "-") {
    *what = "value deletion entries are not supported";
    return false;
  } else {
    *what = rest.empty() ? "truncated line" : "unknown value type";
    return false;
  }
  PutValue(*current, std::move(v));
  return true;
}

bool Parse(const std::string& text, RegFile* file, std::string* what) {
  std::vector<std::string> lines;
  size_t start = 0;
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) start = 3;  // a UTF-8 byte-order mark
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    lines.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  if (lines.empty() || Trim(lines[0]) != kHeader) {
    *what = "line 1: not a registry file (header expected: \"" + std::string(kHeader) + "\")";
    return false;
  }
  Section* current = nullptr;
  for (size_t i = 1; i < lines.size(); ++i) {
    size_t number = i + 1;
    std::string line = Trim(lines[i]);
    std::string detail;
    bool ok = true;
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      ok = ParseSectionLine(line, file, &current, &detail);
    } else if (line[0] == '"' || line[0] == '@') {
      // Long binary values are wrapped: a line ending in a backslash continues on the next one.
      bool hex = line.find("=hex") != std::string::npos;
      while (ok && hex && !line.empty() && line.back() == '\\') {
        if (i + 1 >= lines.size()) {
          detail = "truncated line";
          ok = false;
          break;
        }
        line.pop_back();
        line += Trim(lines[++i]);
      }
      if (ok) ok = ParseValueLine(line, current, &detail);
    } else {
      ok = false;
      detail = "unexpected line";
    }
    if (!ok) {
      *what = "line " + std::to_string(number) + ": " + detail;
      return false;
    }
  }
  return true;
}

// ---- writing ----

std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + '"';
}

std::string Format(const RegFile& file) {
  static const char* kHex = "0123456789abcdef";
  std::string out = std::string(kHeader) + "\n\n";
  for (const auto& s : file.sections) {
    out += "[" + s.path + "]\n";
    for (const auto& v : s.values) {
      out += v.name.empty() ? std::string("@") : Quote(v.name);
      out += '=';
      if (v.type == RegType::Text) {
        out += Quote(v.data);
      } else if (v.type == RegType::Number && v.data.size() == 4) {
        uint32_t n = 0;
        for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<uint8_t>(v.data[static_cast<size_t>(i)]);
        char buf[16];
        snprintf(buf, sizeof buf, "dword:%08x", n);
        out += buf;
      } else {
        if (v.type == RegType::Bytes) {
          out += "hex:";
        } else {
          char buf[24];
          snprintf(buf, sizeof buf, "hex(%x):", static_cast<unsigned>(v.type));
          out += buf;
        }
        for (size_t i = 0; i < v.data.size(); ++i) {
          if (i) out += ',';
          uint8_t b = static_cast<uint8_t>(v.data[i]);
          out += kHex[b >> 4];
          out += kHex[b & 15];
        }
      }
      out += '\n';
    }
    out += '\n';
  }
  return out;
}

bool HoldsPassword(const RegFile& file) {
  for (const auto& s : file.sections)
    for (const auto& v : s.values)
      if (ContainsNoCase(v.name, "password")) return true;
  return false;
}

// ---- file access ----

int ReadWhole(const std::string& path, std::string* out) {
  int fd = -1;
  if (int err = OpenReadOnly(path, &fd)) return err;
  out->clear();
  char buf[8192];
  for (;;) {
    size_t n = 0;
    if (int err = ReadSome(fd, buf, sizeof buf, &n)) {
      CloseFd(fd);
      return err;
    }
    out->append(buf, n);
    if (n < sizeof buf) break;  // the end of the file
  }
  CloseFd(fd);
  return 0;
}

// Loads a registry file: 0 with its keys (none when it does not exist), EBADMSG for a malformed file (reported,
// and *file left empty), or the error of reading it.
int Load(const std::string& path, RegFile* file) {
  *file = RegFile();
  std::string text;
  int err = ReadWhole(path, &text);
  if (err == ENOENT) return 0;
  if (err != 0) return err;
  // An empty file (made by touch, or by an installer) holds nothing that a rewrite could lose.
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return 0;
  std::string what;
  if (!Parse(text, file, &what)) {
    *file = RegFile();
    Diagnostic(1, "Malformed registry file: " + path + ": " + what);
    return EBADMSG;
  }
  return 0;
}

// Reads the file for a query: a malformed file reads as empty.
int LoadForRead(const std::string& path, RegFile* file) {
  int err = Load(path, file);
  return err == EBADMSG ? 0 : err;
}

// Read-modify-write under an exclusive lock on a lock file beside the registry file, so that two processes that
// change values at once both keep their change. The lock file is separate because the registry file itself is
// replaced by rename on every write, and a lock on a replaced file locks nothing. A malformed file is never
// rewritten: what it held would be lost.
int Modify(const std::string& path, const std::function<int(RegFile&, bool* changed)>& change) {
  size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    int err = MakeDirs(path.substr(0, slash), 0755);
    if (err != 0) return err;
  }
  std::string lock_path = path + ".lock";
  int lock_fd = -1;
  if (int err = OpenCreate(lock_path, 0600, &lock_fd)) return err;
  int err = 0;
  while (flock(lock_fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      err = errno;
      break;
    }
  }
  if (err == 0) {
    RegFile file;
    err = Load(path, &file);
    bool changed = false;
    if (err == 0) err = change(file, &changed);
    // The file keeps its owner and group: the machine-wide one is given to the service's account, which must
    // still read it after root (the editor) rewrites it.
    if (err == 0 && changed)
      err = WriteFileAtomic(path, Format(file), HoldsPassword(file) ? 0600 : 0644, AtomicWrite::ReplaceKeepingOwner);
    flock(lock_fd, LOCK_UN);
  }
  CloseFd(lock_fd);
  return err;
}

// Splits a key path into its names; false when a name is empty or holds a character the format cannot carry.
bool NormalizePath(const std::string& path, std::string* out) {
  size_t b = 0, e = path.size();
  while (b < e && path[b] == '\\') ++b;
  while (e > b && path[e - 1] == '\\') --e;
  *out = path.substr(b, e - b);
  if (out->find("\\\\") != std::string::npos) return false;
  for (char c : *out)
    if (c == '\n' || c == '\r' || c == '\0') return false;
  return true;
}

bool Representable(const std::string& text) {
  for (char c : text)
    if (c == '\n' || c == '\r' || c == '\0') return false;
  return true;
}

}  // namespace

std::string RegistryFilePath(RegRoot root) {
  if (root == RegRoot::LocalMachine) return EnvOr("YORVMIRROR_HKLM", "/etc/yorvmirror/registry.reg");
  return EnvOr("YORVMIRROR_HKCU", HomeFolder() + "/.config/yorvmirror/registry.reg");
}

int RegKey::Open(RegRoot root, const std::string& path, bool create, RegKey* out) {
  out->open_ = false;
  std::string normal;
  if (!NormalizePath(path, &normal)) return EINVAL;
  std::string file_path = RegistryFilePath(root);
  std::string full = FullPath(root, normal);
  int err = 0;
  if (!normal.empty()) {
    RegFile file;
    err = Load(file_path, &file);
    if (err == EBADMSG && create) return err;  // reported already; a malformed file is never rewritten
    if (err != 0 && err != EBADMSG) return err;
    if (!KeyExists(file, full)) {
      if (!create) return ENOENT;
      err = Modify(file_path, [&](RegFile& f, bool* changed) {
        if (!KeyExists(f, full)) {
          f.sections.push_back(Section{full, {}});
          *changed = true;
        }
        return 0;
      });
      if (err != 0) return err;
    }
  }
  out->root_ = root;
  out->path_ = normal;
  out->open_ = true;
  return 0;
}

int RegKey::QueryValue(const std::string& name, RegType* type, void* data, size_t* size) const {
  if (!open_) return EBADF;
  RegFile file;
  int err = LoadForRead(RegistryFilePath(root_), &file);
  if (err != 0) return err;
  Section* s = FindSection(file, FullPath(root_, path_));
  if (!s) return ENOENT;
  const Value* v = FindValue(*s, name);
  if (!v) return ENOENT;
  std::string bytes = v->data;
  if (v->type == RegType::Text) bytes += '\0';
  if (type) *type = v->type;
  if (!size) return data ? EINVAL : 0;
  size_t room = *size;
  *size = bytes.size();
  if (!data) return 0;
  if (bytes.size() > room) return EMSGSIZE;
  memcpy(data, bytes.data(), bytes.size());
  return 0;
}

int RegKey::QueryNumber(const std::string& name, uint32_t* value) const {
  uint8_t buf[4];
  size_t size = sizeof buf;
  RegType type = RegType::None;
  int err = QueryValue(name, &type, buf, &size);
  if (err == EMSGSIZE || (err == 0 && (type != RegType::Number || size != 4))) return EINVAL;
  if (err != 0) return err;
  *value = static_cast<uint32_t>(buf[0]) | static_cast<uint32_t>(buf[1]) << 8 | static_cast<uint32_t>(buf[2]) << 16 |
           static_cast<uint32_t>(buf[3]) << 24;
  return 0;
}

int RegKey::QueryText(const std::string& name, size_t max_bytes, std::string* value) const {
  // One read of the file, so that type, size and contents come from the same version of it.
  std::vector<uint8_t> buf(max_bytes + 1);  // never empty: a null buffer would only ask for the size
  size_t size = max_bytes;
  RegType type = RegType::None;
  int err = QueryValue(name, &type, buf.data(), &size);
  if (err == EMSGSIZE) return type == RegType::Text ? EMSGSIZE : EINVAL;
  if (err != 0) return err;
  if (type != RegType::Text) return EINVAL;
  value->assign(reinterpret_cast<const char*>(buf.data()), size - 1);
  return 0;
}

int RegKey::QueryBytes(const std::string& name, size_t max_bytes, std::vector<uint8_t>* value) const {
  std::vector<uint8_t> buf(max_bytes + 1);  // never empty: a null buffer would only ask for the size
  size_t size = max_bytes;
  RegType type = RegType::None;
  int err = QueryValue(name, &type, buf.data(), &size);
  if (err == EMSGSIZE) return type == RegType::Bytes ? EMSGSIZE : EINVAL;
  if (err != 0) return err;
  if (type != RegType::Bytes) return EINVAL;
  buf.resize(size);
  *value = std::move(buf);
  return 0;
}

namespace {

int SetValue(RegRoot root, const std::string& path, Value value) {
  std::string full = FullPath(root, path);
  return Modify(RegistryFilePath(root), [&](RegFile& f, bool* changed) {
    Section* s = FindSection(f, full);
    if (!s) {
      f.sections.push_back(Section{full, {}});
      s = &f.sections.back();
    }
    PutValue(*s, std::move(value));
    *changed = true;
    return 0;
  });
}

}  // namespace

int RegKey::SetNumber(const std::string& name, uint32_t value) {
  if (!open_) return EBADF;
  if (!Representable(name)) return EINVAL;
  Value v{name, RegType::Number, std::string(4, '\0')};
  for (int i = 0; i < 4; ++i) v.data[static_cast<size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xff);
  return SetValue(root_, path_, std::move(v));
}

int RegKey::SetText(const std::string& name, const std::string& value) {
  if (!open_) return EBADF;
  // A text value is one quoted stretch on one line: line breaks and NULs have no form in the file.
  if (!Representable(name) || !Representable(value)) return EINVAL;
  return SetValue(root_, path_, Value{name, RegType::Text, value});
}

int RegKey::SetBytes(const std::string& name, const void* data, size_t size) {
  if (!open_) return EBADF;
  if (!Representable(name)) return EINVAL;
  std::string bytes = size ? std::string(static_cast<const char*>(data), size) : std::string();
  return SetValue(root_, path_, Value{name, RegType::Bytes, std::move(bytes)});
}

int RegKey::DeleteValue(const std::string& name) {
  if (!open_) return EBADF;
  std::string full = FullPath(root_, path_);
  return Modify(RegistryFilePath(root_), [&](RegFile& f, bool* changed) {
    Section* s = FindSection(f, full);
    if (!s) return ENOENT;
    for (auto it = s->values.begin(); it != s->values.end(); ++it) {
      if (EqualNoCase(it->name, name)) {
        s->values.erase(it);
        *changed = true;
        return 0;
      }
    }
    return ENOENT;
  });
}

int RegKey::EnumSubKeys(std::vector<std::string>* names) const {
  if (!open_) return EBADF;
  names->clear();
  RegFile file;
  int err = LoadForRead(RegistryFilePath(root_), &file);
  if (err != 0) return err;
  std::string full = FullPath(root_, path_);
  for (const auto& s : file.sections) {
    if (!IsBelow(s.path, full)) continue;
    std::string rest = s.path.substr(full.size() + 1);
    std::string child = rest.substr(0, rest.find('\\'));
    bool seen = false;
    for (const auto& n : *names) seen = seen || EqualNoCase(n, child);
    if (!seen) names->push_back(child);
  }
  return 0;
}

int RegKey::DeleteSubKey(const std::string& name) {
  if (!open_) return EBADF;
  std::string normal;
  if (!NormalizePath(name, &normal) || normal.empty()) return EINVAL;
  std::string target = FullPath(root_, path_) + "\\" + normal;
  return Modify(RegistryFilePath(root_), [&](RegFile& f, bool* changed) {
    size_t before = f.sections.size();
    std::erase_if(f.sections, [&](const Section& s) { return EqualNoCase(s.path, target) || IsBelow(s.path, target); });
    if (f.sections.size() == before) return ENOENT;
    *changed = true;
    return 0;
  });
}

}  // namespace platform
