/*
 * Drives one dictation at a time through Idle, Streaming and, when polishing is on and a key is
 * set, TailPolish, back to Idle. In push-to-talk mode a growing transcript is cut into finished
 * segments, whose polish jobs wait in a queue until the owner collects them and returns results by
 * handle. In toggle mode partials are only displayed, while finished voice-activity segments are
 * committed at once. Stopping puts the remaining text into the open segment, polishes it
 * synchronously if possible, then commits the tracker's text. The count of characters already cut
 * off links successive partials with the final transcript.
 */
#include "core/vocalquill-session/lib.hpp"

#include <fmt/format.h>

#include <atomic>
#include <string_view>
#include <utility>

#include "backends/llm-common/llm.hpp"
#include "core/shared-types/core_log.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "core/vocalquill-session/boundary.hpp"
#include "core/vocalquill-session/redact.hpp"

namespace vq::session {

namespace {

// The low 32 bits set, 4294967295. Masking the generation with it means the later left shift loses
// no bits, and no real generation can equal the initial UINT64_MAX.
constexpr std::uint64_t kSequenceMask = (std::uint64_t{1} << kSegmentGenerationShift) - 1;

// Process-wide, so that a session rebuilt by the shell does not reuse the ids of its predecessor.
std::uint64_t next_generation() {
  // Relaxed order is enough because only the uniqueness of the number matters; no other data is
  // published through it.
  static std::atomic<std::uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed) & kSequenceMask;
}

std::string_view without_first_chars(std::string_view s, std::uint64_t n) {
  return s.substr(text::byte_offset_of_scalar(s, static_cast<std::size_t>(n)));
}

// Meant for failed results only: whatever is not AxFailed is reported as "Unsupported".
std::string describe(const InjectionResult& r) {
  if (const auto* ax = std::get_if<InjectionResult::AxFailed>(&r.value)) {
    return "AxFailed: " + ax->message;
  }
  return "Unsupported";
}

}  // namespace

Session::Session(SessionCallbacks callbacks, SessionSettings settings)
    : custom_terms_(std::move(settings.custom_terms)),
      provider_(std::move(settings.provider)),
      model_(std::move(settings.model)),
      api_key_(std::move(settings.api_key)),
      stt_(std::move(callbacks.stt)),
      injector_(std::move(callbacks.injector)),
      transport_(std::move(callbacks.transport)),
      ui_(std::move(callbacks.ui)),
      polish_enabled_(settings.polish_enabled) {}

// A start event counts only in Idle and a stop event only in Streaming, so repeats and events
// during the tail polish are ignored. Either kind of stop ends either kind of dictation.
void Session::on_trigger_event(TriggerEvent event) {
  const bool is_start = event == TriggerEvent::HoldStart || event == TriggerEvent::ToggleStart;
  if (state_ == SessionState::Idle && is_start) {
    start(event == TriggerEvent::ToggleStart);
  } else if (state_ == SessionState::Streaming && !is_start) {
    stop();
  }
}

void Session::start(bool toggle) {
  state_ = SessionState::Streaming;
  segments_.clear();
  pending_polishes_.clear();
  generation_ = next_generation();
  // Generation 2 gives (2 << 32) | 1 = 8589934593 as its first id, and later segments count up
  // from there.
  next_segment_id_ = (generation_ << kSegmentGenerationShift) | 1;
  committed_chars_ = 0;
  toggle_mode_ = toggle;
  vad_texts_.clear();
  ui_->on_state_change(SessionState::Streaming);
  stt_->start_streaming(toggle ? RecordingMode::Toggle : RecordingMode::PushToTalk);
  segments_.add(next_segment_id_++);
}

void Session::stop() {
  const FinalTranscript final_transcript = stt_->stop_streaming();
  Segment* open = segments_.current_mut();
  if (open == nullptr) open = &segments_.add(next_segment_id_++);
  // The final transcript covers the text already cut into segments, so that part is skipped. With
  // 12 characters cut off, "Hello there. How" leaves " How". In toggle mode the count stays 0 and
  // the text is taken whole.
  open->raw_text = text::sanitize(without_first_chars(final_transcript.text, committed_chars_));

  if (polishing_active()) {
    state_ = SessionState::TailPolish;
    ui_->on_state_change(SessionState::TailPolish);
    log_line("[Session] polish_tail: api_key=true");
    open->finalized = true;
    // Copies: the polish below may touch the tracker.
    const std::uint64_t id = open->id;
    const std::string text = open->raw_text;
    if (text.empty()) {
      log_line("[Session] polish_tail: empty text, nothing to polish");
      ui_->show_notification("Nothing heard", NotificationLevel::Info);
    } else {
      log_line(fmt::format("[Session] polish_tail: polishing '{}' ({} bytes)",
                           text::first_scalars(text, 20), text.size()));
      // A failed polish only shows a notice and returns, so the dictation is still finished and
      // committed below.
      execute_polish_sync(id, text);
    }
    finish_session();
    return;
  }

  // A dictation that produced no text is not reported as complete.
  if (!finish_session()) {
    ui_->show_notification("Nothing heard", NotificationLevel::Info);
    return;
  }
  // Polishing is inactive here, so an enabled setting can only mean that the key is absent.
  ui_->show_notification(polish_enabled_
                             ? "Dictation complete (raw). Set up an API key for AI polishing."
                             : "Dictation complete (polish disabled).",
                         NotificationLevel::Info);
}

// Voice-activity texts were committed as they arrived, so only the tracker's text is committed
// now, while the live display shows both. With "Hi." committed earlier and "Bye" in the tracker,
// "Bye" is injected and "Hi.Bye" is shown. The result tells whether there was text, not whether
// injection succeeded.
bool Session::finish_session() {
  const std::string full = segments_.full_text();
  if (!full.empty()) commit(full);
  const bool committed_any = !full.empty() || !vad_texts_.empty();
  if (!vad_texts_.empty()) ui_->on_live_transcript(joined_vad_texts() + full);
  state_ = SessionState::Idle;
  ui_->on_state_change(SessionState::Idle);
  return committed_any;
}

void Session::commit(const std::string& text) {
  const InjectionResult result = injector_->commit_all_via_clipboard(text);
  if (!result.is_ok()) {
    log_line(fmt::format("[Session] commit_all_via_clipboard failed: {}", describe(result)));
  }
}

std::string Session::joined_vad_texts() const {
  std::string out;
  for (const std::string& t : vad_texts_) out += t;
  return out;
}

void Session::execute_polish_sync(std::uint64_t segment_id, const std::string& text) {
  if (!api_key_) return;
  const llm::ProviderKind kind = llm::from_str(provider_);
  const HttpRequest request = llm::build_polish_request(
      kind,
      llm::PolishArgs{
          .raw_text = text, .custom_terms = custom_terms_, .model = model_, .api_key = *api_key_});
  log_line(fmt::format("[Session] execute_polish_sync: sending to {}...", llm::to_string(kind)));

  const Result<HttpResponse, TransportError> sent = transport_->send(request);
  if (!sent) {
    // The message may quote the request URL or the key, so it is shortened and masked once, before
    // it reaches either the log or the user.
    const std::string why = error_for_display(sent.error().to_string(), api_key_);
    log_line(fmt::format("[Session] execute_polish_sync: transport error={}", why));
    ui_->show_notification(fmt::format("Network error: {}", why), NotificationLevel::Warning);
    return;
  }
  log_line(fmt::format("[Session] execute_polish_sync: got response status={}", sent->status));
  // The status is only logged above; the parser receives the whole response and decides whether it
  // is usable.
  Result<std::string, PolishError> parsed = llm::parse_polish_response(kind, *sent);
  if (!parsed) {
    const std::string why = error_for_display(parsed.error().to_string(), api_key_);
    log_line(fmt::format("[Session] execute_polish_sync: parse error={}", why));
    ui_->show_notification(fmt::format("Polish failed: {}", why), NotificationLevel::Warning);
    return;
  }
  deliver_polish_result(SegmentHandle{segment_id}, std::move(parsed).value());
}

void Session::on_partial_transcript(std::string_view partial) {
  if (state_ != SessionState::Streaming) return;
  if (toggle_mode_) {
    ui_->on_live_transcript(joined_vad_texts() + text::sanitize(partial));
    return;
  }
  const std::size_t committed_bytes =
      text::byte_offset_of_scalar(partial, static_cast<std::size_t>(committed_chars_));
  if (committed_bytes == partial.size()) return;  // no more characters than already cut off

  // Only the part after the cut-off characters is kept, and kept as valid UTF-8.
  std::string repaired;
  std::string_view rest = partial.substr(committed_bytes);
  if (!text::is_valid(rest)) {
    repaired = text::sanitize(rest);
    // `repaired` is declared outside this block because `rest`, and the scanner built on it, view
    // its bytes throughout the loop.
    rest = repaired;
  }
  // Every cut resumes the scanner where the last one left off, and the character counts are
  // kept up to date from the cut-off heads alone: one long update costs time linear in its
  // length however many sentences it closes.
  BoundaryScanner scanner(rest);
  std::size_t start = 0;
  std::uint64_t rest_chars = text::scalar_count(rest);
  Segment* open = segments_.current_mut();
  if (open == nullptr) open = &segments_.add(next_segment_id_++);
  std::uint64_t previous_chars = text::scalar_count(open->raw_text);
  for (;;) {
    // The total is the open segment's old length plus what remains of the update: 70 + 85 = 155
    // reaches the comma rule's 150. From an empty segment, "Yes. No. Maybe" yields "Yes." and "
    // No.", leaves " Maybe" open and raises committed_chars_ by 8.
    const auto cut = scanner.next(open->raw_text, start, previous_chars + rest_chars);
    if (!cut) {
      open->raw_text.assign(rest.substr(start));
      ui_->on_live_transcript(segments_.full_text());
      return;
    }
    const std::string_view head = rest.substr(start, *cut);
    const std::uint64_t head_chars = text::scalar_count(head);
    open->raw_text.assign(head);
    open->finalized = true;
    committed_chars_ += head_chars;
    rest_chars -= head_chars;
    if (polishing_active()) {
      log_line("[Session] polish_segment: queuing for async polish...");
      pending_polishes_.push_back(PendingPolish{SegmentHandle{open->id}, open->raw_text});
    }
    open = &segments_.add(next_segment_id_++);
    // The new segment is empty, so the next round has no earlier text to count or compare.
    previous_chars = 0;
    start += *cut;
  }
}

void Session::on_segment_transcript(const std::string& text) {
  if (state_ != SessionState::Streaming) return;
  const std::string trimmed = text::sanitize(text::trim(text));
  if (trimmed.empty()) return;
  // Injected straight away and without polishing; the copy kept below serves the live text and
  // tells finish_session that something was committed.
  commit(trimmed);
  vad_texts_.push_back(trimmed);
  ui_->on_live_transcript(joined_vad_texts());
}

void Session::deliver_polish_result(SegmentHandle handle,
                                    const std::optional<std::string>& polished) {
  if (!polished) return;
  log_line(fmt::format("[Session] deliver_polish_result h={}: polished ({} chars) ='{}...'",
                       handle.id, text::scalar_count(*polished),
                       text::first_scalars(*polished, 40)));
  // The tracker holds only the current dictation's segments, so a stale id finds nothing. An id of
  // generation 3 arriving during generation 4 is logged and dropped.
  if (Segment* segment = segments_.find_mut(handle.id)) {
    segment->polished = text::sanitize(*polished);
  } else if ((handle.id >> kSegmentGenerationShift) != generation_) {
    log_line(
        fmt::format("[Session] deliver_polish_result h={}: result of an earlier dictation, dropped",
                    handle.id));
  }
}

std::vector<PendingPolish> Session::take_pending_polishes() {
  // The exchange empties the queue, so each job is handed out once.
  return std::exchange(pending_polishes_, {});
}

void Session::cancel_session() {
  // The returned transcript is discarded and nothing more is committed, but voice-activity text
  // injected earlier stays where it went.
  if (state_ == SessionState::Streaming) stt_->stop_streaming();
  segments_.clear();
  pending_polishes_.clear();
  state_ = SessionState::Idle;
  ui_->on_state_change(SessionState::Idle);
}

}  // namespace vq::session
