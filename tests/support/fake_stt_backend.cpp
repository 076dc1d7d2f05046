/*
 * Each transcription is recorded, held while the gate is closed, then answered by the test's
 * function. One mutex guards all state, and one condition variable serves both tests awaiting
 * calls and transcriptions awaiting the gate.
 */
#include "tests/support/fake_stt_backend.hpp"

namespace vq::test {

void FakeSttBackend::answer_with(Answer answer) {
  std::lock_guard lock(mutex_);
  answer_ = std::move(answer);
}

void FakeSttBackend::fail_load(SttError error) {
  std::lock_guard lock(mutex_);
  load_fails_ = true;
  load_error_ = std::move(error);
}

void FakeSttBackend::close_gate() {
  std::lock_guard lock(mutex_);
  gate_closed_ = true;
}

void FakeSttBackend::open_gate() {
  {
    std::lock_guard lock(mutex_);
    gate_closed_ = false;
  }
  cv_.notify_all();
}

std::vector<FakeSttBackend::Call> FakeSttBackend::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::size_t FakeSttBackend::call_count() const {
  std::lock_guard lock(mutex_);
  return calls_.size();
}

void FakeSttBackend::wait_for_calls(std::size_t n) const {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return calls_.size() >= n; });
}

std::vector<SttConfig> FakeSttBackend::loads() const {
  std::lock_guard lock(mutex_);
  return loads_;
}

Result<std::string, SttError> FakeSttBackend::transcribe(std::span<const float> samples,
                                                         const SttOpts& opts) {
  Call call{std::vector<float>(samples.begin(), samples.end()), opts};
  Answer answer;
  {
    std::unique_lock lock(mutex_);
    // Recording before the gate wait lets wait_for_calls return while this transcription is still
    // held.
    calls_.push_back(call);
    cv_.notify_all();
    cv_.wait(lock, [&] { return !gate_closed_; });
    // Read after the gate opens, so an answer set meanwhile applies to held calls too. It runs
    // unlocked and may itself use this backend.
    answer = answer_;
  }
  if (answer) return answer(call);
  return std::string();
}

Result<Unit, SttError> FakeSttBackend::load(const SttConfig& config) {
  std::lock_guard lock(mutex_);
  // Failed loads are recorded as well.
  loads_.push_back(config);
  if (load_fails_) return Err{load_error_};
  return Unit{};
}

}  // namespace vq::test
