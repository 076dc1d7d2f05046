/*
 * Holds the JSON reader to its contract: what it accepts, how it classifies numbers, how errors
 * read and how deep nesting may go. Parsing yields a result that is either a Value tree or an
 * error text, so the tests check ok() before they look inside. On top of the tree come the field
 * helpers, which first look a member up and then check its type, each step with its own error
 * text. The last tests parse with a Keep, which prunes the tree while reading and hands list
 * elements to a callback; show() turns trees into text for comparison.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/text/json.hpp"

namespace vq::text::json {
namespace {

// Members are kept as a list and not as a map, so the source order b, a, b survives and a repeated
// name is not merged.
TEST(Json, KeepsMembersInOrderWithDuplicates) {
  auto r = parse(R"({"b":1,"a":2,"b":"x"})");
  ASSERT_TRUE(r.ok()) << r.error();
  const auto* members = r->as_object();
  ASSERT_NE(members, nullptr);
  ASSERT_EQ(members->size(), 3u);
  EXPECT_EQ((*members)[0].name, "b");
  EXPECT_EQ((*members)[1].name, "a");
  EXPECT_EQ(r->count("b"), 2u);
  // Lookup by name answers with the first of several equal names, here 1; the later "x" is reached
  // through find_all.
  EXPECT_EQ(r->find("b")->as_u64(), 1u);
  auto all = r->find_all("b");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(*all[1]->as_string(), "x");
  EXPECT_EQ(r->first_duplicate_name(), "b");
  // Only the members of the object itself are compared: an "a" nested inside the value of another
  // "a" is no duplicate.
  EXPECT_EQ(parse(R"({"a":{"a":1}})")->first_duplicate_name(), std::nullopt);
  EXPECT_EQ(r->find("missing"), nullptr);
  // Looking up a name in something that is not an object finds nothing and is no error.
  EXPECT_EQ(parse("[1]")->find("a"), nullptr);
}

// The kind follows from how the number is written and whether it fits: a whole number is Unsigned
// from 0 up and Signed below 0, and becomes Float beyond 64 bits. A fraction or exponent gives
// Float even when the value is whole, as with 1.0.
TEST(Json, NumberKinds) {
  struct Case {
    const char* text;
    Kind kind;
  };
  const Case cases[] = {
      {"0", Kind::Unsigned},
      {"18446744073709551615", Kind::Unsigned},  // 2^64 - 1
      {"18446744073709551616", Kind::Float},     // 2^64 no longer fits
      {"-1", Kind::Signed},
      {"-9223372036854775808", Kind::Signed},
      {"-9223372036854775809", Kind::Float},
      {"1.5", Kind::Float},
      {"1e3", Kind::Float},
      {"1.0", Kind::Float},
  };
  for (const Case& c : cases) {
    auto r = parse(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
    EXPECT_EQ(r->kind(), c.kind) << c.text;
  }
  EXPECT_EQ(parse("18446744073709551615")->as_u64(), UINT64_MAX);
  EXPECT_EQ(parse("18446744073709551616")->as_u64(), std::nullopt);
  // The source digits are kept beside the value, so a number too large for 64 bits can still be
  // shown exactly.
  EXPECT_EQ(parse("18446744073709551616")->number_text(), "18446744073709551616");
  EXPECT_EQ(parse("-1")->as_u64(), std::nullopt);
  EXPECT_EQ(parse("-1")->as_i64(), -1);
  // The integer accessors go by range: 7 is of kind Unsigned yet reads as i64, while 2^64 - 1
  // exceeds INT64_MAX and does not.
  EXPECT_EQ(parse("7")->as_i64(), 7);
  EXPECT_EQ(parse("18446744073709551615")->as_i64(), std::nullopt);
  // Float never reads as an integer, although 1e3 is exactly 1000.
  EXPECT_EQ(parse("1e3")->as_u64(), std::nullopt);
  EXPECT_EQ(parse("1e3")->as_double(), 1000.0);
  EXPECT_EQ(parse("1.5")->number_text(), "1.5");
}

// A mismatch is answered with nullopt or nullptr, depending on the accessor's return type. The
// string "1" is therefore not the number 1, and null is not false.
TEST(Json, TypedAccessorsDoNotConvertBetweenKinds) {
  auto r = parse(R"({"s":"1","b":true,"n":null,"a":[],"o":{}})");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->find("s")->as_u64(), std::nullopt);
  EXPECT_EQ(*r->find("s")->as_string(), "1");
  EXPECT_EQ(r->find("b")->as_bool(), true);
  EXPECT_EQ(r->find("b")->as_string(), nullptr);
  EXPECT_TRUE(r->find("n")->is_null());
  EXPECT_EQ(r->find("n")->as_bool(), std::nullopt);
  EXPECT_NE(r->find("a")->as_array(), nullptr);
  EXPECT_EQ(r->find("a")->as_object(), nullptr);
  EXPECT_NE(r->find("o")->as_object(), nullptr);
}

TEST(Json, RefusesWhatALenientReaderWouldAccept) {
  const char* bad[] = {
      "\xEF\xBB\xBF{}",       // byte-order mark
      "{} x",                 // trailing junk
      "{}{}",                 // two values
      "",                     // nothing
      "[1,]",                 // trailing comma
      "{\"a\":1 // note\n}",  // comment
      "\"\xFF\"",             // invalid UTF-8 in a string
      "\"\xED\xA0\x80\"",     // encoded surrogate
      "\"\\ud800\"",          // lone escaped surrogate
      "\"a\tb\"",             // raw control character
      "NaN",
  };
  for (const char* text : bad) {
    auto r = parse(text);
    EXPECT_FALSE(r.ok()) << text;
    if (!r.ok()) {
      EXPECT_FALSE(r.error().empty());
    }
  }
  // The counterpart to the refusals: white space around the value is fine, and so are raw UTF-8
  // and an escaped non-ASCII character within one string.
  EXPECT_TRUE(parse(" \n{\"a\":\"\xE4\xBD\xA0\\u00e9\"}\r\n\t ").ok());
  auto bom = parse("\xEF\xBB\xBF{}");
  EXPECT_NE(bom.error().find("byte order mark"), std::string::npos);
}

TEST(Json, ReadsTheWholeBufferNotJustUpToANul) {
  using namespace std::string_literals;
  // The s suffix keeps the full length of each literal. As a plain C string, "{}\0x" would end
  // after "{}" and the bytes behind the NUL would never reach the parser.
  const std::string bad[] = {
      "{}\0"s,
      "{}\0x"s,
      "{} \0 {\"a\":1}"s,
      "[1]\0]"s,
      "\0{}"s,
      "{\"a\":\"b\0\"}"s,  // a raw NUL inside a string
  };
  for (const std::string& text : bad) {
    auto r = parse(text);
    EXPECT_FALSE(r.ok()) << testing::PrintToString(text);
    if (!r.ok()) {
      EXPECT_NE(r.error().find("NUL"), std::string::npos) << r.error();
    }
  }
  // An escaped NUL is a character like any other.
  auto escaped = parse(R"({"a":"b\u0000c"})");
  ASSERT_TRUE(escaped.ok());
  EXPECT_EQ(*escaped->find("a")->as_string(), "b\0c"s);
}

// The message must give a position, and must not carry the "json.exception" marker that
// nlohmann/json puts at the front of its own messages.
TEST(Json, ErrorsAreValidUtf8WithAPosition) {
  auto r = parse("{\"a\":\xFF}");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("line 1"), std::string::npos) << r.error();
  EXPECT_EQ(r.error().find("json.exception"), std::string::npos) << r.error();
}

TEST(Json, CapsNestingWithoutExhaustingTheStack) {
  // With 100000 open brackets, a parser that recursed once per level without a cap could run out
  // of stack before it noticed the missing ends.
  std::string deep(100000, '[');
  auto r = parse(deep);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("nesting deeper than 512"), std::string::npos) << r.error();

  // The cap is inclusive: 512 levels pass and 513 fail, though both texts are balanced. Objects
  // count as arrays do, so 600 nested ones fail as well.
  std::string ok_depth = std::string(512, '[') + std::string(512, ']');
  EXPECT_TRUE(parse(ok_depth).ok());
  std::string too_deep = std::string(513, '[') + std::string(513, ']');
  EXPECT_FALSE(parse(too_deep).ok());
  std::string objects;
  for (int i = 0; i < 600; ++i) objects += "{\"a\":";
  objects += "1" + std::string(600, '}');
  EXPECT_FALSE(parse(objects).ok());
  // A caller can lower the cap: three levels against a max_depth of 2 are refused.
  EXPECT_FALSE(parse(std::string(3, '[') + "]]]", ParseOptions{.max_depth = 2}).ok());
}

TEST(Json, ReadsBytes) {
  const std::vector<std::uint8_t> bytes = {'[', 't', 'r', 'u', 'e', ']'};
  auto r = parse(std::span<const std::uint8_t>(bytes));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r->as_array())[0].as_bool(), true);
}

}  // namespace
}  // namespace vq::text::json

namespace vq::text::json {
namespace {

TEST(JsonRecord, FieldRules) {
  auto doc = parse(R"({"a":1,"n":null,"d":1,"d":2,"x":"s","x2":{}})");
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(optional_field(*doc, "a").value()->as_u64(), 1u);
  EXPECT_EQ(optional_field(*doc, "n").value(), nullptr);  // null reads as absent
  EXPECT_EQ(optional_field(*doc, "missing").value(), nullptr);
  EXPECT_EQ(optional_field(*doc, "d").error(), "duplicate field `d`");
  EXPECT_EQ(required_field(*doc, "d").error(), "duplicate field `d`");
  EXPECT_EQ(required_field(*doc, "missing").error(), "missing field `missing`");
  // required_field asks only for presence, so null passes here and the expect_ helper then reports
  // it as "found null". optional_field turns the same null into nullptr.
  EXPECT_TRUE(required_field(*doc, "n").value()->is_null());  // left for the type check
  EXPECT_EQ(expect_string(*required_field(*doc, "a").value(), "a").error(),
            "`a`: expected string, found unsigned integer");
  EXPECT_EQ(expect_string(*required_field(*doc, "x").value(), "x").value(), "s");
  EXPECT_EQ(expect_u64(*required_field(*doc, "n").value(), "n").error(),
            "`n`: expected unsigned integer, found null");
  EXPECT_TRUE(expect_object(*required_field(*doc, "x2").value(), "x2").ok());
  EXPECT_FALSE(expect_array(*required_field(*doc, "x2").value(), "x2").ok());
  // The duplicate that the field helpers refuse can still be read from the tree: find_last gives 2
  // where find would give 1.
  EXPECT_EQ(doc->find_last("d")->as_u64(), 2u);
  EXPECT_EQ(optional_field(*parse("[]"), "a").error(), "expected object, found array");
}

// Taking a text out of a member answers as reading it does, and leaves no other member changed.
TEST(JsonRecord, TakingAStringAnswersAsReadingIt) {
  const std::string text = R"({"a":1,"n":null,"d":"1","d":"2","x":"s","keep":"k"})";
  for (const char* name : {"a", "n", "missing", "d", "x"}) {
    SCOPED_TRACE(name);
    // Parsed anew for each name, because taking a text may change the tree and the next round must
    // start from an untouched one.
    auto doc = parse(text);
    ASSERT_TRUE(doc.ok());
    // The read has to come before the take, while the member still holds its text.
    const auto read = optional_string(*doc, name);
    const auto taken = take_optional_string(*doc, name);
    // Agreement on ok() is asserted first, since the branches below ask both results for the same
    // side, value or error.
    ASSERT_EQ(taken.ok(), read.ok());
    if (read.ok()) {
      EXPECT_EQ(taken.value(), read.value());
    } else {
      EXPECT_EQ(taken.error(), read.error());
    }
    EXPECT_EQ(*doc->find("keep")->as_string(), "k");
  }
  Value list = Value::array();
  EXPECT_EQ(take_optional_string(list, "a").error(), "expected object, found array");
}

// Compact text of a tree, for comparing what was kept.
std::string show(const Value& v) {
  switch (v.kind()) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return *v.as_bool() ? "true" : "false";
    case Kind::Unsigned:
      return std::to_string(*v.as_u64());
    case Kind::Signed:
      return std::to_string(*v.as_i64());
    case Kind::Float:
      // Uses the source digits, so 2.50 stays "2.50" and is not reformatted.
      return v.number_text();
    case Kind::String:
      return "\"" + *v.as_string() + "\"";
    case Kind::Array: {
      std::string out = "[";
      // The opening bracket already counts as one character, so a size above 1 means an earlier
      // item was written and a comma is due.
      for (const Value& item : *v.as_array()) out += (out.size() > 1 ? "," : "") + show(item);
      return out + "]";
    }
    case Kind::Object: {
      std::string out = "{";
      for (const Member& m : *v.as_object()) {
        // The parentheses build a std::string first; without them two character pointers would be
        // added, which does not compile.
        out += (out.size() > 1 ? "," : "") + ("\"" + m.name + "\":") + show(m.value);
      }
      return out + "}";
    }
  }
  return "?";
}

// Reading with a Keep: named members only, lists handed over element by element and held empty,
// a container where a scalar was expected kept empty with its kind, everything else read past
// but still checked.
TEST(JsonKeep, KeepsOnlyWhatIsNamed) {
  // In the first case "b" and "y" are not named and vanish, while "l" stays as [] because its two
  // elements went to the callback, each stripped down to its "id".
  const struct {
    const char* text;
    const char* kept;      // the tree, or the start of the error
    const char* elements;  // what the list handed over, "index:element" each
  } cases[] = {
      {R"({"a":1,"b":[1,2,{"x":3}],"o":{"x":"s","y":{"z":1}},"l":[{"id":1,"z":[0,0]},{"id":"q"}]})",
       R"({"a":1,"o":{"x":"s"},"l":[]})", R"(0:{"id":1} 1:{"id":"q"} )"},
      {R"({"a":[1,[2]],"o":"text","l":{"id":1}})", R"({"a":[],"o":"text","l":{}})", ""},
      {R"({"l":[[1],2.50,null],"o":{"x":{"deep":[1]}}})", R"({"l":[],"o":{"x":{}}})",
       R"(0:[] 1:2.50 2:null )"},
      {R"({"a":1,"a":"again","l":[],"l":[{}]})", R"({"a":1,"a":"again","l":[],"l":[]})", "0:{} "},
      {"[0,0,0,{}]", "[]", ""},
      {"7", "7", ""},
      // What is read past is checked all the same.
      {R"({"b":[1,})", "parse error", ""},
      {"{\"b\":\"\xFF\"}", "parse error", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string elements;
    // Built inside the loop because the callback captures this round's elements by reference.
    const Keep keep = Keep::object({
        {"a", Keep::scalar()},
        {"o", Keep::object({{"x", Keep::scalar()}})},
        {"l", Keep::list(Keep::object({{"id", Keep::scalar()}}),
                         [&](std::size_t i, Value v) {
                           elements += std::to_string(i) + ":" + show(v) + " ";
                         })},
    });
    auto r = parse(c.text, keep);
    if (r.ok()) {
      EXPECT_EQ(show(r.value()), c.kept);
      EXPECT_EQ(elements, c.elements);
    } else {
      // A case that expects a tree also fails here if parsing fails, since its text cannot start
      // the error message.
      EXPECT_EQ(r.error().rfind(c.kept, 0), 0u) << r.error();
    }
  }
}

TEST(JsonKeep, NestingReadPastStillCountsTowardsTheCap) {
  const Keep keep = Keep::object({{"a", Keep::scalar()}});
  // The outer object adds a level: 601 in all here, and 501 in the text below, which stays under
  // the cap of 512.
  const std::string deep = R"({"skipped":)" + std::string(600, '[') + std::string(600, ']') + "}";
  auto r = parse(deep, keep);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "nesting deeper than 512 levels");
  const std::string fine = R"({"skipped":)" + std::string(500, '[') + std::string(500, ']') + "}";
  EXPECT_TRUE(parse(fine, keep).ok());
}

}  // namespace
}  // namespace vq::text::json
