#pragma once

#include <optional>

#include "Vocalquill/Platform/pasteboard.hpp"

namespace vqapp::testing {

// A clipboard that holds any number of items, like the general pasteboard of the system the
// shell was designed for. The plain-text type it writes is "text/plain".
class MemoryPasteboard final : public Pasteboard {
 public:
  std::vector<PasteboardItem> items() override { return items_; }
  void clear() override {
    items_.clear();
    ++changeCount_;
  }
  void writeString(const std::string& text) override {
    items_ = {PasteboardItem{{{"text/plain", text}}}};
    ++changeCount_;
  }
  void writeItems(const std::vector<PasteboardItem>& items) override {
    items_ = items;
    ++changeCount_;
  }
  // The text of the first item's "text/plain" data, if any.
  std::optional<std::string> text() const {
    if (items_.empty()) return std::nullopt;
    for (const auto& [type, data] : items_.front().dataByType) {
      if (type == "text/plain") return data;
    }
    return std::nullopt;
  }
  int changeCount() const { return changeCount_; }

 private:
  std::vector<PasteboardItem> items_;
  int changeCount_ = 0;
};

}  // namespace vqapp::testing
