/*
 * Checks how a voice activity detector is chosen and configured from settings, and how its model
 * file is found on disk or downloaded. The first tests are plain calls on in-memory settings. The
 * rest run real HTTP requests against a local file server, pump the main queue until the callback
 * has come, then compare the returned path, the folder's content, the server's hit count and the
 * log. State carries over between fetches through the model folder, so the order of steps within a
 * test matters.
 */
#include "Vocalquill/Engines/vad_models.hpp"

#include <gtest/gtest.h>

#include "Vocalquill/Platform/Linux/curl_http.hpp"
#include "Vocalquill/Platform/Testing/memory_defaults.hpp"
#include "Vocalquill/Platform/Testing/memory_log_sink.hpp"
#include "tests/Vocalquill/Engines/model_fixtures.hpp"

namespace vqapp {
namespace {

namespace fs = std::filesystem;
using testing::MemoryDefaults;

// The explicit return type keeps this a reference into the config instead of a copy. It is valid
// only as long as the config lives, so callers that pass a temporary copy the result or read it in
// the same expression.
const VadParams& params(const VadConfig& c) {
  return std::visit([](const auto& v) -> const VadParams& { return v; }, c.value);
}

TEST(VadChoice, OnlyExactTenVadSelectsTen) {
  MemoryDefaults d;
  EXPECT_FALSE(isTenVadSelected(d));
  // The comparison is exact: another case, a hyphen or an empty value all leave Silero selected,
  // as does a missing setting.
  for (const char* other : {"TEN_VAD", "ten-vad", "", "silero"}) {
    d.set("vadEngine", other);
    EXPECT_FALSE(isTenVadSelected(d)) << other;
  }
  d.set("vadEngine", "ten_vad");
  EXPECT_TRUE(isTenVadSelected(d));
}

TEST(VadConfigFromSettings, AbsentOrZeroTakesTheDetectorsDefault) {
  MemoryDefaults d;
  auto silero = makeVadConfig(d, false, "/m/silero_vad.onnx");
  ASSERT_TRUE(std::holds_alternative<VadConfig::silero>(silero.value));
  EXPECT_EQ(params(silero), (VadParams{"/m/silero_vad.onnx", 0.5f, 0.3f, 0.25f, 20.0f}));
  auto ten = makeVadConfig(d, true, "/m/ten_vad.onnx");
  ASSERT_TRUE(std::holds_alternative<VadConfig::tenVad>(ten.value));
  // Path aside, the two detectors' defaults differ only in the third value, 0.3 for Silero and 0.5
  // here.
  EXPECT_EQ(params(ten), (VadParams{"/m/ten_vad.onnx", 0.5f, 0.5f, 0.25f, 20.0f}));
}

TEST(VadConfigFromSettings, StoredValuesAreUsedAsStoredIncludingNegatives) {
  MemoryDefaults d;
  // Zero counts as not set, so the threshold comes out as 0.5. The test is for zero and not for a
  // positive number, which is why -1.0 below passes through unchanged.
  d.set("sileroThreshold", 0.0);
  d.set("sileroMinSilence", -1.0);
  d.set("sileroMaxSpeech", 12.5);
  d.set("tenVadMinSpeech", 0.4);  // another detector's key changes nothing for Silero
  auto p = params(makeVadConfig(d, false, "x"));
  EXPECT_EQ(p.threshold, 0.5f);
  EXPECT_EQ(p.minSilenceDuration, -1.0f);
  EXPECT_EQ(p.minSpeechDuration, 0.25f);
  EXPECT_EQ(p.maxSpeechDuration, 12.5f);
  EXPECT_EQ(params(makeVadConfig(d, true, "x")).minSpeechDuration, 0.4f);
}

class VadModelFetch : public ::testing::Test {
 protected:
  VadModelFetch() {
    env.main = main;
    env.http = std::make_shared<CurlHttp>();
    // Remote paths are built on this location, so the tests serve their files under /rel.
    env.sources.modelReleaseLocation = server.origin() + "/rel";
  }

  std::optional<fs::path> ensure(bool useTen,
                                 VadModelStore::Voice voice = VadModelStore::Voice::sherpa) {
    // Each call makes a new store, so a model found by a second call was found on disk and not
    // remembered by the store.
    VadModelStore store(env, voice);
    // A separate flag is needed because an empty path is a valid outcome and can't tell a failed
    // fetch from one still running.
    bool done = false;
    std::optional<fs::path> result;
    store.ensureVadModel(useTen, [&](std::optional<fs::path> path) {
      done = true;
      result = std::move(path);
    });
    EXPECT_TRUE(testing::pumpUntil(*main, [&] { return done; }));
    return result;
  }

  testing::ScopedAppFolder app;
  testing::FileServer server;
  std::shared_ptr<testing::ManualQueue> main = std::make_shared<testing::ManualQueue>();
  VadModelStore::Environment env;
  testing::ScopedMemoryLog log;
};

TEST_F(VadModelFetch, MissingSileroModelIsDownloadedOnceUnderItsLocalName) {
  std::string model = vq::test::read_file(VQ_SILERO_MODEL);
  // The remote name carries a version that the local name lacks; the path check below covers that
  // mapping.
  server.serve("/rel/silero_vad_v5.onnx", model);

  auto path = ensure(false);
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, sileroVadModelURL());
  EXPECT_EQ(vq::test::read_file(*path), model);
  EXPECT_TRUE(log->anyContains("sherpa Silero VAD model not found — downloading"));
  EXPECT_TRUE(log->anyContains("sherpa Silero VAD model downloaded ok"));

  // Cleared so that the "ready" line must come from the second call.
  log->clear();
  EXPECT_EQ(ensure(false), sileroVadModelURL());  // found: no second request
  EXPECT_EQ(server.hits("/rel/silero_vad_v5.onnx"), 1);
  EXPECT_TRUE(log->anyContains("sherpa Silero VAD model ready at " + sileroVadModelURL().string()));
  // Only the model is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(sherpaModelsFolder()), fs::directory_iterator()),
            1);
}

TEST_F(VadModelFetch, TenModelComesFromItsRemoteName) {
  // Silero's bytes do for this test: a fetched file is checked for being an ONNX model, not for
  // which model it is.
  server.serve("/rel/ten-vad.onnx", vq::test::read_file(VQ_SILERO_MODEL));
  EXPECT_EQ(ensure(true, VadModelStore::Voice::localWhisper), tenVadModelURL());
  EXPECT_TRUE(log->anyContains("Ten VAD model not found — downloading"));
  EXPECT_TRUE(log->anyContains("TenVAD VAD model downloaded ok"));
}

TEST_F(VadModelFetch, ErrorAnswersAreNeverStoredAndTheNextBuildTriesAgain) {
  // Nothing served: 404 with an HTML page.
  EXPECT_FALSE(ensure(false));
  EXPECT_FALSE(fs::exists(sileroVadModelURL()));
  EXPECT_TRUE(log->anyContains(
      "sherpa Silero VAD model download failed: the server answered with HTTP status 404 — VAD "
      "disabled"));

  // A 200 answer that is not a model.
  server.serve("/rel/silero_vad_v5.onnx", "<html>" + std::string(4096, ' ') + "</html>");
  EXPECT_FALSE(ensure(false, VadModelStore::Voice::localWhisper));
  EXPECT_FALSE(fs::exists(sileroVadModelURL()));
  EXPECT_TRUE(log->anyContains(
      "Silero VAD download failed: the downloaded file is not an ONNX model — VAD disabled"));

  server.serve("/rel/silero_vad_v5.onnx", vq::test::read_file(VQ_SILERO_MODEL));
  EXPECT_EQ(ensure(false), sileroVadModelURL());
  // One request for each of the three attempts: the 404, the page and the model. A failure is not
  // remembered.
  EXPECT_EQ(server.hits("/rel/silero_vad_v5.onnx"), 3);
  EXPECT_EQ(std::distance(fs::directory_iterator(sherpaModelsFolder()), fs::directory_iterator()),
            1);
}

TEST_F(VadModelFetch, AnExceptionOnTheDownloadThreadIsAFailedDownload) {
  // The store is built from env inside ensure, so the client has to be swapped first. The
  // exception must be caught on its own thread, where escaping would end the process; its text
  // becomes the reason in the log.
  env.http = std::make_shared<testing::ThrowingHttp>();
  EXPECT_FALSE(ensure(false));
  EXPECT_FALSE(fs::exists(sileroVadModelURL()));
  EXPECT_TRUE(log->anyContains("sherpa Silero VAD model download failed: socket table"));
}

TEST_F(VadModelFetch, ExistingFileIsTrustedAndNeverReplaced) {
  // These four bytes are no model, yet the path is returned: a file that exists is used without a
  // check of its content, and no request is made.
  app.temp().write("data/Vocalquill/models/sherpa-onnx/silero_vad.onnx", "mine");
  EXPECT_EQ(ensure(false), sileroVadModelURL());
  EXPECT_EQ(server.hits("/rel/silero_vad_v5.onnx"), 0);
}

// A fetch that finds a file already in place at its move (put there by another program): a whole
// model is used, anything else is left alone and the fetch fails.
TEST_F(VadModelFetch, AFileThatArrivedMeanwhileIsUsedOnlyWhenWhole) {
  const std::string model = vq::test::read_file(VQ_SILERO_MODEL);
  server.serve("/rel/silero_vad_v5.onnx", model);
  struct Case {
    std::string inPlace;
    bool used;
  };
  // The first 2048 bytes of the model pass as a model, while the four bytes "mine" do not. Both
  // differ from what the server sends, so the final read shows that the file in place was not
  // overwritten.
  for (const Case& c : {Case{model.substr(0, 2048), true}, Case{"mine", false}}) {
    app.temp().write("data/Vocalquill/models/sherpa-onnx/silero_vad.onnx", c.inPlace);
    VadModelStore store(env, VadModelStore::Voice::sherpa);
    bool done = false;
    // Preset to a path so that the failing case passes only if the callback really delivered an
    // empty one.
    std::optional<fs::path> result = fs::path("unset");
    // Called directly, because ensureVadModel would return the existing file without starting a
    // download.
    store.downloadVadModel(server.origin() + "/rel/silero_vad_v5.onnx", sileroVadModelURL(),
                           "Silero", [&](std::optional<fs::path> p) {
                             done = true;
                             result = p;
                           });
    ASSERT_TRUE(testing::pumpUntil(*main, [&] { return done; }));
    EXPECT_EQ(result.has_value(), c.used) << c.inPlace.size();
    if (c.used) {
      EXPECT_EQ(result, sileroVadModelURL());
    }
    EXPECT_EQ(vq::test::read_file(sileroVadModelURL()), c.inPlace);
  }
  EXPECT_TRUE(log->anyContains("Silero VAD model already in place at " +
                               sileroVadModelURL().string() + " — using it"));
}

// Two builds at once (a press while the model loads after an install): one download, and both
// get the model. A failed one fails both, and the next request tries again.
TEST_F(VadModelFetch, ConcurrentRequestsShareOneDownloadAndItsOutcome) {
  // The failing round has to come first: a success leaves the model on disk, and later requests
  // would then find it without downloading.
  for (bool served : {false, true}) {
    if (served) server.serve("/rel/silero_vad_v5.onnx", vq::test::read_file(VQ_SILERO_MODEL));
    std::vector<std::optional<fs::path>> results;
    VadModelStore sherpa(env, VadModelStore::Voice::sherpa);
    VadModelStore whisper(env, VadModelStore::Voice::localWhisper);
    auto record = [&](std::optional<fs::path> p) { results.push_back(std::move(p)); };
    // All three requests are made before the main queue is pumped. The third comes from another
    // store, so the running download is shared between stores and not held by one.
    sherpa.ensureVadModel(false, record);
    sherpa.ensureVadModel(false, record);
    whisper.ensureVadModel(false, record);
    ASSERT_TRUE(testing::pumpUntil(*main, [&] { return results.size() == 3; }));
    const std::optional<fs::path> expected =
        served ? std::optional(sileroVadModelURL()) : std::nullopt;
    EXPECT_EQ(results, std::vector<std::optional<fs::path>>(3, expected));
    // The count is cumulative: one hit after the failed round and two after the good one. Without
    // sharing it would be three and six.
    EXPECT_EQ(server.hits("/rel/silero_vad_v5.onnx"), served ? 2 : 1);
  }
  EXPECT_TRUE(log->anyContains("Silero VAD model download already under way — waiting for it"));
  EXPECT_FALSE(log->anyContains("already exists"));
}

TEST_F(VadModelFetch, AnEndlessBodyIsStoppedFarBelowAnyDiskAndNothingIsStored) {
  // The limit of 33554432 bytes is 32 MiB, or 512 of these 65536-byte blocks, so the transfer has
  // to be cut off while the body is still coming.
  server.stream("/rel/silero_vad_v5.onnx", std::string(65536, '\x08'), 0);
  EXPECT_FALSE(ensure(false));
  EXPECT_TRUE(log->anyContains(
      "sherpa Silero VAD model download failed: The download is larger than expected (more than "
      "33554432 bytes). — VAD disabled"));
  // The partial download is gone too. The folder itself must exist, since the iterator throws on a
  // missing one.
  EXPECT_EQ(std::distance(fs::directory_iterator(sherpaModelsFolder()), fs::directory_iterator()),
            0);
}

}  // namespace
}  // namespace vqapp
