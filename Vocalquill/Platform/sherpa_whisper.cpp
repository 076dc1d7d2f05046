/*
 * Supplies a WhisperPlatform that never yields a recogniser: each creation request is answered
 * with an error text. The answer is posted to the main queue, where callers expect completions,
 * and the model folder is not looked at.
 */
#include "Vocalquill/Platform/whisper.hpp"

namespace vqapp {
namespace {

class UnavailableWhisper final : public WhisperPlatform {
 public:
  explicit UnavailableWhisper(std::shared_ptr<Queue> main) : main_(std::move(main)) {}
  void createRecognizer(const std::filesystem::path&,
                        std::function<void(WhisperCreateResult)> done) override {
    main_->async([done = std::move(done)] {
      done(WhisperCreateResult(
          std::string("the Whisper recogniser is not available in this build")));
    });
  }

 private:
  std::shared_ptr<Queue> main_;
};

}  // namespace

std::shared_ptr<WhisperPlatform> makeSherpaWhisperPlatform(std::shared_ptr<Queue> main) {
  return std::make_shared<UnavailableWhisper>(std::move(main));
}

}  // namespace vqapp
