#include "Vocalquill/Platform/json_document.hpp"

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
  };
  for (const auto& c : cases) {
    EXPECT_EQ(readJson(c.text).has_value(), c.read) << c.text.substr(0, 40);
  }
  EXPECT_EQ(*readJson(R"({"b":[true,2]})"), (nlohmann::json{{"b", {true, 2}}}));
}
