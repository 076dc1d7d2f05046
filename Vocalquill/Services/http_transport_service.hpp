#pragma once

// The core's HTTP transport: sends one request exactly as built and blocks the calling thread
// until the exchange ends. Every status code is a response; only an exchange that produced no
// response is an error. Never call `send` on the main thread.

#include <chrono>
#include <memory>

#include "Vocalquill/Binding/Types.hpp"
#include "Vocalquill/Platform/http.hpp"

namespace vqapp {

struct HttpTransportTimeouts {
  std::chrono::milliseconds connect{30000};
  // A stalled exchange (nothing sent or received for this long) fails instead of hanging.
  std::chrono::milliseconds noProgress{30000};
};

class HttpTransportService final : public FfiLlmTransport {
 public:
  explicit HttpTransportService(std::shared_ptr<Http> session, HttpTransportTimeouts timeouts = {});
  SendResult send(const HttpRequest& request) override;

 private:
  std::shared_ptr<Http> session_;
  HttpTransportTimeouts timeouts_;
};

}  // namespace vqapp
