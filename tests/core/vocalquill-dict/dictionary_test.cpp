/*
 * Checks how raw terms become a ranked dictionary and how that dictionary is written to JSON and
 * read back. from_raw_terms groups terms without regard to case, drops those seen fewer than three
 * times, sorts the rest and stamps the time. to_json has one fixed layout, which is compared byte
 * for byte, while from_json accepts more shapes but is strict about types, ranges and missing
 * fields. The helpers at the top build term lists by count, and doc() builds JSON texts around a
 * given entries part.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/vocalquill-dict/dictionary.hpp"

namespace vq::dict {

// gtest finds this printer by argument-dependent lookup, which does not look into an unnamed
// namespace, so it has to stand outside the one below.
void PrintTo(const DictEntry& e, std::ostream* os) {
  *os << "(" << e.term << ", " << e.source << ", " << e.count << ")";
}

namespace {

using namespace std::chrono;

std::vector<RawTerm> repeat(const RawTerm& t, int n) { return std::vector<RawTerm>(n, t); }

// Keeps the order of the parts, which matters to tests where the first occurrence decides the
// spelling and source.
std::vector<RawTerm> concat(std::initializer_list<std::vector<RawTerm>> parts) {
  std::vector<RawTerm> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(FromRawTerms, KeepsTermsSeenThreeTimes) {
  const auto dict = Dictionary::from_raw_terms(
      concat({repeat({"twice", "bold"}, 2), repeat({"thrice", "code"}, 3)}), "/notes", 4);
  EXPECT_EQ(dict.entries, (std::vector<DictEntry>{{"thrice", "code", 3}}));
  EXPECT_EQ(dict.version, 1u);
  EXPECT_EQ(dict.source_path, "/notes");
  EXPECT_EQ(dict.file_count, 4u);
}

// Spellings that differ only in case share one count: 1 + 2 makes 3 for Kubernetes, and the three
// forms of ÄRGER show that folding goes beyond ASCII. Neither group would reach three without it.
TEST(FromRawTerms, FirstSpellingAndSourceWin) {
  const auto dict = Dictionary::from_raw_terms(
      concat({{{"Kubernetes", "heading"}},
              repeat({"kubernetes", "code"}, 2),
              {{"ÄRGER", "bold"}, {"ärger", "code"}, {"Ärger", "wikilink"}}}),
      "n", 2);
  EXPECT_EQ(dict.entries,
            (std::vector<DictEntry>{{"Kubernetes", "heading", 3}, {"ÄRGER", "bold", 3}}));
}

// Among the terms counted 5 times the bytes decide: "Z" is 0x5A, "a" is 0x61 and "中" starts with
// 0xE4. Count comes first, so "Beta" with 3 is last although its first byte is the lowest.
TEST(FromRawTerms, RanksByCountThenByTermBytes) {
  const auto dict =
      Dictionary::from_raw_terms(concat({repeat({"alpha", "bold"}, 5), repeat({"中文", "bold"}, 5),
                                         repeat({"Zeta", "bold"}, 5), repeat({"most", "bold"}, 7),
                                         repeat({"Beta", "bold"}, 3)}),
                                 "n", 1);
  EXPECT_EQ(dict.entries, (std::vector<DictEntry>{{"most", "bold", 7},
                                                  {"Zeta", "bold", 5},
                                                  {"alpha", "bold", 5},
                                                  {"中文", "bold", 5},
                                                  {"Beta", "bold", 3}}));
}

TEST(FromRawTerms, StampsTheCurrentTime) {
  const auto before = time_point_cast<seconds>(system_clock::now());
  const auto dict = Dictionary::from_raw_terms({}, "n", 0);
  const std::string prefix = format_scanned_at(before).substr(0, 13);  // "YYYY-MM-DDTHH"
  // Only the ten characters of the date are compared, as the clock moves on between the two
  // readings.
  EXPECT_EQ(dict.scanned_at.substr(0, 10), prefix.substr(0, 10));
  EXPECT_TRUE(dict.scanned_at.ends_with("+00:00")) << dict.scanned_at;
}

// The fraction has no digits, three, six or nine, whichever is the shortest that loses nothing:
// 120ms gives .120 and not .12, and 1000ns needs six digits.
TEST(ScannedAt, Rfc3339WithTheShortestExactFraction) {
  const sys_time<nanoseconds> base = sys_days{2024y / 3 / 5} + 7h + 8min + 9s;
  const struct {
    nanoseconds offset;
    const char* text;
  } cases[] = {
      {0ns, "2024-03-05T07:08:09+00:00"},
      {120ms, "2024-03-05T07:08:09.120+00:00"},
      {123456us, "2024-03-05T07:08:09.123456+00:00"},
      {123456789ns, "2024-03-05T07:08:09.123456789+00:00"},
      {1000ns, "2024-03-05T07:08:09.000001+00:00"},
      {5ns, "2024-03-05T07:08:09.000000005+00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_scanned_at(base + c.offset), c.text);
  EXPECT_EQ(format_scanned_at(sys_days{1999y / 12 / 31} + 23h + 59min + 59s),
            "1999-12-31T23:59:59+00:00");
}

TEST(DictionaryJson, PrettyLayoutAndEscapes) {
  Dictionary dict;
  dict.scanned_at = "2024-03-05T07:08:09+00:00";
  dict.source_path = "/notes/筆記";
  dict.file_count = 2;
  dict.entries = {{"q\"b\\s/\b\t\n\f\r\x01\x1f\x7f中", "code", 4294967295u}, {"x", "bold", 3}};
  EXPECT_EQ(dict.to_json(),
            "{\n"
            "  \"version\": 1,\n"
            "  \"scanned_at\": \"2024-03-05T07:08:09+00:00\",\n"
            "  \"source_path\": \"/notes/筆記\",\n"
            "  \"file_count\": 2,\n"
            "  \"entries\": [\n"
            "    {\n"
            "      \"term\": \"q\\\"b\\\\s/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f中\",\n"
            "      \"source\": \"code\",\n"
            "      \"count\": 4294967295\n"
            "    },\n"
            "    {\n"
            "      \"term\": \"x\",\n"
            "      \"source\": \"bold\",\n"
            "      \"count\": 3\n"
            "    }\n"
            "  ]\n"
            "}");
  auto back = Dictionary::from_json(dict.to_json());
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, dict);

  // An empty list stays on one line as [], unlike a filled one, and the text ends without a line
  // break.
  Dictionary empty;
  EXPECT_TRUE(empty.to_json().ends_with("\"file_count\": 0,\n  \"entries\": []\n}"));
}

// The extra text goes in as it stands between file_count and entries, so it must bring its own
// leading comma.
std::string doc(const std::string& entries, const std::string& extra = "") {
  return "{\"version\": 1, \"scanned_at\": \"t\", \"source_path\": \"/n\", \"file_count\": 1" +
         extra + ", \"entries\": " + entries + "}";
}

// A dictionary or an entry may be an object, with members in any order and unknown ones ignored,
// or an array with its values in fixed order and exact number. A count must be written as a whole
// number from 0 to 4294967295, so 1e2 is refused although it equals 100.
TEST(DictionaryJson, StrictReading) {
  const std::string ok_entry = R"({"term": "a", "source": "code", "count": 3})";
  const struct {
    std::string text;
    bool ok;
    const char* error_part;
  } cases[] = {
      {doc("[" + ok_entry + "]"), true, ""},
      {doc("[" + ok_entry + "]", R"(, "comment": {"any": [1, 2.5, null]})"), true, ""},
      {"[1, \"t\", \"/n\", 1, [[\"a\", \"code\", 3], " + ok_entry + "]]", true, ""},
      {doc(R"([{"count": 4294967295, "source": "s", "term": "a", "x": 1}])"), true, ""},
      {doc("[]") + " \n\t", true, ""},
      {R"({"version": 1, "scanned_at": "t", "file_count": 1, "entries": []})", false,
       "missing field `source_path`"},
      {doc(R"([{"term": "a", "source": "s", "count": -1}])"), false, "count"},
      {doc(R"([{"term": "a", "source": "s", "count": 2.5}])"), false, "count"},
      {doc(R"([{"term": "a", "source": "s", "count": 1e2}])"), false, "count"},
      {doc(R"([{"term": "a", "source": "s", "count": 4294967296}])"), false, "count"},
      {doc(R"([{"term": 5, "source": "s", "count": 1}])"), false, "term"},
      {doc(R"([{"term": null, "source": "s", "count": 1}])"), false, "term"},
      {doc("{}"), false, "entries"},
      {doc("[]", R"(, "version": 2)"), false, "duplicate field `version`"},
      {R"({"version": "1", "scanned_at": "t", "source_path": "/n", "file_count": 1, "entries": []})",
       false, "version"},
      {"[1, \"t\", \"/n\", 1]", false, "expected an array of 5 values"},
      {doc("[[\"a\", \"code\"]]"), false, "expected an array of 3 values"},
      {doc("[]") + ",", false, ""},
      {doc("[]") + " x", false, ""},
      {doc("[]") + std::string("\0garbage", 8), false, "NUL"},
      {doc("[" + ok_entry + ",]"), false, ""},
      {doc("[]") + " // comment", false, ""},
      {"\xEF\xBB\xBF" + doc("[]"), false, "byte order mark"},
      {"\"just text\"", false, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    auto d = Dictionary::from_json(c.text);
    EXPECT_EQ(d.ok(), c.ok) << c.text;
    // The error is read only after a failed parse; the expected part may stand anywhere in it, so
    // the rest of the wording is free to change.
    if (!d.ok()) {
      EXPECT_NE(d.error().find(c.error_part), std::string::npos) << d.error();
    }
  }
}

}  // namespace
}  // namespace vq::dict
