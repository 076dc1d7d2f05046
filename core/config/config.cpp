/*
 * Converts the settings record to JSON text and back. Writing assembles the text by hand in a
 * fixed layout, after checking that the two free texts are valid UTF-8. Reading parses the whole
 * text first, then walks either an array by position or an object by key, and both ways meet in
 * one function that stores a value by its field index. Failures travel up as message strings, and
 * the first one ends the reading, so a caller gets a complete record or an error.
 */
#include "core/config/config.hpp"

#include <array>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "core/text/json.hpp"
#include "core/text/utf8.hpp"

namespace vq::config {

namespace {

using text::json::Kind;
using text::json::Value;

// The position of a key is its place in the array form and its case number in read_field, so the
// two must change together. Reordering would also change what existing array documents mean.
// save_to_string spells the keys itself and does not use this table.
constexpr std::array<std::string_view, 8> kKeys = {"provider",          "model",
                                                   "has_api_key",       "default_recording_mode",
                                                   "launch_at_login",   "onboarding_completed",
                                                   "polish_timeout_ms", "polish_enabled"};

// These spellings must stay the ones mode_from_name accepts, or a saved document could not be read
// back.
const char* mode_name(RecordingModeConfig m) {
  return m == RecordingModeConfig::Toggle ? "toggle" : "push_to_talk";
}

void append_quoted(std::string& out, std::string_view s) {
  out += '"';
  for (const char ch : s) {
    // Where char is signed, a byte of a multi-byte UTF-8 character would be negative and pass the
    // test for control characters below: 0xE4 must compare as 228, not as -28.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

Result<std::string, std::string> read_string(const Value& v, std::string_view key) {
  if (const std::string* s = v.as_string()) return *s;
  return Err{std::string(key) + ": expected a string, found " + text::json::kind_name(v.kind())};
}

Result<bool, std::string> read_bool(const Value& v, std::string_view key) {
  if (auto b = v.as_bool()) return *b;
  return Err{std::string(key) + ": expected a boolean, found " + text::json::kind_name(v.kind())};
}

Result<std::uint64_t, std::string> read_u64(const Value& v, std::string_view key) {
  // Only the unsigned kind is accepted, with no conversion from another one; the check also
  // ensures that the optional holds a value.
  if (v.kind() == Kind::Unsigned) return *v.as_u64();
  return Err{std::string(key) + ": expected an unsigned 64-bit integer, found " +
             text::json::kind_name(v.kind())};
}

Result<RecordingModeConfig, std::string> mode_from_name(std::string_view name,
                                                        std::string_view key) {
  // The match is exact and case-sensitive, so "Toggle" is refused.
  if (name == "push_to_talk") return RecordingModeConfig::PushToTalk;
  if (name == "toggle") return RecordingModeConfig::Toggle;
  return Err{std::string(key) + ": unknown variant `" + std::string(name) +
             "`, expected `push_to_talk` or `toggle`"};
}

// The mode as its name, or as an object whose only member is the name with a null value.
Result<RecordingModeConfig, std::string> read_mode(const Value& v, std::string_view key) {
  if (const std::string* s = v.as_string()) return mode_from_name(*s, key);
  if (const auto* members = v.as_object()) {
    // {"toggle": null} gives Toggle, while {} and an object with two members fail here, before
    // front() needs a member to exist.
    if (members->size() != 1) {
      return Err{std::string(key) + ": expected an object with exactly one member"};
    }
    const auto& only = members->front();
    // The value is checked before the name, so {"x": 1} is reported for its value and {"x": null}
    // for its unknown name.
    if (!only.value.is_null()) {
      return Err{std::string(key) + ": expected null as the value of `" + only.name + "`"};
    }
    return mode_from_name(only.name, key);
  }
  return Err{std::string(key) + ": expected a string or an object, found " +
             text::json::kind_name(v.kind())};
}

// Stores `v` into the field with index `index` (key order).
Result<Unit, std::string> read_field(Config& c, std::size_t index, const Value& v) {
  const std::string_view key = kKeys[index];
  // The field is assigned only when the reader succeeded; otherwise it keeps its value and the
  // reader's message is passed on. Generic parameters let one helper serve the different field
  // types.
  auto store = [](auto&& r, auto& field) -> Result<Unit, std::string> {
    if (!r) return Err{std::move(r).error()};
    field = std::move(r).value();
    return Unit{};
  };
  switch (index) {
    case 0:
      return store(read_string(v, key), c.provider);
    case 1:
      return store(read_string(v, key), c.model);
    case 2:
      return store(read_bool(v, key), c.has_api_key);
    case 3:
      return store(read_mode(v, key), c.default_recording_mode);
    case 4:
      return store(read_bool(v, key), c.launch_at_login);
    case 5:
      return store(read_bool(v, key), c.onboarding_completed);
    case 6:
      return store(read_u64(v, key), c.polish_timeout_ms);
    // Stands for index 7, the last key. A ninth key needs its own case, or its value would land in
    // polish_enabled.
    default:
      return store(read_bool(v, key), c.polish_enabled);
  }
}

Result<Config, std::string> from_value(const Value& root) {
  // Starts from the defaults, so whatever the document leaves out keeps them: ["a", "b"] sets
  // provider and model only, and an empty array or object changes nothing.
  Config c;
  if (const auto* items = root.as_array()) {
    // Checked before the loop, as each position is used as an index into kKeys.
    if (items->size() > kKeys.size()) {
      return Err{"invalid length " + std::to_string(items->size()) + ", expected at most 8 values"};
    }
    for (std::size_t i = 0; i < items->size(); ++i) {
      if (auto r = read_field(c, i, (*items)[i]); !r) return Err{std::move(r).error()};
    }
    return c;
  }
  if (!root.as_object()) {
    return Err{std::string("expected an object or an array, found ") +
               text::json::kind_name(root.kind())};
  }
  // Goes through the known keys rather than the members, so other members are passed over, and
  // with several bad values the first in key order is reported, not the first in the document.
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    // A repeated key is refused even when its values agree, before find() would have to pick one.
    if (root.count(kKeys[i]) > 1) return Err{"duplicate field `" + std::string(kKeys[i]) + "`"};
    if (const Value* v = root.find(kKeys[i])) {
      if (auto r = read_field(c, i, *v); !r) return Err{std::move(r).error()};
    }
  }
  return c;
}

}  // namespace

std::string default_provider() { return "gemini"; }
std::string default_model() { return "gemini-2.5-flash-lite"; }

Result<std::string, std::string> save_to_string(const Config& c) {
  // append_quoted copies bytes from 0x20 upwards unchanged apart from the quote and the backslash,
  // so this check is what keeps invalid UTF-8 out of the document.
  if (!text::is_valid(c.provider) || !text::is_valid(c.model)) {
    return Err{std::string("text is not valid UTF-8")};
  }
  auto flag = [](bool b) { return b ? "true" : "false"; };
  std::string out = "{\n  \"provider\": ";
  append_quoted(out, c.provider);
  out += ",\n  \"model\": ";
  append_quoted(out, c.model);
  out += ",\n  \"has_api_key\": ";
  out += flag(c.has_api_key);
  out += ",\n  \"default_recording_mode\": \"";
  // Needs no escaping, since mode_name returns one of two fixed names; the quotes are part of the
  // literals around it.
  out += mode_name(c.default_recording_mode);
  out += "\",\n  \"launch_at_login\": ";
  out += flag(c.launch_at_login);
  out += ",\n  \"onboarding_completed\": ";
  out += flag(c.onboarding_completed);
  out += ",\n  \"polish_timeout_ms\": ";
  out += std::to_string(c.polish_timeout_ms);
  out += ",\n  \"polish_enabled\": ";
  out += flag(c.polish_enabled);
  out += "\n}";
  return out;
}

Result<Config, std::string> load_from_str(std::string_view text) {
  // Turns a standard exception raised while parsing or building the record, such as a failed
  // allocation, into an ordinary error result.
  try {
    auto parsed = text::json::parse(text);
    if (!parsed) return Err{std::move(parsed).error()};
    return from_value(parsed.value());
  } catch (const std::exception& e) {
    return Err{std::string("cannot read the document: ") + e.what()};
  }
}

}  // namespace vq::config
