#include "Vocalquill/Engines/sherpa_onnx_download_manager.hpp"

#include <algorithm>
#include <cctype>
#include <thread>

#include <fmt/format.h>

#include "Vocalquill/Engines/leftovers.hpp"
#include "Vocalquill/Engines/model_files.hpp"
#include "Vocalquill/Platform/Common/crypto.hpp"
#include "Vocalquill/Platform/Common/process.hpp"
#include "Vocalquill/Platform/log.hpp"

namespace vqapp {
namespace fs = std::filesystem;

namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// A model's archive lists a few dozen members; a listing this long is not one.
constexpr std::size_t kMaxListingBytes = 1024 * 1024;

void removeQuietly(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

// "20 minutes", "90 seconds", "300 ms": a time limit as the user reads it.
std::string limitText(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  if (ms % 60000 == 0) return fmt::format("{} minutes", ms / 60000);
  if (ms % 1000 == 0) return fmt::format("{} seconds", ms / 1000);
  return fmt::format("{} ms", ms);
}

}  // namespace

std::string ModelInstallFailure::description() const {
  if (const auto* e = std::get_if<ModelDownloadError>(&error)) return e->errorDescription();
  return std::get<std::string>(error);
}

struct SherpaONNXDownloadManager::Job {
  std::weak_ptr<SherpaONNXDownloadManager> manager;
  std::shared_ptr<Queue> main;
  std::shared_ptr<Http> http;
  SherpaONNXModel model{};
  std::string id;
  std::string url;
  std::string expectedSha256;
  fs::path folder;
  fs::path installDirectory;
  std::uint64_t maxArchiveBytes = 0;
  std::uint64_t maxUnpackedBytes = 0;
  fs::path tarProgram;
  std::chrono::milliseconds noProgressTimeout;
  std::optional<std::chrono::milliseconds> unpackTimeLimit;
  Completion completion;

  // Runs `change` on the main queue while the manager exists.
  void post(std::function<void(SherpaONNXDownloadManager&)> change) const {
    main->async([weak = manager, change = std::move(change)] {
      if (auto m = weak.lock()) change(*m);
    });
  }
  void publish(ModelDownloadState state) const {
    post([id = id, state = std::move(state)](SherpaONNXDownloadManager& m) {
      m.setState(id, state);
    });
  }
  void finish(std::optional<ModelInstallFailure> failure) const {
    if (failure) {
      publish(ModelDownloadState{ModelDownloadState::failed{failure->description()}});
    } else {
      publish(ModelDownloadState{ModelDownloadState::ready{}});
    }
    main->async([weak = manager, id = id, done = completion, failure = std::move(failure)] {
      if (failure) {
        Logger::speech().error("sherpa download failed model={}: {}", Public(id),
                               Public(failure->description()));
      } else if (weak.lock()) {
        Logger::speech().info("sherpa download complete model={}", Public(id));
      }
      if (done) done(failure);
    });
  }
};

std::chrono::milliseconds SherpaONNXDownloadManager::unpackTimeLimit(std::uint64_t archiveBytes) {
  constexpr std::uint64_t kStep = 64ull * 1024 * 1024;
  return std::chrono::minutes(2 + (archiveBytes + kStep - 1) / kStep);
}

std::shared_ptr<SherpaONNXDownloadManager> SherpaONNXDownloadManager::create(
    Environment environment) {
  return std::make_shared<SherpaONNXDownloadManager>(std::move(environment));
}

SherpaONNXDownloadManager::SherpaONNXDownloadManager(Environment environment)
    : env_(std::move(environment)) {
  if (!env_.availableDiskSpaceMB) env_.availableDiskSpaceMB = model_files::availableDiskSpaceMB;
  for (auto model : kAllSherpaONNXModels) {
    states_[std::string(rawValue(model))] =
        isInstalled(model) ? ModelDownloadState{ModelDownloadState::ready{}}
                           : ModelDownloadState{ModelDownloadState::notInstalled{}};
  }
}

ModelDownloadState SherpaONNXDownloadManager::state(SherpaONNXModel model) const {
  auto it = states_.find(rawValue(model));
  return it == states_.end() ? ModelDownloadState{ModelDownloadState::notInstalled{}} : it->second;
}

void SherpaONNXDownloadManager::setState(std::string_view id, ModelDownloadState state) {
  states_[std::string(id)] = std::move(state);
  observers_.notify();
}

void SherpaONNXDownloadManager::download(SherpaONNXModel model, Completion completion) {
  std::string id(rawValue(model));
  Logger::speech().info("sherpa download start model={}", Public(id));

  auto job = std::make_shared<Job>();
  job->manager = weak_from_this();
  job->main = env_.main;
  job->http = env_.http;
  job->model = model;
  job->id = id;
  job->url = archiveURL(model, env_.sources);
  job->expectedSha256 = env_.sources.expectedSha256(model);
  job->folder = sherpaModelsFolder();
  job->installDirectory = installDirectory(model);
  job->maxUnpackedBytes = maxUnpackedBytes(model);
  job->tarProgram = env_.tarProgram;
  job->noProgressTimeout = env_.noProgressTimeout;
  job->unpackTimeLimit = env_.unpackTimeLimit;
  job->completion = std::move(completion);

  // Without a digest nothing could tell the published archive from any other body, so nothing
  // is fetched at all.
  if (!isSha256Hex(job->expectedSha256)) {
    job->finish(ModelInstallFailure{fmt::format(
        "No valid SHA-256 digest is configured for {}, so its archive cannot be verified; "
        "nothing was downloaded.",
        displayName(model))});
    return;
  }

  std::error_code ec;
  fs::create_directories(job->folder, ec);
  if (ec) {
    std::string message = ec.message();
    env_.main->async([completion = std::move(job->completion), message] {
      if (completion) completion(ModelInstallFailure{message});
    });
    return;
  }
  // Leftovers of an install of this model that was cut short (the process ended mid-way).
  leftovers::removeSherpaLeftovers(model);

  std::int64_t available = env_.availableDiskSpaceMB(job->folder);
  std::int64_t required = requiredDiskSpaceMB(model);
  if (available < required) {
    job->finish(ModelInstallFailure{
        ModelDownloadError{ModelDownloadError::insufficientDiskSpace{required, available}}});
    return;
  }
  job->maxArchiveBytes = env_.maxArchiveBytes(model);
  setState(id, ModelDownloadState{ModelDownloadState::downloading{0}});
  std::thread([job] { runJob(job); }).detach();
}

void SherpaONNXDownloadManager::runJob(std::shared_ptr<Job> job) {
  // The outcome is published only after every temporary file of the attempt is gone, so a
  // failure the user (or a test) sees never leaves a partial archive behind.
  // Nothing thrown on this thread may end the application: it ends the attempt instead, after
  // the attempt's guards have removed its files.
  std::optional<ModelInstallFailure> failure;
  try {
    failure = install(job);
  } catch (const std::exception& e) {
    Logger::speech().error("sherpa download stopped: {}", Public(std::string(e.what())));
    failure = ModelInstallFailure{fmt::format("The download stopped: {}", e.what())};
  } catch (...) {
    Logger::speech().error("sherpa download stopped by an unknown error");
    failure = ModelInstallFailure{std::string("The download stopped unexpectedly.")};
  }
  job->finish(std::move(failure));
}

std::optional<ModelInstallFailure> SherpaONNXDownloadManager::install(
    const std::shared_ptr<Job>& job) {
  auto archive = model_files::makeTempFile(
      job->folder, leftovers::sherpaPrefix(job->model, "download"), ".tar.bz2");
  if (!archive) {
    return ModelInstallFailure{std::string("could not create the download file")};
  }
  // Removed on every way out once the transfer has begun.
  struct RemoveOnExit {
    fs::path path;
    ~RemoveOnExit() { removeQuietly(path); }
  } archiveGuard{*archive}, partialGuard{};

  // The transfer. Progress is published in steps of a thousandth so a large archive does not
  // flood the main queue with one task per received chunk.
  double lastPublished = 0;
  // Never more than the catalog allows, nor than the free space above the disk's reserve.
  const auto bound = model_files::downloadBound(job->maxArchiveBytes, job->folder);
  if (bound.refusal) return ModelInstallFailure{*bound.refusal};
  HttpExchange exchange;
  exchange.url = job->url;
  exchange.noProgressTimeout = job->noProgressTimeout;
  exchange.maxBodyBytes = bound.maxBytes;
  HttpDownloadOutcome transfer = job->http->download(exchange, *archive, [&](double fraction) {
    if (fraction - lastPublished >= 0.001 || (fraction >= 1.0 && lastPublished < 1.0)) {
      lastPublished = fraction;
      job->publish(ModelDownloadState{ModelDownloadState::downloading{fraction}});
    }
  });
  if (transfer.error) {
    return ModelInstallFailure{model_files::transferFailure(transfer, bound)};
  }
  if (transfer.status < 200 || transfer.status > 299) {
    return ModelInstallFailure{
        fmt::format("The server answered with HTTP status {}.", transfer.status)};
  }
  std::error_code sizeError;
  const std::uint64_t archiveBytes = fs::file_size(*archive, sizeError);
  Logger::speech().info("sherpa download transfer done model={} bytes={}", Public(job->id),
                        archiveBytes);
  const auto unpackLimit = job->unpackTimeLimit.value_or(unpackTimeLimit(archiveBytes));

  job->publish(ModelDownloadState{ModelDownloadState::verifying{}});
  auto digest = Crypto::sha256Hex(*archive);
  if (const auto* failure = std::get_if<Crypto::FileError>(&digest)) {
    return ModelInstallFailure{failure->message};
  }
  const std::string& actual = std::get<std::string>(digest);
  if (lower(actual) != lower(job->expectedSha256)) {
    return ModelInstallFailure{
        ModelDownloadError{ModelDownloadError::sha256Mismatch{job->expectedSha256, actual}}};
  }
  Logger::speech().info("sherpa download digest ok model={}", Public(job->id));

  job->publish(ModelDownloadState{ModelDownloadState::extracting{0}});
  auto extractionFailed = [](std::string message) {
    return ModelInstallFailure{
        ModelDownloadError{ModelDownloadError::extractionFailed{std::move(message)}}};
  };
  auto stopped = [&] {
    return extractionFailed(
        fmt::format("tar did not finish within {} and was stopped", limitText(unpackLimit)));
  };
  // The digest vouches for the archive's bytes, not for what unpacking them does: the listing
  // is checked before anything is written.
  Logger::speech().info("sherpa unpacking started model={}", Public(job->id));
  auto listing = Process::run(
      job->tarProgram, model_files::archiveListingArguments(*archive),
      Process::Options{
          .captureOutput = true, .maxOutputBytes = kMaxListingBytes, .timeLimit = unpackLimit});
  if (listing.launchError) {
    return ModelInstallFailure{*listing.launchError};
  }
  if (listing.timeLimitExceeded) return stopped();
  if (listing.outputLimitExceeded) {
    return extractionFailed("the archive lists far more members than a model has");
  }
  if (listing.status != 0) {
    return extractionFailed(fmt::format("tar exited with status {}", listing.status));
  }
  std::uint64_t unpackedBytes = 0;
  if (auto refused = model_files::checkArchiveListing(listing.standardOutput, job->maxUnpackedBytes,
                                                      &unpackedBytes)) {
    return extractionFailed(*refused);
  }
  // Unpacking is part of the download: it too leaves the disk's reserve free.
  if (auto full = model_files::roomFor(unpackedBytes, job->folder)) {
    return ModelInstallFailure{*full};
  }

  auto partial =
      model_files::makeTempFolder(job->folder, leftovers::sherpaPrefix(job->model, "partial"));
  if (!partial) {
    return ModelInstallFailure{std::string("could not create the extraction folder")};
  }
  partialGuard.path = *partial;
  auto tar = Process::run(job->tarProgram, model_files::extractionArguments(*archive, *partial),
                          Process::Options{.timeLimit = unpackLimit});
  if (tar.launchError) {
    return ModelInstallFailure{*tar.launchError};
  }
  if (tar.timeLimitExceeded) return stopped();
  if (tar.status != 0) {
    return extractionFailed(fmt::format("tar exited with status {}", tar.status));
  }
  model_files::makeModesUsable(*partial);

  // A model installed meanwhile (or an earlier install) is replaced as a whole, and stays
  // usable until the new one is in its place.
  if (auto error = model_files::replaceFolder(*partial, job->installDirectory,
                                              leftovers::sherpaPrefix(job->model, "old"))) {
    return ModelInstallFailure{*error};
  }
  Logger::speech().info("sherpa unpacking done model={}", Public(job->id));
  return std::nullopt;
}

std::optional<ModelInstallFailure> SherpaONNXDownloadManager::deleteModel(SherpaONNXModel model) {
  fs::path folder = installDirectory(model);
  if (!model_files::itemExists(folder)) return std::nullopt;
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (ec) return ModelInstallFailure{ec.message()};
  std::string id(rawValue(model));
  setState(id, ModelDownloadState{ModelDownloadState::notInstalled{}});
  Logger::speech().info("sherpa delete model={}", Public(id));
  return std::nullopt;
}

}  // namespace vqapp
