#pragma once

#include <string>
#include <vector>

#include "Vocalquill/Platform/pasteboard.hpp"

namespace vqapp {

// The Qt clipboard (the CLIPBOARD selection on X11). A selection holds one item with many
// formats; the X11 meta targets (TARGETS, TIMESTAMP, MULTIPLE, SAVE_TARGETS) are not data and
// are never copied. Several items written at once are merged into the one item, the first item
// winning for a type offered twice. A QGuiApplication must exist.
class QtPasteboard final : public Pasteboard {
 public:
  std::vector<PasteboardItem> items() override;
  void clear() override;
  void writeString(const std::string& text) override;
  void writeItems(const std::vector<PasteboardItem>& items) override;
};

}  // namespace vqapp
