// Answers whose shape would cost a reader that held the whole document hundreds of megabytes,
// compressed on the wire, through the real HTTP transport and the real core's reader. The test
// checks what each gives; the memory each costs is measured by bench_hostile_answers.

#include <gtest/gtest.h>

#include <chrono>

#include "Vocalquill/App/system_http.hpp"
#include "Vocalquill/Binding/vocalquill_ffi.hpp"
#include "Vocalquill/Platform/Testing/memory_defaults.hpp"
#include "Vocalquill/Services/http_transport_service.hpp"
#include "tests/support/capture.hpp"
#include "tests/support/file_server.hpp"
#include "tests/support/gzip_bytes.hpp"
#include "tests/support/hostile_answers.hpp"

using namespace std::chrono_literals;

namespace vqapp {
namespace {

TEST(HostileAnswers, ReadThroughTheTransportAndTheCore) {
  vq::test::FileServer server;
  auto defaults = std::make_shared<testing::MemoryDefaults>();  // the default answer limit
  HttpTransportService transport{makeSystemHttp(defaults), HttpTransportTimeouts{5000ms, 5000ms}};
  // 1 MiB each: the shape is what matters here (the benchmark reads 8 MiB ones).
  const auto answers = vq::test::hostileAnswers(1 << 20);
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const auto& a = answers[i];
    SCOPED_TRACE(a.name);
    const std::string path = "/answer" + std::to_string(i);
    const std::string wire = vq::test::gzipOf(a.body);
    EXPECT_LT(wire.size(), a.body.size() / 100) << "small on the wire";
    server.serve(path, wire, 200, {{"Content-Encoding", "gzip"}});
    SendResult sent = transport.send(HttpRequest{server.url(path), "POST", {}, {}});
    ASSERT_TRUE(sent.ok()) << std::get<TransportError>(sent.value).message();
    vq::test::FdCapture err;
    EXPECT_EQ(parsePolishResponse(std::get<HttpResponse>(sent.value), a.provider), a.text);
    EXPECT_LE(err.text().size(), 2004u) << "one short line at most";
  }
}

}  // namespace
}  // namespace vqapp
