/*
 * Maps each Whisper size to its folder on disk and answers from that folder whether the size is
 * installed. The manager at the end caches these answers per size when it is created and tells its
 * observers when a deletion changes them. It does not look at the disk again for a state query, so
 * a model installed later shows up only in a new manager.
 */
#include "Vocalquill/Engines/whisper_model_store.hpp"

#include <cmath>

#include <fmt/format.h>

#include "Vocalquill/Engines/model_files.hpp"
#include "Vocalquill/Platform/Common/paths.hpp"
#include "Vocalquill/Platform/log.hpp"
#include "Vocalquill/Settings/engine_models.hpp"

namespace vqapp::WhisperModelStore {
namespace fs = std::filesystem;

fs::path downloadBase() { return Paths::applicationSupport() / "LocalWhisper"; }

// A repository id of the form owner/name adds two folder levels, not one.
fs::path modelFolder(std::string_view name, const ModelSources& sources) {
  return downloadBase() / "models" / sources.whisperModelRepository / std::string(name);
}

std::string variantFolderName(LocalWhisperModel model) {
  return settings::whisperModelFolderName(rawValue(model));
}

fs::path installDirectory(LocalWhisperModel model, const ModelSources& sources) {
  return modelFolder(variantFolderName(model), sources);
}

// Existence is enough because the download service moves a folder here only after a complete
// fetch; a partial one stays under its temporary name.
bool isInstalled(LocalWhisperModel model, const ModelSources& sources) {
  return model_files::itemExists(installDirectory(model, sources));
}

std::string formatByteCount(std::uintmax_t bytes) {
  if (bytes == 0) return "Zero KB";
  if (bytes == 1) return "1 byte";
  if (bytes < 1000) return fmt::format("{} bytes", bytes);
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB", "PB"};
  double value = static_cast<double>(bytes);
  // Starts before the first unit: counts below 1000 have returned already, so the loop runs at
  // least once and the index is valid. The limit of 4 stops at PB, the last entry. For example,
  // 2,430,000,000 is divided three times, giving 2.43 and "GB".
  int unit = -1;
  while (value >= 1000 && unit < 4) {
    value /= 1000;
    ++unit;
  }
  // Kilobytes whole, megabytes to one decimal, larger units to two; trailing zeros dropped.
  int decimals = unit == 0 ? 0 : unit == 1 ? 1 : 2;
  std::string text = fmt::format("{:.{}f}", value, decimals);
  // Whole kilobytes have no point and must be left alone, or "100" would shrink to "1". With a
  // point, "5.0" loses its zero and then the point, giving "5 MB".
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  return text + " " + kUnits[unit];
}

void logModelInfo(const fs::path& folder) {
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, ec);
  if (ec) return;
  const Logger& log = Logger::localWhisper();
  log.info("Model folder: {}", Public(folder.string()));
  std::uintmax_t total = 0;
  for (fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code entryError;
    // The link itself is examined, not what it points to, so linked files add nothing to the
    // total.
    auto status = it->symlink_status(entryError);
    if (entryError || !fs::is_regular_file(status)) continue;
    auto size = it->file_size(entryError);
    // An entry whose size cannot be read is left out of the sum and does not end the walk.
    if (!entryError) total += size;
  }
  log.info("Total model size: {}", Public(formatByteCount(total)));
}

}  // namespace vqapp::WhisperModelStore

namespace vqapp {

LocalWhisperDownloadManager::LocalWhisperDownloadManager(ModelSources sources)
    : sources_(std::move(sources)) {
  for (auto model : kAllLocalWhisperModels) {
    states_[std::string(rawValue(model))] =
        WhisperModelStore::isInstalled(model, sources_)
            ? ModelDownloadState{ModelDownloadState::ready{}}
            : ModelDownloadState{ModelDownloadState::notInstalled{}};
  }
}

ModelDownloadState LocalWhisperDownloadManager::state(LocalWhisperModel model) const {
  auto it = states_.find(rawValue(model));
  return it == states_.end() ? ModelDownloadState{ModelDownloadState::notInstalled{}} : it->second;
}

void LocalWhisperDownloadManager::setState(LocalWhisperModel model, ModelDownloadState state) {
  states_[std::string(rawValue(model))] = std::move(state);
  observers_.notify();
}

// Returns nothing on success, which includes a size that was already gone.
std::optional<ModelInstallFailure> LocalWhisperDownloadManager::deleteModel(
    LocalWhisperModel model) {
  auto folder = WhisperModelStore::installDirectory(model, sources_);
  if (!model_files::itemExists(folder)) {
    // The folder may have vanished since the states were read, so the cached state is corrected
    // and observers are told.
    setState(model, ModelDownloadState{ModelDownloadState::notInstalled{}});
    return std::nullopt;
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  // On failure the recorded state stays as it was and no observer is notified; the caller gets the
  // system's message.
  if (ec) return ModelInstallFailure{ec.message()};
  setState(model, ModelDownloadState{ModelDownloadState::notInstalled{}});
  Logger::localWhisper().info("LocalWhisper model deleted: {}", Public(rawValue(model)));
  return std::nullopt;
}

}  // namespace vqapp
