#pragma once

// libcurl, loaded when it is first needed instead of at start. Linked in, it brings some twenty
// libraries of its own (TLS, LDAP, Kerberos, SSH, HTTP/2) into the process at start, a few
// megabytes an application that has not gone online yet has no use for. The declarations are the
// library's own header's; only the loading is ours.

#include <curl/curl.h>

namespace vqapp::curl {

// The functions of libcurl this application calls.
struct Library {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_free) free;
};

// The library, loaded and set up (curl_global_init) at the first call, from any thread; none
// when it cannot be loaded or lacks a function, which every later call answers the same way.
// It stays loaded for the rest of the process.
const Library* library();

}  // namespace vqapp::curl
