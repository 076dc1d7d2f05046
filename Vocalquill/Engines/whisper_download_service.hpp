#pragma once

// Whisper model downloads that outlive the settings window: one at a time per size, their state
// kept for the run, so that a tab built again shows the download under way.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "Vocalquill/Engines/model_catalog.hpp"
#include "Vocalquill/Engines/whisper_model_store.hpp"
#include "Vocalquill/Platform/dispatch.hpp"
#include "Vocalquill/Platform/observers.hpp"

namespace vqapp {

struct WhisperDownloadState {
  struct idle {
    bool operator==(const idle&) const = default;
  };
  struct downloading {
    double progress = 0;
    bool operator==(const downloading&) const = default;
  };
  struct ready {
    bool operator==(const ready&) const = default;
  };
  struct failed {
    std::string message;
    bool operator==(const failed&) const = default;
  };
  std::variant<idle, downloading, ready, failed> value;
  bool operator==(const WhisperDownloadState&) const = default;
};

// Fetches Whisper variants into the model store. A variant is fetched into a hidden sibling of
// its model folder and renamed into place only once complete, so a size counts as installed
// only after a finished download.
class WhisperDownloadService : public std::enable_shared_from_this<WhisperDownloadService> {
 public:
  using Progress = std::function<void(double fraction)>;
  // Fetches `variant` into `folder` (created, empty); blocking. Returns the failure's
  // description, or nothing on success. `progress` may be called from the fetching thread.
  using Fetch = std::function<std::optional<std::string>(
      const std::string& variant, const std::filesystem::path& folder, const Progress& progress)>;

  static std::shared_ptr<WhisperDownloadService> make(std::shared_ptr<Queue> main,
                                                      std::shared_ptr<Queue> worker,
                                                      ModelSources sources, Fetch fetch = {});

  // The state of the last download of `model` this run; nothing when none was started.
  std::optional<WhisperDownloadState> state(LocalWhisperModel model) const;
  // Forgets a finished or failed download so the model store decides again.
  void forget(LocalWhisperModel model);
  // Main queue. Returns false while `model` is already downloading.
  bool download(LocalWhisperModel model);
  const ModelSources& sources() const { return sources_; }

  [[nodiscard]] Subscription observe(std::function<void()> callback) {
    return observers_.add(std::move(callback));
  }

 private:
  WhisperDownloadService(std::shared_ptr<Queue> main, std::shared_ptr<Queue> worker,
                         ModelSources sources, Fetch fetch)
      : main_(std::move(main)),
        worker_(std::move(worker)),
        sources_(std::move(sources)),
        fetch_(std::move(fetch)) {}
  void set(LocalWhisperModel model, WhisperDownloadState state);

  std::shared_ptr<Queue> main_;
  std::shared_ptr<Queue> worker_;
  ModelSources sources_;
  Fetch fetch_;
  std::map<LocalWhisperModel, WhisperDownloadState> states_;
  ObserverList<> observers_;
};

}  // namespace vqapp
