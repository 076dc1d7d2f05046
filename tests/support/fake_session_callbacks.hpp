#pragma once

// Fakes of the four objects a dictation session drives (speech engine, text output, HTTP, user
// interface). All four record into one shared EventLog, so a test compares the whole sequence of
// calls across them. Each fake is a template over its interface, so the same fake serves the
// core-side interfaces (vq::SttCallback, ...) and the shell's foreign ones
// (vq::ffi::FfiSttCallback, ...).

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/shared-types/result.hpp"
#include "core/shared-types/types.hpp"

namespace vq::test {

class EventLog {
 public:
  // Runs at every recorded event, after it is recorded; may block or throw.
  std::function<void(const std::string& event)> hook;

  void add(std::string event) {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(event);
    }
    if (hook) hook(event);
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
};

inline const char* name_of(RecordingMode m) {
  return m == RecordingMode::Toggle ? "Toggle" : "PushToTalk";
}
inline const char* name_of(SessionState s) {
  switch (s) {
    case SessionState::Idle:
      return "Idle";
    case SessionState::Streaming:
      return "Streaming";
    case SessionState::TailPolish:
      return "TailPolish";
  }
  return "?";
}
inline const char* name_of(NotificationLevel l) {
  switch (l) {
    case NotificationLevel::Info:
      return "Info";
    case NotificationLevel::Warning:
      return "Warning";
    case NotificationLevel::Error:
      return "Error";
  }
  return "?";
}

template <class Base>
class FakeStt : public Base {
 public:
  explicit FakeStt(std::shared_ptr<EventLog> log) : log_(std::move(log)) {}
  std::deque<std::string> finals;  // final texts returned by stop_streaming, in order

  void start_streaming(RecordingMode mode) override {
    log_->add(std::string("stt.start(") + name_of(mode) + ")");
  }
  FinalTranscript stop_streaming() override {
    std::string text;
    if (!finals.empty()) {
      text = std::move(finals.front());
      finals.pop_front();
    }
    log_->add("stt.stop");
    return FinalTranscript{text, std::nullopt};
  }

 private:
  std::shared_ptr<EventLog> log_;
};

template <class Base>
class FakeInjector : public Base {
 public:
  explicit FakeInjector(std::shared_ptr<EventLog> log) : log_(std::move(log)) {}
  InjectionResult result{InjectionResult::Ok{}};

  SegmentHandle begin_segment() override {
    log_->add("injector.begin");
    return SegmentHandle{0};
  }
  InjectionResult update_segment(SegmentHandle h, const std::string& text) override {
    log_->add("injector.update(" + std::to_string(h.id) + "," + text + ")");
    return result;
  }
  InjectionResult replace_segment(SegmentHandle h, const std::string& text) override {
    log_->add("injector.replace(" + std::to_string(h.id) + "," + text + ")");
    return result;
  }
  InjectionResult commit_all_via_clipboard(const std::string& text) override {
    log_->add("injector.commit(" + text + ")");
    return result;
  }

 private:
  std::shared_ptr<EventLog> log_;
};

template <class Base>
class FakeTransport : public Base {
 public:
  explicit FakeTransport(std::shared_ptr<EventLog> log) : log_(std::move(log)) {}
  ~FakeTransport() override {
    if (released) *released = true;
  }
  std::deque<Result<HttpResponse, TransportError>> answers;  // default: status 200, empty body
  std::vector<HttpRequest> requests;
  std::shared_ptr<bool> released;  // set when the fake is destroyed

  Result<HttpResponse, TransportError> send(const HttpRequest& request) override {
    requests.push_back(request);
    log_->add("transport.send");
    if (answers.empty()) return HttpResponse{200, {}};
    auto a = std::move(answers.front());
    answers.pop_front();
    return a;
  }

 private:
  std::shared_ptr<EventLog> log_;
};

template <class Base>
class FakeUi : public Base {
 public:
  explicit FakeUi(std::shared_ptr<EventLog> log) : log_(std::move(log)) {}

  void on_state_change(SessionState s) override {
    log_->add(std::string("ui.state(") + name_of(s) + ")");
  }
  void show_notification(const std::string& msg, NotificationLevel level) override {
    log_->add(std::string("ui.notice(") + name_of(level) + ": " + msg + ")");
  }
  void on_live_transcript(const std::string& text) override { log_->add("ui.live(" + text + ")"); }

 private:
  std::shared_ptr<EventLog> log_;
};

// A provider answer in the Gemini format carrying `text`.
inline HttpResponse gemini_answer(const std::string& text) {
  std::string body = R"({"candidates":[{"content":{"parts":[{"text":")" + text + R"("}]}}]})";
  return HttpResponse{200, std::vector<std::uint8_t>(body.begin(), body.end())};
}

}  // namespace vq::test
