#include "Vocalquill/Engines/vad_models.hpp"

#include <array>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "Vocalquill/Engines/leftovers.hpp"
#include "Vocalquill/Engines/model_files.hpp"
#include "Vocalquill/Platform/defaults.hpp"
#include "Vocalquill/Platform/log.hpp"
#include "Vocalquill/Settings/settings_keys.hpp"

namespace vqapp {
namespace fs = std::filesystem;

namespace {

struct Detector {
  const char* remoteFile;
  const char* logName;
  // Threshold, min silence, min speech, max speech.
  std::array<const settings::NumberSetting*, 4> values;
};

constexpr Detector kSilero = {"silero_vad_v5.onnx",
                              "Silero",
                              {&settings::sileroThreshold, &settings::sileroMinSilence,
                               &settings::sileroMinSpeech, &settings::sileroMaxSpeech}};
constexpr Detector kTen = {"ten-vad.onnx",
                           "TenVAD",
                           {&settings::tenVadThreshold, &settings::tenVadMinSilence,
                            &settings::tenVadMinSpeech, &settings::tenVadMaxSpeech}};

const Detector& detector(bool useTen) { return useTen ? kTen : kSilero; }

// The fetches under way in this process, by local file. Both engines and every build of them
// share one: a second request for the same file waits for the first and gets its outcome, so two
// fetches never race to the same name (the loser would report a failure for a file that is in
// place, and its engine would run without voice activity).
class FetchesUnderWay {
 public:
  struct Waiter {
    std::shared_ptr<Queue> main;
    VadModelStore::Completion completion;
  };

  static FetchesUnderWay& shared() {
    // Never destroyed: a download thread may still report after the application's objects went.
    static auto* fetches = new FetchesUnderWay;
    return *fetches;
  }

  // True when this request starts the fetch; false when it joined one under way.
  bool join(const fs::path& local, Waiter waiter) {
    std::lock_guard guard(mutex_);
    auto [entry, first] = waiting_.try_emplace(local.string());
    entry->second.push_back(std::move(waiter));
    return first;
  }

  // Ends the fetch of `local`: every request that waited for it hears the outcome on its queue.
  void finish(const fs::path& local, const std::optional<fs::path>& outcome) {
    std::vector<Waiter> waiters;
    {
      std::lock_guard guard(mutex_);
      auto entry = waiting_.find(local.string());
      if (entry == waiting_.end()) return;
      waiters = std::move(entry->second);
      waiting_.erase(entry);
    }
    for (auto& waiter : waiters) {
      waiter.main->async([completion = std::move(waiter.completion), outcome] {
        if (completion) completion(outcome);
      });
    }
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::vector<Waiter>> waiting_;
};

// Both detector models are a few megabytes; a body well beyond that is not one of them.
constexpr std::uint64_t kMaxVadModelBytes = 32 * 1024 * 1024;

}  // namespace

bool isTenVadSelected(const Defaults& defaults) {
  return settings::read(defaults, settings::vadEngine) == "ten_vad";
}

VadConfig makeVadConfig(const Defaults& defaults, bool useTen, const std::string& modelPath) {
  const Detector& d = detector(useTen);
  float values[4];
  for (std::size_t i = 0; i < 4; ++i) {
    values[i] = static_cast<float>(settings::effective(defaults, *d.values[i]));
  }
  VadParams params{modelPath, values[0], values[1], values[2], values[3]};
  if (useTen) return VadConfig{VadConfig::tenVad{params}};
  return VadConfig{VadConfig::silero{params}};
}

bool isPlausibleOnnxModel(const fs::path& file) {
  std::error_code ec;
  auto size = fs::file_size(file, ec);
  if (ec || size < 1024) return false;
  std::FILE* in = std::fopen(file.c_str(), "rb");
  if (in == nullptr) return false;
  int first = std::fgetc(in);
  std::fclose(in);
  // The model record's fields 1 to 8: ir_version, opset versions and model version are varints
  // (wire type 0); names, domain, documentation, graph and opset imports are length-delimited.
  switch (first) {
    case 0x08:
    case 0x12:
    case 0x1a:
    case 0x22:
    case 0x28:
    case 0x32:
    case 0x3a:
    case 0x42:
      return true;
    default:
      return false;
  }
}

VadModelStore::VadModelStore(Environment environment, Voice voice)
    : env_(std::move(environment)), voice_(voice) {}

const Logger& VadModelStore::logger() const {
  return voice_ == Voice::sherpa ? Logger::speech() : Logger::localWhisper();
}

void VadModelStore::logFailure(const std::string& logName, const std::string& reason) const {
  if (voice_ == Voice::sherpa) {
    logger().error("sherpa {} VAD model download failed: {} — VAD disabled", Public(logName),
                   Public(reason));
  } else {
    logger().error("{} VAD download failed: {} — VAD disabled", Public(logName), Public(reason));
  }
}

void VadModelStore::ensureVadModel(bool useTen, Completion completion) {
  fs::path local = useTen ? tenVadModelURL() : sileroVadModelURL();
  const char* spoken = useTen ? "Ten" : "Silero";
  if (model_files::itemExists(local)) {
    if (voice_ == Voice::sherpa) {
      logger().info(fmt::format("sherpa {} VAD model ready at {{}}", spoken),
                    Public(local.string()));
    }
    env_.main->async([completion = std::move(completion), local] { completion(local); });
    return;
  }
  if (voice_ == Voice::sherpa) {
    logger().info(fmt::format("sherpa {} VAD model not found — downloading", spoken));
  } else {
    logger().info(fmt::format("{} VAD model not found — downloading", spoken));
  }
  const Detector& d = detector(useTen);
  downloadVadModel(env_.sources.modelReleaseLocation + "/" + d.remoteFile, local, d.logName,
                   std::move(completion));
}

void VadModelStore::downloadVadModel(std::string remote, fs::path local, std::string logName,
                                     Completion completion) {
  if (!FetchesUnderWay::shared().join(local, {env_.main, std::move(completion)})) {
    logger().info("{} VAD model download already under way — waiting for it", Public(logName));
    return;
  }
  auto finish = [local](std::optional<fs::path> outcome) {
    FetchesUnderWay::shared().finish(local, outcome);
  };
  std::error_code ec;
  fs::create_directories(local.parent_path(), ec);
  if (ec) {
    logFailure(logName, ec.message());
    return finish(std::nullopt);
  }
  // The transfer runs off the main queue; the outcome is logged and reported back there.
  std::thread([env = env_, voice = voice_, remote = std::move(remote), local = std::move(local),
               logName = std::move(logName), finish] {
    VadModelStore self(env, voice);
    auto fail = [&](std::string reason) {
      self.logFailure(logName, reason);
      finish(std::nullopt);
    };
    // Nothing thrown on this thread may end the application: it fails the download instead.
    try {
      [&] {
        auto temp = model_files::makeTempFile(local.parent_path(),
                                              leftovers::vadPrefix(local.filename().string()), "");
        if (!temp) return fail("could not create the download file");
        struct RemoveOnExit {
          fs::path path;
          ~RemoveOnExit() {
            std::error_code ignored;
            fs::remove(path, ignored);
          }
        } guard{*temp};

        HttpExchange exchange;
        exchange.url = remote;
        exchange.noProgressTimeout = env.noProgressTimeout;
        const auto bound = model_files::downloadBound(kMaxVadModelBytes, local.parent_path());
        if (bound.refusal) return fail(*bound.refusal);
        exchange.maxBodyBytes = bound.maxBytes;
        auto outcome = env.http->download(exchange, *temp, nullptr);
        if (outcome.error) return fail(model_files::transferFailure(outcome, bound));
        if (outcome.status < 200 || outcome.status > 299) {
          return fail(fmt::format("the server answered with HTTP status {}", outcome.status));
        }
        if (!isPlausibleOnnxModel(*temp)) return fail("the downloaded file is not an ONNX model");
        if (auto error = model_files::moveNoReplace(*temp, local)) {
          // Another program put a model there meanwhile: a whole one serves as well as ours.
          if (!isPlausibleOnnxModel(local)) return fail(*error);
          self.logger().info("{} VAD model already in place at {} — using it", Public(logName),
                             Public(local.string()));
          return finish(local);
        }
        if (voice == Voice::sherpa) {
          self.logger().info("sherpa {} VAD model downloaded ok", Public(logName));
        } else {
          self.logger().info("{} VAD model downloaded ok", Public(logName));
        }
        finish(local);
      }();
    } catch (const std::exception& e) {
      fail(e.what());
    } catch (...) {
      fail("an unknown error");
    }
  }).detach();
}

}  // namespace vqapp
