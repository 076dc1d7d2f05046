/*
 * Plays one script through two kinds of recogniser. Each counts the buffers it is given, picks the
 * steps that match the count and turns them into handler calls. The calls wait in the framework's
 * queue until `deliver` runs them in order, except that a buffer recogniser task runs them at once
 * when `deliverInline` is set. Tasks, recognisers and analyzers share ownership of the framework
 * and record what they saw in it under its mutex.
 */
#include "Vocalquill/Platform/Testing/scripted_speech.hpp"

namespace vqapp::testing {

class ScriptedSpeechFramework::Task final : public RecognitionTask {
 public:
  Task(std::shared_ptr<ScriptedSpeechFramework> owner, RecognitionHandler handler)
      : owner_(std::move(owner)), handler_(std::move(handler)) {
    // Steps for zero buffers are answered during construction, so with `deliverInline` the handler
    // runs before startTask has returned the task.
    fire(0);
  }
  void append(const AudioBuffer& buffer) override {
    owner_->received(buffer);
    // Counts first, so the first append fires the steps whose `afterBuffers` is 1.
    fire(++count_);
  }
  void endAudio() override {
    std::lock_guard lock(owner_->mutex_);
    owner_->audioEnded_ = true;
  }
  void cancel() override {
    {
      // The lock must end before `answer`, because `enqueue` takes the same non-recursive mutex
      // and an inline handler may call the framework's accessors.
      std::lock_guard lock(owner_->mutex_);
      ++owner_->cancels_;
    }
    // Every cancel is counted above, but only the first one sends the cancellation error.
    if (cancelled_.exchange(true)) return;
    auto handler = handler_;
    answer([handler] {
      handler(std::nullopt, RecognitionError{kAssistantErrorDomain, kRecognitionCancelledCode,
                                             "Recognition request was canceled"});
    });
  }

 private:
  void fire(std::size_t count) {
    for (const auto& step : owner_->steps) {
      if (step.afterBuffers != count) continue;
      // The queued call owns copies of the handler and the step, so it can still run after the
      // task is gone.
      auto handler = handler_;
      answer([handler, step] { handler(step.result, step.error); });
    }
  }
  void answer(std::function<void()> call) {
    if (owner_->deliverInline) {
      call();
    } else {
      owner_->enqueue(std::move(call));
    }
  }
  std::shared_ptr<ScriptedSpeechFramework> owner_;
  RecognitionHandler handler_;
  std::size_t count_ = 0;
  std::atomic<bool> cancelled_{false};
};

class ScriptedSpeechFramework::Recognizer final : public BufferRecognizer {
 public:
  explicit Recognizer(std::shared_ptr<ScriptedSpeechFramework> owner) : owner_(std::move(owner)) {}
  bool isAvailable() override { return owner_->recognizerAvailable; }
  std::shared_ptr<RecognitionTask> startTask(RecognitionHandler handler) override {
    {
      std::lock_guard lock(owner_->mutex_);
      ++owner_->tasksStarted_;
    }
    return std::make_shared<Task>(owner_, std::move(handler));
  }

 private:
  std::shared_ptr<ScriptedSpeechFramework> owner_;
};

class ScriptedSpeechFramework::Analyzer final : public SpeechAnalyzer {
 public:
  explicit Analyzer(std::shared_ptr<ScriptedSpeechFramework> owner) : owner_(std::move(owner)) {}

  void start(AnalyzerResultSink sink) override {
    sink_ = std::move(sink);
    if (owner_->resultsError) {
      auto onEnd = sink_.onEnd;
      auto error = *owner_->resultsError;
      // The error reaches `onEnd` at the next deliver, and `fire` then keeps the script's results
      // back.
      owner_->enqueue([onEnd, error] {
        if (onEnd) onEnd(error);
      });
      return;
    }
    fire(0);
  }
  void yield(const AudioBuffer& buffer) override {
    // Buffers that come after finishInput are neither recorded nor counted.
    if (finished_) return;
    owner_->received(buffer);
    fire(++count_);
  }
  void finishInput() override {
    finished_ = true;
    std::lock_guard lock(owner_->mutex_);
    owner_->inputFinished_ = true;
  }
  void finalizeAndFinishThroughEndOfInput(
      std::function<void(const std::optional<std::string>&)> done) override {
    switch (owner_->finalizeBehaviour) {
      // Results are queued ahead of the ending, and `done` and `onEnd` share one call. With two
      // finalizeResults, three calls are queued and `deliver` counts three.
      case Finalize::complete: {
        auto onResult = sink_.onResult;
        for (const auto& result : owner_->finalizeResults) {
          owner_->enqueue([onResult, result] {
            if (onResult) onResult(result);
          });
        }
        auto onEnd = sink_.onEnd;
        owner_->enqueue([done, onEnd] {
          if (done) done(std::nullopt);
          if (onEnd) onEnd(std::nullopt);
        });
        break;
      }
      // Only `done` hears of the failure; this branch does not call `onEnd`.
      case Finalize::fail:
        owner_->enqueue([done] {
          if (done) done(std::string("analysis failed"));
        });
        break;
      // Nothing is queued, so `done` never runs and a caller's handling of a stalled finalisation
      // can be tested.
      case Finalize::hang:
        break;
    }
  }

 private:
  void fire(std::size_t count) {
    if (owner_->resultsError) return;
    for (const auto& step : owner_->steps) {
      // Steps without a result are passed over, since the analyzer's result callback has no place
      // for a step's error.
      if (step.afterBuffers != count || !step.result) continue;
      auto onResult = sink_.onResult;
      auto result = *step.result;
      owner_->enqueue([onResult, result] {
        if (onResult) onResult(result);
      });
    }
  }
  std::shared_ptr<ScriptedSpeechFramework> owner_;
  AnalyzerResultSink sink_;
  std::size_t count_ = 0;
  std::atomic<bool> finished_{false};
};

std::shared_ptr<BufferRecognizer> ScriptedSpeechFramework::bufferRecognizer(const std::string&) {
  if (!recognizerExists) return nullptr;
  // shared_from_this needs the framework to be owned by a shared_ptr already; one on the stack
  // would throw here.
  return std::make_shared<Recognizer>(shared_from_this());
}

bool ScriptedSpeechFramework::transcriberAvailable(const std::string&) {
  return transcriberInstalled;
}

std::optional<AudioFormat> ScriptedSpeechFramework::bestAvailableAudioFormat(const AudioFormat&) {
  return bestFormat;
}

std::shared_ptr<SpeechAnalyzer> ScriptedSpeechFramework::makeAnalyzer(
    const std::string&, const std::vector<std::string>& contextualStrings) {
  {
    std::lock_guard lock(mutex_);
    // Holds the strings of the latest analyzer only, while the count below also includes buffer
    // recogniser tasks.
    contextual_ = contextualStrings;
    ++tasksStarted_;
  }
  return std::make_shared<Analyzer>(shared_from_this());
}

void ScriptedSpeechFramework::enqueue(std::function<void()> call) {
  std::lock_guard lock(mutex_);
  pending_.push_back(std::move(call));
}

void ScriptedSpeechFramework::received(const AudioBuffer& buffer) {
  std::lock_guard lock(mutex_);
  buffers_.push_back(buffer);
}

int ScriptedSpeechFramework::deliver() {
  int ran = 0;
  for (;;) {
    std::function<void()> call;
    {
      std::lock_guard lock(mutex_);
      if (pending_.empty()) break;
      call = std::move(pending_.front());
      pending_.pop_front();
    }
    // Runs without the lock, so a handler may append, cancel or otherwise queue more. Such calls
    // run in this same loop: if one pending call queues another, the result is 2.
    call();
    ++ran;
  }
  return ran;
}

std::size_t ScriptedSpeechFramework::buffersReceived() const {
  std::lock_guard lock(mutex_);
  return buffers_.size();
}
std::vector<AudioBuffer> ScriptedSpeechFramework::receivedBuffers() const {
  std::lock_guard lock(mutex_);
  return buffers_;
}
std::vector<std::string> ScriptedSpeechFramework::contextualStrings() const {
  std::lock_guard lock(mutex_);
  return contextual_;
}
int ScriptedSpeechFramework::tasksStarted() const {
  std::lock_guard lock(mutex_);
  return tasksStarted_;
}
int ScriptedSpeechFramework::cancels() const {
  std::lock_guard lock(mutex_);
  return cancels_;
}
bool ScriptedSpeechFramework::audioEnded() const {
  std::lock_guard lock(mutex_);
  return audioEnded_;
}
bool ScriptedSpeechFramework::inputFinished() const {
  std::lock_guard lock(mutex_);
  return inputFinished_;
}

}  // namespace vqapp::testing
