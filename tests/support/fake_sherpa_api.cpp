/*
 * Fills the sherpa API table with functions that work on one process-wide FakeSherpa. Create
 * functions record their arguments and return tagged heap cells as opaque handles, and the
 * matching destroy functions free them and count, which is what all_released() compares. Every
 * table function takes the state's mutex for its work. Detector segments move from the test's
 * queues into `closed`, where a caller loops over vad_empty, vad_front and vad_pop. No audio is
 * examined: results come only from what the test scripted.
 */
#include "tests/support/fake_sherpa_api.hpp"

#include <cstring>
#include <memory>
#include <stdexcept>

namespace vq::test {

namespace {

using namespace vq::sherpa;

// The outer pointer is allocated once and never freed, so the state still exists if a handle is
// destroyed during static destruction. Resetting swaps only the inner object.
std::unique_ptr<FakeSherpa>& state() {
  static auto* s = new std::unique_ptr<FakeSherpa>(std::make_unique<FakeSherpa>());
  return *s;
}

// Handles are distinct heap cells, so sanitizers catch a double destroy.
struct FakeHandle {
  int kind;
};

std::string str(const char* s) { return s ? s : ""; }

const OfflineRecognizer* create_offline_recognizer(const OfflineRecognizerConfig* c) {
  auto& f = fake_sherpa();
  std::lock_guard lock(f.mutex);
  // This copies the struct but not the strings it points to, so the paths and Whisper settings are
  // copied separately below while the caller's pointers are still valid.
  f.last_config = *c;
  const auto& q = c->model_config.qwen3_asr;
  const auto& n = c->model_config.funasr_nano;
  const auto& w = c->model_config.whisper;
  // The first family with its leading path set wins: Whisper, then Qwen3, then Nano as the
  // fallback. With none set, last_model_paths becomes four empty strings, because str() turns null
  // into "".
  if (w.encoder) {
    f.last_model_paths = {str(w.encoder), str(w.decoder), str(c->model_config.tokens)};
    f.last_whisper_language = str(w.language);
    f.last_whisper_task = str(w.task);
  } else if (q.conv_frontend) {
    f.last_model_paths = {str(q.conv_frontend), str(q.encoder), str(q.decoder), str(q.tokenizer)};
  } else {
    f.last_model_paths = {str(n.encoder_adaptor), str(n.llm), str(n.embedding), str(n.tokenizer)};
  }
  // Failures come after the recording, so a test can still inspect the configuration of a refused
  // creation, and before the count, so they leave all_released() balanced.
  if (f.create_throws) throw std::runtime_error("Protobuf parsing failed.");
  if (f.create_returns_null) return nullptr;
  ++f.recognizers_created;
  return reinterpret_cast<const OfflineRecognizer*>(new FakeHandle{1});
}

void destroy_offline_recognizer(const OfflineRecognizer* r) {
  auto& f = fake_sherpa();
  std::lock_guard lock(f.mutex);
  ++f.recognizers_destroyed;
  delete reinterpret_cast<const FakeHandle*>(r);
}

const OfflineStream* create_offline_stream(const OfflineRecognizer*) {
  auto& f = fake_sherpa();
  std::lock_guard lock(f.mutex);
  ++f.streams_created;
  return reinterpret_cast<const OfflineStream*>(new FakeHandle{2});
}

void destroy_offline_stream(const OfflineStream* s) {
  auto& f = fake_sherpa();
  std::lock_guard lock(f.mutex);
  ++f.streams_destroyed;
  delete reinterpret_cast<const FakeHandle*>(s);
}

void offline_stream_set_option(const OfflineStream*, const char* key, const char* value) {
  auto& f = fake_sherpa();
  std::lock_guard lock(f.mutex);
  f.stream_options.emplace_back(key, value);
}

void accept_waveform_offline(const OfflineStream*, std::int32_t rate, const float*,
                             std::int32_t n) {
  auto& f = fake_sherpa();
  std::lock_guard lock(f.mutex);
  f.accepted_rates.push_back(rate);
  f.accepted_counts.push_back(static_cast<std::size_t>(n));
}

void decode_offline_stream(const OfflineRecognizer*, const OfflineStream*) {
  auto& f = fake_sherpa();
  std::function<void()> hook;
  {
    // The hook is copied under the lock but run after it is released. A hook that blocks would
    // otherwise stall every other table function, and one that calls back into the table would
    // lock the same non-recursive mutex twice.
    std::lock_guard lock(f.mutex);
    hook = f.on_decode;
    // When decoding is scripted to throw, the hook does not run.
    if (f.decode_throws) throw std::runtime_error("onnxruntime: bad tensor");
  }
  if (hook) hook();
}

const char* get_offline_stream_result_as_json(const OfflineStream*) {
  auto& f = fake_sherpa();
  std::lock_guard lock(f.mutex);
  // A null answer is neither counted as created nor takes an entry from next_results.
  if (f.result_null) return nullptr;
  ++f.results_created;
  // With next_results holding A and B, three calls return A, B and then result_json, which repeats
  // from there on.
  std::string text = f.result_json;
  if (!f.next_results.empty()) {
    text = std::move(f.next_results.front());
    f.next_results.pop_front();
  }
  // The extra byte holds the terminating zero that c_str() supplies. The array form of new must
  // match the delete[] in destroy_offline_stream_result_json.
  char* out = new char[text.size() + 1];
  std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

void destroy_offline_stream_result_json(const char* s) {
  auto& f = fake_sherpa();
  std::lock_guard lock(f.mutex);
  ++f.results_destroyed;
  delete[] s;
}

const VoiceActivityDetector* create_voice_activity_detector(const VadModelConfig* c,
                                                            float seconds) {
  auto& f = fake_sherpa();
  std::lock_guard lock(f.mutex);
  f.last_vad_config = *c;
  f.last_vad_silero_model = str(c->silero_vad.model);
  f.last_vad_ten_model = str(c->ten_vad.model);
  f.last_vad_buffer_seconds = seconds;
  if (f.vad_create_throws) throw std::runtime_error("Protobuf parsing failed.");
  if (f.vad_create_returns_null) return nullptr;
  ++f.vads_created;
  return reinterpret_cast<const VoiceActivityDetector*>(new FakeHandle{3});
}

void destroy_voice_activity_detector(const VoiceActivityDetector* v) {
  auto& f = fake_sherpa();
  std::lock_guard lock(f.mutex);
  ++f.vads_destroyed;
  delete reinterpret_cast<const FakeHandle*>(v);
}

void vad_accept_waveform(const VoiceActivityDetector*, const float*, std::int32_t n) {
  auto& f = fake_sherpa();
  std::lock_guard lock(f.mutex);
  f.vad_accepted_counts.push_back(static_cast<std::size_t>(n));
  // One call closes everything queued, in order, whatever samples it was given: two queued
  // segments are both in `closed` afterwards.
  while (!f.close_on_next_accept.empty()) {
    f.closed.push_back(std::move(f.close_on_next_accept.front()));
    f.close_on_next_accept.pop_front();
  }
}

std::int32_t vad_empty(const VoiceActivityDetector*) {
  auto& f = fake_sherpa();
  std::lock_guard lock(f.mutex);
  return f.closed.empty() ? 1 : 0;
}

const SpeechSegment* vad_front(const VoiceActivityDetector*) {
  auto& f = fake_sherpa();
  std::lock_guard lock(f.mutex);
  // The queue must not be empty here, so callers check vad_empty first. The samples are copied,
  // which keeps the segment valid after vad_pop removes the original.
  const auto& samples = f.closed.front();
  auto* seg = new SpeechSegment{0, new float[samples.size() + 1],
                                static_cast<std::int32_t>(samples.size())};
  std::copy(samples.begin(), samples.end(), seg->samples);
  ++f.segments_created;
  return seg;
}

void destroy_speech_segment(const SpeechSegment* seg) {
  auto& f = fake_sherpa();
  std::lock_guard lock(f.mutex);
  ++f.segments_destroyed;
  // The sample array goes first because its pointer is read from the segment, which therefore must
  // not be null.
  delete[] seg->samples;
  delete seg;
}

void vad_pop(const VoiceActivityDetector*) {
  auto& f = fake_sherpa();
  std::lock_guard lock(f.mutex);
  if (!f.closed.empty()) f.closed.pop_front();
}

void vad_reset(const VoiceActivityDetector*) {
  auto& f = fake_sherpa();
  std::lock_guard lock(f.mutex);
  ++f.resets;
  // Only closed segments are dropped; those still waiting in close_on_next_accept or
  // flush_segments survive a reset.
  f.closed.clear();
}

void vad_flush(const VoiceActivityDetector*) {
  auto& f = fake_sherpa();
  std::lock_guard lock(f.mutex);
  ++f.flushes;
  while (!f.flush_segments.empty()) {
    f.closed.push_back(std::move(f.flush_segments.front()));
    f.flush_segments.pop_front();
  }
}

}  // namespace

FakeSherpa& fake_sherpa() { return *state(); }

// Destroys the old state together with its mutex, so no table function may be running, and
// references obtained earlier from fake_sherpa() dangle.
void reset_fake_sherpa() { state() = std::make_unique<FakeSherpa>(); }

const sherpa::Api& fake_sherpa_api() {
  // The entries are positional and must follow the order of Api's members. The table holds no
  // state, so it stays valid across resets.
  static const sherpa::Api table{
      create_offline_recognizer,
      destroy_offline_recognizer,
      create_offline_stream,
      destroy_offline_stream,
      offline_stream_set_option,
      accept_waveform_offline,
      decode_offline_stream,
      get_offline_stream_result_as_json,
      destroy_offline_stream_result_json,
      create_voice_activity_detector,
      destroy_voice_activity_detector,
      vad_accept_waveform,
      vad_empty,
      vad_front,
      destroy_speech_segment,
      vad_pop,
      vad_reset,
      vad_flush,
  };
  return table;
}

}  // namespace vq::test
