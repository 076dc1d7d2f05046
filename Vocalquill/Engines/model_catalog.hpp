#pragma once

// The local speech models the application can install, where each lives on disk and where its
// archive comes from, and the types through which installs report their progress and failures.
// Plain data and path arithmetic: nothing here touches the network. Locations are computed on
// every call, so tests can point the application folder at a temp folder.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "Vocalquill/Binding/Types.hpp"

namespace vqapp {

class Defaults;

// ---- Sherpa-onnx models -----------------------------------------------------------------------

enum class SherpaONNXModel { qwen3ASR_0_6B, funASR_Nano_2512 };

inline constexpr std::array<SherpaONNXModel, 2> kAllSherpaONNXModels = {
    SherpaONNXModel::qwen3ASR_0_6B, SherpaONNXModel::funASR_Nano_2512};

std::string_view rawValue(SherpaONNXModel model);  // the model's identifier
// Exact, case-sensitive match of a raw value.
std::optional<SherpaONNXModel> sherpaONNXModelFromRawValue(std::string_view raw);
std::string_view displayName(SherpaONNXModel model);
int sizeMB(SherpaONNXModel model);               // shown as "{size} MB · Application Support"
int requiredDiskSpaceMB(SherpaONNXModel model);  // free space needed before a download
std::string_view archiveFileName(SherpaONNXModel model);
SttProviderKind providerKind(SherpaONNXModel model);
std::string_view sttProviderRawValue(SherpaONNXModel model);  // "Qwen3ASR" or "FunASR"
std::string_view licenseNotice(SherpaONNXModel model);

// ---- Whisper sizes ----------------------------------------------------------------------------

enum class LocalWhisperModel { tiny, base, small, medium, largeV3 };

inline constexpr std::array<LocalWhisperModel, 5> kAllLocalWhisperModels = {
    LocalWhisperModel::tiny, LocalWhisperModel::base, LocalWhisperModel::small,
    LocalWhisperModel::medium, LocalWhisperModel::largeV3};

std::string_view rawValue(LocalWhisperModel model);
std::optional<LocalWhisperModel> localWhisperModelFromRawValue(std::string_view raw);
int sizeMB(LocalWhisperModel model);  // about what a size's model files take
// The most bytes a size's model files may add up to when the model hub's listing does not say
// how large they are: the catalog size with a wide margin, since exports of one size differ.
std::uint64_t maxDownloadBytes(LocalWhisperModel model);

// ---- Where models come from -------------------------------------------------------------------

// The download locations and the archives' expected digests. They are configuration, not user
// settings: compiled-in defaults that the settings file may override (tests point them at
// 127.0.0.1). Keys, read through the settings table's configuration group (settings_keys.hpp):
//   "modelReleaseLocation"     the folder of the sherpa-onnx speech-model release
//   "whisperModelHub"          the origin of the model hub that holds the Whisper variants
//   "whisperModelRepository"   the hub repository id (owner/name) of the Whisper variants: the
//                              folder under the download base that holds the model folders, and
//                              the stem of the per-size hub repositories ("<id>-tiny", ...) that
//                              hold the sherpa-onnx exports
//   "sherpaArchiveSha256"      an object from model id to the archive's SHA-256 (64 hex digits),
//                              in place of the catalog's own digest
//
// A model whose digest is missing or not 64 hexadecimal digits cannot be downloaded at all:
// nothing unverified is ever fetched, let alone unpacked.
struct ModelSources {
  std::string modelReleaseLocation;
  std::string whisperModelHub;
  std::string whisperModelRepository;
  std::map<std::string, std::string, std::less<>> archiveSha256;  // by model id

  // The compiled-in defaults.
  static ModelSources builtIn();
  // The defaults with every key present in `defaults` taking precedence.
  static ModelSources from(const Defaults& defaults);

  // The expected digest of a model's archive; empty when none is configured.
  std::string expectedSha256(SherpaONNXModel model) const;
};

// Whether `text` is a SHA-256 digest in hexadecimal: 64 digits, either case.
bool isSha256Hex(std::string_view text);

// ---- Size bounds ------------------------------------------------------------------------------

// The most bytes a model's archive may have, and the most its members may add up to once
// unpacked: the catalog size with a margin. The digest vouches for the published archive; these
// bound what a configured location or digest could still make the application fetch and unpack.
std::uint64_t maxArchiveBytes(SherpaONNXModel model);
std::uint64_t maxUnpackedBytes(SherpaONNXModel model);

// ---- Locations --------------------------------------------------------------------------------

// Application folder / "models" / "sherpa-onnx".
std::filesystem::path sherpaModelsFolder();
// The sherpa models folder / the model's raw value. Installed when an item exists there.
std::filesystem::path installDirectory(SherpaONNXModel model);
bool isInstalled(SherpaONNXModel model);
// `modelReleaseLocation` + "/" + the archive file.
std::string archiveURL(SherpaONNXModel model, const ModelSources& sources);
std::filesystem::path sileroVadModelURL();
std::filesystem::path tenVadModelURL();

// ---- Download states and errors ---------------------------------------------------------------

struct ModelDownloadState {
  struct notInstalled {
    bool operator==(const notInstalled&) const = default;
  };
  struct downloading {
    double progress = 0;
    bool operator==(const downloading&) const = default;
  };
  struct verifying {
    bool operator==(const verifying&) const = default;
  };
  struct extracting {
    double progress = 0;
    bool operator==(const extracting&) const = default;
  };
  struct ready {
    bool operator==(const ready&) const = default;
  };
  struct failed {
    std::string message;
    bool operator==(const failed&) const = default;
  };
  std::variant<notInstalled, downloading, verifying, extracting, ready, failed> value;
  bool operator==(const ModelDownloadState&) const = default;
};

// For test messages and logs: "downloading(0.5)", "failed(...)".
std::string describe(const ModelDownloadState& state);

struct ModelDownloadError {
  struct insufficientDiskSpace {
    std::int64_t requiredMB = 0;
    std::int64_t availableMB = 0;
    bool operator==(const insufficientDiskSpace&) const = default;
  };
  struct sha256Mismatch {
    std::string expected;
    std::string actual;
    bool operator==(const sha256Mismatch&) const = default;
  };
  struct extractionFailed {
    std::string message;
    bool operator==(const extractionFailed&) const = default;
  };
  struct inUse {
    bool operator==(const inUse&) const = default;
  };
  std::variant<insufficientDiskSpace, sha256Mismatch, extractionFailed, inUse> value;
  bool operator==(const ModelDownloadError&) const = default;

  std::string errorDescription() const;
};

}  // namespace vqapp
