#pragma once

// What our own writers leave behind when the application is killed or crashes mid-way, and its
// removal at the next start: temporary copies of the settings file, the autostart entry and the
// dictionary, archives and unpacked folders of model downloads, and a model set aside during a
// replacement (which goes back where it was). Only items under our own temporary names
// (atomic_file.hpp), of the kind their writer makes (a file or a folder), in our own folders (and
// beside the file a linked settings file or dictionary leads to) are touched, and only those
// whose writer no longer runs: a second instance's work in progress is left alone.

#include <string>
#include <string_view>
#include <vector>

#include "Vocalquill/Engines/model_catalog.hpp"

namespace vqapp::leftovers {

// The start of the names of a model's temporary items of one kind ("download", "partial",
// "old"), beside its install folder: ".<model id>.<kind>-", ".openai_whisper-<size>.<kind>-".
std::string sherpaPrefix(SherpaONNXModel model, std::string_view kind);
std::string whisperPrefix(LocalWhisperModel model, std::string_view kind);
// ".<file name>.download-", beside a voice-activity model file.
std::string vadPrefix(std::string_view fileName);

// One model's leftovers; a model set aside while its folder was being replaced goes back when
// its install folder is missing. Each returns the names removed.
std::vector<std::string> removeSherpaLeftovers(SherpaONNXModel model);
std::vector<std::string> removeWhisperLeftovers(LocalWhisperModel model,
                                                const ModelSources& sources);

// Every leftover in the application's folders (settings, autostart entry, dictionary, models).
// Returns the names removed, for the log.
std::vector<std::string> removeAll(const ModelSources& sources);

}  // namespace vqapp::leftovers
