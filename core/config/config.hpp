#pragma once

// The settings record and its JSON document. The document is written with a fixed layout and
// read strictly: exact types, no null, no duplicate keys, nothing but white space after it.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/shared-types/result.hpp"

namespace vq::config {

enum class RecordingModeConfig : std::uint8_t { PushToTalk, Toggle };

std::string default_provider();  // "gemini"
std::string default_model();     // "gemini-2.5-flash-lite"

struct Config {
  std::string provider = default_provider();
  std::string model = default_model();
  bool has_api_key = false;  // the key itself is never part of the document
  RecordingModeConfig default_recording_mode = RecordingModeConfig::PushToTalk;
  bool launch_at_login = false;
  bool onboarding_completed = false;
  std::uint64_t polish_timeout_ms = 3000;
  bool polish_enabled = true;
  bool operator==(const Config&) const = default;
};

// The document: one key per line, two-space indent, no line feed after the closing brace.
// Fails only for texts that are not valid UTF-8.
Result<std::string, std::string> save_to_string(const Config& config);

// An object with any subset of the keys (others skipped), or an array of at most eight values in
// key order; missing values take their defaults. Never throws.
Result<Config, std::string> load_from_str(std::string_view text);

}  // namespace vq::config
