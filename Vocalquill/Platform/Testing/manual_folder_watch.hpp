#pragma once

// A folder watch the test drives: it records what is watched, and `notifyChanged` plays the file
// system's notice of a change in every watched folder.

#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "Vocalquill/Platform/folder_watch.hpp"

namespace vqapp::testing {

class ManualFolderWatch final : public FolderWatch {
 public:
  Subscription watch(const std::filesystem::path& folder, std::function<void()> changed) override {
    const int id = next_++;
    watches_->emplace(id, Watch{folder, std::move(changed)});
    return Subscription([weak = std::weak_ptr<Watches>(watches_), id] {
      if (auto watches = weak.lock()) watches->erase(id);
    });
  }

  std::vector<std::filesystem::path> watched() const {
    std::vector<std::filesystem::path> folders;
    for (const auto& [id, w] : *watches_) folders.push_back(w.folder);
    return folders;
  }

  void notifyChanged() {
    std::vector<std::function<void()>> callbacks;
    for (const auto& [id, w] : *watches_) callbacks.push_back(w.changed);
    for (auto& callback : callbacks) {
      if (callback) callback();
    }
  }

 private:
  struct Watch {
    std::filesystem::path folder;
    std::function<void()> changed;
  };
  using Watches = std::map<int, Watch>;
  std::shared_ptr<Watches> watches_ = std::make_shared<Watches>();
  int next_ = 0;
};

}  // namespace vqapp::testing
