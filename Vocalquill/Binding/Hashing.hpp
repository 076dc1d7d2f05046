/*
 * Lets the four error types and FfiScanResult be keys of unordered containers: each std::hash
 * specialisation folds the parts of a value through combineHash, the errors by way of errorHash.
 */
#pragma once

// Hashing of the interface's record and error values, fed in field order (an error: the case's
// position, then its message), so equal values hash alike.

#include <cstddef>
#include <functional>
#include <string>

#include "Vocalquill/Binding/Types.hpp"

namespace vqapp {

// The result depends on the order of the parts, because the seed is shifted and added before the
// xor. Unsigned sums wrap, which is well defined.
inline std::size_t combineHash(std::size_t seed, std::size_t h) {
  return seed ^ (h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}
template <class E>
std::size_t errorHash(const E& e) {
  // Each of the four error types has one case, so index() is 0 and the message alone tells two
  // values of a type apart.
  return combineHash(std::hash<std::size_t>{}(e.value.index()), std::hash<std::string>{}(e.message()));
}

}  // namespace vqapp

template <>
struct std::hash<vqapp::TransportError> {
  std::size_t operator()(const vqapp::TransportError& e) const { return vqapp::errorHash(e); }
};
template <>
struct std::hash<vqapp::FfiScanError> {
  std::size_t operator()(const vqapp::FfiScanError& e) const { return vqapp::errorHash(e); }
};
template <>
struct std::hash<vqapp::FfiSherpaError> {
  std::size_t operator()(const vqapp::FfiSherpaError& e) const { return vqapp::errorHash(e); }
};
template <>
struct std::hash<vqapp::FfiVadError> {
  std::size_t operator()(const vqapp::FfiVadError& e) const { return vqapp::errorHash(e); }
};
template <>
struct std::hash<vqapp::FfiScanResult> {
  std::size_t operator()(const vqapp::FfiScanResult& r) const {
    std::size_t h = std::hash<std::uint32_t>{}(r.fileCount);
    h = vqapp::combineHash(h, std::hash<std::uint32_t>{}(r.termCount));
    return vqapp::combineHash(h, std::hash<std::string>{}(r.dictPath));
  }
};
