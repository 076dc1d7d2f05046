/*
 * Pins the JSON text that save_to_string writes for a Config and which texts load_from_str
 * accepts. Writing is compared with a literal document and then read back; reading runs through a
 * table of good and bad texts, followed by tests of the values obtained. Values left out come from
 * a fresh Config, so expected results start from Config{} and change only the fields named in the
 * text. Both functions return a result whose ok() tells success from failure.
 */
#include "core/config/config.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/config/version.hpp"

namespace vq::config {
namespace {

TEST(Config, DefaultDocumentByteForByte) {
  const auto doc = save_to_string(Config{});
  ASSERT_TRUE(doc.ok());
  // The member order is also the order of the array form that load_from_str accepts, so moving a
  // field changes both. There is no newline after the closing brace.
  EXPECT_EQ(doc.value(),
            "{\n"
            "  \"provider\": \"gemini\",\n"
            "  \"model\": \"gemini-2.5-flash-lite\",\n"
            "  \"has_api_key\": false,\n"
            "  \"default_recording_mode\": \"push_to_talk\",\n"
            "  \"launch_at_login\": false,\n"
            "  \"onboarding_completed\": false,\n"
            "  \"polish_timeout_ms\": 3000,\n"
            "  \"polish_enabled\": true\n"
            "}");
}

TEST(Config, WritesEscapesAndReadsBack) {
  Config c;
  // Covers the characters with a short escape, one control byte that needs the hex form, and
  // Chinese text, which is written unescaped.
  c.provider = "a\"b\\c\x01\b\t\n\f\r 中文";
  c.default_recording_mode = RecordingModeConfig::Toggle;
  // The largest value must survive digit for digit. Passing through a double would round it up to
  // 18446744073709551616, which no longer fits.
  c.polish_timeout_ms = UINT64_MAX;
  c.has_api_key = true;
  const auto doc = save_to_string(c);
  ASSERT_TRUE(doc.ok());
  EXPECT_NE(doc.value().find(R"("provider": "a\"b\\c\u0001\b\t\n\f\r 中文",)"), std::string::npos)
      << doc.value();
  EXPECT_NE(doc.value().find("\"polish_timeout_ms\": 18446744073709551615,"), std::string::npos);
  const auto back = load_from_str(doc.value());
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back.value(), c);

  // The byte 0xFF cannot occur in UTF-8, so saving fails instead of writing a damaged document.
  c.model = "\xFF";
  EXPECT_FALSE(save_to_string(c).ok());
}

TEST(Config, ReadingTable) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    // A std::string rather than a char pointer, so that rows with the s suffix keep their NUL
    // bytes. Otherwise "{}\0x" would shrink to "{}" and be accepted.
    std::string text;
    bool valid;
  };
  // Unknown keys are skipped even when repeated, but a repeated known key is refused. A timeout
  // must be plain digits that fit 64 bits: -0 and 1e3 fail although their values are whole. An
  // array fills fields by position and may be short, but a ninth element is an error. Nesting
  // 100000 deep must come back as a failure rather than exhaust the stack, under a skipped key as
  // well.
  const Case cases[] = {
      {"empty object", "{}", true},
      {"white space around", " \t\r\n{} \n", true},
      {"unknown nested key", R"({"extra": {"a": [1, {"b": null}]}, "model": "x"})", true},
      {"unknown key twice", R"({"extra": 1, "extra": 2})", true},
      {"duplicate provider", R"({"provider": "gemini", "provider": "gemini"})", false},
      {"mode Toggle", R"({"default_recording_mode": "Toggle"})", false},
      {"mode toggle", R"({"default_recording_mode": "toggle"})", true},
      {"mode as object", R"({"default_recording_mode": {"toggle": null}})", true},
      {"mode object with a value", R"({"default_recording_mode": {"toggle": 1}})", false},
      {"mode object with two keys",
       R"({"default_recording_mode": {"toggle": null, "push_to_talk": null}})", false},
      {"timeout 0", R"({"polish_timeout_ms": 0})", true},
      {"timeout -1", R"({"polish_timeout_ms": -1})", false},
      {"timeout -0", R"({"polish_timeout_ms": -0})", false},
      {"timeout 1.5", R"({"polish_timeout_ms": 1.5})", false},
      {"timeout 1e3", R"({"polish_timeout_ms": 1e3})", false},
      {"timeout 2^64-1", R"({"polish_timeout_ms": 18446744073709551615})", true},
      {"timeout 2^64", R"({"polish_timeout_ms": 18446744073709551616})", false},
      {"timeout as string", R"({"polish_timeout_ms": "3000"})", false},
      {"flag as number", R"({"polish_enabled": 1})", false},
      {"null field", R"({"provider": null})", false},
      {"trailing junk", "{} x", false},
      {"NUL then text", "{}\0x"s, false},
      {"NUL then a document", "{\"provider\": \"a\"}\0{}"s, false},
      {"white space then NUL", "{} \n\0"s, false},
      {"two documents", "{}{}", false},
      {"empty text", "", false},
      {"only blanks", "  ", false},
      {"null document", "null", false},
      {"string document", R"("gemini")", false},
      {"byte-order mark", "\xEF\xBB\xBF{}", false},
      {"array of one", R"(["claude"])", true},
      {"empty array", "[]", true},
      {"array of eight", R"(["a", "b", true, "toggle", false, true, 5, false])", true},
      {"array of nine", R"(["a", "b", true, "toggle", false, true, 5, false, 1])", false},
      {"array with a wrong type", R"(["a", 1])", false},
      {"deep nesting", std::string(100000, '[') + std::string(100000, ']'), false},
      {"deep nesting in an unknown key",
       "{\"x\": " + std::string(100000, '[') + std::string(100000, ']') + "}", false},
      {"unterminated", R"({"provider": "gem)", false},
      {"comment", "{} // c", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(load_from_str(c.text).ok(), c.valid) << c.name;
  }
}

TEST(Config, MissingValuesTakeDefaults) {
  const auto from_array = load_from_str(R"(["claude"])");
  ASSERT_TRUE(from_array.ok());
  Config expected;
  // Position zero of the array is the provider; the seven fields after it keep their defaults.
  expected.provider = "claude";
  EXPECT_EQ(from_array.value(), expected);

  const auto from_object =
      load_from_str(R"({"polish_enabled": false, "default_recording_mode": {"toggle": null}})");
  ASSERT_TRUE(from_object.ok());
  // Starts over from the defaults, so the provider set for the array case does not carry into this
  // comparison.
  expected = Config{};
  expected.polish_enabled = false;
  expected.default_recording_mode = RecordingModeConfig::Toggle;
  EXPECT_EQ(from_object.value(), expected);
  EXPECT_EQ(load_from_str("{}").value(), Config{});
}

// The literal has to be changed together with the version number.
TEST(Config, Version) { EXPECT_EQ(version(), "0.1.0"); }

}  // namespace
}  // namespace vq::config
