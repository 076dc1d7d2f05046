/*
 * Runs the model downloader against an HTTP server inside the test process, so curl transfers,
 * listing and file placement happen for real. The fixture serves a file listing and made-up file
 * bytes. A test sets listing_ and calls download(), which drains the worker and main queues by
 * hand and returns the final state; the test then checks the store and the disk.
 */
#include <httplib.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "Vocalquill/Platform/Testing/manual_queue.hpp"
#include "Vocalquill/Views/general_tab.hpp"

namespace vqapp {
namespace {

// A model hub on 127.0.0.1 holding one small fake variant.
class WhisperHubFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() / ("vq_hub_" + std::to_string(::getpid()));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    // Moves the user data directory under the temporary root, so this has to come before a test
    // asks the store for a folder.
    setenv("XDG_DATA_HOME", root_.c_str(), 1);
    server_.Get(R"(/api/models/acme/whisper/tree/main/(.+))",
                [this](const httplib::Request& req, httplib::Response& res) {
                  EXPECT_EQ(req.get_param_value("recursive"), "true");
                  // Read when the request arrives, so a test can change listing_ between downloads
                  // without registering the route again.
                  res.set_content(listing_, "application/json");
                });
    server_.Get(R"(/acme/whisper/resolve/main/(.+))", [](const httplib::Request& req,
                                                         httplib::Response& res) {
      // The body names the requested path, which lets a test tell which file landed where.
      res.set_content("bytes of " + std::string(req.matches[1]), "application/octet-stream");
    });
    // Binding on this thread yields the port before the listener thread starts, so the hub URL
    // below can be built at once.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    sources_.whisperModelHub = "http://127.0.0.1:" + std::to_string(port_);
    sources_.whisperModelRepository = "acme/whisper";
  }
  void TearDown() override {
    // stop() makes listen_after_bind return; without it join() would wait forever.
    server_.stop();
    thread_.join();
    std::filesystem::remove_all(root_);
  }

  // Runs a whole download of `tiny` through the service and returns its final state.
  WhisperDownloadState download(std::vector<double>* reported = nullptr) {
    auto fetch = makeWhisperHubFetch(std::make_shared<CurlHttp>(), sources_);
    // Wraps the real fetch to note each progress value before passing it on to the service.
    auto recording = [fetch, reported](const std::string& v, const std::filesystem::path& f,
                                       const WhisperDownloadService::Progress& p) {
      return fetch(v, f, [&](double x) {
        if (reported) reported->push_back(x);
        p(x);
      });
    };
    auto service = WhisperDownloadService::make(main_, worker_, sources_, recording);
    EXPECT_TRUE(service->download(LocalWhisperModel::tiny));
    // Queued work waits for runPending. The worker goes first so that what it posts to the main
    // queue is there for the next line.
    worker_->runPending();
    main_->runPending();
    return *service->state(LocalWhisperModel::tiny);
  }

  std::filesystem::path root_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::string listing_;
  ModelSources sources_ = ModelSources::builtIn();
  std::shared_ptr<testing::ManualQueue> main_ = std::make_shared<testing::ManualQueue>();
  std::shared_ptr<testing::ManualQueue> worker_ = std::make_shared<testing::ManualQueue>();
};

TEST_F(WhisperHubFetch, DownloadsTheVariantsFilesIntoItsModelFolder) {
  listing_ = R"([{"type":"directory","path":"openai_whisper-tiny/Enc.mlmodelc"},
    {"type":"file","path":"openai_whisper-tiny/config.json","size":30},
    {"type":"file","path":"openai_whisper-tiny/Enc.mlmodelc/weights.bin","size":45}])";
  std::vector<double> reported;
  EXPECT_EQ(download(&reported), WhisperDownloadState{WhisperDownloadState::ready{}});
  auto folder = WhisperModelStore::installDirectory(LocalWhisperModel::tiny, sources_);
  std::stringstream text;
  text << std::ifstream(folder / "Enc.mlmodelc/weights.bin").rdbuf();
  EXPECT_EQ(text.str(), "bytes of openai_whisper-tiny/Enc.mlmodelc/weights.bin");
  EXPECT_TRUE(WhisperModelStore::isInstalled(LocalWhisperModel::tiny, sources_));
  ASSERT_FALSE(reported.empty());
  EXPECT_DOUBLE_EQ(reported.back(), 1.0);
  // Progress may repeat a value but must not go backwards.
  EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
}

TEST_F(WhisperHubFetch, RefusesFileNamesOutsideTheVariant) {
  // In turn: a path that climbs out with "..", an absolute path, which would replace the folder it
  // is joined to, an empty segment, and a path under another variant. Each follows an acceptable
  // entry, so one bad name fails the whole download.
  for (const char* bad : {"openai_whisper-tiny/../../../escape", "/etc/passwd",
                          "openai_whisper-tiny//x", "other/file"}) {
    listing_ = std::string(R"([{"type":"file","path":"openai_whisper-tiny/a","size":1},)") +
               R"({"type":"file","path":")" + bad + R"(","size":1}])";
    auto state = download();
    ASSERT_TRUE(std::holds_alternative<WhisperDownloadState::failed>(state.value)) << bad;
    EXPECT_NE(std::get<WhisperDownloadState::failed>(state.value).message.find("Refused"),
              std::string::npos);
    EXPECT_FALSE(WhisperModelStore::isInstalled(LocalWhisperModel::tiny, sources_)) << bad;
    EXPECT_FALSE(std::filesystem::exists(root_ / "escape"));
  }
}

}  // namespace
}  // namespace vqapp
