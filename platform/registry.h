// Registry: keys with typed values kept in text files in the Windows registry export format
// ("Windows Registry Editor Version 5.00", [HKEY_LOCAL_MACHINE\Software\...], "Name"="text",
// "Name"=dword:0000000a, "Name"=hex:01,02). The machine-wide file is /etc/yorvmirror/registry.reg
// (YORVMIRROR_HKLM), the per-user one ~/.config/yorvmirror/registry.reg (YORVMIRROR_HKCU).
//
// Every change rewrites the file atomically (temporary file, sync, rename) under an advisory lock, so another
// process sees either the old or the new file. A file that holds a password value is created with mode 0600.
// A malformed file is reported once through the diagnostic sink (level 1) and read as if it held no values.
// Thread-safety: a RegKey object is used by one thread; separate objects may be used concurrently.
// Results are errno values: 0 done, ENOENT no such key or value, EMSGSIZE value larger than the caller's
// buffer (nothing is copied), EINVAL wrong value type (or a name or text holding a line break or NUL, which the
// format cannot carry), EBADMSG a change to a malformed file (refused: rewriting it would lose what it holds),
// EBADF a key that is not open, others from the file system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

enum class RegRoot { LocalMachine, CurrentUser };

// The registry's value types, numbered as on Windows.
enum class RegType : uint32_t { None = 0, Text = 1, Bytes = 3, Number = 4 };

// The file that holds a root's keys.
std::string RegistryFilePath(RegRoot root);

class RegKey {
 public:
  RegKey() = default;

  // Opens root\path (backslash-separated, case-insensitive). With create the key is made when missing
  // (and the file written); without it a missing key answers ENOENT.
  static int Open(RegRoot root, const std::string& path, bool create, RegKey* out);

  bool IsOpen() const { return open_; }

  // Copies the value into data when it fits in *size bytes; *size becomes the value's size either way.
  // Text values count their terminating NUL, as on Windows.
  int QueryValue(const std::string& name, RegType* type, void* data, size_t* size) const;
  int QueryNumber(const std::string& name, uint32_t* value) const;
  // Text of at most max_bytes including its terminator; a longer value is not read (EMSGSIZE).
  int QueryText(const std::string& name, size_t max_bytes, std::string* value) const;
  int QueryBytes(const std::string& name, size_t max_bytes, std::vector<uint8_t>* value) const;

  int SetNumber(const std::string& name, uint32_t value);
  int SetText(const std::string& name, const std::string& value);
  int SetBytes(const std::string& name, const void* data, size_t size);
  int DeleteValue(const std::string& name);

  // Names of the direct sub-keys, in the file's order.
  int EnumSubKeys(std::vector<std::string>* names) const;
  // Deletes a direct sub-key and everything below it.
  int DeleteSubKey(const std::string& name);

 private:
  RegRoot root_ = RegRoot::LocalMachine;
  std::string path_;
  bool open_ = false;
};

}  // namespace platform
