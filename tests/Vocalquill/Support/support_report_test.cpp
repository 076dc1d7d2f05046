/*
 * Follows a support report from the user's text to the HTTP request, and checks where its address
 * comes from. supportMessage() writes the text, JSON wraps it as the payload, multipartBody()
 * frames it with an optional zip, and uploadReport() posts the result. The first tests fix the
 * bytes of these stages; the upload tests send through libcurl to a WebhookServer and compare what
 * arrived. An upload returns nullopt on success and otherwise the text of the failure. The address
 * contains a token, so log lines and the text for an unreachable server are searched for it.
 */
#include <gtest/gtest.h>

#include "Vocalquill/Platform/Linux/curl_http.hpp"
#include "Vocalquill/Platform/Testing/memory_defaults.hpp"
#include "Vocalquill/Platform/Testing/memory_log_sink.hpp"
#include "Vocalquill/Support/support_report.hpp"
#include "tests/support/webhook_server.hpp"

using namespace vqapp;
using vqapp::testing::ScopedMemoryLog;

namespace {

constexpr const char* kToken =
    "TOKENcanary0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTU";
// Fixed so that whole bodies can be compared; it has the form that makeReportBoundary() produces.
const std::string kBoundary = "Vocalquill-0F1E2D3C-4B5A-4978-8796-A5B4C3D2E1F0";

using vq::test::WebhookServer;

// The address of one webhook on the chat service's server.
std::string urlOf(const WebhookServer& server) { return server.url("1234", kToken); }

// libcurl, keeping the last body it sent.
class RecordingHttp final : public Http {
 public:
  // Stores the request before sending it, so it can be examined even if the transfer fails. A
  // later request replaces it.
  HttpOutcome perform(const HttpExchange& exchange) override {
    sent = exchange;
    return curl_.perform(exchange);
  }
  HttpExchange sent;

 private:
  CurlHttp curl_;
};

const AppBundleInfo kApp{"1.2.3", "45"};

// The payload as it is sent. Characters beyond ASCII stay raw UTF-8, quotes and line breaks are
// escaped, and the description keeps its leading space and its final line break.
const std::string kPayload =
    "{\"content\":\"\xF0\x9F\x93\xAE **New Support Report**\\n**Email:** a@b.c\\n**App:** v1.2.3 "
    "(build 45)\\n**OS:** Debian 12\\n\\n**Description:**\\n \xE7\xB9\x81\xE9\xAB\x94 "
    "\\\"q\\\"\\n\"}";

}  // namespace

TEST(SupportReportBody, GoldenBytesWithAndWithoutZip) {
  const std::string message = supportMessage("a@b.c", " 繁體 \"q\"\n", kApp, "Debian 12");
  const std::string payload = nlohmann::json{{"content", message}}.dump();
  EXPECT_EQ(payload, kPayload);
  EXPECT_EQ(multipartBody(kBoundary, payload, std::nullopt),
            "--" + kBoundary +
                "\r\nContent-Disposition: form-data; name=\"payload_json\"\r\n"
                "Content-Type: application/json\r\n\r\n" +
                kPayload + "\r\n--" + kBoundary + "--\r\n");
  // The length is given because the zero byte would otherwise end the string. The CRLF at the end
  // is zip data, so a second one must follow it before the boundary.
  const std::string zip("PK\x03\x04\0\r\n", 7);
  EXPECT_EQ(multipartBody(kBoundary, payload,
                          SupportAttachment{zip, "Vocalquill-support-20260304-050607.zip"}),
            "--" + kBoundary +
                "\r\nContent-Disposition: form-data; name=\"payload_json\"\r\n"
                "Content-Type: application/json\r\n\r\n" +
                kPayload + "\r\n--" + kBoundary +
                "\r\nContent-Disposition: form-data; name=\"files[0]\"; "
                "filename=\"Vocalquill-support-20260304-050607.zip\"\r\n"
                "Content-Type: application/zip\r\n\r\n" +
                zip + "\r\n--" + kBoundary + "--\r\n");
  // An app without version and build gets question marks in their place.
  EXPECT_EQ(supportMessage("a", "d", {}, "X"),
            "\xF0\x9F\x93\xAE **New Support Report**\n**Email:** a\n**App:** v? (build ?)\n"
            "**OS:** X\n\n**Description:**\nd");
}

TEST(SupportReportBody, BoundaryIsUpperCaseUuid) {
  const std::string b = makeReportBoundary();
  // The prefix takes 11 characters and the UUID 36. The UUID's hyphens at offsets 8, 13, 18 and 23
  // are therefore at 19, 24, 29 and 34 in the loop.
  ASSERT_EQ(b.size(), 11u + 36u);
  EXPECT_EQ(b.rfind("Vocalquill-", 0), 0u);
  for (std::size_t i = 11; i < b.size(); ++i) {
    if (i == 19 || i == 24 || i == 29 || i == 34) {
      EXPECT_EQ(b[i], '-');
    } else {
      EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(b[i])) || (b[i] >= 'A' && b[i] <= 'F'))
          << b;
    }
  }
  EXPECT_NE(makeReportBoundary(), b);
}

TEST(SupportReportBody, TrimsSpacesAndTabsOnly) {
  // The ideographic space U+3000 and the no-break space U+00A0 are removed as well. Line breaks
  // stay, even at the ends.
  EXPECT_EQ(trimSpacesAndTabs(" \t\u3000a b\u00A0 "), "a b");
  EXPECT_EQ(trimSpacesAndTabs("\n a \n"), "\n a \n");
  EXPECT_EQ(trimSpacesAndTabs(" \t "), "");
}

TEST(SupportReportUpload, SuccessSendsTheBodyAndNeverLogsTheAddress) {
  WebhookServer server;
  RecordingHttp http;
  ScopedMemoryLog log;
  SupportReport report{"a@b.c", " 繁體 \"q\"\n", SupportAttachment{"ZIPBYTES", "x.zip"}};
  EXPECT_EQ(uploadReport(http, urlOf(server), report, kApp, "Debian 12", kBoundary), std::nullopt);
  EXPECT_EQ(http.sent.method, "POST");
  EXPECT_EQ(http.sent.body, multipartBody(kBoundary, kPayload, report.attachment));
  EXPECT_EQ(http.sent.noProgressTimeout, std::chrono::seconds(60));
  EXPECT_EQ(server.contentType(), "multipart/form-data; boundary=" + kBoundary);
  auto parts = server.parts();
  // Stops the test on a wrong count before the parts are looked up by name.
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts["payload_json"].content, kPayload);
  EXPECT_EQ(parts["payload_json"].content_type, "application/json");
  EXPECT_EQ(parts["files[0]"].filename, "x.zip");
  EXPECT_EQ(parts["files[0]"].content, "ZIPBYTES");
  EXPECT_EQ(parts["files[0]"].content_type, "application/zip");
  for (const auto& line : log.sink().lines())
    EXPECT_EQ(line.find(kToken), std::string::npos) << line;
}

TEST(SupportReportUpload, FailureTexts) {
  WebhookServer server;
  CurlHttp http;
  ScopedMemoryLog log;
  SupportReport report{"a@b.c", "d", std::nullopt};
  for (int status : {400, 401, 404, 413, 429}) {
    server.answer(status);
    EXPECT_EQ(uploadReport(http, urlOf(server), report, kApp, "X"),
              "Discord returned HTTP " + std::to_string(status));
  }
  // Nothing listens on the port any more.
  std::string closed;
  {
    // The server ends with this block and gives up its port, while closed keeps the address as its
    // own string.
    WebhookServer gone;
    closed = urlOf(gone);
  }
  auto unreachable = uploadReport(http, closed, report, kApp, "X");
  ASSERT_TRUE(unreachable.has_value());
  // The text after this sentence is left open, but it must contain neither the token nor the path
  // of the address.
  EXPECT_EQ(unreachable->rfind("Could not reach the report service.", 0), 0u) << *unreachable;
  EXPECT_EQ(unreachable->find(kToken), std::string::npos);
  EXPECT_EQ(unreachable->find("/api/webhooks"), std::string::npos);

  EXPECT_EQ(uploadReport(http, std::nullopt, report, kApp, "X"),
            "Reporting is not set up in this build: no report address is configured.");
  // A text that is not a URL gives the same answer as a missing address.
  EXPECT_EQ(uploadReport(http, std::string("not a url"), report, kApp, "X"),
            "Reporting is not set up in this build: no report address is configured.");
  for (const auto& line : log.sink().lines())
    EXPECT_EQ(line.find(kToken), std::string::npos) << line;
}

TEST(SupportReportUpload, AddressComesFromSettingsThenEnvironment) {
  vqapp::testing::MemoryDefaults defaults;
  // The variable belongs to the whole process and may already be set by the shell, so it is
  // cleared here and again at the end for the tests that follow.
  unsetenv("VOCALQUILL_REPORT_WEBHOOK_URL");
  EXPECT_EQ(reportWebhookURL(defaults), std::nullopt);
  setenv("VOCALQUILL_REPORT_WEBHOOK_URL", "https://env.example/api/webhooks/1/t", 1);
  EXPECT_EQ(reportWebhookURL(defaults), "https://env.example/api/webhooks/1/t");
  // The environment variable is still set at this point, so this shows that the setting wins.
  defaults.set("reportWebhookURL", "https://set.example/api/webhooks/2/t");
  EXPECT_EQ(reportWebhookURL(defaults), "https://set.example/api/webhooks/2/t");
  unsetenv("VOCALQUILL_REPORT_WEBHOOK_URL");
}
