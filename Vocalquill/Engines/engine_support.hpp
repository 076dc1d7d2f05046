#pragma once

// Small pieces both local engines share: the 16 kHz mono target format, error texts of the
// binding's asynchronous calls, and callback forwarders that hold the engine weakly so that the
// core's reference to its callback never keeps an engine alive.

#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Vocalquill/Binding/Types.hpp"
#include "Vocalquill/Platform/audio.hpp"

namespace vqapp {

inline constexpr AudioFormat kLocalEngineFormat{16000, 1};
inline constexpr std::uint32_t kLocalEngineTapFrames = 4096;

// Characters of UTF-8 text for counts in log lines (Unicode scalars; malformed bytes count one
// each).
std::size_t characterCount(std::string_view utf8);

// The message of an error a binding call threw (FfiSherpaError, FfiVadError, a binding error).
std::string describeError(std::exception_ptr error);

template <class Engine>
class WeakPartialCallback final : public SttPartialCallback {
 public:
  explicit WeakPartialCallback(std::weak_ptr<Engine> engine) : engine_(std::move(engine)) {}
  void on_partial(const std::string& text) override {
    if (auto e = engine_.lock()) e->on_partial(text);
  }
  void on_error(const std::string& message) override {
    if (auto e = engine_.lock()) e->on_error(message);
  }
  void on_segment_transcript(const std::string& text) override {
    if (auto e = engine_.lock()) e->on_segment_transcript(text);
  }

 private:
  std::weak_ptr<Engine> engine_;
};

template <class Engine>
class WeakVadCallback final : public VadSegmentCallback {
 public:
  explicit WeakVadCallback(std::weak_ptr<Engine> engine) : engine_(std::move(engine)) {}
  void on_segment(const std::vector<float>& samples) override {
    if (auto e = engine_.lock()) e->on_segment(samples);
  }
  void on_error(const std::string& message) override {
    if (auto e = engine_.lock()) e->on_error(message);
  }

 private:
  std::weak_ptr<Engine> engine_;
};

}  // namespace vqapp
