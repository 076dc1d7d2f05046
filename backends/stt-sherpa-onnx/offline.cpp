/*
 * Builds recognisers and runs single decoding passes through the library's function table, turning
 * exceptions and null handles into Failure texts. create_recognizer takes the table from api() and
 * stores it in the Recognizer; decode_text and the destructor then use that stored table, so a
 * handle goes back to the table that made it. Within a pass, small owning wrappers release the
 * stream and the result text on every way out, exceptions included.
 */
#include "backends/stt-sherpa-onnx/offline.hpp"

#include <fmt/format.h>

#include <exception>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/text/utf8.hpp"

namespace vq::sherpa {

namespace {

class Stream {
 public:
  Stream(const Api& api, const OfflineStream* handle) : api_(api), handle_(handle) {}
  ~Stream() {
    if (handle_) api_.destroy_offline_stream(handle_);
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  const OfflineStream* get() const { return handle_; }

 private:
  const Api& api_;
  const OfflineStream* handle_;
};

// Owns the result text. The buffer belongs to the library, so it goes back through the table's own
// destroy call rather than free or delete.
class ResultJson {
 public:
  ResultJson(const Api& api, const char* text) : api_(api), text_(text) {}
  ~ResultJson() {
    if (text_) api_.destroy_offline_stream_result_json(text_);
  }
  ResultJson(const ResultJson&) = delete;
  ResultJson& operator=(const ResultJson&) = delete;
  const char* get() const { return text_; }

 private:
  const Api& api_;
  const char* text_;
};

}  // namespace

Recognizer::~Recognizer() {
  if (handle_) api_->destroy_offline_recognizer(handle_);
}

// Rethrows the exception in flight to learn its type. With none being handled, the bare throw
// would end the process.
std::string current_exception_text() {
  try {
    throw;
  } catch (const std::exception& e) {
    // onnxruntime's messages quote file names and model contents.
    return text::sanitize(e.what());
  } catch (...) {
    return "unknown exception";
  }
}

Outcome<std::unique_ptr<Recognizer>> create_recognizer(const OfflineRecognizerConfig& config,
                                                       const char* family) {
  std::string why;
  const Api* table = api(&why);
  if (!table) return Failure{why};
  const OfflineRecognizer* handle = nullptr;
  try {
    handle = table->create_offline_recognizer(&config);
  } catch (...) {
    return Failure{fmt::format("sherpa-onnx could not create the {} recognizer: {}", family,
                               current_exception_text())};
  }
  // Creation can fail in two ways, by throwing or by returning null, and both must end as a
  // Failure before a Recognizer is made.
  if (!handle) {
    return Failure{fmt::format(
        "sherpa-onnx returned null for {} recognizer (check model files and logs)", family)};
  }
  return std::make_unique<Recognizer>(table, handle);
}

Outcome<std::string> decode_text(const Recognizer& recognizer, std::span<const float> samples,
                                 const std::string& hotwords, const char* family) {
  const Api& a = recognizer.api();
  const Failure no_result{fmt::format("{} returned no result", family)};
  // The library takes the count as a 32-bit integer. The limit of 2147483647 samples is about 37
  // hours at 16 kHz; a larger size would not survive the cast below.
  if (samples.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    return Failure{fmt::format("{} samples are more than one pass can take", samples.size())};
  }
  try {
    Stream stream(a, a.create_offline_stream(recognizer.get()));
    if (!stream.get()) return no_result;
    if (!hotwords.empty()) a.offline_stream_set_option(stream.get(), "hotwords", hotwords.c_str());
    a.accept_waveform_offline(stream.get(), 16000, samples.data(),
                              static_cast<std::int32_t>(samples.size()));
    a.decode_offline_stream(recognizer.get(), stream.get());
    // Declared after the stream, so it is destroyed first, while the stream still exists.
    ResultJson json(a, a.get_offline_stream_result_as_json(stream.get()));
    if (!json.get()) return no_result;
    // Malformed JSON yields a discarded value here instead of an exception. A result such as
    // {"text": 5} also ends as no_result, while {"text": ""} is a success with an empty string.
    auto parsed = nlohmann::json::parse(json.get(), nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_object()) return no_result;
    auto text = parsed.find("text");
    if (text == parsed.end() || !text->is_string()) return no_result;
    return text->get<std::string>();
  } catch (...) {
    return Failure{fmt::format("sherpa-onnx failed while decoding with {}: {}", family,
                               current_exception_text())};
  }
}

}  // namespace vq::sherpa
