#pragma once

// Hears of a folder's entries coming and going. The local engines' models arrive by downloads
// and leave by deletes from the settings window or by the user's own hand; what the application
// says about them follows at once.

#include <filesystem>
#include <functional>
#include <memory>

#include "Vocalquill/Platform/observers.hpp"

namespace vqapp {

class FolderWatch {
 public:
  virtual ~FolderWatch() = default;

  // Main queue. Calls `changed` on the main queue after an item appeared in `folder` or left it,
  // or the folder itself came or went; a folder that does not exist yet is followed from the
  // nearest folder above it that does. Changes are not counted (one call may stand for several,
  // and a call may come when nothing the caller cares about changed): the caller looks at the
  // folder itself. The watch lasts as long as the subscription.
  [[nodiscard]] virtual Subscription watch(const std::filesystem::path& folder,
                                           std::function<void()> changed) = 0;
};

}  // namespace vqapp
