/*
 * Opens libcurl at run time, looks up each function the table declares and initialises the library
 * before anyone receives the table. library() keeps the outcome of a single load(), so callers
 * share one table or all get null.
 */
#include "Vocalquill/Platform/Common/curl_library.hpp"
#include "Vocalquill/Platform/Common/shared_library.hpp"

namespace vqapp::curl {
namespace {

const Library* load() {
  void* handle = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return nullptr;
  // Static, so the returned pointer stays valid after this function ends.
  static Library lib;
  // Evaluation stops at the first symbol not found, leaving the later pointers null; such a table
  // is not returned.
  const bool complete =
      resolveSymbol(handle, "curl_global_init", lib.global_init) &&
      resolveSymbol(handle, "curl_easy_init", lib.easy_init) &&
      resolveSymbol(handle, "curl_easy_cleanup", lib.easy_cleanup) &&
      resolveSymbol(handle, "curl_easy_setopt", lib.easy_setopt) &&
      resolveSymbol(handle, "curl_easy_getinfo", lib.easy_getinfo) &&
      resolveSymbol(handle, "curl_easy_strerror", lib.easy_strerror) &&
      resolveSymbol(handle, "curl_multi_init", lib.multi_init) &&
      resolveSymbol(handle, "curl_multi_cleanup", lib.multi_cleanup) &&
      resolveSymbol(handle, "curl_multi_add_handle", lib.multi_add_handle) &&
      resolveSymbol(handle, "curl_multi_remove_handle", lib.multi_remove_handle) &&
      resolveSymbol(handle, "curl_multi_perform", lib.multi_perform) &&
      resolveSymbol(handle, "curl_multi_poll", lib.multi_poll) &&
      resolveSymbol(handle, "curl_multi_info_read", lib.multi_info_read) &&
      resolveSymbol(handle, "curl_slist_append", lib.slist_append) &&
      resolveSymbol(handle, "curl_slist_free_all", lib.slist_free_all) &&
      resolveSymbol(handle, "curl_url", lib.url) &&
      resolveSymbol(handle, "curl_url_cleanup", lib.url_cleanup) &&
      resolveSymbol(handle, "curl_url_set", lib.url_set) &&
      resolveSymbol(handle, "curl_url_get", lib.url_get) &&
      resolveSymbol(handle, "curl_free", lib.free);
  if (!complete) return nullptr;  // the handle stays open: nothing else loads it again
  // Runs inside the initialisation of library()'s static, so it happens once and is finished
  // before another thread can reach easy_init through the table. A failure here looks to callers
  // just like a missing library.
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
