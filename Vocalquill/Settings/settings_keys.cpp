/*
 * Reads and writes stored values through the table's setting objects, which supply the key and the
 * fallback. A read turns an absent or unusable value into that fallback or an empty result, and
 * leaves the store unchanged. Writes store what they are given without checking it against the
 * allowed values or the limits; only the byte-count read applies limits.
 */
#include "Vocalquill/Settings/settings_keys.hpp"

#include <algorithm>

namespace vqapp::settings {

// The variant holds pointers to different setting types; this compiles only while each of them has
// a key member.
std::string_view keyOf(const Setting& setting) {
  return std::visit([](const auto* s) { return s->key; }, setting);
}

std::string read(const Defaults& defaults, const StringSetting& setting) {
  return defaults.string(std::string(setting.key)).value_or(std::string(setting.readerFallback));
}

std::optional<std::string> stored(const Defaults& defaults, const StringSetting& setting) {
  return defaults.string(std::string(setting.key));
}

std::string shown(const Defaults& defaults, const StringSetting& setting) {
  return defaults.string(std::string(setting.key)).value_or(std::string(setting.shownDefault));
}

void write(Defaults& defaults, const StringSetting& setting, std::string_view value) {
  defaults.set(std::string(setting.key), std::string(value));
}

double readDouble(const Defaults& defaults, const NumberSetting& setting) {
  return defaults.number(std::string(setting.key)).value_or(0.0);
}

// A stored 0 cannot be told from an absent key here: for sileroThreshold both give 0.5, while a
// stored 0.3 stays 0.3.
double effective(const Defaults& defaults, const NumberSetting& setting) {
  double value = readDouble(defaults, setting);
  return value == 0.0 ? setting.shownDefault : value;
}

// Unlike effective(), this returns a stored 0 as 0; only an absent number gives the default.
double shown(const Defaults& defaults, const NumberSetting& setting) {
  return defaults.number(std::string(setting.key)).value_or(setting.shownDefault);
}

void write(Defaults& defaults, const NumberSetting& setting, double value) {
  defaults.set(std::string(setting.key), value);
}

std::vector<std::string> read(const Defaults& defaults, const StringListSetting& setting) {
  return defaults.stringList(std::string(setting.key)).value_or(std::vector<std::string>{});
}

void write(Defaults& defaults, const StringListSetting& setting,
           const std::vector<std::string>& value) {
  defaults.set(std::string(setting.key), value);
}

std::optional<Point> read(const Defaults& defaults, const PointSetting& setting) {
  auto stored = defaults.value(std::string(setting.key));
  // The type is checked first, because the lookups below need an object; a point with one bad
  // coordinate is dropped whole.
  if (!stored || !stored->is_object()) return std::nullopt;
  auto x = stored->find("x");
  auto y = stored->find("y");
  if (x == stored->end() || y == stored->end() || !x->is_number() || !y->is_number()) {
    return std::nullopt;
  }
  return Point{x->get<double>(), y->get<double>()};
}

void write(Defaults& defaults, const PointSetting& setting, Point value) {
  defaults.set(std::string(setting.key), nlohmann::json{{"x", value.x}, {"y", value.y}});
}

std::uint64_t read(const Defaults& defaults, const ByteCountSetting& setting) {
  auto stored = defaults.value(std::string(setting.key));
  // A fraction such as 1.5 is not rounded but gives the default.
  if (!stored || !stored->is_number_integer()) return setting.shownDefault;
  std::uint64_t bytes = 0;
  // is_number_integer() also accepts unsigned values, so these are read first as unsigned; going
  // through the signed type would spoil those above its maximum. A negative number leaves bytes at
  // 0, which the clamp raises to the minimum: -5 reads as 65536 for httpAnswerLimit.
  if (stored->is_number_unsigned()) {
    bytes = stored->get<std::uint64_t>();
  } else if (auto signedValue = stored->get<std::int64_t>(); signedValue > 0) {
    bytes = static_cast<std::uint64_t>(signedValue);
  }
  return std::clamp(bytes, setting.min, setting.max);
}

std::map<std::string, std::string, std::less<>> read(const Defaults& defaults,
                                                     const StringMapSetting& setting) {
  std::map<std::string, std::string, std::less<>> texts;
  auto stored = defaults.value(std::string(setting.key));
  if (!stored || !stored->is_object()) return texts;
  for (const auto& [name, value] : stored->items()) {
    // Skipping a member that is not a text keeps one bad entry from costing the others, and
    // get<std::string>() would throw on it.
    if (value.is_string()) texts.emplace(name, value.get<std::string>());
  }
  return texts;
}

}  // namespace vqapp::settings
