#pragma once

// A scripted SttBackend: records every transcription (samples and options) and answers with
// what the test chose. Safe to call from several threads.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "core/shared-types/stt_backend.hpp"

namespace vq::test {

class FakeSttBackend : public SttBackend {
 public:
  struct Call {
    std::vector<float> samples;
    SttOpts opts;
  };
  using Answer = std::function<Result<std::string, SttError>(const Call&)>;

  // Answer of every transcription (default: the empty text).
  void answer_with(Answer answer);
  // Result of `load` (default: success).
  void fail_load(SttError error);

  // Holds every transcription until `open_gate` (for work in flight).
  void close_gate();
  void open_gate();

  std::vector<Call> calls() const;
  std::size_t call_count() const;
  // Waits until `n` transcriptions have started.
  void wait_for_calls(std::size_t n) const;
  std::vector<SttConfig> loads() const;

  Result<std::string, SttError> transcribe(std::span<const float> samples,
                                           const SttOpts& opts) override;
  Result<Unit, SttError> load(const SttConfig& config) override;
  void unload() override {}
  bool is_ready() const override { return true; }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  Answer answer_;
  std::vector<Call> calls_;
  std::vector<SttConfig> loads_;
  bool load_fails_ = false;
  SttError load_error_{};
  bool gate_closed_ = false;
};

}  // namespace vq::test
