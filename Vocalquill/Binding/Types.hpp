/*
 * Declares the plain values exchanged with the core and the abstract classes it calls back into. A
 * type with several cases keeps them in a variant named `value`, the name the binding's converters
 * look for. The order of enumerators and of variant alternatives is part of the interface, since
 * Wire.hpp sends a case as its position counted from 1. The order of a record's fields on the wire
 * is set by the lists in Wire.hpp, not by the declarations here.
 */
#pragma once

// The shell's spelling of the values that cross the interface, and the callback protocols the
// shell implements for the core. The shell never includes core headers: these mirror the core's
// records with lowerCamelCase fields and are converted to and from bytes by the binding.
// tests/Vocalquill/Binding/records_mirror_test.cpp fails when a record here and its core
// original differ.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vqapp {

// Reordering changes what is sent: holdStart goes as 1 and toggleStop as 4. A new enumerator needs
// the count in Wire.hpp raised too, or reading it is refused.
enum class TriggerEvent : std::uint8_t { holdStart, holdRelease, toggleStart, toggleStop };
enum class SessionState : std::uint8_t { idle, streaming, tailPolish };
enum class RecordingMode : std::uint8_t { pushToTalk, toggle };
enum class NotificationLevel : std::uint8_t { info, warning, error };
enum class SttProviderKind : std::uint8_t { qwen3Asr, funAsrNano };

// A plain integer does not convert implicitly to this type, so it cannot slip in where a segment
// is meant.
struct SegmentHandle {
  std::uint64_t id = 0;
  bool operator==(const SegmentHandle&) const = default;
};

struct PendingPolish {
  SegmentHandle handle;
  std::string rawText;
  bool operator==(const PendingPolish&) const = default;
};

struct FinalTranscript {
  std::string text;
  std::optional<std::string> language;
  bool operator==(const FinalTranscript&) const = default;
};

struct InjectionResult {
  struct ok {
    bool operator==(const ok&) const = default;
  };
  struct axFailed {
    std::string message;
    bool operator==(const axFailed&) const = default;
  };
  struct unsupported {
    bool operator==(const unsupported&) const = default;
  };
  // A default-made value holds ok, the first alternative; the reader starts from that and then
  // puts the case it read in its place.
  std::variant<ok, axFailed, unsupported> value;
  bool operator==(const InjectionResult&) const = default;
};

struct HttpHeader {
  std::string name;
  std::string value;
  bool operator==(const HttpHeader&) const = default;
};

struct HttpRequest {
  std::string url;
  std::string method;
  std::vector<HttpHeader> headers;
  // Bytes, not text: no UTF-8 check is made on them when they are read, unlike the strings.
  std::vector<std::uint8_t> body;
  bool operator==(const HttpRequest&) const = default;
};

struct HttpResponse {
  std::uint16_t status = 0;
  std::vector<std::uint8_t> body;
  bool operator==(const HttpResponse&) const = default;
};

// Why a polishing exchange produced no text. No call carries it, but it has a wire form.
struct PolishError {
  struct noApiKey {
    bool operator==(const noApiKey&) const = default;
  };
  struct timeout {
    bool operator==(const timeout&) const = default;
  };
  struct httpError {
    std::uint16_t status = 0;
    std::string message;
    bool operator==(const httpError&) const = default;
  };
  struct parseError {
    std::string message;
    bool operator==(const parseError&) const = default;
  };
  struct transportError {
    std::string message;
    bool operator==(const transportError&) const = default;
  };
  // The cases are numbered in this order, from noApiKey as 1 to transportError as 5. Equality
  // needs the same case as well as the same fields, so a parseError and a transportError with one
  // message differ.
  std::variant<noApiKey, timeout, httpError, parseError, transportError> value;
  bool operator==(const PolishError&) const = default;
};

// Error enumerations declared by the interface. Their variants keep the core's spelling.
struct TransportError {
  struct RequestFailed {
    std::string message;
    bool operator==(const RequestFailed&) const = default;
  };
  std::variant<RequestFailed> value;
  // std::get works here because there is a single case; with a second one it would throw
  // std::bad_variant_access whenever that case is held. The reference points into this error and
  // lasts no longer than it.
  const std::string& message() const { return std::get<RequestFailed>(value).message; }
  bool operator==(const TransportError&) const = default;
};

struct FfiScanResult {
  std::uint32_t fileCount = 0;
  std::uint32_t termCount = 0;
  std::string dictPath;
  bool operator==(const FfiScanResult&) const = default;
};

struct FfiScanError {
  struct ScanFailed {
    std::string message;
    bool operator==(const ScanFailed&) const = default;
  };
  std::variant<ScanFailed> value;
  const std::string& message() const { return std::get<ScanFailed>(value).message; }
  bool operator==(const FfiScanError&) const = default;
};

struct FfiSherpaError {
  struct Failure {
    std::string message;
    bool operator==(const Failure&) const = default;
  };
  std::variant<Failure> value;
  const std::string& message() const { return std::get<Failure>(value).message; }
  bool operator==(const FfiSherpaError&) const = default;
};

struct FfiVadError {
  struct Failure {
    std::string message;
    bool operator==(const Failure&) const = default;
  };
  std::variant<Failure> value;
  const std::string& message() const { return std::get<Failure>(value).message; }
  bool operator==(const FfiVadError&) const = default;
};

struct VadParams {
  std::string modelPath;
  float threshold = 0;
  float minSilenceDuration = 0;
  float minSpeechDuration = 0;
  float maxSpeechDuration = 0;
  bool operator==(const VadParams&) const = default;
};

struct VadConfig {
  // The cases add no field of their own, and their defaulted operator== compares the VadParams
  // base. They are separate types so that the variant tells them apart: equal parameters under
  // silero and tenVad still make unequal configs.
  struct silero : VadParams {
    bool operator==(const silero&) const = default;
  };
  struct tenVad : VadParams {
    bool operator==(const tenVad&) const = default;
  };
  std::variant<silero, tenVad> value;
  bool operator==(const VadConfig&) const = default;
};

struct SttConfig {
  std::string modelDir;
  std::uint32_t numThreads = 4;
  SttProviderKind provider = SttProviderKind::qwen3Asr;
  // Absent is the default and goes as a single 0 byte; a present one goes as a 1, the case number
  // and its parameters.
  std::optional<VadConfig> vadConfig;
  bool operator==(const SttConfig&) const = default;
};

struct SttOpts {
  std::optional<std::string> languageHint;
  std::vector<std::string> hotwords;
  std::uint32_t sampleRate = 16000;
  bool operator==(const SttOpts&) const = default;
};

// Either a value or a TransportError: the result of `send`.
struct SendResult {
  std::variant<HttpResponse, TransportError> value;
  // Tells that a response arrived, not that it was a success: an HttpResponse with status 500
  // gives true. It goes by position, so HttpResponse must stay the first alternative.
  bool ok() const { return value.index() == 0; }
};

// Callback protocols: a shell object implementing one of these is registered in a handle map
// and called by the core through the binding. Methods use the core's operation names.
class FfiSttCallback {
 public:
  virtual ~FfiSttCallback() = default;
  virtual void start_streaming(RecordingMode mode) = 0;
  virtual FinalTranscript stop_streaming() = 0;
};

class FfiTextInjectorCallback {
 public:
  virtual ~FfiTextInjectorCallback() = default;
  virtual SegmentHandle begin_segment() = 0;
  virtual InjectionResult update_segment(SegmentHandle handle, const std::string& text) = 0;
  virtual InjectionResult replace_segment(SegmentHandle handle, const std::string& polished) = 0;
  virtual InjectionResult commit_all_via_clipboard(const std::string& fullText) = 0;
};

class FfiLlmTransport {
 public:
  virtual ~FfiLlmTransport() = default;
  // A failed exchange is returned as the TransportError alternative rather than thrown.
  virtual SendResult send(const HttpRequest& request) = 0;
};

class FfiUiCallback {
 public:
  virtual ~FfiUiCallback() = default;
  virtual void on_state_change(SessionState state) = 0;
  virtual void show_notification(const std::string& msg, NotificationLevel level) = 0;
  virtual void on_live_transcript(const std::string& transcript) = 0;
};

class SttPartialCallback {
 public:
  virtual ~SttPartialCallback() = default;
  virtual void on_partial(const std::string& text) = 0;
  virtual void on_error(const std::string& message) = 0;
  virtual void on_segment_transcript(const std::string& text) = 0;
};

class VadSegmentCallback {
 public:
  virtual ~VadSegmentCallback() = default;
  // The samples are lent by reference for the call; an implementation that keeps them must copy
  // them.
  virtual void on_segment(const std::vector<float>& samples) = 0;
  virtual void on_error(const std::string& message) = 0;
};

}  // namespace vqapp
