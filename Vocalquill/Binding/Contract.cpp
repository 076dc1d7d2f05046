/*
 * Checks once per process that the linked core matches the interface this shell was built with,
 * then registers the callback tables. The expected values are computed at compile time from
 * interface.def, and the reported ones come from the core's entry points. The outcome is stored,
 * and ensureVocalquillFfiInitialized stops the program unless it is ok.
 */
#include "Vocalquill/Binding/Contract.hpp"

#include "Vocalquill/Binding/CallbackTables.hpp"
#include "ffi/vocalquill-ffi/checksum.hpp"

namespace vqapp {

namespace {

// The expected checksums, in the order of the check, from the same description as the core's.
constexpr ChecksumItem kItems[] = {
#define VQ_FUNC(name, result, params, sig) \
  {"func_" #name, &vocalquill_ffi_checksum_func_##name, vq::ffi::checksum_of(sig)},
#define VQ_METHOD(object, name, result, params, sig) \
  {"method_" #object "_" #name, &vocalquill_ffi_checksum_method_##object##_##name, vq::ffi::checksum_of(sig)},
#define VQ_CONSTRUCTOR(object, result, params, sig) \
  {"constructor_" #object "_new", &vocalquill_ffi_checksum_constructor_##object##_new, vq::ffi::checksum_of(sig)},
#define VQ_CALLBACK_METHOD(iface, name, params, sig) \
  {"method_" #iface "_" #name, &vocalquill_ffi_checksum_method_##iface##_##name, vq::ffi::checksum_of(sig)},
#include "ffi/vocalquill-ffi/interface.def"
};
// Adding or removing an entry in interface.def breaks the build here until this count is changed
// too.
static_assert(std::size(kItems) == 42);

const CoreContract kLinked{&ffi_vocalquill_ffi_contract_version, kItems, std::size(kItems),
                           &registerCallbackTables};

}  // namespace

const CoreContract& linkedCoreContract() { return kLinked; }

InitializationResult ContractGuard::compute() {
  // Compared first, so on a mismatch no checksum function is called and no table is registered.
  if (contract_.contractVersion() != kExpectedContractVersion) {
    return InitializationResult::contractVersionMismatch;
  }
  for (std::size_t i = 0; i < contract_.itemCount; ++i) {
    if (contract_.items[i].reported() != contract_.items[i].expected) {
      return InitializationResult::apiChecksumMismatch;
    }
  }
  contract_.registerTables();
  // For the linked core this is the shared-types check, which aborts by itself on a mismatch.
  if (after_ != nullptr) after_();
  return InitializationResult::ok;
}

InitializationResult ContractGuard::ensure() {
  // Concurrent callers wait here until the result is stored; a mismatch is kept as well and not
  // checked again.
  std::call_once(once_, [this] { result_ = compute(); });
  return result_;
}

void actOnInitializationResult(InitializationResult r) {
  switch (r) {
    case InitializationResult::ok:
      return;
    case InitializationResult::contractVersionMismatch:
      fatalError("Binding contract version mismatch: try cleaning and rebuilding your project");
    case InitializationResult::apiChecksumMismatch:
      fatalError("Binding API checksum mismatch: try cleaning and rebuilding your project");
  }
}

void ensureVocalquillFfiInitialized() {
  // Never destroyed: threads may still call in while the process exits.
  static ContractGuard* guard = new ContractGuard(linkedCoreContract(), &ensureVocalquillTraitsInitialized);
  actOnInitializationResult(guard->ensure());
}

}  // namespace vqapp
