#pragma once

// A scripted stand-in for the sherpa-onnx C API: recognisers, streams and voice-activity
// detectors that record what they were given and count what was created and destroyed.
// Install it with FakeSherpaScope; every test gets a fresh state.

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backends/stt-sherpa-onnx/sherpa_api.hpp"

namespace vq::test {

struct FakeSherpa {
  std::mutex mutex;

  // Offline recogniser.
  bool create_returns_null = false;
  bool create_throws = false;
  sherpa::OfflineRecognizerConfig last_config{};  // string fields are dangling after the call
  std::vector<std::string> last_model_paths;      // the paths of the family that was set
  std::string last_whisper_language;              // Whisper's settings, copied at the call
  std::string last_whisper_task;
  int recognizers_created = 0;
  int recognizers_destroyed = 0;

  // Streams and results.
  std::string result_json = R"({"text":""})";
  std::deque<std::string> next_results;  // answered one by one before result_json
  bool result_null = false;
  bool decode_throws = false;
  std::function<void()> on_decode;  // runs inside decode (to hold a decode in flight)
  std::vector<std::pair<std::string, std::string>> stream_options;
  std::vector<std::int32_t> accepted_rates;
  std::vector<std::size_t> accepted_counts;
  int streams_created = 0;
  int streams_destroyed = 0;
  int results_created = 0;
  int results_destroyed = 0;

  // Voice-activity detector: segments queued here are closed by the next accept_waveform
  // (or, for `flush_segments`, by flush).
  bool vad_create_returns_null = false;
  bool vad_create_throws = false;
  sherpa::VadModelConfig last_vad_config{};
  std::string last_vad_silero_model;
  std::string last_vad_ten_model;
  float last_vad_buffer_seconds = 0;
  std::deque<std::vector<float>> close_on_next_accept;
  std::deque<std::vector<float>> flush_segments;
  std::deque<std::vector<float>> closed;  // the detector's queue
  std::vector<std::size_t> vad_accepted_counts;
  int vads_created = 0;
  int vads_destroyed = 0;
  int segments_created = 0;
  int segments_destroyed = 0;
  int resets = 0;
  int flushes = 0;

  bool all_released() const {
    return recognizers_created == recognizers_destroyed && streams_created == streams_destroyed &&
           results_created == results_destroyed && vads_created == vads_destroyed &&
           segments_created == segments_destroyed;
  }
};

// The current fake state and the table that works on it.
FakeSherpa& fake_sherpa();
const sherpa::Api& fake_sherpa_api();
void reset_fake_sherpa();

class FakeSherpaScope {
 public:
  FakeSherpaScope() : override_((reset_fake_sherpa(), fake_sherpa_api())) {}
  FakeSherpa& operator*() const { return fake_sherpa(); }
  FakeSherpa* operator->() const { return &fake_sherpa(); }

 private:
  sherpa::ApiOverride override_;
};

}  // namespace vq::test
