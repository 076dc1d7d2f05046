#include "Vocalquill/Platform/Common/curl_library.hpp"

#include <dlfcn.h>

namespace vqapp::curl {
namespace {

template <typename Function>
bool resolve(void* handle, const char* name, Function& slot) {
  slot = reinterpret_cast<Function>(::dlsym(handle, name));
  return slot != nullptr;
}

const Library* load() {
  void* handle = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return nullptr;
  static Library lib;
  const bool complete =
      resolve(handle, "curl_global_init", lib.global_init) &&
      resolve(handle, "curl_easy_init", lib.easy_init) &&
      resolve(handle, "curl_easy_cleanup", lib.easy_cleanup) &&
      resolve(handle, "curl_easy_setopt", lib.easy_setopt) &&
      resolve(handle, "curl_easy_getinfo", lib.easy_getinfo) &&
      resolve(handle, "curl_easy_strerror", lib.easy_strerror) &&
      resolve(handle, "curl_multi_init", lib.multi_init) &&
      resolve(handle, "curl_multi_cleanup", lib.multi_cleanup) &&
      resolve(handle, "curl_multi_add_handle", lib.multi_add_handle) &&
      resolve(handle, "curl_multi_remove_handle", lib.multi_remove_handle) &&
      resolve(handle, "curl_multi_perform", lib.multi_perform) &&
      resolve(handle, "curl_multi_poll", lib.multi_poll) &&
      resolve(handle, "curl_multi_info_read", lib.multi_info_read) &&
      resolve(handle, "curl_slist_append", lib.slist_append) &&
      resolve(handle, "curl_slist_free_all", lib.slist_free_all) &&
      resolve(handle, "curl_url", lib.url) && resolve(handle, "curl_url_cleanup", lib.url_cleanup) &&
      resolve(handle, "curl_url_set", lib.url_set) && resolve(handle, "curl_url_get", lib.url_get) &&
      resolve(handle, "curl_free", lib.free);
  if (!complete) return nullptr;  // the handle stays open: nothing else loads it again
  if (lib.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
  return &lib;
}

}  // namespace

const Library* library() {
  // Function-local static: loaded once, thread-safely, and never unloaded.
  static const Library* const loaded = load();
  return loaded;
}

}  // namespace vqapp::curl
