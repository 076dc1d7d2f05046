#pragma once

// Hears of a folder's entries coming and going, and of a file changing. The local engines' models
// arrive by downloads and leave by deletes from the settings window or by the user's own hand;
// the settings file and the dictionary may be edited, replaced or put back by the user while the
// application runs. What the application says and does about them follows at once.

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

  // Main queue. Calls `changed` on the main queue after the file at `file` may have changed: its
  // bytes, or the entry under its name (made, removed, renamed over); where it is a symbolic
  // link, the file the link leads to as well. As with `watch`, calls are not counted and may come
  // when nothing changed: the caller looks at the file itself.
  [[nodiscard]] virtual Subscription watchFile(const std::filesystem::path& file,
                                               std::function<void()> changed) = 0;
};

}  // namespace vqapp
