#pragma once

// Where the local Whisper models live, whether a size is installed, deleting one and logging a
// model folder's size. The models are fetched by the settings window through the Whisper layer's
// hub download, which puts each variant at downloadBase / "models" / repository / variant.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "Vocalquill/Engines/model_catalog.hpp"
#include "Vocalquill/Engines/sherpa_onnx_download_manager.hpp"
#include "Vocalquill/Platform/observers.hpp"

namespace vqapp::WhisperModelStore {

// Application folder / "LocalWhisper". Not created here.
std::filesystem::path downloadBase();
// downloadBase / "models" / the repository id (owner/name) / `name`; never created.
std::filesystem::path modelFolder(std::string_view name, const ModelSources& sources);
// "openai_whisper-" followed by the size's raw value.
std::string variantFolderName(LocalWhisperModel model);
std::filesystem::path installDirectory(LocalWhisperModel model, const ModelSources& sources);
// Installed when anything exists at the size's model folder.
bool isInstalled(LocalWhisperModel model, const ModelSources& sources);

// Logs where `folder` is and the total size of its regular files at any depth ("localwhisper").
// Nothing is logged when the folder cannot be read.
void logModelInfo(const std::filesystem::path& folder);

// A byte count in the file-size style with decimal units: "600 bytes", "1 KB", "1.2 MB",
// "2.43 GB".
std::string formatByteCount(std::uintmax_t bytes);

}  // namespace vqapp::WhisperModelStore

namespace vqapp {

// Main queue only. States are read from the disk at creation and changed only by deleteModel:
// `ready` or `notInstalled`.
class LocalWhisperDownloadManager {
 public:
  explicit LocalWhisperDownloadManager(ModelSources sources = ModelSources::builtIn());

  ModelDownloadState state(LocalWhisperModel model) const;
  const std::map<std::string, ModelDownloadState, std::less<>>& states() const { return states_; }
  [[nodiscard]] Subscription observe(std::function<void()> callback) {
    return observers_.add(std::move(callback));
  }

  // Removes the size's folder. Deleting a size that is not installed only records notInstalled.
  std::optional<ModelInstallFailure> deleteModel(LocalWhisperModel model);

 private:
  void setState(LocalWhisperModel model, ModelDownloadState state);

  ModelSources sources_;
  std::map<std::string, ModelDownloadState, std::less<>> states_;
  ObserverList<> observers_;
};

}  // namespace vqapp
