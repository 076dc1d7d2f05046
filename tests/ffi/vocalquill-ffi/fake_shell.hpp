#pragma once

// The shell's part as the core's tests play it: six callback tables that record every call
// (which handle, which method, the argument bytes), free the argument buffers as a shell must,
// and answer as the test scripted.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ffi/vocalquill-ffi/vocalquill_ffi.h"

namespace vq::test {

struct FakeShell {
  struct Call {
    std::uint64_t handle;
    std::string method;
    std::vector<std::string> args;
  };
  // Answer of a method with a result: fills the result slot and/or the status.
  using Answer = std::function<void(const std::string& method, CoreBuffer* result, CoreCallStatus* st)>;

  static FakeShell& instance();
  void install();  // registers the six tables
  void reset();

  std::vector<std::uint64_t> freed() const;
  std::vector<Call> calls() const;
  void answer_with(Answer a);

  // Helpers for answers.
  static CoreBuffer buffer(const std::string& bytes);

  mutable std::mutex mutex;
  std::vector<std::uint64_t> freed_;
  std::vector<Call> calls_;
  Answer answer_;
};

}  // namespace vq::test
