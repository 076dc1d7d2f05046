#pragma once

// The value types shared by the core's libraries and carried across the interface.
// Field and variant order is declaration order and is also the order on the wire. The shell
// mirrors these records in Vocalquill/Binding/Types.hpp; records_mirror_test compares the two.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vq {

enum class TriggerEvent : std::uint8_t { HoldStart, HoldRelease, ToggleStart, ToggleStop };
enum class SessionState : std::uint8_t { Idle, Streaming, TailPolish };
enum class RecordingMode : std::uint8_t { PushToTalk, Toggle };
enum class NotificationLevel : std::uint8_t { Info, Warning, Error };

struct SegmentHandle {
  std::uint64_t id = 0;
  bool operator==(const SegmentHandle&) const = default;
};

struct PendingPolish {
  SegmentHandle handle;
  std::string raw_text;
  bool operator==(const PendingPolish&) const = default;
};

struct FinalTranscript {
  std::string text;
  std::optional<std::string> language;
  bool operator==(const FinalTranscript&) const = default;
};

struct InjectionResult {
  struct Ok {
    bool operator==(const Ok&) const = default;
  };
  struct AxFailed {
    std::string message;
    bool operator==(const AxFailed&) const = default;
  };
  struct Unsupported {
    bool operator==(const Unsupported&) const = default;
  };
  std::variant<Ok, AxFailed, Unsupported> value;

  bool is_ok() const { return std::holds_alternative<Ok>(value); }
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
  std::vector<std::uint8_t> body;
  bool operator==(const HttpRequest&) const = default;
};

struct HttpResponse {
  std::uint16_t status = 0;
  std::vector<std::uint8_t> body;
  bool operator==(const HttpResponse&) const = default;
};

// Why a polishing exchange produced no text. The cases are nested so that
// `PolishError::TransportError` does not clash with the transport's own `TransportError`.
struct PolishError {
  struct NoApiKey {
    bool operator==(const NoApiKey&) const = default;
  };
  struct Timeout {
    bool operator==(const Timeout&) const = default;
  };
  struct HttpError {
    std::uint16_t status = 0;
    std::string message;
    bool operator==(const HttpError&) const = default;
  };
  struct ParseError {
    std::string message;
    bool operator==(const ParseError&) const = default;
  };
  struct TransportError {
    std::string message;
    bool operator==(const TransportError&) const = default;
  };
  std::variant<NoApiKey, Timeout, HttpError, ParseError, TransportError> value;

  std::string to_string() const;
  bool operator==(const PolishError&) const = default;
};

// The only failure an HTTP transport reports.
struct TransportError {
  struct RequestFailed {
    std::string message;
    bool operator==(const RequestFailed&) const = default;
  };
  std::variant<RequestFailed> value;

  std::string to_string() const;
  bool operator==(const TransportError&) const = default;
};

// Records that exist only for the interface.
struct FfiScanResult {
  std::uint32_t file_count = 0;
  std::uint32_t term_count = 0;
  std::string dict_path;
  bool operator==(const FfiScanResult&) const = default;
};

struct FfiScanError {
  struct ScanFailed {
    std::string message;
    bool operator==(const ScanFailed&) const = default;
  };
  std::variant<ScanFailed> value;

  std::string to_string() const;
  bool operator==(const FfiScanError&) const = default;
};

struct FfiSherpaError {
  struct Failure {
    std::string message;
    bool operator==(const Failure&) const = default;
  };
  std::variant<Failure> value;

  std::string to_string() const;
  bool operator==(const FfiSherpaError&) const = default;
};

struct FfiVadError {
  struct Failure {
    std::string message;
    bool operator==(const Failure&) const = default;
  };
  std::variant<Failure> value;

  std::string to_string() const;
  bool operator==(const FfiVadError&) const = default;
};

// Display names of the plain enumerations (their variant names), for log lines.
const char* to_string(TriggerEvent e);
const char* to_string(SessionState s);
const char* to_string(RecordingMode m);
const char* to_string(NotificationLevel l);

}  // namespace vq
