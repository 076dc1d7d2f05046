/*
 * Turns the core's error records and plain enumerations into text. Error types with several cases
 * go through std::visit with one lambda per case, while those with a single case hand back the
 * stored message unchanged. The enumeration overloads return string literals, which callers need
 * not free.
 */
#include "core/shared-types/types.hpp"

#include <string>

#include "core/shared-types/stt_backend.hpp"

namespace vq {

namespace {
// Merges several lambdas into one visitor by inheriting their call operators. std::visit needs a
// match for every alternative, so a case added to a variant without its own lambda fails to
// compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;
}  // namespace

// Inside this member TransportError names the nested case, not the transport's own type. Status
// 503 with the message "busy" gives "HTTP 503: busy".
std::string PolishError::to_string() const {
  return std::visit(
      Overloaded{
          [](const NoApiKey&) { return std::string("No API key configured"); },
          [](const Timeout&) { return std::string("LLM request timed out"); },
          [](const HttpError& e) {
            return "HTTP " + std::to_string(e.status) + ": " + e.message;
          },
          [](const ParseError& e) { return "Failed to parse LLM response: " + e.message; },
          [](const TransportError& e) { return "Transport error: " + e.message; },
      },
      value);
}

// std::get fits while the variant has one alternative; with a second it would throw
// std::bad_variant_access whenever that one is held.
std::string TransportError::to_string() const { return std::get<RequestFailed>(value).message; }
std::string FfiScanError::to_string() const { return std::get<ScanFailed>(value).message; }
std::string FfiSherpaError::to_string() const { return std::get<Failure>(value).message; }
std::string FfiVadError::to_string() const { return std::get<Failure>(value).message; }

std::string SttError::to_string() const {
  return std::visit(
      Overloaded{
          [](const NotLoaded&) { return std::string("backend not loaded"); },
          [](const ModelLoad& e) { return "model load failed: " + e.message; },
          [](const Inference& e) { return "inference failed: " + e.message; },
          [](const InvalidAudio& e) { return "invalid audio: " + e.message; },
      },
      value);
}

const char* to_string(TriggerEvent e) {
  switch (e) {
    case TriggerEvent::HoldStart: return "HoldStart";
    case TriggerEvent::HoldRelease: return "HoldRelease";
    case TriggerEvent::ToggleStart: return "ToggleStart";
    case TriggerEvent::ToggleStop: return "ToggleStop";
  }
  // Reached only by a number that matches no enumerator. Without a default label, compilers can
  // warn when a new enumerator has no case.
  return "?";
}

const char* to_string(SessionState s) {
  switch (s) {
    case SessionState::Idle: return "Idle";
    case SessionState::Streaming: return "Streaming";
    case SessionState::TailPolish: return "TailPolish";
  }
  return "?";
}

const char* to_string(RecordingMode m) {
  switch (m) {
    case RecordingMode::PushToTalk: return "PushToTalk";
    case RecordingMode::Toggle: return "Toggle";
  }
  return "?";
}

const char* to_string(NotificationLevel l) {
  switch (l) {
    case NotificationLevel::Info: return "Info";
    case NotificationLevel::Warning: return "Warning";
    case NotificationLevel::Error: return "Error";
  }
  return "?";
}

}  // namespace vq
