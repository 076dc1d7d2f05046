#include "Vocalquill/Platform/Common/json_document.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;
using vqapp::kMaxJsonDepth;
using vqapp::readJson;

TEST(ReadJson, OneValueWithWhiteSpaceAroundAndNothingElse) {
  const struct {
    std::string text;
    bool read;
  } cases[] = {
      {R"( {"a": [1, "x", null]} )", true},
      {"[]", true},
      {"\"text\"", true},
      {"{}\0"s, false},
      {"{}\0{\"a\":1}"s, false},
      {"{\"a\":\"b\0\"}"s, false},
      {"{} x", false},
      {"{}{}", false},
      {"", false},
      {"{\"a\":1,}", false},
      {"{\"a\":1} // note", false},
      {"\"\xFF\"", false},
      {std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']'), true},
      {std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']'), false},
      {"{\"a\":" + std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']') + "}", false},
      // Far deeper than any stack: refused, nothing recurses over it.
      {std::string(1'000'000, '['), false},
      {std::string(1'000'000, '[') + std::string(1'000'000, ']'), false},
      // Brackets inside strings are text: they neither count towards the depth nor close it.
      {"[\"" + std::string(1000, '[') + "\"]", true},
      {"[\"]]]}}}\"," + std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']') + "]",
       false},
      {"[\"\\\"" + std::string(1000, '{') + "\"]", true},
      {"[\"\\\\\"," + std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']') + "]",
       false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(readJson(c.text).has_value(), c.read) << c.text.substr(0, 40);
  }
  EXPECT_EQ(*readJson(R"({"b":[true,2]})"), (nlohmann::json{{"b", {true, 2}}}));
}

TEST(ReadJson, LongArraysOfObjectsAreReadWhole) {
  // The shape of a model list or of a large settings value: many small objects in one array.
  std::string text = "{\"data\":[";
  constexpr int kObjects = 50'000;
  for (int i = 0; i < kObjects; ++i) {
    if (i > 0) text += ',';
    text += "{\"id\":\"m" + std::to_string(i) + "\",\"n\":[" + std::to_string(i) + "]}";
  }
  text += "]}";
  auto document = readJson(text);
  ASSERT_TRUE(document.has_value());
  const auto& data = (*document)["data"];
  ASSERT_EQ(data.size(), static_cast<std::size_t>(kObjects));
  EXPECT_EQ(data.back()["id"], "m49999");
  EXPECT_EQ(data.back()["n"][0], kObjects - 1);
}

// What a user is told of a file that does not parse: where, as their editor counts lines and
// characters, and what was wrong, without the file's own words. Both readers say the same.
TEST(ReadJsonDocument, SaysWhereAndWhatWithoutQuotingTheText) {
  using vqapp::checkJsonDocument;
  using vqapp::JsonReadError;
  using vqapp::readJsonDocument;
  using vqapp::TextPosition;
  const struct {
    std::string text;
    TextPosition at;
    std::string what;  // a part of the reason
  } cases[] = {
      {"{\n  \"provider\": \"claude\",\n}", {3, 1}, "unexpected '}'"},
      {"{\"provider\": \"claude\"}\n#", {2, 1}, "expected end of input"},
      {"{\"provider\": #\"claude\"}", {1, 14}, "invalid literal"},
      // Found at the byte that cannot continue the character begun before it.
      {"{\"a\": \"caf\xE9\"}", {1, 12}, "ill-formed UTF-8"},
      // Columns count characters, not bytes.
      {"{\"提示詞\": 1,}", {1, 11}, "unexpected '}'"},
      {"{\"a\":\n\0}"s, {2, 1}, "NUL"},
      {std::string(kMaxJsonDepth + 1, '['), {1, kMaxJsonDepth + 1}, "nesting deeper than 128"},
      {"", {1, 1}, "unexpected end of input"},
      {"  \n", {2, 1}, "unexpected end of input"},
      {"{\"prompt\": \"my secret words\nmore\"}", {1, 28}, "control character"},
      {"{\"a\": tru3}", {1, 10}, "invalid literal"},
  };
  for (const auto& c : cases) {
    const auto read = readJsonDocument(c.text);
    ASSERT_TRUE(std::holds_alternative<JsonReadError>(read)) << c.text;
    const auto& error = std::get<JsonReadError>(read);
    EXPECT_EQ(error.at, c.at) << c.text << " → " << error.describe();
    EXPECT_NE(error.what.find(c.what), std::string::npos) << error.what;
    EXPECT_EQ(error.describe(), "line " + std::to_string(c.at.line) + ", column " +
                                    std::to_string(c.at.column) + ": " + error.what);
    for (const char* quoted : {"secret", "claude", "tru3", "caf"}) {
      EXPECT_EQ(error.what.find(quoted), std::string::npos) << error.what;
    }
    const auto checked = checkJsonDocument(c.text);
    ASSERT_TRUE(std::holds_alternative<JsonReadError>(checked)) << c.text;
    EXPECT_EQ(std::get<JsonReadError>(checked).describe(), error.describe());
  }

  EXPECT_EQ(std::get<nlohmann::json>(readJsonDocument(" {\"a\": [1]} \n")),
            (nlohmann::json{{"a", {1}}}));
  EXPECT_EQ(std::get<nlohmann::json::value_t>(checkJsonDocument(" {\"a\": [1]} \n")),
            nlohmann::json::value_t::object);
  EXPECT_EQ(std::get<nlohmann::json::value_t>(checkJsonDocument("[{\"a\": 1}]")),
            nlohmann::json::value_t::array);
}
