/*
 * Builds the libcurl transport with a callback that shares ownership of the settings, keeping them
 * alive while it is held.
 */
#include "Vocalquill/App/system_http.hpp"

#include "Vocalquill/Platform/Linux/curl_http.hpp"
#include "Vocalquill/Settings/settings_keys.hpp"

namespace vqapp {

std::shared_ptr<Http> makeSystemHttp(std::shared_ptr<const Defaults> defaults) {
  return std::make_shared<CurlHttp>([defaults = std::move(defaults)] {
    return settings::read(*defaults, settings::httpAnswerLimit);
  });
}

}  // namespace vqapp
