/*
 * Runs speech recognition through sherpa-onnx for two model families and returns the text in
 * Taiwan Traditional Chinese. Loading checks the model files, builds a recogniser and publishes it
 * together with its family as one immutable shared object. Transcribing takes its own reference to
 * that object and decodes without holding the lock, so a load or unload meanwhile cannot pull the
 * model away. The mutex guards just the pointer swap and copy. Failures, exceptions included, come
 * back as SttError values from both load and transcribe.
 */
#include "backends/stt-sherpa-onnx/backend.hpp"

#include <fmt/format.h>

#include <array>
#include <filesystem>
#include <limits>
#include <utility>
#include <variant>

#include "backends/stt-sherpa-onnx/zh_tw.hpp"

namespace vq::sherpa {

namespace {

namespace fs = std::filesystem;

SttError model_load(std::string message) {
  return SttError{SttError::ModelLoad{std::move(message)}};
}
SttError inference(std::string message) {
  return SttError{SttError::Inference{std::move(message)}};
}

std::string wrong_rate(std::uint32_t rate) { return fmt::format("expected 16kHz, got {}", rate); }

// The four model paths of a family, in the order they are checked; the first missing one is
// the error.
Result<std::array<std::string, 4>, SttError> model_paths(const std::string& model_dir,
                                                         const std::array<const char*, 4>& names) {
  std::array<std::string, 4> paths;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const fs::path full = fs::path(model_dir) / names[i];
    std::error_code ec;
    // With an error code, exists does not throw: a path that cannot be examined gives false and is
    // reported as missing. Directories count as present too.
    if (!fs::exists(full, ec)) {
      return Err{model_load(fmt::format("missing {} at {}", names[i], full.string()))};
    }
    paths[i] = full.string();
  }
  return paths;
}

OfflineRecognizerConfig base_config(const SttConfig& config) {
  // Value-initialised so that fields of the other family, and any left unset here, are zero or
  // null and not garbage.
  OfflineRecognizerConfig c{};
  c.feat_config.sample_rate = 16000;
  c.feat_config.feature_dim = 80;
  // Clamped before the cast: 4000000000 threads becomes 2147483647, where a plain cast would turn
  // negative.
  c.model_config.num_threads = static_cast<std::int32_t>(
      std::min<std::uint32_t>(config.num_threads, std::numeric_limits<std::int32_t>::max()));
  c.model_config.debug = 0;
  return c;
}

Result<std::unique_ptr<Recognizer>, SttError> create(const OfflineRecognizerConfig& c,
                                                     const char* family) {
  auto built = create_recognizer(c, family);
  // A Failure here is reported as a load error; decode maps the same type to an inference error.
  if (auto* why = std::get_if<Failure>(&built)) return Err{model_load(std::move(why->message))};
  // std::get returns a reference, and a unique_ptr cannot be copied, so ownership has to be moved
  // out.
  return std::move(std::get<std::unique_ptr<Recognizer>>(built));
}

// One pass over `samples`, its text in Traditional Chinese for Taiwan.
Result<std::string, SttError> decode(const Recognizer& recognizer, std::span<const float> samples,
                                     const std::string& hotwords, const char* family) {
  auto text = decode_text(recognizer, samples, hotwords, family);
  if (auto* why = std::get_if<Failure>(&text)) return Err{inference(std::move(why->message))};
  // Converted on success alone, so both families give the same script whatever their model writes.
  return to_taiwan_traditional(std::get<std::string>(text));
}

}  // namespace

Result<std::unique_ptr<Recognizer>, SttError> build_qwen3_asr_recognizer(const SttConfig& config) {
  // Order matters: the indices below assign these names to the configuration fields.
  auto paths = model_paths(config.model_dir, {"conv_frontend.onnx", "encoder.int8.onnx",
                                              "decoder.int8.onnx", "tokenizer"});
  if (!paths) return Err{paths.error()};
  OfflineRecognizerConfig c = base_config(config);
  auto& q = c.model_config.qwen3_asr;
  // The configuration holds bare pointers into `paths`, so `paths` must stay alive and unchanged
  // until create returns.
  q.conv_frontend = (*paths)[0].c_str();
  q.encoder = (*paths)[1].c_str();
  q.decoder = (*paths)[2].c_str();
  q.tokenizer = (*paths)[3].c_str();
  q.max_total_len = 1536;
  q.max_new_tokens = 256;
  // So close to zero that sampling practically picks the likeliest token, and the fixed seed
  // removes what variation is left between runs.
  q.temperature = 0.000001f;
  q.top_p = 0.8f;
  q.seed = 42;
  return create(c, "Qwen3-ASR");
}

Result<std::unique_ptr<Recognizer>, SttError> build_fun_asr_nano_recognizer(
    const SttConfig& config) {
  // As in the Qwen3-ASR builder, position decides the field, and the strings must outlive the
  // create call. The last entry is passed as the tokenizer.
  auto paths = model_paths(config.model_dir, {"encoder_adaptor.int8.onnx", "llm.int8.onnx",
                                              "embedding.int8.onnx", "Qwen3-0.6B"});
  if (!paths) return Err{paths.error()};
  OfflineRecognizerConfig c = base_config(config);
  auto& f = c.model_config.funasr_nano;
  f.encoder_adaptor = (*paths)[0].c_str();
  f.llm = (*paths)[1].c_str();
  f.embedding = (*paths)[2].c_str();
  f.tokenizer = (*paths)[3].c_str();
  f.max_new_tokens = 256;
  f.temperature = 0.000001f;
  f.top_p = 0.8f;
  f.seed = 0;
  f.itn = 1;
  return create(c, "Fun-ASR Nano");
}

// Qwen3-ASR reads its hotwords as one comma-separated stream option; the library's
// hotwords-stream constructor would end the process for this family.
Result<std::string, SttError> decode_qwen3_asr(const Recognizer& recognizer,
                                               std::span<const float> samples,
                                               const SttOpts& opts) {
  std::string hotwords;
  for (const auto& term : opts.hotwords) {
    // The comma goes before a term once there is text: "Kubernetes" and "gRPC" give
    // "Kubernetes,gRPC", and no terms give an empty string.
    if (!hotwords.empty()) hotwords += ',';
    hotwords += term;
  }
  return decode(recognizer, samples, hotwords, "Qwen3-ASR");
}

// Fun-ASR Nano takes hotwords only in the recogniser's configuration, shared by every decode in
// flight, so per-pass hotwords are not passed on.
Result<std::string, SttError> decode_fun_asr_nano(const Recognizer& recognizer,
                                                  std::span<const float> samples,
                                                  const SttOpts& opts) {
  // Repeats the check in transcribe for callers that use this function directly.
  if (opts.sample_rate != 16000) {
    return Err{SttError{SttError::InvalidAudio{wrong_rate(opts.sample_rate)}}};
  }
  return decode(recognizer, samples, std::string(), "Fun-ASR Nano");
}

// The copy is made under the lock and raises the reference count, so the caller's model survives a
// later load or unload.
std::shared_ptr<const LoadedModel> SherpaOnnxBackend::current() const {
  std::lock_guard lock(mutex_);
  return model_;
}

Result<std::string, SttError> SherpaOnnxBackend::transcribe(std::span<const float> samples,
                                                            const SttOpts& opts) {
  // Silence is answered before the rate is looked at: with a model loaded it gives an empty text
  // at any rate, without one it is NotLoaded.
  if (samples.empty()) {
    if (current()) return std::string();
    return Err{SttError{SttError::NotLoaded{}}};
  }
  if (opts.sample_rate != 16000) {
    return Err{SttError{SttError::InvalidAudio{wrong_rate(opts.sample_rate)}}};
  }
  // Taken once, so the family tested below and the recogniser used belong to the same load even if
  // another load finishes in between.
  auto model = current();
  if (!model) return Err{SttError{SttError::NotLoaded{}}};
  try {
    return model->kind == SttProviderKind::FunAsrNano
               ? decode_fun_asr_nano(*model->recognizer, samples, opts)
               : decode_qwen3_asr(*model->recognizer, samples, opts);
  } catch (...) {
    return Err{inference("blocking task panicked: " + current_exception_text())};
  }
}

Result<Unit, SttError> SherpaOnnxBackend::load(const SttConfig& config) {
  // A placeholder, since the result needs a value before the try block; its empty message is not
  // returned, as both branches overwrite it and the handler returns its own error.
  Result<std::unique_ptr<Recognizer>, SttError> built = Err{model_load("")};
  try {
    // Built before the lock is taken, so transcription goes on with the old model. A failed load
    // leaves that model in place, and a successful one needs memory for both for a while. Any
    // provider other than FunAsrNano is built as Qwen3-ASR.
    built = config.provider == SttProviderKind::FunAsrNano ? build_fun_asr_nano_recognizer(config)
                                                           : build_qwen3_asr_recognizer(config);
  } catch (...) {
    return Err{model_load("blocking task panicked: " + current_exception_text())};
  }
  if (!built) return Err{std::move(built).error()};
  auto model =
      std::make_shared<const LoadedModel>(LoadedModel{config.provider, std::move(built).value()});
  std::shared_ptr<const LoadedModel> old;
  {
    std::lock_guard lock(mutex_);
    old = std::exchange(model_, std::move(model));
  }
  // `old` is released here, outside the lock; a decode still using it keeps it alive.
  return Unit{};
}

void SherpaOnnxBackend::unload() {
  // Must be declared before the lock: locals are destroyed in reverse order, so the mutex is
  // released first and the model is freed afterwards, without blocking other callers.
  std::shared_ptr<const LoadedModel> old;
  std::lock_guard lock(mutex_);
  old = std::exchange(model_, nullptr);
}

// True for the moment of the call; an unload may follow at once, so transcribe checks again for
// itself.
bool SherpaOnnxBackend::is_ready() const { return current() != nullptr; }

}  // namespace vq::sherpa
