#pragma once

#include <memory>

#include "Vocalquill/Platform/defaults.hpp"
#include "Vocalquill/Platform/http.hpp"

namespace vqapp {

// The application's HTTP layer (libcurl), its answer limit read from the settings at every
// exchange. Every exchange of the application that is not a download goes through one of these.
std::shared_ptr<Http> makeSystemHttp(std::shared_ptr<const Defaults> defaults);

}  // namespace vqapp
