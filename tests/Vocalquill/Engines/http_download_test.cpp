#include <httplib.h>

#include <condition_variable>

#include <gtest/gtest.h>

#include "Vocalquill/Platform/http.hpp"
#include "tests/support/temp_dir.hpp"

namespace vqapp {
namespace {

using namespace std::chrono_literals;

class DownloadServer {
 public:
  DownloadServer() : body_(1 << 20, 'x') {
    for (std::size_t i = 0; i < body_.size(); ++i) body_[i] = static_cast<char>('a' + i % 26);
    server_.Get("/sized", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(body_, "application/octet-stream");
    });
    server_.Get("/chunked", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider(
          "application/octet-stream", [this](std::size_t offset, httplib::DataSink& sink) {
            std::size_t n = std::min<std::size_t>(65536, body_.size() - offset);
            sink.write(body_.data() + offset, n);
            if (offset + n == body_.size()) sink.done();
            return true;
          });
    });
    server_.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(body_.size(), "application/octet-stream",
                               [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset == 0) {
                                   sink.write(body_.data(), 1000);
                                   return true;
                                 }
                                 std::unique_lock lock(mutex_);
                                 released_.wait_for(lock, 10s, [this] { return release_; });
                                 return false;
                               });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~DownloadServer() {
    {
      std::lock_guard lock(mutex_);
      release_ = true;
    }
    released_.notify_all();
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  const std::string& body() const { return body_; }

 private:
  std::string body_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool release_ = false;
};

TEST(HttpDownload, SizedBodyStreamsToTheFileWithRisingProgress) {
  DownloadServer server;
  vq::test::TempDir dir;
  std::vector<double> progress;
  HttpExchange exchange;
  exchange.url = server.url("/sized");
  auto out = CurlHttp().download(exchange, dir / "file", [&](double f) { progress.push_back(f); });
  ASSERT_FALSE(out.error) << *out.error;
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(vq::test::read_file(dir / "file"), server.body());
  ASSERT_FALSE(progress.empty());
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(progress.back(), 1.0);
}

TEST(HttpDownload, UnknownTotalGivesNoProgress) {
  DownloadServer server;
  vq::test::TempDir dir;
  int reports = 0;
  HttpExchange exchange;
  exchange.url = server.url("/chunked");
  auto out = CurlHttp().download(exchange, dir / "file", [&](double) { ++reports; });
  ASSERT_FALSE(out.error) << *out.error;
  EXPECT_EQ(vq::test::read_file(dir / "file"), server.body());
  EXPECT_EQ(reports, 0);
}

TEST(HttpDownload, StalledTransferEndsAfterTheNoProgressLimit) {
  DownloadServer server;
  vq::test::TempDir dir;
  HttpExchange exchange;
  exchange.url = server.url("/stall");
  exchange.noProgressTimeout = 300ms;
  auto out = CurlHttp().download(exchange, dir / "file", nullptr);
  ASSERT_TRUE(out.error);
  EXPECT_EQ(*out.error, "The request timed out.");
}

TEST(HttpDownload, ErrorStatusIsReportedNotHidden) {
  DownloadServer server;
  vq::test::TempDir dir;
  HttpExchange exchange;
  exchange.url = server.url("/missing");
  auto out = CurlHttp().download(exchange, dir / "file", nullptr);
  ASSERT_FALSE(out.error);
  EXPECT_EQ(out.status, 404);
}

}  // namespace
}  // namespace vqapp
