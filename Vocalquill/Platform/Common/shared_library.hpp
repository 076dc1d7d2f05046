#pragma once

// Libraries the application loads at their first use (dlopen) rather than at its start: one
// function pointer filled from a loaded library's symbol.

#include <dlfcn.h>

namespace vqapp {

// Fills `slot` with the symbol `name` of the library `handle`; false when it has none.
template <typename Function>
bool resolveSymbol(void* handle, const char* name, Function& slot) {
  slot = reinterpret_cast<Function>(::dlsym(handle, name));
  return slot != nullptr;
}

}  // namespace vqapp
