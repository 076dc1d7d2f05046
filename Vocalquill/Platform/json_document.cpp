#include "Vocalquill/Platform/json_document.hpp"

namespace vqapp {

std::optional<nlohmann::json> readJson(std::string_view text, std::size_t maxDepth) noexcept {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  try {
    bool tooDeep = false;
    // The reader itself keeps its open containers on the heap; only what comes after it recurses.
    auto limitDepth = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
      const bool opens = event == nlohmann::json::parse_event_t::object_start ||
                         event == nlohmann::json::parse_event_t::array_start;
      if (opens && static_cast<std::size_t>(depth) >= maxDepth) tooDeep = true;
      return !tooDeep;
    };
    auto document = nlohmann::json::parse(text.begin(), text.end(), limitDepth,
                                          /*allow_exceptions=*/false, /*ignore_comments=*/false);
    if (tooDeep || document.is_discarded()) return std::nullopt;
    return document;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace vqapp
