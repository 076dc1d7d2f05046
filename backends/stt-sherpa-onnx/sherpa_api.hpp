#pragma once

// The part of sherpa-onnx's C API that Vocalquill uses (library version 1.13.8, x86-64), declared
// here because the binary package ships without a header, and reached through a table of
// function pointers so that tests can put fakes in its place.
//
// Only the fields we set are named; everything else in a configuration is kept as zero-filled
// reserved bytes so that the library applies its own defaults. The static_asserts pin the layout
// to the library's, so a version with a different layout fails to compile instead of misreading
// our settings.
//
// Finding the library (first match wins):
//   1. $VOCALQUILL_SHERPA_DIR/libsherpa-onnx-c-api.so
//   2. libsherpa-onnx-c-api.so in the folder of the running executable
//   3. the dynamic loader's own search (LD_LIBRARY_PATH, ld.so.cache)
//   4. the folder the build was configured with (VQ_SHERPA_DIR, the unpacked npm package),
//      so that builds run from the source tree work without further setup.
// libonnxruntime.so must sit beside it (the library finds it through its $ORIGIN run path).

#include <cstddef>
#include <cstdint>
#include <string>

namespace vq::sherpa {

struct FeatureConfig {
  std::int32_t sample_rate;
  std::int32_t feature_dim;
};

struct OfflineFunAsrNanoModelConfig {
  const char* encoder_adaptor;
  const char* llm;
  const char* embedding;
  const char* tokenizer;
  const char* system_prompt;
  const char* user_prompt;
  std::int32_t max_new_tokens;
  float temperature;
  float top_p;
  std::int32_t seed;
  const char* language;
  std::int32_t itn;
  const char* hotwords;
};

struct OfflineQwen3AsrModelConfig {
  const char* conv_frontend;
  const char* encoder;
  const char* decoder;
  const char* tokenizer;
  std::int32_t max_total_len;
  std::int32_t max_new_tokens;
  float temperature;
  float top_p;
  std::int32_t seed;
  const char* hotwords;  // comma-separated; read only at recogniser creation or per stream
};

struct OfflineWhisperModelConfig {
  const char* encoder;
  const char* decoder;
  const char* language;  // empty: the model detects it
  const char* task;      // "transcribe" or "translate"
  std::int32_t tail_paddings;
  std::int32_t enable_token_timestamps;
  std::int32_t enable_segment_timestamps;
};

struct OfflineModelConfig {
  alignas(8) unsigned char other_families_a[40];  // transducer, paraformer, NeMo CTC
  OfflineWhisperModelConfig whisper;
  alignas(8) unsigned char other_families_tdnn[8];
  const char* tokens;
  std::int32_t num_threads;
  std::int32_t debug;
  const char* provider;
  alignas(8) unsigned char other_families_b[192];  // model type, units, SenseVoice ... MedASR
  OfflineFunAsrNanoModelConfig funasr_nano;
  alignas(8) unsigned char other_families_c[8];  // FireRedAsr CTC
  OfflineQwen3AsrModelConfig qwen3_asr;
  alignas(8) unsigned char other_families_d[32];  // Cohere Transcribe
};

struct OfflineRecognizerConfig {
  FeatureConfig feat_config;
  OfflineModelConfig model_config;
  alignas(8) unsigned char decoding[96];  // LM, decoding method, hotwords file, rules, homophones
};

struct VadModelSettings {  // same layout for the Silero and the TEN model
  const char* model;
  float threshold;
  float min_silence_duration;
  float min_speech_duration;
  std::int32_t window_size;
  float max_speech_duration;
};

struct VadModelConfig {
  VadModelSettings silero_vad;
  std::int32_t sample_rate;
  std::int32_t num_threads;
  const char* provider;
  std::int32_t debug;
  VadModelSettings ten_vad;
};

struct SpeechSegment {
  std::int32_t start;
  float* samples;
  std::int32_t n;
};

static_assert(sizeof(FeatureConfig) == 8);
static_assert(sizeof(OfflineFunAsrNanoModelConfig) == 88);
static_assert(offsetof(OfflineFunAsrNanoModelConfig, language) == 64);
static_assert(offsetof(OfflineFunAsrNanoModelConfig, itn) == 72);
static_assert(offsetof(OfflineFunAsrNanoModelConfig, hotwords) == 80);
static_assert(sizeof(OfflineQwen3AsrModelConfig) == 64);
static_assert(offsetof(OfflineQwen3AsrModelConfig, seed) == 48);
static_assert(offsetof(OfflineQwen3AsrModelConfig, hotwords) == 56);
static_assert(sizeof(OfflineWhisperModelConfig) == 48);
static_assert(offsetof(OfflineWhisperModelConfig, tail_paddings) == 32);
static_assert(offsetof(OfflineModelConfig, whisper) == 40);
static_assert(offsetof(OfflineModelConfig, tokens) == 96);
static_assert(offsetof(OfflineModelConfig, num_threads) == 104);
static_assert(offsetof(OfflineModelConfig, debug) == 108);
static_assert(offsetof(OfflineModelConfig, provider) == 112);
static_assert(offsetof(OfflineModelConfig, funasr_nano) == 312);
static_assert(offsetof(OfflineModelConfig, qwen3_asr) == 408);
static_assert(sizeof(OfflineModelConfig) == 504);
static_assert(offsetof(OfflineRecognizerConfig, model_config) == 8);
static_assert(sizeof(OfflineRecognizerConfig) == 608);
static_assert(sizeof(VadModelSettings) == 32);
static_assert(offsetof(VadModelSettings, window_size) == 20);
static_assert(offsetof(VadModelSettings, max_speech_duration) == 24);
static_assert(offsetof(VadModelConfig, sample_rate) == 32);
static_assert(offsetof(VadModelConfig, provider) == 40);
static_assert(offsetof(VadModelConfig, debug) == 48);
static_assert(offsetof(VadModelConfig, ten_vad) == 56);
static_assert(sizeof(VadModelConfig) == 88);
static_assert(offsetof(SpeechSegment, samples) == 8);
static_assert(offsetof(SpeechSegment, n) == 16);

struct OfflineRecognizer;
struct OfflineStream;
struct VoiceActivityDetector;

// The entry points we call. Creation and decoding may throw (onnxruntime reports a corrupt model
// file with a C++ exception that crosses the C API), so every caller wraps them.
//
// Not listed on purpose: the library's "create stream with hotwords" call ends the process for
// every model family but transducers, which includes both families we load.
struct Api {
  const OfflineRecognizer* (*create_offline_recognizer)(const OfflineRecognizerConfig*);
  void (*destroy_offline_recognizer)(const OfflineRecognizer*);
  const OfflineStream* (*create_offline_stream)(const OfflineRecognizer*);
  void (*destroy_offline_stream)(const OfflineStream*);
  void (*offline_stream_set_option)(const OfflineStream*, const char* key, const char* value);
  void (*accept_waveform_offline)(const OfflineStream*, std::int32_t sample_rate,
                                  const float* samples, std::int32_t n);
  void (*decode_offline_stream)(const OfflineRecognizer*, const OfflineStream*);
  const char* (*get_offline_stream_result_as_json)(const OfflineStream*);
  void (*destroy_offline_stream_result_json)(const char*);

  const VoiceActivityDetector* (*create_voice_activity_detector)(const VadModelConfig*,
                                                                 float buffer_size_in_seconds);
  void (*destroy_voice_activity_detector)(const VoiceActivityDetector*);
  void (*vad_accept_waveform)(const VoiceActivityDetector*, const float* samples, std::int32_t n);
  std::int32_t (*vad_empty)(const VoiceActivityDetector*);
  const SpeechSegment* (*vad_front)(const VoiceActivityDetector*);
  void (*destroy_speech_segment)(const SpeechSegment*);
  void (*vad_pop)(const VoiceActivityDetector*);
  void (*vad_reset)(const VoiceActivityDetector*);
  void (*vad_flush)(const VoiceActivityDetector*);
};

// The table in use: a test's replacement if one is installed, else the library's, loaded on the
// first call. Null when the library cannot be loaded; `error` then receives the reason.
const Api* api(std::string* error = nullptr);

// Puts `table` in place of the library for as long as the object lives (tests only).
class ApiOverride {
 public:
  explicit ApiOverride(const Api& table);
  ~ApiOverride();
  ApiOverride(const ApiOverride&) = delete;
  ApiOverride& operator=(const ApiOverride&) = delete;

 private:
  const Api* previous_;
};

}  // namespace vq::sherpa
