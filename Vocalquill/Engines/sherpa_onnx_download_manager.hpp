#pragma once

// Installs and removes the local sherpa-onnx models and publishes one download state per model
// for the settings window. An install checks the free space, downloads the release archive with
// progress, checks its SHA-256 digest and unpacks it with the system's tar.
//
// A model appears in its install folder only once it is complete: the archive is unpacked into a
// hidden sibling folder that is renamed into place at the end, so an interrupted, refused or
// failed install never leaves a folder that would count as installed.
//
// Every state change happens on the main queue. The transfer, hashing and unpacking run on a
// worker thread of their own so the main thread stays free while a gigabyte is processed; the
// worker reports back to the main queue and does nothing there once the manager is gone.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "Vocalquill/Engines/model_catalog.hpp"
#include "Vocalquill/Platform/dispatch.hpp"
#include "Vocalquill/Platform/http.hpp"
#include "Vocalquill/Platform/observers.hpp"

namespace vqapp {

// Why a download or a delete failed: one of the catalog's errors, or another failure (file
// system, transfer, server answer) described by its text.
struct ModelInstallFailure {
  std::variant<ModelDownloadError, std::string> error;
  std::string description() const;
};

class SherpaONNXDownloadManager : public std::enable_shared_from_this<SherpaONNXDownloadManager> {
 public:
  struct Environment {
    std::shared_ptr<Queue> main;
    std::shared_ptr<Http> http;
    ModelSources sources = ModelSources::builtIn();
    // Free megabytes at a location; the file system's figure unless a test injects its own.
    std::function<std::int64_t(const std::filesystem::path&)> availableDiskSpaceMB;
    // The most bytes a model's archive may have; the catalog's bound unless a test sets one.
    std::function<std::uint64_t(SherpaONNXModel)> maxArchiveBytes = vqapp::maxArchiveBytes;
    std::filesystem::path tarProgram = "/usr/bin/tar";
    // The longest stretch without a received byte before a transfer is given up.
    std::chrono::milliseconds noProgressTimeout{kNoProgressTimeout};
    // The longest tar may take to list, and again to unpack, an archive; a tar that hangs is
    // stopped there and the install fails. None: unpackTimeLimit of the archive's size.
    std::optional<std::chrono::milliseconds> unpackTimeLimit = std::nullopt;
  };

  static constexpr std::chrono::milliseconds kNoProgressTimeout{60000};
  // Two minutes, and one more for each 64 MiB of archive: bzip2 unpacks a gigabyte in a few
  // minutes on a slow, busy machine, and a small archive that hangs is not waited for long.
  static std::chrono::milliseconds unpackTimeLimit(std::uint64_t archiveBytes);

  using Completion = std::function<void(std::optional<ModelInstallFailure>)>;

  // Main queue. Reads the install folders: `ready` where one exists, else `notInstalled`.
  static std::shared_ptr<SherpaONNXDownloadManager> create(Environment environment);

  ModelDownloadState state(SherpaONNXModel model) const;
  const std::map<std::string, ModelDownloadState, std::less<>>& states() const { return states_; }
  // Called on the main queue after every change of `states`.
  [[nodiscard]] Subscription observe(std::function<void()> callback) {
    return observers_.add(std::move(callback));
  }

  // Main queue. `completion` runs on the main queue once the install has ended, after the final
  // state is published. A models folder that cannot be created fails without a state change.
  void download(SherpaONNXModel model, Completion completion);
  // Main queue. Removes the install folder when it exists.
  std::optional<ModelInstallFailure> deleteModel(SherpaONNXModel model);

  explicit SherpaONNXDownloadManager(Environment environment);

 private:
  struct Job;
  static void runJob(std::shared_ptr<Job> job);
  static std::optional<ModelInstallFailure> install(const std::shared_ptr<Job>& job);
  void setState(std::string_view id, ModelDownloadState state);

  Environment env_;
  std::map<std::string, ModelDownloadState, std::less<>> states_;
  ObserverList<> observers_;
};

}  // namespace vqapp
