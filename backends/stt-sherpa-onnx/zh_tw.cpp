#include "backends/stt-sherpa-onnx/zh_tw.hpp"

#include <opencc/opencc.h>

#include <memory>

namespace vq::sherpa {

namespace {

// Built on first use and kept for the life of the process (never closed: threads may still
// convert text while the process exits).
opencc_t converter() {
  static const opencc_t conv = opencc_open("s2twp.json");
  return conv;
}

bool usable(opencc_t conv) { return conv != reinterpret_cast<opencc_t>(-1) && conv != nullptr; }

}  // namespace

std::string to_taiwan_traditional(std::string_view text) {
  opencc_t conv = converter();
  if (text.empty() || !usable(conv)) return std::string(text);
  char* converted = nullptr;
  try {
    converted = opencc_convert_utf8(conv, text.data(), text.size());
  } catch (...) {
    converted = nullptr;
  }
  if (!converted) return std::string(text);
  std::unique_ptr<char, void (*)(char*)> owned(converted, opencc_convert_utf8_free);
  std::string out;
  out.reserve(text.size());
  out.append(owned.get());
  return out;
}

}  // namespace vq::sherpa
