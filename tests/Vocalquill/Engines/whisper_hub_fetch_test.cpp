/*
 * Downloads the size `tiny` over real HTTP from a server in the same process, then checks the
 * final state, the files on disk and the names asked for. A test sets the listing to be served and
 * calls download(), which puts the hub fetch behind a new service and runs both queues by hand, so
 * the result is there on return. Handlers run on the server's threads and share the fixture's
 * members, so tests change those only between downloads.
 */
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "Vocalquill/Engines/model_files.hpp"
#include "Vocalquill/Engines/whisper_download_service.hpp"
#include "Vocalquill/Engines/whisper_hub_fetch.hpp"
#include "Vocalquill/Platform/Linux/curl_http.hpp"
#include "Vocalquill/Platform/Testing/manual_queue.hpp"
#include "tests/support/file_server.hpp"
#include "tests/support/small_disk.hpp"

namespace vqapp {
namespace {

// A model hub on 127.0.0.1 holding the repository of one small fake size.
class WhisperHubFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() / ("vq_hub_" + std::to_string(::getpid()));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    setenv("XDG_DATA_HOME", root_.c_str(), 1);
    server_.emplace([this](httplib::Server& s) {
      s.Get("/api/models/acme/whisper-tiny/tree/main",
            [this](const httplib::Request&, httplib::Response& res) {
              res.set_content(listing_, "application/json");
            });
      s.Get(R"(/acme/whisper-tiny/resolve/main/(.+))", [this](const httplib::Request& req,
                                                              httplib::Response& res) {
        std::lock_guard lock(mutex_);
        fetched_.push_back(req.matches[1]);
        if (endlessEncoder_ && std::string(req.matches[1]).find("encoder") != std::string::npos) {
          // A body that never ends, without a length; `whileStreaming` runs before every chunk.
          res.set_chunked_content_provider("application/octet-stream",
                                           [this](std::size_t, httplib::DataSink& sink) {
                                             if (whileStreaming_) whileStreaming_();
                                             static const std::string chunk(64 * 1024, 'e');
                                             // The write fails once the client has dropped the
                                             // connection; passing that result on is what ends the
                                             // body.
                                             return sink.write(chunk.data(), chunk.size());
                                           });
          return;
        }
        res.set_content("bytes of " + std::string(req.matches[1]), "application/octet-stream");
      });
    });
    sources_.whisperModelHub = server_->origin();
    // The size is not part of this name: the routes above answer for `acme/whisper-tiny`, so the
    // fetch has to append `-tiny` itself.
    sources_.whisperModelRepository = "acme/whisper";
  }
  void TearDown() override {
    // Members are destroyed in reverse order, so `listing_`, `mutex_` and `fetched_` would go
    // before the server whose handlers use them; ending it here prevents that.
    server_.reset();
    std::filesystem::remove_all(root_);
  }

  // Runs a whole download of `tiny` through the service and returns its final state.
  WhisperDownloadState download(std::vector<double>* reported = nullptr) {
    auto fetch = makeWhisperHubFetch(std::make_shared<CurlHttp>(), sources_);
    // Sits between the service and the real fetch to note each progress value before passing it
    // on; `reported` may be null.
    auto recording = [fetch, reported](const std::string& v, const std::filesystem::path& f,
                                       const WhisperDownloadService::Progress& p) {
      return fetch(v, f, [&](double x) {
        if (reported) reported->push_back(x);
        p(x);
      });
    };
    // A new service for each call, so state() cannot return an earlier download's failure; the
    // folder on disk and `fetched_` do carry over.
    auto service = WhisperDownloadService::make(main_, worker_, sources_, recording);
    EXPECT_TRUE(service->download(LocalWhisperModel::tiny));
    // The worker's queue comes first: what the download posts to `main_` has to be there before
    // that queue is run and the state is read.
    worker_->runPending();
    main_->runPending();
    return *service->state(LocalWhisperModel::tiny);
  }

  std::filesystem::path root_;
  std::optional<vq::test::FileServer> server_;
  std::string listing_;
  std::mutex mutex_;
  std::vector<std::string> fetched_;
  bool endlessEncoder_ = false;
  std::function<void()> whileStreaming_;
  ModelSources sources_ = ModelSources::builtIn();
  std::shared_ptr<testing::ManualQueue> main_ = std::make_shared<testing::ManualQueue>();
  std::shared_ptr<testing::ManualQueue> worker_ = std::make_shared<testing::ManualQueue>();
};

// Plain and int8 variants are both listed, and the int8 ones are taken. Their sizes match the
// bodies: "bytes of " is 9 bytes and `tiny-encoder.int8.onnx` 22, which makes 31; with 31 for the
// decoder and 24 for the tokens the whole is 86 bytes.
TEST_F(WhisperHubFetch, DownloadsOnlyTheFilesTheRecogniserLoadsIntoTheModelFolder) {
  listing_ = R"([{"type":"directory","path":"test_wavs"},
    {"type":"file","path":"test_wavs/0.wav","size":9},
    {"type":"file","path":".gitattributes","size":9},
    {"type":"file","path":"tiny-decoder.onnx","size":115},
    {"type":"file","path":"tiny-decoder.int8.onnx","size":31},
    {"type":"file","path":"tiny-encoder.onnx","size":37},
    {"type":"file","path":"tiny-encoder.int8.onnx","size":31},
    {"type":"file","path":"tiny-tokens.txt","size":24}])";
  std::vector<double> reported;
  EXPECT_EQ(download(&reported), WhisperDownloadState{WhisperDownloadState::ready{}});
  EXPECT_EQ(fetched_, (std::vector<std::string>{"tiny-encoder.int8.onnx", "tiny-decoder.int8.onnx",
                                                "tiny-tokens.txt"}));
  auto folder = WhisperModelStore::installDirectory(LocalWhisperModel::tiny, sources_);
  std::stringstream text;
  text << std::ifstream(folder / "tiny-decoder.int8.onnx").rdbuf();
  EXPECT_EQ(text.str(), "bytes of tiny-decoder.int8.onnx");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++entries;
  EXPECT_EQ(entries, 3u);
  ASSERT_FALSE(reported.empty());
  EXPECT_DOUBLE_EQ(reported.back(), 1.0);
  // Progress covers the three files as one whole, so it must not fall back when the next file
  // starts.
  EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
}

TEST_F(WhisperHubFetch, ARepositoryWithoutTheModelFilesIsAFailedDownload) {
  // Files only in sub-folders or under names that are not plain paths are never taken.
  for (const char* entries : {R"({"type":"file","path":"sub/tiny-encoder.onnx","size":1})",
                              R"({"type":"file","path":"../tiny-encoder.onnx","size":1})",
                              R"({"type":"file","path":"/etc/tiny-encoder.onnx","size":1})",
                              R"({"type":"file","path":"AudioEncoder.mlmodelc","size":1})"}) {
    listing_ = std::string("[") + entries +
               R"(,{"type":"file","path":"tiny-decoder.onnx","size":1},)" +
               R"({"type":"file","path":"tiny-tokens.txt","size":1}])";
    auto state = download();
    ASSERT_TRUE(std::holds_alternative<WhisperDownloadState::failed>(state.value)) << entries;
    EXPECT_EQ(std::get<WhisperDownloadState::failed>(state.value).message,
              "The model hub has no Whisper encoder model (a file ending in encoder.onnx) for "
              "openai_whisper-tiny");
    EXPECT_FALSE(WhisperModelStore::isInstalled(LocalWhisperModel::tiny, sources_)) << entries;
    // The needed names are settled before the first file request, so not even the sound decoder
    // and tokens are fetched.
    EXPECT_TRUE(fetched_.empty());
  }
}

TEST_F(WhisperHubFetch, AFileLongerThanListedOrAnOversizedListingFailsTheDownload) {
  // Every body served is "bytes of " and the name: 31 bytes for the encoder, listed as 30.
  listing_ = R"([{"type":"file","path":"tiny-encoder.int8.onnx","size":30},
    {"type":"file","path":"tiny-decoder.int8.onnx","size":31},
    {"type":"file","path":"tiny-tokens.txt","size":24}])";
  auto state = download();
  ASSERT_TRUE(std::holds_alternative<WhisperDownloadState::failed>(state.value));
  EXPECT_EQ(std::get<WhisperDownloadState::failed>(state.value).message,
            "Download of tiny-encoder.int8.onnx failed: The download is larger than expected "
            "(more than 30 bytes).");
  EXPECT_FALSE(WhisperModelStore::isInstalled(LocalWhisperModel::tiny, sources_));

  // A listing beyond the answer limit is never read whole, and nothing is fetched.
  fetched_.clear();
  // Blanks between brackets are a valid empty array, here of 9,437,186 bytes. Were it parsed, the
  // complaint would be a missing encoder, so the message shows that the size stopped it.
  listing_ = "[" + std::string(9 << 20, ' ') + "]";
  state = download();
  ASSERT_TRUE(std::holds_alternative<WhisperDownloadState::failed>(state.value));
  EXPECT_EQ(std::get<WhisperDownloadState::failed>(state.value).message,
            "The model hub could not be reached: The server's answer exceeds the size limit of "
            "8388608 bytes.");
  EXPECT_TRUE(fetched_.empty());
}

// A listing whose members have other types than a listing's: never the end of the application,
// always a download that ends, failed with a message or done from the entries that are sound.
TEST_F(WhisperHubFetch, HostileListingsEndInAFailedDownloadOrUseTheSoundEntries) {
  const std::string files = R"({"type":"file","path":"tiny-encoder.onnx","size":26},
      {"type":"file","path":"tiny-decoder.onnx","size":26},
      {"type":"file","path":"tiny-tokens.txt","size":24})";
  // Expected when the text is not one JSON array as a whole, or is nested too deeply. Unusable
  // entries inside a sound array are skipped one by one, which ends in `noEncoder` instead.
  const std::string unreadable = "The model hub's file list is not readable";
  const std::string noEncoder =
      "The model hub has no Whisper encoder model (a file ending in encoder.onnx) for "
      "openai_whisper-tiny";
  // The "\0[]" case gives its length, 3, because a string made from the literal alone would end at
  // the NUL. The balanced brackets are valid JSON of some 400,000 bytes, far below the answer
  // limit, so it is their depth that is refused.
  const struct {
    std::string listing;
    std::optional<std::string> failure;  // nothing: the download completes
  } cases[] = {
      {R"([{"type":5,"path":"x"}])", noEncoder},
      {R"([{"type":"file","path":7}])", noEncoder},
      {R"([{"type":["file"],"path":{"p":1}}, null, 1, "tiny-encoder.onnx", []])", noEncoder},
      {R"({"type":"file","path":"tiny-encoder.onnx"})", unreadable},
      {"\"a listing\"", unreadable},
      {"[" + files + "]" + std::string("\0[]", 3), unreadable},
      {std::string(200'000, '['), unreadable},
      {"[" + std::string(200'000, '[') + std::string(200'000, ']') + "," + files + "]", unreadable},
      {R"([{"type":5,"path":"x"},{"type":"file","path":9},{"type":"file","path":"x","size":"big"},
           {"type":"file","path":"y","size":-1},{"type":"file","path":"z","size":1.5e300},)" +
           files + "]",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.listing.substr(0, 60));
    listing_ = c.listing;
    auto state = download();
    if (c.failure) {
      ASSERT_TRUE(std::holds_alternative<WhisperDownloadState::failed>(state.value));
      EXPECT_EQ(std::get<WhisperDownloadState::failed>(state.value).message, *c.failure);
      EXPECT_FALSE(WhisperModelStore::isInstalled(LocalWhisperModel::tiny, sources_));
    } else {
      EXPECT_EQ(state, WhisperDownloadState{WhisperDownloadState::ready{}});
      EXPECT_TRUE(WhisperModelStore::isInstalled(LocalWhisperModel::tiny, sources_));
      // A case that follows must not find the model already installed, or its own isInstalled
      // check would mean nothing.
      std::filesystem::remove_all(
          WhisperModelStore::installDirectory(LocalWhisperModel::tiny, sources_));
    }
  }
}

// A listing that gives a file no believable size: the file may still be no larger than the
// catalog allows for the whole model (twice the size's catalog size), so an endless body stops.
TEST_F(WhisperHubFetch, AFileWithoutABelievableListedSizeIsBoundedByTheCatalog) {
  // Large enough that the free space is not what stops the body.
  vq::test::SmallDisk disk(512 * 1024 * 1024);
  if (!disk.failure().empty()) GTEST_SKIP() << disk.failure();
  setenv("XDG_DATA_HOME", disk.path().c_str(), 1);
  endlessEncoder_ = true;
  const std::string others = R"({"type":"file","path":"tiny-decoder.int8.onnx","size":31},
      {"type":"file","path":"tiny-tokens.txt","size":24})";
  ASSERT_EQ(maxDownloadBytes(LocalWhisperModel::tiny), 157286400u);
  // No size, zero, a string, the largest unsigned 64-bit value and a number beyond any integer
  // type: each has to fall back to the catalog's 150 MiB.
  for (const char* size : {"", R"(,"size":0)", R"(,"size":"big")",
                           R"(,"size":18446744073709551615)", R"(,"size":1e300)"}) {
    SCOPED_TRACE(size);
    listing_ = std::string(R"([{"type":"file","path":"tiny-encoder.int8.onnx")") + size + "}," +
               others + "]";
    auto state = download();
    ASSERT_TRUE(std::holds_alternative<WhisperDownloadState::failed>(state.value));
    EXPECT_EQ(std::get<WhisperDownloadState::failed>(state.value).message,
              "Download of tiny-encoder.int8.onnx failed: The download is larger than expected "
              "(more than 157286400 bytes).");
    // Five rounds of 150 MiB are more than the 512 MiB disk holds, so the same message each time
    // also needs the partial file of a failed round to be removed or overwritten.
    EXPECT_FALSE(WhisperModelStore::isInstalled(LocalWhisperModel::tiny, sources_));
  }
}

// A listing without sizes and an endless body on a small disk: the download stops while the
// disk still has its reserve (5 % of this disk), and says so.
TEST_F(WhisperHubFetch, ADownloadNeverTakesTheDisksReserve) {
  // Smaller than the 150 MiB allowed for a file without a size, so the disk's reserve is reached
  // first.
  constexpr std::uint64_t kDisk = 64 * 1024 * 1024;
  vq::test::SmallDisk disk(kDisk);
  if (!disk.failure().empty()) GTEST_SKIP() << disk.failure();
  setenv("XDG_DATA_HOME", disk.path().c_str(), 1);
  endlessEncoder_ = true;
  listing_ = R"([{"type":"file","path":"tiny-encoder.int8.onnx"},
      {"type":"file","path":"tiny-decoder.int8.onnx"},{"type":"file","path":"tiny-tokens.txt"}])";
  // 5 % of 64 MiB is about 3.36 million bytes, which the message rounds up to 4 MB.
  const std::uint64_t reserve = model_files::diskReserveBytes(kDisk);
  std::uint64_t leastFree = disk.freeBytes();
  // Called on a server thread while the test thread is inside download(); `leastFree` is read
  // again only after that returns.
  whileStreaming_ = [&] { leastFree = std::min(leastFree, disk.freeBytes()); };
  auto state = download();
  ASSERT_TRUE(std::holds_alternative<WhisperDownloadState::failed>(state.value));
  EXPECT_EQ(std::get<WhisperDownloadState::failed>(state.value).message,
            "Download of tiny-encoder.int8.onnx failed: Not enough disk space: a download must "
            "leave at least 4 MB free on the disk.");
  EXPECT_GE(leastFree, reserve);
  // The space is sampled on the sending side, where bytes can be ahead of those written, so the
  // lowest value may lie above the reserve; 8 MiB is the slack allowed.
  EXPECT_LT(leastFree, reserve + 8 * 1024 * 1024) << "the body stopped long before the reserve";

  // At the reserve already: nothing is fetched at all.
  fetched_.clear();
  // Free space is now below the limit from the start. The message still names the encoder, so the
  // listing was read and the space check came before the first file request.
  disk.fillLeaving("filler", reserve / 2);
  state = download();
  ASSERT_TRUE(std::holds_alternative<WhisperDownloadState::failed>(state.value));
  EXPECT_EQ(std::get<WhisperDownloadState::failed>(state.value).message,
            "Download of tiny-encoder.int8.onnx failed: Not enough disk space: a download must "
            "leave at least 4 MB free on the disk.");
  EXPECT_TRUE(fetched_.empty());
}

TEST_F(WhisperHubFetch, AFetchThatThrowsIsAFailedDownloadWithItsMessage) {
  auto service = WhisperDownloadService::make(
      main_, worker_, sources_,
      [](const std::string&, const std::filesystem::path&,
         const WhisperDownloadService::Progress&) -> std::optional<std::string> {
        throw std::runtime_error("answer of an unexpected shape");
      });
  ASSERT_TRUE(service->download(LocalWhisperModel::tiny));
  worker_->runPending();
  main_->runPending();
  EXPECT_EQ(service->state(LocalWhisperModel::tiny),
            WhisperDownloadState{WhisperDownloadState::failed{
                "The download stopped: answer of an unexpected shape"}});
  EXPECT_FALSE(WhisperModelStore::isInstalled(LocalWhisperModel::tiny, sources_));
  // Nothing of the attempt is left beside the model folders.
  const auto models =
      WhisperModelStore::installDirectory(LocalWhisperModel::tiny, sources_).parent_path();
  // is_empty() throws for a path that does not exist, so existence is checked first; a folder that
  // was never made is as good as an empty one.
  EXPECT_TRUE(!std::filesystem::exists(models) || std::filesystem::is_empty(models));
}

}  // namespace
}  // namespace vqapp
