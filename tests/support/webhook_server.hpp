#pragma once

// A chat service's webhook on 127.0.0.1, for the support report's upload: it answers every post
// to /api/webhooks/<id>/<token> with one status (204 unless told otherwise) and keeps the
// content type and the form parts of the last post. Header-only: a test using it links
// PkgConfig::HTTPLIB.

#include <httplib.h>

#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "tests/support/file_server.hpp"

namespace vq::test {

class WebhookServer {
 public:
  std::string url(std::string_view id, std::string_view token) const {
    return server_.url("/api/webhooks/" + std::string(id) + "/" + std::string(token));
  }
  void answer(int status) {
    std::lock_guard lock(mutex_);
    status_ = status;
  }
  int posts() {
    std::lock_guard lock(mutex_);
    return posts_;
  }
  std::map<std::string, httplib::MultipartFormData> parts() {
    std::lock_guard lock(mutex_);
    return parts_;
  }
  std::string contentType() {
    std::lock_guard lock(mutex_);
    return contentType_;
  }

 private:
  void record(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    ++posts_;
    contentType_ = req.get_header_value("Content-Type");
    parts_.clear();
    for (const auto& [name, file] : req.files) parts_[name] = file;
    res.status = status_;
  }

  std::mutex mutex_;
  int status_ = 204;
  int posts_ = 0;
  std::string contentType_;
  std::map<std::string, httplib::MultipartFormData> parts_;
  // Last: it stops before what its handler uses goes.
  FileServer server_{[this](httplib::Server& s) {
    s.Post(R"(/api/webhooks/\d+/\w+)",
           [this](const httplib::Request& req, httplib::Response& res) { record(req, res); });
  }};
};

}  // namespace vq::test
