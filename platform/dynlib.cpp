/*
 * Wraps one dlopen handle with its library name, passing the handle on when moved and closing it
 * on destruction. A null handle means nothing is loaded, whether never loaded, moved from, closed,
 * released or failed to load.
 */
#include "platform/dynlib.h"

#include <dlfcn.h>

#include <utility>

#include "platform/paths.h"

namespace platform {

std::string LibraryName(const char* env_var, const char* default_name) { return EnvOr(env_var, default_name); }

DynLib::~DynLib() { Close(); }

DynLib::DynLib(DynLib&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), name_(std::move(other.name_)) {}

DynLib& DynLib::operator=(DynLib&& other) noexcept {
  // Without this test, assigning an object to itself would unload its own library.
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, nullptr);
    name_ = std::move(other.name_);
  }
  return *this;
}

bool DynLib::Load(const std::string& name, std::string* error) {
  Close();
  dlerror();  // clear a stale error
  handle_ = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* text = dlerror();
    if (error) *error = text ? text : name + ": cannot be loaded";
    return false;
  }
  name_ = name;
  return true;
}

void* DynLib::Symbol(const char* symbol, std::string* error) const {
  if (!handle_) {
    if (error) *error = std::string(symbol) + ": no library loaded";
    return nullptr;
  }
  // Clears older text, so that what dlerror gives below belongs to this lookup; for a symbol that
  // exists at address zero it gives none.
  dlerror();
  void* address = dlsym(handle_, symbol);
  if (!address) {
    const char* text = dlerror();
    if (error) *error = text ? text : name_ + ": " + symbol + ": symbol is null";
  }
  return address;
}

void DynLib::Close() {
  if (handle_) dlclose(handle_);
  handle_ = nullptr;
  name_.clear();
}

void DynLib::Release() {
  handle_ = nullptr;
  name_.clear();
}

}  // namespace platform
