#pragma once

#include <deque>
#include <mutex>

#include "Vocalquill/Platform/whisper.hpp"

namespace vqapp::testing {

// A Whisper recogniser whose answers a test hands out one by one: every transcription waits in
// `pending` until the test answers it (on the main queue given at construction).
class ScriptedWhisper final : public WhisperPlatform {
 public:
  struct Request {
    std::vector<float> samples;
    WhisperDecodingOptions options;
    std::function<void(WhisperTranscribeResult)> done;
  };

  explicit ScriptedWhisper(std::shared_ptr<Queue> main) : main_(std::move(main)) {}

  void failCreation(std::string error) {
    std::lock_guard lock(mutex_);
    createError_ = std::move(error);
  }
  int creations() const {
    std::lock_guard lock(mutex_);
    return creations_;
  }
  std::size_t pendingCount() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
  }
  // The oldest waiting transcription (its samples and options), without answering it.
  Request peek() const {
    std::lock_guard lock(mutex_);
    return pending_.front();
  }
  // Answers the oldest waiting transcription with results of these texts, or an error.
  void answer(std::vector<std::string> texts) {
    std::vector<WhisperTranscription> results;
    for (auto& t : texts) results.push_back({std::move(t)});
    finishOldest(WhisperTranscribeResult(std::move(results)));
  }
  void fail(std::string error) { finishOldest(WhisperTranscribeResult(std::move(error))); }

  void createRecognizer(const std::filesystem::path&,
                        std::function<void(WhisperCreateResult)> done) override {
    std::optional<std::string> error;
    {
      std::lock_guard lock(mutex_);
      ++creations_;
      error = createError_;
    }
    if (error) {
      main_->async([done, e = *error] { done(WhisperCreateResult(e)); });
      return;
    }
    main_->async([this, done] {
      done(WhisperCreateResult(
          std::shared_ptr<WhisperRecognizer>(std::make_shared<Recognizer>(*this))));
    });
  }

 private:
  class Recognizer final : public WhisperRecognizer {
   public:
    explicit Recognizer(ScriptedWhisper& owner) : owner_(owner) {}
    void transcribe(std::vector<float> samples, const WhisperDecodingOptions& options,
                    std::function<void(WhisperTranscribeResult)> done) override {
      std::lock_guard lock(owner_.mutex_);
      owner_.pending_.push_back({std::move(samples), options, std::move(done)});
    }

   private:
    ScriptedWhisper& owner_;
  };

  void finishOldest(WhisperTranscribeResult result) {
    Request request;
    {
      std::lock_guard lock(mutex_);
      request = std::move(pending_.front());
      pending_.pop_front();
    }
    main_->async([done = request.done, result = std::move(result)] { done(result); });
  }

  std::shared_ptr<Queue> main_;
  mutable std::mutex mutex_;
  std::optional<std::string> createError_;
  int creations_ = 0;
  std::deque<Request> pending_;
};

}  // namespace vqapp::testing
