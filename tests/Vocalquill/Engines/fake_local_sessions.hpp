/*
 * Records what an engine sends to a recognition session and lets a test decide how the final
 * result arrives. Samples and options pile up in call order, and the getters return copies taken
 * under the same mutex, so the engine may call from another thread than the test. A finalize never
 * calls back inline: it posts the scripted answer or failure to the main queue, or keeps the
 * callback until the test releases it.
 */
#pragma once

// Scripted stand-ins for the core's local-audio sessions as the binding presents them.

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "Vocalquill/Binding/Objects.hpp"
#include "Vocalquill/Platform/dispatch.hpp"

namespace vqapp::testing {

class FakeSherpaSession final : public SherpaOnnxSessionProtocol {
 public:
  enum class Finalize { answer, fail, never };

  explicit FakeSherpaSession(std::shared_ptr<Queue> main) : main_(std::move(main)) {}

  void script(Finalize mode, std::string text = {}) {
    std::lock_guard lock(mutex_);
    mode_ = mode;
    text_ = std::move(text);
  }
  std::vector<float> pushed() const {
    std::lock_guard lock(mutex_);
    return pushed_;
  }
  std::size_t pushCount() const {
    std::lock_guard lock(mutex_);
    return pushes_;
  }
  std::vector<SttOpts> optsSet() const {
    std::lock_guard lock(mutex_);
    return opts_;
  }
  std::vector<SttOpts> finalizeOpts() const {
    std::lock_guard lock(mutex_);
    return finalizes_;
  }
  // Answers a finalize held with Finalize::never.
  void releaseHeld(std::string text) {
    std::function<void(AsyncResult<std::string>)> done;
    {
      std::lock_guard lock(mutex_);
      done = std::move(held_);
    }
    // Posted once the lock is dropped. The text is the one passed here, not the scripted one, and
    // with no callback held nothing is posted.
    if (done) main_->async([done, text] { done(AsyncResult<std::string>(text)); });
  }

  void cancel() override {}
  bool hasVad() override { return false; }
  void pushAudio(const std::vector<float>& samples) override {
    std::lock_guard lock(mutex_);
    ++pushes_;
    pushed_.insert(pushed_.end(), samples.begin(), samples.end());
  }
  void setInferenceOpts(const SttOpts& opts) override {
    std::lock_guard lock(mutex_);
    opts_.push_back(opts);
  }
  // Neither records the request nor calls back, so nothing under test may wait for a partial pass
  // to end.
  void transcribePartial(const SttOpts&,
                         std::function<void(AsyncResult<std::monostate>)>) override {}
  void finalize(const SttOpts& opts, std::function<void(AsyncResult<std::string>)> done) override {
    std::lock_guard lock(mutex_);
    finalizes_.push_back(opts);
    // The mode is read when finalize runs, so script() has to come first. The text is copied then
    // too: a later script() does not change an answer already posted.
    switch (mode_) {
      case Finalize::answer:
        main_->async([done, text = text_] { done(AsyncResult<std::string>(text)); });
        break;
      case Finalize::fail:
        main_->async([done] {
          done(AsyncResult<std::string>(std::make_exception_ptr(
              FfiSherpaError{FfiSherpaError::Failure{"inference failed: boom"}})));
        });
        break;
      case Finalize::never:
        held_ = std::move(done);
        break;
    }
  }

 private:
  std::shared_ptr<Queue> main_;
  mutable std::mutex mutex_;
  Finalize mode_ = Finalize::answer;
  std::string text_;
  std::vector<float> pushed_;
  std::size_t pushes_ = 0;
  std::vector<SttOpts> opts_;
  std::vector<SttOpts> finalizes_;
  std::function<void(AsyncResult<std::string>)> held_;
};

}  // namespace vqapp::testing
