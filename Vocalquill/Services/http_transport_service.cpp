#include "Vocalquill/Services/http_transport_service.hpp"

#include <algorithm>
#include <cctype>

#include "Vocalquill/Platform/Common/url_text.hpp"

namespace vqapp {
namespace {

bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

SendResult failure(std::string message) {
  return SendResult{TransportError{TransportError::RequestFailed{std::move(message)}}};
}

}  // namespace

HttpTransportService::HttpTransportService(std::shared_ptr<Http> session,
                                           HttpTransportTimeouts timeouts)
    : session_(std::move(session)), timeouts_(timeouts) {}

SendResult HttpTransportService::send(const HttpRequest& request) {
  // The query is left out of the message: a Gemini request carries its key there.
  if (!isParsableUrl(request.url)) return failure("Invalid URL: " + redactUrlQuery(request.url));

  HttpExchange exchange;
  exchange.url = request.url;
  exchange.method = request.method;
  exchange.body.assign(request.body.begin(), request.body.end());
  exchange.connectTimeout = timeouts_.connect;
  exchange.noProgressTimeout = timeouts_.noProgress;
  // Setting a header again replaces its value; it keeps the place of its first setting.
  for (const auto& header : request.headers) {
    auto existing = std::find_if(exchange.headers.begin(), exchange.headers.end(),
                                 [&](const auto& h) { return sameName(h.first, header.name); });
    if (existing != exchange.headers.end()) {
      existing->second = header.value;
    } else {
      exchange.headers.emplace_back(header.name, header.value);
    }
  }

  HttpOutcome outcome = session_->perform(exchange);
  if (outcome.error) return failure(*outcome.error);
  HttpResponse response;
  // An answer that is not HTTP has no status of its own.
  response.status = outcome.status == 0 ? 500 : outcome.status;
  response.body.assign(outcome.body.begin(), outcome.body.end());
  return SendResult{std::move(response)};
}

}  // namespace vqapp
