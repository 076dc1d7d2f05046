/*
 * Answers questions about the installable speech models from constant tables compiled into the
 * program. An enumerator is cast to an index into its table, so table order and enumerator order
 * have to agree, while lookups by name scan and return nothing for an unknown name. Download
 * sources are built in two layers: compiled-in values first, then what the settings hold on top.
 * Folder and address helpers join those sources with the table's names, and the two functions that
 * turn states and errors into text visit a variant.
 */
#include "Vocalquill/Engines/model_catalog.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "Vocalquill/Platform/Common/paths.hpp"
#include "Vocalquill/Platform/defaults.hpp"
#include "Vocalquill/Settings/engine_models.hpp"
#include "Vocalquill/Settings/settings_keys.hpp"

namespace vqapp {
namespace {

// One row of the sherpa-onnx catalog. `size` and `required` are in MB, and in both rows `required`
// is two and a half times `size`: 972 gives 2430 and 1024 gives 2560.
struct SherpaEntry {
  SherpaONNXModel model;
  std::string_view raw;
  std::string_view display;
  int size;
  int required;
  std::string_view archive;
  SttProviderKind provider;
  std::string_view license;
};

// Rows stand in the order of the SherpaONNXModel enumerators, because entry() picks a row by
// position and does not look at its `model` field. A row inserted out of order would silently give
// one model the archive, size and licence of another.
constexpr std::array<SherpaEntry, 2> kSherpa = {{
    {SherpaONNXModel::qwen3ASR_0_6B, "qwen3-asr-0.6b", "Qwen3-ASR 0.6B (int8)", 972, 2430,
     "sherpa-onnx-qwen3-asr-0.6B-int8-2026-03-25.tar.bz2", SttProviderKind::qwen3Asr,
     "Qwen3-ASR \u00A9 Alibaba Cloud, Qwen Team (Apache 2.0)"},
    {SherpaONNXModel::funASR_Nano_2512, "fun-asr-nano-2512", "Fun-ASR Nano-2512 (int8)", 1024, 2560,
     "sherpa-onnx-funasr-nano-int8-2025-12-30.tar.bz2", SttProviderKind::funAsrNano,
     "Fun-ASR models \u00A9 Alibaba Group, Tongyi Lab. Distributed under the FunASR Model "
     "Open-Source License v1.1. Model names retained as required."},
}};

// Every model of the catalog is the model of a local engine (Settings/engine_models.hpp).
static_assert(std::ranges::all_of(kSherpa, [](const SherpaEntry& e) {
  return settings::engineOfSherpaModel(e.raw).has_value();
}));

// The index is not checked: a value cast from an integer without a row would read past the table.
const SherpaEntry& entry(SherpaONNXModel model) { return kSherpa[static_cast<std::size_t>(model)]; }

// Indexed by the LocalWhisperModel enumerators, so the order has to follow them. The last name is
// "large-v3", not the enumerator's spelling.
constexpr std::array<std::string_view, 5> kWhisperRaw = {"tiny", "base", "small", "medium",
                                                         "large-v3"};

// SHA-256 of each published release archive (the Qwen3-ASR one is 878,702,423 bytes).
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kDefaultArchiveSha256 = {{
    {"qwen3-asr-0.6b", "393f8a14e2f5fb96746aaab342997a40641001fbd5bf9592a080a8329178ee96"},
    {"fun-asr-nano-2512", "eb43d7ccc2e86b243f6a03b7df361033dda66db9523d1a92bf6aca2b50c9476b"},
}};

// Half as much again as the catalog size: the archives are a little smaller than the unpacked
// models, and the unpacked models are within the catalog size.
constexpr std::uint64_t kMiB = 1024 * 1024;
// Multiplies before dividing, so that an odd size keeps its half, and in 64 bits: for 972 MB the
// intermediate product is 3,057,647,616, too large for a 32-bit int, and the result is
// 1,528,823,808 bytes.
std::uint64_t withMargin(int sizeMB) { return static_cast<std::uint64_t>(sizeMB) * kMiB * 3 / 2; }

}  // namespace

std::string_view rawValue(SherpaONNXModel model) { return entry(model).raw; }

std::optional<SherpaONNXModel> sherpaONNXModelFromRawValue(std::string_view raw) {
  for (const auto& e : kSherpa) {
    if (e.raw == raw) return e.model;
  }
  return std::nullopt;
}

std::string_view displayName(SherpaONNXModel model) { return entry(model).display; }
int sizeMB(SherpaONNXModel model) { return entry(model).size; }
int requiredDiskSpaceMB(SherpaONNXModel model) { return entry(model).required; }
std::string_view archiveFileName(SherpaONNXModel model) { return entry(model).archive; }
SttProviderKind providerKind(SherpaONNXModel model) { return entry(model).provider; }
// The empty fallback is not reached for a model of the catalog, since the static_assert above
// already proved that each row's raw value has an engine.
std::string_view sttProviderRawValue(SherpaONNXModel model) {
  return settings::engineOfSherpaModel(rawValue(model)).value_or("");
}
std::string_view licenseNotice(SherpaONNXModel model) { return entry(model).license; }

std::string_view rawValue(LocalWhisperModel model) {
  return kWhisperRaw[static_cast<std::size_t>(model)];
}

// Compares against rawValue() instead of keeping a second list of names, so "large-v3" is found
// and "largeV3" is not.
std::optional<LocalWhisperModel> localWhisperModelFromRawValue(std::string_view raw) {
  for (auto model : kAllLocalWhisperModels) {
    if (rawValue(model) == raw) return model;
  }
  return std::nullopt;
}

// The three locations come from the fallbacks of their settings keys, so a default is changed in
// the settings table; only the digests are kept here.
ModelSources ModelSources::builtIn() {
  ModelSources sources;
  sources.modelReleaseLocation = std::string(settings::modelReleaseLocation.readerFallback);
  sources.whisperModelHub = std::string(settings::whisperModelHub.readerFallback);
  sources.whisperModelRepository = std::string(settings::whisperModelRepository.readerFallback);
  for (const auto& [id, digest] : kDefaultArchiveSha256) {
    sources.archiveSha256.emplace(std::string(id), std::string(digest));
  }
  return sources;
}

// The three locations are replaced as a whole, but digests are merged by model id: settings that
// name only "qwen3-asr-0.6b" leave the built-in digest of "fun-asr-nano-2512" in force.
ModelSources ModelSources::from(const Defaults& defaults) {
  ModelSources sources = builtIn();
  sources.modelReleaseLocation = settings::read(defaults, settings::modelReleaseLocation);
  sources.whisperModelHub = settings::read(defaults, settings::whisperModelHub);
  sources.whisperModelRepository = settings::read(defaults, settings::whisperModelRepository);
  for (auto& [id, digest] : settings::read(defaults, settings::sherpaArchiveSha256)) {
    // Assignment through the index overwrites a built-in digest; emplace would keep the old one
    // and ignore the setting.
    sources.archiveSha256[id] = std::move(digest);
  }
  return sources;
}

// The map's transparent comparator allows a lookup by string_view without building a string. The
// empty result for a model without a digest fails isSha256Hex, which wants 64 characters.
std::string ModelSources::expectedSha256(SherpaONNXModel model) const {
  auto it = archiveSha256.find(rawValue(model));
  return it == archiveSha256.end() ? std::string() : it->second;
}

// Checks the form only and does not change the case, so an accepted digest may still hold capital
// letters.
bool isSha256Hex(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

int sizeMB(LocalWhisperModel model) {
  // In MB, in enumerator order.
  static constexpr std::array<int, 5> kSizes = {75, 140, 460, 1500, 3000};
  return kSizes[static_cast<std::size_t>(model)];
}

// Twice the catalog size: tiny, at 75 MB, may take 157,286,400 bytes.
std::uint64_t maxDownloadBytes(LocalWhisperModel model) {
  return static_cast<std::uint64_t>(sizeMB(model)) * kMiB * 2;
}

std::uint64_t maxArchiveBytes(SherpaONNXModel model) { return withMargin(sizeMB(model)); }
std::uint64_t maxUnpackedBytes(SherpaONNXModel model) { return withMargin(sizeMB(model)); }

std::filesystem::path sherpaModelsFolder() {
  return Paths::applicationSupport() / "models" / "sherpa-onnx";
}

std::filesystem::path installDirectory(SherpaONNXModel model) {
  return sherpaModelsFolder() / std::string(rawValue(model));
}

// Looks at the item itself without following a link, so a dangling link also counts as installed.
// The folder's contents are not examined, and a lookup that yields no status counts as not
// installed.
bool isInstalled(SherpaONNXModel model) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(installDirectory(model), ec));
}

std::string archiveURL(SherpaONNXModel model, const ModelSources& sources) {
  return sources.modelReleaseLocation + "/" + std::string(archiveFileName(model));
}

std::filesystem::path sileroVadModelURL() { return sherpaModelsFolder() / "silero_vad.onnx"; }
std::filesystem::path tenVadModelURL() { return sherpaModelsFolder() / "ten_vad.onnx"; }

std::string describe(const ModelDownloadState& state) {
  using S = ModelDownloadState;
  return std::visit(
      [](const auto& s) -> std::string {
        using T = std::decay_t<decltype(s)>;
        // The tests are separate, not an else chain, and exactly one holds for each present
        // alternative. A new state needs its own branch here, or the lambda would end without
        // returning a string.
        if constexpr (std::is_same_v<T, S::notInstalled>) return "notInstalled";
        if constexpr (std::is_same_v<T, S::downloading>)
          return fmt::format("downloading({})", s.progress);
        if constexpr (std::is_same_v<T, S::verifying>) return "verifying";
        if constexpr (std::is_same_v<T, S::extracting>)
          return fmt::format("extracting({})", s.progress);
        if constexpr (std::is_same_v<T, S::ready>) return "ready";
        if constexpr (std::is_same_v<T, S::failed>) return "failed(" + s.message + ")";
      },
      state.value);
}

// The error's alternatives are told apart at compile time. The closing else stands for `inUse`, so
// a new alternative without its own branch would be reported as a model in use.
std::string ModelDownloadError::errorDescription() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, insufficientDiskSpace>) {
          return fmt::format("Need {} MB free, only {} MB available.", e.requiredMB, e.availableMB);
        } else if constexpr (std::is_same_v<T, sha256Mismatch>) {
          return "Downloaded file failed integrity check — try again.";
        } else if constexpr (std::is_same_v<T, extractionFailed>) {
          return "Extraction failed: " + e.message;
        } else {
          return "Model is currently being used — stop dictation first.";
        }
      },
      value);
}

}  // namespace vqapp
