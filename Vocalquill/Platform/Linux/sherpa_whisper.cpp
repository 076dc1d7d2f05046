#include <algorithm>
#include <span>
#include <system_error>
#include <thread>

#include "Vocalquill/Platform/Linux/factories.hpp"
#include "Vocalquill/Platform/whisper.hpp"
#include "backends/stt-sherpa-onnx/offline.hpp"

namespace vqapp {

namespace fs = std::filesystem;

namespace {

// Loading and decoding block for seconds, so they run here rather than on the main thread. One
// thread for every recogniser: the models already use several cores each. Never destroyed, as
// work may still be queued when the process exits.
Queue& worker() {
  static auto* queue = new SerialQueue("vocalquill.whisper");
  return *queue;
}

std::string languageOf(const WhisperDecodingOptions& options) {
  return options.detectLanguage || !options.language ? std::string() : *options.language;
}

std::string taskOf(const WhisperDecodingOptions& options) {
  return options.task == WhisperDecodingOptions::Task::translate ? "translate" : "transcribe";
}

// One loaded model and the settings it was built with. Used only on the worker thread.
class Model {
 public:
  explicit Model(WhisperModelFiles files) : files_(std::move(files)) {}

  // Loads the model for `options`' language and task unless it already is.
  std::optional<std::string> prepare(const WhisperDecodingOptions& options) {
    auto language = languageOf(options);
    auto task = taskOf(options);
    if (recognizer_ && language == language_ && task == task_) return std::nullopt;
    vq::sherpa::OfflineRecognizerConfig config{};
    config.feat_config.sample_rate = 16000;
    config.feat_config.feature_dim = 80;  // the library takes the real count from the model
    auto& whisper = config.model_config.whisper;
    whisper.encoder = files_.encoder.c_str();
    whisper.decoder = files_.decoder.c_str();
    whisper.language = language.c_str();
    whisper.task = task.c_str();
    config.model_config.tokens = files_.tokens.c_str();
    config.model_config.num_threads =
        static_cast<std::int32_t>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    config.model_config.debug = 0;
    recognizer_.reset();  // never two copies of a large model in memory
    auto built = vq::sherpa::create_recognizer(config, "Whisper");
    if (auto* failure = std::get_if<vq::sherpa::Failure>(&built)) return failure->message;
    recognizer_ = std::move(std::get<std::unique_ptr<vq::sherpa::Recognizer>>(built));
    language_ = std::move(language);
    task_ = std::move(task);
    return std::nullopt;
  }

  WhisperTranscribeResult transcribe(const std::vector<float>& samples,
                                     const WhisperDecodingOptions& options) {
    if (auto error = prepare(options)) return *error;
    std::vector<WhisperTranscription> results;
    for (auto [offset, length] : whisperWindows(samples.size())) {
      auto text = vq::sherpa::decode_text(*recognizer_,
                                          std::span<const float>(samples).subspan(offset, length),
                                          std::string(), "Whisper");
      if (auto* failure = std::get_if<vq::sherpa::Failure>(&text)) return failure->message;
      results.push_back({std::move(std::get<std::string>(text))});
    }
    return results;
  }

 private:
  WhisperModelFiles files_;
  std::unique_ptr<vq::sherpa::Recognizer> recognizer_;
  std::string language_;
  std::string task_;
};

class SherpaWhisperRecognizer final : public WhisperRecognizer {
 public:
  SherpaWhisperRecognizer(std::shared_ptr<Queue> main, std::shared_ptr<Model> model)
      : main_(std::move(main)), model_(std::move(model)) {}

  void transcribe(std::vector<float> samples, const WhisperDecodingOptions& options,
                  std::function<void(WhisperTranscribeResult)> done) override {
    worker().async([main = main_, model = model_, samples = std::move(samples), options,
                    done = std::move(done)]() mutable {
      WhisperTranscribeResult result = model->transcribe(samples, options);
      main->async([done = std::move(done), result = std::move(result)] { done(result); });
    });
  }

 private:
  std::shared_ptr<Queue> main_;
  std::shared_ptr<Model> model_;
};

// The export's files in `folder` (only its own entries), as full paths.
std::variant<WhisperModelFiles, std::string> locateModelFiles(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    if (it->is_regular_file(kind)) names.push_back(it->path().filename().string());
  }
  if (ec) return "cannot read the model folder " + folder.string() + ": " + ec.message();
  auto picked = pickWhisperModelFiles(std::move(names));
  if (auto* error = std::get_if<std::string>(&picked)) return *error + " in " + folder.string();
  auto files = std::get<WhisperModelFiles>(picked);
  return WhisperModelFiles{(folder / files.encoder).string(), (folder / files.decoder).string(),
                           (folder / files.tokens).string()};
}

class SherpaWhisperPlatform final : public WhisperPlatform {
 public:
  explicit SherpaWhisperPlatform(std::shared_ptr<Queue> main) : main_(std::move(main)) {}

  void createRecognizer(const fs::path& modelFolder,
                        std::function<void(WhisperCreateResult)> done) override {
    worker().async([main = main_, modelFolder, done = std::move(done)]() mutable {
      WhisperCreateResult result = create(main, modelFolder);
      main->async([done = std::move(done), result = std::move(result)] { done(result); });
    });
  }

 private:
  // The models are loaded now, for the settings every pass of the engine asks for.
  static WhisperCreateResult create(const std::shared_ptr<Queue>& main, const fs::path& folder) {
    auto files = locateModelFiles(folder);
    if (auto* error = std::get_if<std::string>(&files)) return *error;
    auto model = std::make_shared<Model>(std::move(std::get<WhisperModelFiles>(files)));
    if (auto error = model->prepare(WhisperDecodingOptions{})) return *error;
    return std::shared_ptr<WhisperRecognizer>(
        std::make_shared<SherpaWhisperRecognizer>(main, std::move(model)));
  }

  std::shared_ptr<Queue> main_;
};

}  // namespace

std::shared_ptr<WhisperPlatform> makeSherpaWhisperPlatform(std::shared_ptr<Queue> main) {
  return std::make_shared<SherpaWhisperPlatform>(std::move(main));
}

}  // namespace vqapp
