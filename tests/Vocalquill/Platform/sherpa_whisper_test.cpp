// The Linux Whisper recogniser: which files of a model folder it loads, how it cuts long audio,
// what it hands the library (a scripted library table), and how it fails.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "Vocalquill/Platform/Linux/factories.hpp"
#include "Vocalquill/Platform/Testing/manual_queue.hpp"
#include "Vocalquill/Platform/whisper.hpp"
#include "tests/support/fake_sherpa_api.hpp"
#include "tests/support/temp_dir.hpp"

namespace vqapp {
namespace {

using Names = std::vector<std::string>;

TEST(WhisperModelFiles, PicksTheQuantisedExportAndNamesWhatIsMissing) {
  struct Case {
    Names names;
    std::variant<WhisperModelFiles, std::string> expected;
  };
  // The first list mixes both exports in no useful order: the int8 file has to win for encoder and
  // decoder alike, wherever it stands. The second shows the plain export accepted when there is no
  // int8 one, the third that names need no model prefix. The last three each lack one part and
  // expect the text that names it.
  const std::vector<Case> cases = {
      {{"tiny-decoder.onnx", "tiny-encoder.int8.onnx", "tiny-encoder.onnx", "tiny-tokens.txt",
        "tiny-decoder.int8.onnx", ".gitattributes"},
       WhisperModelFiles{"tiny-encoder.int8.onnx", "tiny-decoder.int8.onnx", "tiny-tokens.txt"}},
      {{"base-tokens.txt", "base-decoder.onnx", "base-encoder.onnx"},
       WhisperModelFiles{"base-encoder.onnx", "base-decoder.onnx", "base-tokens.txt"}},
      {{"encoder.onnx", "decoder.onnx", "tokens.txt"},
       WhisperModelFiles{"encoder.onnx", "decoder.onnx", "tokens.txt"}},
      {{"config.json", "generation_config.json"},
       std::string("no Whisper encoder model (a file ending in encoder.onnx)")},
      {{"small-encoder.int8.onnx", "small-tokens.txt"},
       std::string("no Whisper decoder model (a file ending in decoder.onnx)")},
      {{"small-encoder.int8.onnx", "small-decoder.int8.onnx"},
       std::string("no Whisper token table (a file ending in tokens.txt)")},
  };
  for (const auto& c : cases) {
    // The first name labels a failing case, so no list here may be empty.
    EXPECT_EQ(pickWhisperModelFiles(c.names), c.expected) << c.names.front();
  }
}

TEST(WhisperWindows, CoverTheAudioInEvenWindowsTheModelCanTake) {
  const std::size_t max = kWhisperWindowSamples;
  EXPECT_TRUE(whisperWindows(0).empty());
  using W = std::vector<std::pair<std::size_t, std::size_t>>;
  EXPECT_EQ(whisperWindows(8000), (W{{0, 8000}}));
  EXPECT_EQ(whisperWindows(max), (W{{0, max}}));
  // One sample over the limit gives two halves, not a window and a sliver.
  EXPECT_EQ(whisperWindows(max + 1), (W{{0, max / 2 + 1}, {max / 2 + 1, max / 2}}));
  // The counts lie just under one window, at exactly two, a little over two, and well past five.
  // With 2 * max + 7 samples two windows cannot hold the audio, so at least three of nearly equal
  // length are needed.
  for (std::size_t count : {max - 1, 2 * max, 2 * max + 7, 5 * max + 12345}) {
    auto windows = whisperWindows(count);
    std::size_t next = 0, shortest = max, longest = 0;
    for (auto [offset, length] : windows) {
      // Each window has to begin where the one before it ended, which rules out gaps and overlaps.
      // Together with the check of the final position against the count, every sample is covered
      // once.
      EXPECT_EQ(offset, next);
      next = offset + length;
      shortest = std::min(shortest, length);
      longest = std::max(longest, length);
    }
    EXPECT_EQ(next, count);
    EXPECT_LE(longest, max);
    // Both lengths are unsigned. Had there been no windows, the starting values would make this 0
    // - max, which wraps to a huge number and fails too.
    EXPECT_LE(longest - shortest, 1u);
  }
}

// The recogniser against a scripted library; results come back through a manual main queue.
class SherpaWhisper : public ::testing::Test {
 protected:
  SherpaWhisper() {
    dir_.write("m/base-encoder.int8.onnx", "e");
    dir_.write("m/base-decoder.int8.onnx", "d");
    dir_.write("m/base-tokens.txt", "t");
  }
  ~SherpaWhisper() override {
    // The worker may still hold the model for a moment after delivering its last result.
    waitUntil([this] { return fake_->all_released(); });
  }

  // Polls until the condition holds or 20 seconds pass. The condition is asked again after the
  // loop, so it must be free to call repeatedly and have no side effects.
  template <class Done>
  void waitUntil(Done done) {
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < limit) {
      // Results arrive as work on this queue. Running it here puts the callbacks on the test's own
      // thread, so they can set a local variable without a lock; without this call a result would
      // never be seen.
      main_->runPending();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(done());
  }

  WhisperCreateResult create(const std::filesystem::path& folder) {
    std::optional<WhisperCreateResult> result;
    // The callback writes to a local by reference, so the wait below has to come before the
    // return.
    platform_->createRecognizer(folder, [&](WhisperCreateResult r) { result = std::move(r); });
    waitUntil([&] { return result.has_value(); });
    return *result;
  }

  WhisperTranscribeResult transcribe(WhisperRecognizer& recognizer, std::size_t samples,
                                     const WhisperDecodingOptions& options = {}) {
    std::optional<WhisperTranscribeResult> result;
    // Every sample has the same value: the scripted library gives its answers from a list, and the
    // tests look only at how many samples it was handed.
    recognizer.transcribe(std::vector<float>(samples, 0.25f), options,
                          [&](WhisperTranscribeResult r) { result = std::move(r); });
    waitUntil([&] { return result.has_value(); });
    return *result;
  }

  // Members are destroyed in reverse order, so the platform goes first and the scripted library
  // last. The platform is also built from the queue, which therefore has to be declared before it.
  vq::test::FakeSherpaScope fake_;
  vq::test::TempDir dir_;
  std::shared_ptr<testing::ManualQueue> main_ = std::make_shared<testing::ManualQueue>();
  std::shared_ptr<WhisperPlatform> platform_ = makeSherpaWhisperPlatform(main_);
};

TEST_F(SherpaWhisper, LoadsTheFolderFilesAndDecodesLongAudioWindowByWindow) {
  auto created = create(dir_ / "m");
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<WhisperRecognizer>>(created));
  auto recognizer = std::get<std::shared_ptr<WhisperRecognizer>>(created);
  EXPECT_EQ(fake_->recognizers_created, 1);  // loaded at creation, before any pass
  EXPECT_EQ(fake_->last_model_paths, (Names{(dir_ / "m/base-encoder.int8.onnx").string(),
                                            (dir_ / "m/base-decoder.int8.onnx").string(),
                                            (dir_ / "m/base-tokens.txt").string()}));
  // No options have been given yet: these are the settings a model is loaded with at creation.
  EXPECT_EQ(fake_->last_whisper_language, "zh");
  EXPECT_EQ(fake_->last_whisper_task, "transcribe");
  EXPECT_EQ(fake_->last_config.model_config.debug, 0);

  // One scripted answer for each window expected below, in order; the texts come back as separate
  // entries, not joined.
  fake_->next_results = {R"({"text":"你好，"})", R"({"text":"世界。"})"};
  // 40 seconds at 16000 samples a second are 640000 samples, too many for one window, so they are
  // cut into two of 320000.
  auto result = transcribe(*recognizer, 40 * 16000);
  ASSERT_TRUE(std::holds_alternative<std::vector<WhisperTranscription>>(result));
  const auto& texts = std::get<std::vector<WhisperTranscription>>(result);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].text, "你好，");
  EXPECT_EQ(texts[1].text, "世界。");
  EXPECT_EQ(fake_->accepted_counts, (std::vector<std::size_t>{320000, 320000}));
  EXPECT_EQ(fake_->accepted_rates, (std::vector<std::int32_t>{16000, 16000}));
  EXPECT_EQ(fake_->recognizers_created, 1);  // the same settings reuse the loaded model
}

TEST_F(SherpaWhisper, OtherLanguageSettingsReloadTheModelOnce) {
  auto recognizer = std::get<std::shared_ptr<WhisperRecognizer>>(create(dir_ / "m"));
  WhisperDecodingOptions detect;
  detect.detectLanguage = true;
  // Creation loaded the model once. The first pass with detection needs other settings and loads
  // it again, which makes two; the second pass finds those settings in place and loads nothing.
  transcribe(*recognizer, 16000, detect);
  transcribe(*recognizer, 16000, detect);
  EXPECT_EQ(fake_->recognizers_created, 2);
  EXPECT_EQ(fake_->recognizers_destroyed, 1);  // the old one goes before the new one loads
  EXPECT_EQ(fake_->last_whisper_language, "");
}

TEST_F(SherpaWhisper, FailuresComeBackAsTexts) {
  // A folder without the export's files: nothing is loaded.
  std::filesystem::create_directories(dir_ / "coreml/AudioEncoder.mlmodelc");
  auto missing = create(dir_ / "coreml");
  ASSERT_TRUE(std::holds_alternative<std::string>(missing));
  EXPECT_EQ(
      std::get<std::string>(missing),
      "no Whisper encoder model (a file ending in encoder.onnx) in " + (dir_ / "coreml").string());
  EXPECT_EQ(fake_->recognizers_created, 0);

  // A folder that does not exist gets a different text from one that exists but holds no model.
  auto absent = create(dir_ / "absent");
  ASSERT_TRUE(std::holds_alternative<std::string>(absent));
  EXPECT_NE(std::get<std::string>(absent).find("cannot read the model folder"), std::string::npos);

  fake_->create_throws = true;  // what the library does with a corrupt model file
  auto corrupt = create(dir_ / "m");
  ASSERT_TRUE(std::holds_alternative<std::string>(corrupt));
  EXPECT_NE(std::get<std::string>(corrupt).find("Protobuf parsing failed."), std::string::npos);
  // Loading has to work again from here on, since the decoding failure below needs a recogniser
  // that was created.
  fake_->create_throws = false;

  auto recognizer = std::get<std::shared_ptr<WhisperRecognizer>>(create(dir_ / "m"));
  // This time the exception comes out of a pass on a loaded model. It has to reach the callback as
  // a text holding the library's own message.
  fake_->decode_throws = true;
  auto failed = transcribe(*recognizer, 16000);
  ASSERT_TRUE(std::holds_alternative<std::string>(failed));
  EXPECT_NE(std::get<std::string>(failed).find("onnxruntime: bad tensor"), std::string::npos);
}

}  // namespace
}  // namespace vqapp
