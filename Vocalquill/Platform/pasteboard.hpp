#pragma once

// The general clipboard, read and written per item and type. Used on the main (GUI) thread
// only.

#include <string>
#include <utility>
#include <vector>

namespace vqapp {

struct PasteboardItem {
  // The item's data per type, in the item's own type order.
  std::vector<std::pair<std::string, std::string>> dataByType;
  bool operator==(const PasteboardItem&) const = default;
};

class Pasteboard {
 public:
  virtual ~Pasteboard() = default;
  // Every item with the data of every type it offers; types without data are left out.
  virtual std::vector<PasteboardItem> items() = 0;
  virtual void clear() = 0;
  // Replaces the contents with one item holding `text` as plain text.
  virtual void writeString(const std::string& text) = 0;
  // Replaces the contents with `items`, in order.
  virtual void writeItems(const std::vector<PasteboardItem>& items) = 0;
};

}  // namespace vqapp
