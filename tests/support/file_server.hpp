#pragma once

// A loopback HTTP server on 127.0.0.1 that answers GET and POST from a table of paths: fixed
// answers (with headers of their own, such as Content-Encoding), redirects that carry a body,
// and streamed bodies that come in many small chunks or never end. Counts the requests per
// path. A test whose server must do more (record what arrived, answer by what was asked) gives
// handlers of its own, which are tried before the table. Header-only: a test using it links
// PkgConfig::HTTPLIB.

#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/test_limits.hpp"

namespace vq::test {

class FileServer {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;
  // Registers a test's own handlers on the server; called once, before it starts serving.
  using Handlers = std::function<void(httplib::Server&)>;

  explicit FileServer(const Handlers& handlers = {}) {
    if (handlers) handlers(server_);
    auto table = [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); };
    server_.Get(R"(/(.*))", table);
    server_.Post(R"(/(.*))", table);
    // The library makes its worker pool once its accept loop runs; from then on stop() ends
    // that loop (a stop before it would be lost, and the loop would run forever).
    server_.new_task_queue = [this] {
      serving_.set_value();
      return new httplib::ThreadPool(CPPHTTPLIB_THREAD_POOL_COUNT);
    };
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    if (serving_.get_future().wait_for(limits::kProgramStart) != std::future_status::ready) {
      // The loop cannot be stopped before it runs, so the thread cannot be joined either.
      std::fprintf(stderr, "FileServer: the loopback server on port %d never started\n", port_);
      std::abort();
    }
  }
  ~FileServer() {
    server_.stop();
    thread_.join();
  }
  FileServer(const FileServer&) = delete;
  FileServer& operator=(const FileServer&) = delete;

  // A whole body with its length announced.
  void serve(const std::string& path, std::string body, int status = 200, Headers headers = {}) {
    std::lock_guard lock(mutex_);
    routes_[path] = Route{status, std::move(body), {}, 0, std::move(headers), {}};
  }
  // A 302 to `to`, with `body` as the redirect's own body.
  void redirect(const std::string& path, const std::string& to, std::string body = {}) {
    std::lock_guard lock(mutex_);
    routes_[path] = Route{302, std::move(body), {}, 0, {}, to};
  }
  // A chunked body: `first`, then `chunk` written `times` times, each write a chunk of its own;
  // with `times` 0 the body never ends (until the client hangs up).
  void stream(const std::string& path, std::string chunk, std::size_t times, Headers headers = {},
              std::string first = {}, int status = 200) {
    std::lock_guard lock(mutex_);
    routes_[path] =
        Route{status, std::move(first), std::move(chunk), times, std::move(headers), {}};
  }
  int hits(const std::string& path) {
    std::lock_guard lock(mutex_);
    return hits_[path];
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path) const { return origin() + path; }

 private:
  struct Route {
    int status = 200;
    std::string body;
    std::string chunk;
    std::size_t times = 0;
    Headers headers;
    std::string location;
  };

  void answer(const httplib::Request& req, httplib::Response& res) {
    Route route;
    {
      std::lock_guard lock(mutex_);
      ++hits_[req.path];
      auto it = routes_.find(req.path);
      if (it == routes_.end()) {
        res.status = 404;
        res.set_content("<html>Not Found</html>", "text/html");
        return;
      }
      route = it->second;
    }
    res.status = route.status;
    for (const auto& [name, value] : route.headers) res.set_header(name, value);
    if (!route.location.empty()) {
      res.set_header("Location", route.location);
      res.set_content(route.body, "text/html");
      return;
    }
    if (route.chunk.empty()) {
      res.set_content(route.body, "application/octet-stream");
      return;
    }
    res.set_chunked_content_provider(
        "application/octet-stream",
        [first = route.body, chunk = route.chunk, times = route.times, sent = std::size_t{0}](
            std::size_t offset, httplib::DataSink& sink) mutable {
          if (offset == 0 && !first.empty() && !sink.write(first.data(), first.size())) {
            return false;
          }
          if (times != 0 && sent == times) {
            sink.done();
            return true;
          }
          ++sent;
          return sink.write(chunk.data(), chunk.size());
        });
  }

  httplib::Server server_;
  std::promise<void> serving_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, Route> routes_;
  std::map<std::string, int> hits_;
};

}  // namespace vq::test
