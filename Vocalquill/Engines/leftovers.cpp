/*
 * Builds the name prefixes of temporary items and uses them to clear up after interrupted writes.
 * removeAll sweeps the settings file, autostart entry and dictionary, then the voice-activity
 * downloads, then each catalogued model through the per-model functions. Those first deal with a
 * model that was set aside and then sweep partial work. The names of removed items are gathered
 * into one list along the way.
 */
#include "Vocalquill/Engines/leftovers.hpp"

#include "Vocalquill/Engines/model_files.hpp"
#include "Vocalquill/Engines/whisper_model_store.hpp"
#include "Vocalquill/Platform/Common/atomic_file.hpp"
#include "Vocalquill/Platform/Common/paths.hpp"
#include "Vocalquill/Platform/login_item.hpp"

namespace vqapp::leftovers {
namespace fs = std::filesystem;

namespace {

// A voice-activity file missing from this list would keep its interrupted downloads, since
// removeAll builds its prefixes from here.
constexpr std::array<std::string_view, 2> kVadFiles = {"silero_vad.onnx", "ten_vad.onnx"};

void append(std::vector<std::string>& to, std::vector<std::string> names) {
  to.insert(to.end(), names.begin(), names.end());
}

// The temporary copies left by a writer that replaces `file` whole: beside it, and, where it is a
// symbolic link, beside the file the link leads to, which is where they are written then.
std::vector<std::string> removeCopiesOf(const fs::path& file) {
  auto removed = removeStaleTemporaries(file.parent_path(), {atomicCopyName(file)});
  const auto end = linkEnd(file);
  // When the path found equals the file itself, a second sweep would only search the same folder
  // for the same name.
  if (const auto* target = std::get_if<fs::path>(&end); target && *target != file) {
    append(removed, removeStaleTemporaries(target->parent_path(), {atomicCopyName(*target)}));
  }
  return removed;
}

}  // namespace

std::string sherpaPrefix(SherpaONNXModel model, std::string_view kind) {
  return "." + std::string(rawValue(model)) + "." + std::string(kind) + "-";
}

std::string whisperPrefix(LocalWhisperModel model, std::string_view kind) {
  return "." + WhisperModelStore::variantFolderName(model) + "." + std::string(kind) + "-";
}

std::string vadPrefix(std::string_view fileName) {
  return "." + std::string(fileName) + ".download-";
}

std::vector<std::string> removeSherpaLeftovers(SherpaONNXModel model) {
  // Items of the "old" kind go through restoreSetAside and are left out of the sweep below,
  // because one of them may be the only complete copy of the model.
  auto removed = model_files::restoreSetAside(installDirectory(model), sherpaPrefix(model, "old"));
  // A download is matched as a file ending in .tar.bz2, an unpacked one as a folder with no
  // required ending.
  append(removed,
         removeStaleTemporaries(sherpaModelsFolder(),
                                {{sherpaPrefix(model, "download"), ".tar.bz2", TemporaryItem::file},
                                 {sherpaPrefix(model, "partial"), "", TemporaryItem::folder}}));
  return removed;
}

std::vector<std::string> removeWhisperLeftovers(LocalWhisperModel model,
                                                const ModelSources& sources) {
  const fs::path folder = WhisperModelStore::installDirectory(model, sources);
  auto removed = model_files::restoreSetAside(folder, whisperPrefix(model, "old"));
  // The install folder depends on the sources, so the place to sweep is taken from its parent and
  // not from a fixed path.
  append(removed, removeStaleTemporaries(folder.parent_path(), {{whisperPrefix(model, "partial"),
                                                                 "", TemporaryItem::folder}}));
  return removed;
}

std::vector<std::string> removeAll(const ModelSources& sources) {
  std::vector<std::string> removed;
  append(removed, removeCopiesOf(Paths::configDirectory() / "settings.json"));
  append(removed, removeCopiesOf(autostartEntryPath()));
  // The core's dictionary writer names and places its copies as replaceFileAtomically does.
  append(removed, removeCopiesOf(Paths::applicationSupport() / "dict.json"));

  // Both prefixes go into one list, so a single sweep of the folder covers them.
  std::vector<TemporaryName> vad;
  for (auto file : kVadFiles) vad.push_back({vadPrefix(file), "", TemporaryItem::file});
  append(removed, removeStaleTemporaries(sherpaModelsFolder(), vad));
  for (auto model : kAllSherpaONNXModels) append(removed, removeSherpaLeftovers(model));
  for (auto model : kAllLocalWhisperModels) {
    append(removed, removeWhisperLeftovers(model, sources));
  }
  return removed;
}

}  // namespace vqapp::leftovers
