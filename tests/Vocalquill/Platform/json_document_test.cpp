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
