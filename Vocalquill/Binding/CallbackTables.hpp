#pragma once

// The shell's six callback tables: the core calls shell objects through them by handle. Each
// interface has its own handle map; handing an object to the core inserts it there.

#include <cstdint>
#include <memory>

#include "Vocalquill/Binding/HandleMap.hpp"
#include "Vocalquill/Binding/Types.hpp"
#include "ffi/vocalquill-ffi/vocalquill_ffi.h"

namespace vqapp {

// One map per callback protocol, created on first use and never destroyed.
template <class P>
HandleMap<P>& callbackMap() {
  static auto* map = new HandleMap<P>();
  return *map;
}

// Lowering a callback object: the core owns the returned handle until it frees it.
template <class P>
std::uint64_t lowerCallback(std::shared_ptr<P> object) {
  return callbackMap<P>().insert(std::move(object));
}

// Registers the six tables with the core, in the order the contract fixes.
void registerCallbackTables();

// The tables themselves, so tests can play the core's part.
const VqVtableFfiLlmTransport& ffiLlmTransportTable();
const VqVtableFfiSttCallback& ffiSttCallbackTable();
const VqVtableFfiTextInjectorCallback& ffiTextInjectorCallbackTable();
const VqVtableFfiUiCallback& ffiUiCallbackTable();
const VqVtableSttPartialCallback& sttPartialCallbackTable();
const VqVtableVadSegmentCallback& vadSegmentCallbackTable();

}  // namespace vqapp
