/*
 * Keeps watches in a map shared with the subscriptions it hands out, and calls their callbacks
 * when the test says so. Folders and files go through the same add and differ by a flag, which the
 * two listings filter on.
 */
#pragma once

// A folder watch the test drives: it records what is watched, and `notifyChanged` plays the file
// system's notice of a change in every watched folder and file.

#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "Vocalquill/Platform/folder_watch.hpp"

namespace vqapp::testing {

class ManualFolderWatch final : public FolderWatch {
 public:
  Subscription watch(const std::filesystem::path& folder, std::function<void()> changed) override {
    return add(folder, false, std::move(changed));
  }
  Subscription watchFile(const std::filesystem::path& file,
                         std::function<void()> changed) override {
    return add(file, true, std::move(changed));
  }

  std::vector<std::filesystem::path> watched() const { return paths(false); }
  std::vector<std::filesystem::path> watchedFiles() const { return paths(true); }

  void notifyChanged() {
    std::vector<std::function<void()>> callbacks;
    // Copied first, since a callback may add or end a watch and so change the map being walked. A
    // watch ended by an earlier callback is still called in this round.
    for (const auto& [id, w] : *watches_) callbacks.push_back(w.changed);
    for (auto& callback : callbacks) {
      if (callback) callback();
    }
  }

 private:
  struct Watch {
    std::filesystem::path folder;
    bool file = false;
    std::function<void()> changed;
  };
  Subscription add(const std::filesystem::path& path, bool file, std::function<void()> changed) {
    // Ids are not reused, so watching one path twice makes two entries that end separately.
    const int id = next_++;
    watches_->emplace(id, Watch{path, file, std::move(changed)});
    // The weak pointer lets a subscription outlive this object: ending it then does nothing.
    return Subscription([weak = std::weak_ptr<Watches>(watches_), id] {
      if (auto watches = weak.lock()) watches->erase(id);
    });
  }
  std::vector<std::filesystem::path> paths(bool files) const {
    std::vector<std::filesystem::path> out;
    for (const auto& [id, w] : *watches_) {
      if (w.file == files) out.push_back(w.folder);
    }
    return out;
  }
  using Watches = std::map<int, Watch>;
  std::shared_ptr<Watches> watches_ = std::make_shared<Watches>();
  int next_ = 0;
};

}  // namespace vqapp::testing
