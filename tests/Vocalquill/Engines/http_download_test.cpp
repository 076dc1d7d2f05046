/*
 * Runs the curl downloader against HTTP servers inside the test process and checks the file it
 * leaves, the status, the error text and the progress reports. Each test downloads into a fresh
 * temporary folder, so a file's content or size can only come from the download just made. One
 * group covers delivery: known and unknown lengths, a stall and an error status. The other covers
 * the size bound, which has to hold across redirects, endless bodies and compressed content.
 */
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "Vocalquill/Platform/Linux/curl_http.hpp"
#include "Vocalquill/Platform/http.hpp"
#include "tests/support/file_server.hpp"
#include "tests/support/gzip_bytes.hpp"
#include "tests/support/temp_dir.hpp"

namespace vqapp {
namespace {

using namespace std::chrono_literals;

class DownloadServer {
 public:
  DownloadServer() : body_(1 << 20, 'x') {
    // The letters cycle every 26 bytes, which does not divide the 65536-byte chunks below, so a
    // lost or swapped chunk shows up when the file is compared.
    for (std::size_t i = 0; i < body_.size(); ++i) body_[i] = static_cast<char>('a' + i % 26);
  }
  ~DownloadServer() {
    {
      // Set under the mutex: a stalled handler that has just found the flag false cannot then miss
      // the notification and wait for good.
      std::lock_guard lock(mutex_);
      release_ = true;
    }
    released_.notify_all();
  }
  std::string url(const std::string& path) const { return server_.url(path); }
  const std::string& body() const { return body_; }

 private:
  void handlers(httplib::Server& s) {
    s.Get("/sized", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(body_, "application/octet-stream");
    });
    s.Get("/chunked", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider(
          "application/octet-stream", [this](std::size_t offset, httplib::DataSink& sink) {
            // Offsets advance by what was written, so the 1048576 bytes go out in 16 pieces; the
            // last starts at 983040 and ends the body. No length is announced, which leaves the
            // client without a total.
            std::size_t n = std::min<std::size_t>(65536, body_.size() - offset);
            sink.write(body_.data() + offset, n);
            if (offset + n == body_.size()) sink.done();
            return true;
          });
    });
    s.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      // Announces the full length but sends only 1000 bytes. The provider is then called again
      // with offset 1000 and blocks until the destructor releases it; returning false gives up the
      // rest of the answer.
      res.set_content_provider(body_.size(), "application/octet-stream",
                               [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset == 0) {
                                   sink.write(body_.data(), 1000);
                                   return true;
                                 }
                                 std::unique_lock lock(mutex_);
                                 released_.wait(lock, [this] { return release_; });
                                 return false;
                               });
    });
  }

  std::string body_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool release_ = false;
  // Last: it stops, once the stalled answer is released, before what its handlers use goes.
  vq::test::FileServer server_{[this](httplib::Server& s) { handlers(s); }};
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
  // Equal neighbours pass as well: progress may stand still between reports but not fall.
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
  // The stalled answer delivers its first 1000 bytes and then nothing, so it is the silence after
  // them that uses up these 300 ms.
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
  // An answer with an error status still counts as a completed exchange, so callers have to look
  // at the status as well as the error.
  ASSERT_FALSE(out.error);
  EXPECT_EQ(out.status, 404);
}

// Bytes that do not repeat in a way a server could compress away.
std::string patterned(std::size_t size) {
  std::string body(size, '\0');
  // The cast keeps the low eight bits: index 1 gives 7919 >> 3 = 989, stored as 221, and index 2
  // gives 1979, stored as 187.
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 7919) >> 3);
  return body;
}

TEST(HttpDownload, ARedirectsOwnBodyNeitherReachesTheFileNorCountsAsProgress) {
  vq::test::FileServer server;
  const std::string file = patterned(1 << 20);
  server.serve("/archive", file);
  server.redirect("/moved", "/archive",
                  "<html><body>Moved to <a href=\"/archive\">here</a>" + std::string(20000, ' ') +
                      "</body></html>");
  vq::test::TempDir dir;
  std::vector<double> progress;
  HttpExchange exchange;
  exchange.url = server.url("/moved");
  // Exactly the file's size: the redirect's body counts against nothing.
  exchange.maxBodyBytes = file.size();
  auto out = CurlHttp().download(exchange, dir / "file", [&](double f) { progress.push_back(f); });
  ASSERT_FALSE(out.error) << *out.error;
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(vq::test::read_file(dir / "file"), file);
  // The file's own progress, rising in steps from near 0 to 1.
  ASSERT_GE(progress.size(), 3u);
  // Had the short redirect body been reported, progress could have reached 1 before the file
  // began, failing this check or the order check below.
  EXPECT_LT(progress.front(), 0.5);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(progress.back(), 1.0);
}

TEST(HttpDownload, ABodyBeyondItsBoundIsStoppedWhileItStreams) {
  vq::test::FileServer server;
  constexpr std::uint64_t kBound = 256 * 1024;
  // One byte too many, with the length known up front, so the download is refused before anything
  // is written. The redirect to it must end the same way.
  server.serve("/announced", patterned(kBound + 1));
  server.stream("/endless", patterned(16384), 0);
  // 4097 pieces of 64 bytes make 262208, one piece over the bound. The endless stream reaches
  // exactly 262144 after 16 pieces of 16384, and its 17th goes over.
  server.stream("/dripped", std::string(64, 'z'), kBound / 64 + 1);
  server.redirect("/moved", "/announced");
  struct Case {
    std::string path;
    std::uint64_t mostWritten;  // nothing beyond the bound ever reaches the file
  };
  for (const Case& c : {Case{"/announced", 0}, Case{"/endless", kBound}, Case{"/dripped", kBound},
                        Case{"/moved", 0}}) {
    vq::test::TempDir dir;
    HttpExchange exchange;
    exchange.url = server.url(c.path);
    exchange.maxBodyBytes = kBound;
    auto out = CurlHttp().download(exchange, dir / "file", nullptr);
    ASSERT_TRUE(out.error) << c.path;
    EXPECT_EQ(*out.error, "The download is larger than expected (more than 262144 bytes).")
        << c.path;
    // The call throws if the file is missing, so even a download refused at once must have created
    // it, if only empty.
    EXPECT_LE(std::filesystem::file_size(dir / "file"), c.mostWritten) << c.path;
  }
}

TEST(HttpDownload, AnEndlessRedirectBodyIsStoppedToo) {
  vq::test::FileServer server;
  server.serve("/archive", "the archive");
  vq::test::TempDir dir;
  HttpExchange exchange;
  exchange.url = server.url("/redirect-body-endless");
  exchange.maxBodyBytes = 256 * 1024;
  // A redirect whose own body never ends: curl reads such a body to reuse the connection, and
  // never writes it anywhere.
  server.stream("/redirect-body-endless", patterned(16384), 0, {{"Location", "/archive"}}, {}, 302);
  auto out = CurlHttp().download(exchange, dir / "file", nullptr);
  ASSERT_TRUE(out.error);
  // A redirect's finite body takes nothing from the file's allowance, as tested above, yet one
  // without end is still cut off, with the same message.
  EXPECT_EQ(*out.error, "The download is larger than expected (more than 262144 bytes).");
  EXPECT_EQ(std::filesystem::file_size(dir / "file"), 0u);
}

TEST(HttpDownload, ACompressedBodyIsStoredAsServed) {
  vq::test::FileServer server;
  const std::string compressed = vq::test::gzipOfZeros(4 << 20);
  server.serve("/model.onnx", compressed, 200, {{"Content-Encoding", "gzip"}});
  vq::test::TempDir dir;
  HttpExchange exchange;
  exchange.url = server.url("/model.onnx");
  // Room for the bytes served, far from room for what they inflate to.
  exchange.maxBodyBytes = compressed.size();
  auto out = CurlHttp().download(exchange, dir / "file", nullptr);
  ASSERT_FALSE(out.error) << *out.error;
  // Inflating would give 4194304 bytes, far over the bound, so a client that decoded the body
  // would fail with an error instead of storing different bytes.
  EXPECT_EQ(vq::test::read_file(dir / "file"), compressed);
}

}  // namespace
}  // namespace vqapp
