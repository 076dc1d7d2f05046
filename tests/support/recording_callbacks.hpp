#pragma once

// Callback objects of the local-audio sessions that record what the core hands them and let a
// test wait for it.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ffi/vocalquill-ffi/foreign_callbacks.hpp"

namespace vq::test {

class RecordingSttCallback : public ffi::SttPartialCallback {
 public:
  void on_partial(const std::string& text) override { add(partials_, text); }
  void on_error(const std::string& message) override { add(errors_, message); }
  void on_segment_transcript(const std::string& text) override { add(segments_, text); }

  std::vector<std::string> partials() const { return get(partials_); }
  std::vector<std::string> errors() const { return get(errors_); }
  std::vector<std::string> segments() const { return get(segments_); }
  // Waits until `n` segment texts and errors have arrived in all.
  void wait_for_reports(std::size_t n) const {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return segments_.size() + errors_.size() >= n; });
  }

 private:
  void add(std::vector<std::string>& list, const std::string& text) {
    {
      std::lock_guard lock(mutex_);
      list.push_back(text);
    }
    cv_.notify_all();
  }
  std::vector<std::string> get(const std::vector<std::string>& list) const {
    std::lock_guard lock(mutex_);
    return list;
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<std::string> partials_, errors_, segments_;
};

class RecordingVadCallback : public ffi::VadSegmentCallback {
 public:
  std::function<void()> during_segment;  // runs inside on_segment

  void on_segment(const std::vector<float>& samples) override {
    segments.push_back(samples);
    if (during_segment) during_segment();
  }
  void on_error(const std::string& message) override { errors.push_back(message); }

  std::vector<std::vector<float>> segments;
  std::vector<std::string> errors;
};

}  // namespace vq::test
