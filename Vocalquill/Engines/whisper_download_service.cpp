/*
 * Downloads Whisper models in the background and keeps one state per size for the settings to
 * show. A download is accepted on the main queue, which marks the size as downloading and hands
 * the blocking work to the worker queue. The worker fetches into a temporary folder, moves the
 * result into place and posts the outcome back to the main queue. The state map has no lock: the
 * worker never touches it directly, and progress and results reach it only through blocks posted
 * to the main queue.
 */
#include "Vocalquill/Engines/whisper_download_service.hpp"

#include <cerrno>
#include <cstring>
#include <exception>

#include "Vocalquill/Engines/leftovers.hpp"
#include "Vocalquill/Engines/model_files.hpp"
#include "Vocalquill/Platform/log.hpp"

namespace vqapp {

std::shared_ptr<WhisperDownloadService> WhisperDownloadService::make(std::shared_ptr<Queue> main,
                                                                     std::shared_ptr<Queue> worker,
                                                                     ModelSources sources,
                                                                     Fetch fetch) {
  // Without a fetch, a download still runs its normal course and ends as failed with this text.
  if (!fetch) {
    fetch = [](const std::string&, const std::filesystem::path&,
               const Progress&) -> std::optional<std::string> {
      return "This build has no model hub download for Whisper models";
    };
  }
  // The constructor is private, out of reach of make_shared. The object must be owned by a
  // shared_ptr because download() calls shared_from_this().
  return std::shared_ptr<WhisperDownloadService>(new WhisperDownloadService(
      std::move(main), std::move(worker), std::move(sources), std::move(fetch)));
}

std::optional<WhisperDownloadState> WhisperDownloadService::state(LocalWhisperModel model) const {
  auto it = states_.find(model);
  if (it == states_.end()) return std::nullopt;
  return it->second;
}

// A running download keeps its entry: erasing it would let download() start a second one for the
// same size and would drop later progress.
void WhisperDownloadService::forget(LocalWhisperModel model) {
  auto it = states_.find(model);
  if (it == states_.end() ||
      std::holds_alternative<WhisperDownloadState::downloading>(it->second.value)) {
    return;
  }
  states_.erase(it);
}

// Stores before notifying, so an observer that calls state() sees the new value.
void WhisperDownloadService::set(LocalWhisperModel model, WhisperDownloadState state) {
  states_[model] = std::move(state);
  observers_.notify();
}

bool WhisperDownloadService::download(LocalWhisperModel model) {
  // Only a running download blocks a new one; a failed or ready size can be fetched again.
  if (auto current = state(model);
      current && std::holds_alternative<WhisperDownloadState::downloading>(current->value)) {
    return false;
  }
  auto variant = WhisperModelStore::variantFolderName(model);
  auto target = WhisperModelStore::modelFolder(variant, sources_);
  Logger::localWhisper().info("Settings: downloading {} to {}...", Public(variant),
                              Public(WhisperModelStore::downloadBase().string()));
  set(model, {WhisperDownloadState::downloading{0}});
  // The strong reference keeps the service alive until the worker has finished and the last
  // main-queue block has run.
  worker_->async([self = shared_from_this(), model, variant, target] {
    std::error_code ec;
    // An error here needs no handling of its own: without the parent, no temporary folder can be
    // made, and that is reported below.
    std::filesystem::create_directories(target.parent_path(), ec);
    // Leftovers of a download of this size that was cut short (the process ended mid-way).
    leftovers::removeWhisperLeftovers(model, self->sources_);
    std::filesystem::path temp;
    if (auto made = model_files::makeTempFolder(target.parent_path(),
                                                leftovers::whisperPrefix(model, "partial"))) {
      temp = *made;
    }
    std::optional<std::string> failure;
    if (temp.empty()) {
      failure = "Cannot create a folder in " + target.parent_path().string() + ": " +
                std::strerror(errno);
    } else {
      // The progress callback holds the service weakly, so a fetch that keeps it does not prolong
      // the service's life.
      std::weak_ptr<WhisperDownloadService> weak = self;
      // A fetch that throws (an answer it could not read) is a failed download like any other.
      try {
        failure = self->fetch_(variant, temp, [weak, model](double fraction) {
          auto service = weak.lock();
          if (!service) return;
          service->main_->async([weak, model, fraction] {
            auto s = weak.lock();
            if (!s) return;
            auto current = s->state(model);
            // A progress block that runs after the outcome was recorded must not turn ready or
            // failed back into downloading.
            if (current &&
                std::holds_alternative<WhisperDownloadState::downloading>(current->value)) {
              s->set(model, {WhisperDownloadState::downloading{std::clamp(fraction, 0.0, 1.0)}});
            }
          });
        });
      } catch (const std::exception& e) {
        failure = std::string("The download stopped: ") + e.what();
      } catch (...) {
        failure = "The download stopped on an unexpected error";
      }
      if (!failure) {
        // An installed size stays usable until the new one is in its place.
        if (auto error =
                model_files::replaceFolder(temp, target, leftovers::whisperPrefix(model, "old"))) {
          failure = "Cannot move the model into " + target.string() + ": " + *error;
        }
      }
    }
    // After a success the folder has already been moved to its target, so only a failure leaves
    // something to remove.
    if (failure && !temp.empty()) std::filesystem::remove_all(temp, ec);
    auto main = self->main_;
    main->async([self, model, target, failure] {
      if (failure) {
        Logger::localWhisper().error("Settings: download failed: {}", Public(*failure));
        self->set(model, {WhisperDownloadState::failed{*failure}});
        return;
      }
      Logger::localWhisper().info("Settings: downloaded to {}", Public(target.string()));
      WhisperModelStore::logModelInfo(target);
      self->set(model, {WhisperDownloadState::ready{}});
    });
  });
  return true;
}

}  // namespace vqapp
