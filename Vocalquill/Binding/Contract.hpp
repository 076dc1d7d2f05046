#pragma once

// The start-up contract check: the core must report the contract version and, item by item,
// the checksums the shell was built with; only then are the callback tables registered.

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "Vocalquill/Binding/CoreCall.hpp"

namespace vqapp {

struct ChecksumItem {
  const char* name;
  std::uint16_t (*reported)();
  std::uint16_t expected;
};

// What the check reads of a core; the real one is the linked library's entry points.
struct CoreContract {
  std::uint32_t (*contractVersion)();
  const ChecksumItem* items;
  std::size_t itemCount;
  void (*registerTables)();
};
const CoreContract& linkedCoreContract();
inline constexpr std::uint32_t kExpectedContractVersion = 30;

// Computes the result of one interface file once, whatever the number of threads asking.
class ContractGuard {
 public:
  // `afterRegistration` runs once the tables are registered (the shared-types guard).
  ContractGuard(const CoreContract& contract, void (*afterRegistration)())
      : contract_(contract), after_(afterRegistration) {}
  InitializationResult ensure();

 private:
  InitializationResult compute();
  const CoreContract& contract_;
  void (*after_)();
  std::once_flag once_;
  InitializationResult result_ = InitializationResult::ok;
};

// Stops the program with the matching fatal text unless the result is ok.
void actOnInitializationResult(InitializationResult r);

}  // namespace vqapp
