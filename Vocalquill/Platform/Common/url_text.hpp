#pragma once

// URL texts as the shell checks, shows and builds them. Parsing is libcurl's URL parser, the same
// that performs the exchanges, so what passes here is what the HTTP layer accepts.

#include <string>
#include <string_view>

namespace vqapp {

// Whether `url` parses as an absolute URL with a scheme.
bool isParsableUrl(std::string_view url);

// Removes the query and fragment of a URL text, for messages: the query can carry an API key.
std::string redactUrlQuery(std::string_view url);

// The host of a URL text, empty when it has none or does not parse.
std::string urlHost(std::string_view url);

// `text` with every byte outside the unreserved set (letters, digits, "-", ".", "_", "~")
// percent-encoded, so it stays one path segment or one query value whatever it holds.
std::string percentEncode(std::string_view text);

}  // namespace vqapp
