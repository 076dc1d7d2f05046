// SherpaOnnxBackend's load paths on the real sherpa-onnx library (no speech model can be had
// here), and the zh-TW conversion on the real OpenCC tables.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "backends/stt-sherpa-onnx/backend.hpp"
#include "backends/stt-sherpa-onnx/zh_tw.hpp"
#include "tests/support/temp_dir.hpp"

namespace vq::sherpa {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace fs = std::filesystem;

// One model family as it lies on disk: the model files, the tokenizer folder beside them, and the
// label that appears in load errors.
struct Family {
  SttProviderKind kind;
  std::vector<std::string> files;
  std::string tokenizer;
  std::string name;
};

const Family kFamilies[] = {
    {SttProviderKind::Qwen3Asr,
     {"conv_frontend.onnx", "encoder.int8.onnx", "decoder.int8.onnx"},
     "tokenizer",
     "Qwen3-ASR"},
    {SttProviderKind::FunAsrNano,
     {"encoder_adaptor.int8.onnx", "llm.int8.onnx", "embedding.int8.onnx"},
     "Qwen3-0.6B",
     "Fun-ASR Nano"},
};

SttConfig config_for(const test::TempDir& dir, SttProviderKind kind) {
  SttConfig c;
  c.model_dir = dir.path().string();
  c.num_threads = 1;
  c.provider = kind;
  return c;
}

// Keeps the low byte of each generator step. The seed fixes the sequence, so a failing run can be
// repeated with the same bytes.
void write_random(const fs::path& path, std::size_t bytes, unsigned seed) {
  std::mt19937 gen(seed);
  std::ofstream out(path, std::ios::binary);
  for (std::size_t i = 0; i < bytes; ++i) out.put(static_cast<char>(gen() & 0xff));
}

TEST(SherpaOnnxLibrary, LoadsFromTheConfiguredFolder) {
  std::string why;
  EXPECT_NE(api(&why), nullptr) << why;
}

// The files exist, so the backend's own check for missing files passes and the refusal comes from
// the library as a null recognizer.
TEST(SherpaOnnxBackendReal, EmptyPlaceholderFilesAreRefusedByTheLibrary) {
  for (const auto& family : kFamilies) {
    test::TempDir dir;
    for (const auto& f : family.files) dir.write(f, "");
    fs::create_directories(dir / family.tokenizer);
    SherpaOnnxBackend backend;
    auto r = backend.load(config_for(dir, family.kind));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "model load failed: sherpa-onnx returned null for " +
                                         family.name + " recognizer (check model files and logs)");
    EXPECT_FALSE(backend.is_ready());
  }
}

TEST(SherpaOnnxBackendReal, CorruptModelFilesFailTheLoadWithoutEndingTheProcess) {
  for (const auto& family : kFamilies) {
    test::TempDir dir;
    unsigned seed = 1;
    // The seed moves on with each file, so no two files of a family hold the same bytes.
    for (const auto& f : family.files) write_random(dir / f, 4096, seed++);
    // Tokenizer files present, so the library gets past its own file checks to the models.
    for (const char* t : {"vocab.json", "merges.txt", "tokenizer_config.json", "tokenizer.json"}) {
      dir.write(family.tokenizer + "/" + t, "{}");
    }
    SherpaOnnxBackend backend;
    auto r = backend.load(config_for(dir, family.kind));
    ASSERT_FALSE(r);
    // Only the start is compared, because the rest of the message is the library's own account of
    // the failure.
    EXPECT_THAT(r.error().to_string(),
                StartsWith("model load failed: sherpa-onnx could not create the " + family.name +
                           " recognizer: "));
    EXPECT_FALSE(backend.is_ready());
    // The rate is checked before the loaded state when there are samples, so getting this message
    // also shows that a default SttOpts carries an accepted rate.
    EXPECT_EQ(backend.transcribe(std::vector<float>(160, 0.f), SttOpts{}).error().to_string(),
              "backend not loaded");
  }
}

TEST(TaiwanTraditional, ConvertsCharactersAndTaiwanPhrases) {
  // The phrase rows need more than a swap of single characters: 软件 must become 軟體, where mapping
  // each character alone would give 軟件. Text without Chinese and empty text come back unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"软件", "軟體"},
      {"打开鼠标设置", "開啟滑鼠設定"},
      {"网络信息", "網路資訊"},
      {"这是一个测试。", "這是一個測試。"},
      {"軟體與滑鼠", "軟體與滑鼠"},  // already Taiwanese Traditional: unchanged
      {"Vocalquill 1.0 ok", "Vocalquill 1.0 ok"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(to_taiwan_traditional(in), out) << in;
}

}  // namespace
}  // namespace vq::sherpa
