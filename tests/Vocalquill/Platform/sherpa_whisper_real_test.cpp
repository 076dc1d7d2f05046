// The Linux Whisper recogniser on the real sherpa-onnx library.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "Vocalquill/Platform/Linux/factories.hpp"
#include "Vocalquill/Platform/Testing/manual_queue.hpp"
#include "Vocalquill/Platform/whisper.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_limits.hpp"

namespace vqapp {
namespace {

// The real library given files that are not models: a clean failure, not the end of the process.
TEST(SherpaWhisperLibrary, FilesThatAreNotModelsFailCreation) {
  vq::test::TempDir dir;
  dir.write("tiny-encoder.int8.onnx", "not a model");
  dir.write("tiny-decoder.int8.onnx", "not a model either");
  dir.write("tiny-tokens.txt", "<|endoftext|> 50257\n");
  auto main = std::make_shared<testing::ManualQueue>();
  std::optional<WhisperCreateResult> result;
  makeSherpaWhisperPlatform(main)->createRecognizer(
      dir.path(), [&](WhisperCreateResult r) { result = std::move(r); });
  auto limit = std::chrono::steady_clock::now() + vq::test::limits::kProgramStart;
  while (!result && std::chrono::steady_clock::now() < limit) {
    main->runPending();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(result.has_value());
  ASSERT_TRUE(std::holds_alternative<std::string>(*result));
  EXPECT_FALSE(std::get<std::string>(*result).empty()) << std::get<std::string>(*result);
}

}  // namespace
}  // namespace vqapp
