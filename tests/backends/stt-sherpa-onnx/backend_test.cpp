// SherpaOnnxBackend against a scripted sherpa-onnx table: what reaches the library, what comes
// back, and that every object is released on every path.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "backends/stt-sherpa-onnx/backend.hpp"
#include "tests/support/fake_sherpa_api.hpp"
#include "tests/support/temp_dir.hpp"

namespace vq::sherpa {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A tenth of a second at 16 kHz. The values do not matter, since the scripted table returns
// result_json whatever it is given.
const std::vector<float> kSamples(1600, 0.25f);

SttOpts opts_at(std::uint32_t rate, std::vector<std::string> hotwords = {}) {
  SttOpts o;
  o.sample_rate = rate;
  o.hotwords = std::move(hotwords);
  return o;
}

// A model folder holding the named files (and folders, for names without a dot).
class ModelDir {
 public:
  explicit ModelDir(std::initializer_list<const char*> names) {
    for (const char* name : names) {
      // The dot alone decides, so Qwen3-0.6B is written as a file, and the Fun-ASR Nano loads
      // below succeed with it in that form.
      if (std::strchr(name, '.')) {
        dir_.write(name, "x");
      } else {
        std::filesystem::create_directories(dir_ / name);
      }
    }
  }
  SttConfig config(SttProviderKind kind) const {
    SttConfig c;
    c.model_dir = dir_.path().string();
    // An arbitrary count that the Qwen3-ASR configuration test looks for again in the library's
    // config.
    c.num_threads = 3;
    c.provider = kind;
    return c;
  }
  std::string path(const char* name) const { return (dir_ / name).string(); }

 private:
  test::TempDir dir_;
};

// Built on the first call and then shared by the tests until the process ends, so tests must not
// change the folder. The long life also lets a case table keep a pointer to it.
const ModelDir& qwen_dir() {
  static const ModelDir d{"conv_frontend.onnx", "encoder.int8.onnx", "decoder.int8.onnx",
                          "tokenizer"};
  return d;
}
const ModelDir& nano_dir() {
  static const ModelDir d{"encoder_adaptor.int8.onnx", "llm.int8.onnx", "embedding.int8.onnx",
                          "Qwen3-0.6B"};
  return d;
}

// Flattens a result to one string for comparison. The "ok:" prefix keeps a successful empty
// transcript apart from an error, and keeps a transcript from passing for an error message.
std::string text_of(const Result<std::string, SttError>& r) {
  return r ? "ok:" + r.value() : r.error().to_string();
}

TEST(SherpaOnnxBackend, TranscribeChecksBeforeDecoding) {
  test::FakeSherpaScope fake;
  SherpaOnnxBackend empty;
  // No samples: the loaded state decides, whatever the rate.
  EXPECT_EQ(text_of(empty.transcribe({}, opts_at(8000))), "backend not loaded");
  // With samples present the rate is judged before the loaded state, so a wrong rate is reported
  // even though no model is loaded.
  EXPECT_EQ(text_of(empty.transcribe(kSamples, opts_at(8000))),
            "invalid audio: expected 16kHz, got 8000");
  EXPECT_EQ(text_of(empty.transcribe(kSamples, opts_at(16000))), "backend not loaded");

  SherpaOnnxBackend loaded;
  ASSERT_TRUE(loaded.load(qwen_dir().config(SttProviderKind::Qwen3Asr)));
  EXPECT_TRUE(loaded.is_ready());
  // With a model loaded, no samples means an empty transcript at once, even at a rate that would
  // otherwise be refused.
  EXPECT_EQ(text_of(loaded.transcribe({}, opts_at(8000))), "ok:");
  EXPECT_EQ(text_of(loaded.transcribe(kSamples, opts_at(8000))),
            "invalid audio: expected 16kHz, got 8000");
  // All the calls above end in the checks, so none of them gets as far as creating a stream.
  EXPECT_EQ(fake->streams_created, 0);
}

TEST(SherpaOnnxBackend, MissingModelFilesAreNamedInOrder) {
  test::FakeSherpaScope fake;
  // One incomplete folder, the family to load from it, and the single name the error must carry.
  struct Case {
    ModelDir dir;
    SttProviderKind kind;
    const char* missing;
  };
  // The files are looked for in a fixed order with the tokenizer last, and the search stops at the
  // first gap. In the fourth row a tokenizer folder is present, but Fun-ASR Nano looks for
  // Qwen3-0.6B, so the other family's name does not count.
  const Case cases[] = {
      {ModelDir{"conv_frontend.onnx", "encoder.int8.onnx", "tokenizer"}, SttProviderKind::Qwen3Asr,
       "decoder.int8.onnx"},
      // Two missing: only the first in order is named.
      {ModelDir{"conv_frontend.onnx", "encoder.int8.onnx"}, SttProviderKind::Qwen3Asr,
       "decoder.int8.onnx"},
      {ModelDir{}, SttProviderKind::Qwen3Asr, "conv_frontend.onnx"},
      {ModelDir{"encoder_adaptor.int8.onnx", "llm.int8.onnx", "embedding.int8.onnx", "tokenizer"},
       SttProviderKind::FunAsrNano, "Qwen3-0.6B"},
      {ModelDir{"encoder_adaptor.int8.onnx", "embedding.int8.onnx", "Qwen3-0.6B"},
       SttProviderKind::FunAsrNano, "llm.int8.onnx"},
  };
  for (const auto& c : cases) {
    SherpaOnnxBackend backend;
    auto r = backend.load(c.dir.config(c.kind));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "model load failed: missing " + std::string(c.missing) +
                                         " at " + c.dir.path(c.missing));
    EXPECT_FALSE(backend.is_ready());
  }
  EXPECT_EQ(fake->recognizers_created, 0);  // the library is never asked
}

TEST(SherpaOnnxBackend, Qwen3AsrConfiguration) {
  test::FakeSherpaScope fake;
  SherpaOnnxBackend backend;
  ASSERT_TRUE(backend.load(qwen_dir().config(SttProviderKind::Qwen3Asr)));
  // The configuration as the fake table last received it, which shows what load passed on rather
  // than what it was asked for.
  const auto& c = fake->last_config;
  EXPECT_EQ(c.feat_config.sample_rate, 16000);
  EXPECT_EQ(c.feat_config.feature_dim, 80);
  EXPECT_EQ(c.model_config.num_threads, 3);
  EXPECT_EQ(c.model_config.debug, 0);
  EXPECT_EQ(c.model_config.provider, nullptr);
  EXPECT_EQ(c.model_config.tokens, nullptr);
  const auto& q = c.model_config.qwen3_asr;
  EXPECT_EQ(q.max_total_len, 1536);
  EXPECT_EQ(q.max_new_tokens, 256);
  EXPECT_FLOAT_EQ(q.temperature, 0.000001f);
  EXPECT_FLOAT_EQ(q.top_p, 0.8f);
  EXPECT_EQ(q.seed, 42);
  // Hotwords are not part of the recognizer's configuration; for this family they go to each
  // stream at transcribe time.
  EXPECT_EQ(q.hotwords, nullptr);
  // The other family's section stays empty, so the library sees one model only.
  EXPECT_EQ(c.model_config.funasr_nano.encoder_adaptor, nullptr);
  // The order matters here: each path must land in its own field, and two swapped paths would
  // still both exist on disk.
  EXPECT_THAT(
      fake->last_model_paths,
      ElementsAre(qwen_dir().path("conv_frontend.onnx"), qwen_dir().path("encoder.int8.onnx"),
                  qwen_dir().path("decoder.int8.onnx"), qwen_dir().path("tokenizer")));
  // Everything we do not set stays zero, so the library's defaults apply.
  for (unsigned char b : c.decoding) EXPECT_EQ(b, 0);
}

TEST(SherpaOnnxBackend, FunAsrNanoConfiguration) {
  test::FakeSherpaScope fake;
  SherpaOnnxBackend backend;
  ASSERT_TRUE(backend.load(nano_dir().config(SttProviderKind::FunAsrNano)));
  // The limits match those for Qwen3-ASR, but the seed is 0 instead of 42 and itn is switched on.
  // The prompts, language and hotwords are left null.
  const auto& n = fake->last_config.model_config.funasr_nano;
  EXPECT_EQ(n.max_new_tokens, 256);
  EXPECT_FLOAT_EQ(n.temperature, 0.000001f);
  EXPECT_FLOAT_EQ(n.top_p, 0.8f);
  EXPECT_EQ(n.seed, 0);
  EXPECT_EQ(n.itn, 1);
  EXPECT_EQ(n.system_prompt, nullptr);
  EXPECT_EQ(n.user_prompt, nullptr);
  EXPECT_EQ(n.language, nullptr);
  EXPECT_EQ(n.hotwords, nullptr);
  EXPECT_EQ(fake->last_config.model_config.qwen3_asr.conv_frontend, nullptr);
  EXPECT_THAT(
      fake->last_model_paths,
      ElementsAre(nano_dir().path("encoder_adaptor.int8.onnx"), nano_dir().path("llm.int8.onnx"),
                  nano_dir().path("embedding.int8.onnx"), nano_dir().path("Qwen3-0.6B")));
}

TEST(SherpaOnnxBackend, LibraryRefusalOrThrowBecomesModelLoadError) {
  // The library can fail in two ways, by returning null or by throwing. Both must come out of load
  // as an error value; for a throw, the exception's text is added after the recognizer's name.
  struct Case {
    const ModelDir* dir;
    SttProviderKind kind;
    bool throws;
    std::string expected;
  };
  const Case cases[] = {
      {&qwen_dir(), SttProviderKind::Qwen3Asr, false,
       "model load failed: sherpa-onnx returned null for Qwen3-ASR recognizer (check model files "
       "and logs)"},
      {&nano_dir(), SttProviderKind::FunAsrNano, false,
       "model load failed: sherpa-onnx returned null for Fun-ASR Nano recognizer (check model "
       "files and logs)"},
      {&qwen_dir(), SttProviderKind::Qwen3Asr, true,
       "model load failed: sherpa-onnx could not create the Qwen3-ASR recognizer: Protobuf "
       "parsing failed."},
  };
  for (const auto& c : cases) {
    // A new fake for each row, so the failure switches of one row cannot reach the next.
    test::FakeSherpaScope fake;
    fake->create_returns_null = !c.throws;
    fake->create_throws = c.throws;
    SherpaOnnxBackend backend;
    auto r = backend.load(c.dir->config(c.kind));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), c.expected);
    EXPECT_FALSE(backend.is_ready());
  }
}

TEST(SherpaOnnxBackend, DecodesWithQwenHotwordsAsOneStreamOption) {
  test::FakeSherpaScope fake;
  // Only the text member ends up in the transcript. It is in Simplified Chinese, so the result
  // below also shows that the Taiwan conversion runs on it.
  fake->result_json = R"({"lang":"zh","text":"打开软件设置","timestamps":[]})";
  SherpaOnnxBackend backend;
  ASSERT_TRUE(backend.load(qwen_dir().config(SttProviderKind::Qwen3Asr)));

  EXPECT_EQ(text_of(backend.transcribe(kSamples, opts_at(16000, {"Vocalquill", "向量"}))),
            "ok:開啟軟體設定");
  // The hotwords are joined with a comma and no space into one option, set on the stream before
  // the result is read.
  EXPECT_THAT(fake->stream_options,
              ElementsAre(std::pair<std::string, std::string>("hotwords", "Vocalquill,向量")));
  EXPECT_THAT(fake->accepted_rates, ElementsAre(16000));
  EXPECT_THAT(fake->accepted_counts, ElementsAre(kSamples.size()));

  // No hotwords: no option at all.
  ASSERT_TRUE(backend.transcribe(kSamples, opts_at(16000)));
  // The fake keeps options from both calls, so a count still at one means the second call added
  // none.
  EXPECT_EQ(fake->stream_options.size(), 1u);
  // Each transcribe makes its own stream and frees it together with its result, while the
  // recognizer is reused.
  EXPECT_EQ(fake->streams_created, 2);
  EXPECT_EQ(fake->streams_destroyed, 2);
  EXPECT_EQ(fake->results_destroyed, 2);
}

TEST(SherpaOnnxBackend, FunAsrNanoGetsNoPerStreamHotwords) {
  test::FakeSherpaScope fake;
  fake->result_json = R"({"text":" 你好 "})";
  SherpaOnnxBackend backend;
  ASSERT_TRUE(backend.load(nano_dir().config(SttProviderKind::FunAsrNano)));
  // The hotwords are dropped without an error, and the spaces around the text stay: this backend
  // does not trim.
  EXPECT_EQ(text_of(backend.transcribe(kSamples, opts_at(16000, {"甲", "乙"}))), "ok: 你好 ");
  EXPECT_TRUE(fake->stream_options.empty());
}

TEST(SherpaOnnxBackend, DecodeFailuresAreInferenceErrorsAndReleaseEverything) {
  // A null result, text that is not JSON, a missing text member and a text member of the wrong
  // type all give the same "returned no result" message. Only a throw during decoding is reported
  // differently, with the exception's own text.
  struct Case {
    SttProviderKind kind;
    bool result_null;
    bool decode_throws;
    std::string json;
    std::string expected;
  };
  const Case cases[] = {
      {SttProviderKind::Qwen3Asr, true, false, "",
       "inference failed: Qwen3-ASR returned no result"},
      {SttProviderKind::FunAsrNano, true, false, "",
       "inference failed: Fun-ASR Nano returned no result"},
      {SttProviderKind::Qwen3Asr, false, false, "not json",
       "inference failed: Qwen3-ASR returned no result"},
      {SttProviderKind::Qwen3Asr, false, false, R"({"tokens":[]})",
       "inference failed: Qwen3-ASR returned no result"},
      {SttProviderKind::Qwen3Asr, false, false, R"({"text":5})",
       "inference failed: Qwen3-ASR returned no result"},
      {SttProviderKind::Qwen3Asr, false, true, "",
       "inference failed: sherpa-onnx failed while decoding with Qwen3-ASR: onnxruntime: bad "
       "tensor"},
  };
  for (const auto& c : cases) {
    test::FakeSherpaScope fake;
    fake->result_null = c.result_null;
    fake->decode_throws = c.decode_throws;
    fake->result_json = c.json;
    {
      // The inner scope ends the backend's life first. While it lives it holds the recognizer, so
      // all_released could not be true before this block closes.
      SherpaOnnxBackend backend;
      const auto& dir = c.kind == SttProviderKind::Qwen3Asr ? qwen_dir() : nano_dir();
      ASSERT_TRUE(backend.load(dir.config(c.kind)));
      EXPECT_EQ(text_of(backend.transcribe(kSamples, opts_at(16000))), c.expected);
    }
    EXPECT_TRUE(fake->all_released());
  }
}

TEST(SherpaOnnxBackend, ReloadReplacesModelWhileRunningDecodeKeepsTheOld) {
  test::FakeSherpaScope fake;
  fake->result_json = R"({"text":"舊"})";
  // Guards in_decode and release, the two flags by which the decoding thread and the test take
  // turns.
  std::mutex m;
  std::condition_variable cv;
  bool in_decode = false, release = false;
  // Holds the decode inside the library call: it reports that it has started, then sleeps until
  // release is set. The wait gives up the mutex, which lets the test take it meanwhile.
  fake->on_decode = [&] {
    std::unique_lock l(m);
    in_decode = true;
    cv.notify_all();
    cv.wait(l, [&] { return release; });
  };
  SherpaOnnxBackend backend;
  ASSERT_TRUE(backend.load(qwen_dir().config(SttProviderKind::Qwen3Asr)));
  // Starts as an error only to have a value. The thread writes it, so it may be read only after
  // join.
  Result<std::string, SttError> first = Err{SttError{}};
  std::thread decoding([&] { first = backend.transcribe(kSamples, opts_at(16000)); });
  {
    std::unique_lock l(m);
    // The condition covers the case where the decode started before this wait, when the
    // notification has already gone by.
    cv.wait(l, [&] { return in_decode; });
  }
  fake->on_decode = nullptr;  // safe: the hook was copied before it ran
  // This load must return while the decode is still blocked. If it waited for the decode, the test
  // would hang, since release is set only further down.
  ASSERT_TRUE(backend.load(nano_dir().config(SttProviderKind::FunAsrNano)));
  EXPECT_EQ(fake->recognizers_created, 2);
  EXPECT_EQ(fake->recognizers_destroyed, 0);  // the running decode still holds the first
  {
    // Setting the flag under the mutex means the hook cannot test it, find it false and then miss
    // the notification.
    std::lock_guard l(m);
    release = true;
  }
  cv.notify_all();
  decoding.join();
  EXPECT_EQ(text_of(first), "ok:舊");
  // The first recognizer goes when the decode lets go of it, not when the second model was loaded.
  EXPECT_EQ(fake->recognizers_destroyed, 1);
  backend.unload();
  EXPECT_FALSE(backend.is_ready());
  // No decode is running now, so unload frees the second recognizer at once.
  EXPECT_EQ(fake->recognizers_destroyed, 2);
}

}  // namespace
}  // namespace vq::sherpa
