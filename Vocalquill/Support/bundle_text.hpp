#pragma once

// The diagnostic bundle's treatment of text it did not write: the stored settings, redacted, and
// the log store's lines, read back. Both come from outside (a settings file, messages logged from
// servers' answers), so every function here runs in time linear in its input and, but for the
// settings' nesting (which their reader bounds), in constant stack, whatever the input holds.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vqapp::SupportBundleService {

inline constexpr std::size_t kMaxLogEntries = 10000;

// Whether a settings key names a secret: it holds "apikey", "api_key", "api-key", "secret",
// "token", "password", "auth", "credential", "bearer", "cookie", "session", "webhook" or
// "private", in any ASCII letter case.
bool isSecretKeyName(std::string_view key);
// Twenty or more letters, digits, "_" or "-" and nothing else: what an API key looks like.
bool looksLikeKey(std::string_view text);
// Each URL query or fragment parameter whose name holds "key", "secret", "token", "password",
// "auth", "sig" or "credential" (any ASCII case) keeps its name and "=", and its value becomes
// "[REDACTED]"; the value ends at "&", "#", ";" or white space.
std::string redactUrlKeyParameters(std::string_view text);
// `text` with every occurrence of `from` replaced by `to`, left to right.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to);

nlohmann::json redactSettingValue(const std::string& key, const nlohmann::json& value,
                                  const std::string& homePath);
std::string redactedSettingsJSON(const nlohmann::json& settings, const std::string& homePath);

// One line of the log store: "<time>Z <subsystem> [<category>] <level>: <message>".
struct LogLine {
  std::chrono::system_clock::time_point time;
  std::string subsystem;
  std::string category;
  std::string level;
  std::string message;
};
// The line's parts; nothing when it does not have that shape (it then continues the message of
// the line above). The message holds no carriage return.
std::optional<LogLine> parseLogLine(std::string_view line);

// "recent.log" from the texts of the log store's files, oldest file first: the entries of the
// application's subsystem of the 24 hours before `now`, at most kMaxLogEntries of them.
std::string recentLogFromStore(const std::vector<std::string>& files,
                               std::chrono::system_clock::time_point now);

}  // namespace vqapp::SupportBundleService
