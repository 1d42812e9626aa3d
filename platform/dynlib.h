// Loading a shared library by name at run time (dlopen/dlsym). The client libraries (Firebird, Oracle, ODBC,
// InterBase, dial-up) are found this way, each under a name that a YORVMIRROR_* variable can override.
//
// A DynLib owns one handle: the library is unloaded when the object goes (unless Release() gave it up). Not
// copyable; movable. Failures are answered with false/null and the loader's own text (dlerror), which names the
// library or symbol. Thread-safety: separate objects may be used from any thread; dlerror is per thread.
#pragma once

#include <string>

namespace platform {

// A client library's default name and the variable that overrides it.
struct LibrarySpec {
  const char* env_var;
  const char* default_name;
};

inline constexpr LibrarySpec kOciLibrary{"YORVMIRROR_OCI", "libclntsh.so"};
inline constexpr LibrarySpec kFbClientLibrary{"YORVMIRROR_FBCLIENT", "libfbclient.so.2"};
inline constexpr LibrarySpec kOdbcLibrary{"YORVMIRROR_ODBC", "libodbc.so.2"};
inline constexpr LibrarySpec kIbClientLibrary{"YORVMIRROR_IBCLIENT", "libibclient.so"};
inline constexpr LibrarySpec kRasApiLibrary{"YORVMIRROR_RASAPI", "librasapi32.so"};

// The library name to load: the variable's value when it is set and not empty, else the default.
std::string LibraryName(const char* env_var, const char* default_name);
inline std::string LibraryName(const LibrarySpec& spec) { return LibraryName(spec.env_var, spec.default_name); }

class DynLib {
 public:
  DynLib() = default;
  ~DynLib();
  DynLib(const DynLib&) = delete;
  DynLib& operator=(const DynLib&) = delete;
  DynLib(DynLib&& other) noexcept;
  DynLib& operator=(DynLib&& other) noexcept;

  // Loads the library (a bare name is searched as the dynamic loader does; a name with '/' is a path) with all
  // its symbols bound now and kept local to it. An already loaded library is closed first. On failure returns
  // false and fills *error (when given) with the loader's text.
  bool Load(const std::string& name, std::string* error);
  bool IsLoaded() const { return handle_ != nullptr; }
  const std::string& Name() const { return name_; }

  // The address of an exported symbol, or null with *error (when given) filled.
  void* Symbol(const char* symbol, std::string* error = nullptr) const;
  // The same cast to a function pointer type: auto f = lib.Function<int (*)(int)>("abs", &err);
  template <typename F>
  F Function(const char* symbol, std::string* error = nullptr) const {
    return reinterpret_cast<F>(Symbol(symbol, error));
  }

  // Unloads the library now.
  void Close();
  // Gives up ownership: the library stays loaded for the rest of the process (a client library whose threads or
  // exit handlers must not lose their code).
  void Release();

 private:
  void* handle_ = nullptr;
  std::string name_;
};

}  // namespace platform
