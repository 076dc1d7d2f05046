#pragma once

// The dictation session: turns trigger events and streamed transcripts into committed text, live
// text, notices and polishing work. It takes no lock of its own; its owner serialises every call
// and keeps it serialised across the callbacks the session makes.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/shared-types/callbacks.hpp"
#include "core/shared-types/types.hpp"
#include "core/vocalquill-session/segment.hpp"

namespace vq::session {

struct SessionCallbacks {
  std::shared_ptr<SttCallback> stt;
  std::shared_ptr<TextInjectorCallback> injector;
  std::shared_ptr<LlmTransport> transport;
  std::shared_ptr<UiCallback> ui;
};

struct SessionSettings {
  std::optional<std::string> api_key;  // never logged
  bool polish_enabled = false;
  std::vector<std::string> custom_terms;
  std::string provider;
  std::string model;
};

class Session {
 public:
  Session(SessionCallbacks callbacks, SessionSettings settings);

  void on_trigger_event(TriggerEvent event);
  void on_partial_transcript(std::string_view partial);
  void on_segment_transcript(const std::string& text);
  void deliver_polish_result(SegmentHandle handle, const std::optional<std::string>& polished);
  std::vector<PendingPolish> take_pending_polishes();
  void cancel_session();
  SessionState state() const { return state_; }

  // The blocking polish of the last segment while a stop completes.
  void execute_polish_sync(std::uint64_t segment_id, const std::string& text);

  const SegmentTracker& segments() const { return segments_; }
  std::uint64_t committed_chars() const { return committed_chars_; }

 private:
  void start(bool toggle);
  void stop();
  // Commits what the dictation holds and returns to Idle; false when this dictation committed
  // no text at all (none at the end, no voice-activity segment on the way).
  bool finish_session();
  void commit(const std::string& text);
  bool polishing_active() const { return polish_enabled_ && api_key_.has_value(); }
  std::string joined_vad_texts() const;

  SegmentTracker segments_;
  std::vector<std::string> custom_terms_;
  std::vector<PendingPolish> pending_polishes_;
  std::string provider_;
  std::string model_;
  std::vector<std::string> vad_texts_;
  std::optional<std::string> api_key_;
  std::shared_ptr<SttCallback> stt_;
  std::shared_ptr<TextInjectorCallback> injector_;
  std::shared_ptr<LlmTransport> transport_;
  std::shared_ptr<UiCallback> ui_;
  std::uint64_t next_segment_id_ = 1;
  std::uint64_t committed_chars_ = 0;
  // Each dictation numbers its segments 1, 2, 3, ... in the lower half of the id and carries a
  // process-wide dictation number in the upper half, so a polish result that arrives after its
  // dictation ended, or after the session was rebuilt, names no segment of the current one. The
  // wire form stays one 64-bit id. Before the first dictation this matches no id.
  std::uint64_t generation_ = UINT64_MAX;
  bool polish_enabled_ = false;
  bool toggle_mode_ = false;
  SessionState state_ = SessionState::Idle;
};

// The generation part of a segment id (see Session::generation_).
inline constexpr unsigned kSegmentGenerationShift = 32;

}  // namespace vq::session
