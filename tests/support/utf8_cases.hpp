#pragma once

// For tests of UTF-8 validators: a reference that decodes by the definition, and a corpus of
// byte strings around every kind of sequence, placed where word-wise walks change their pace
// (alone, after a run of ASCII and before Chinese text, at the very end after Chinese text,
// inside a long run of Chinese).

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace vq::test {

inline bool referenceUtf8Valid(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto lead = static_cast<unsigned char>(s[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    std::uint32_t cp = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, cp = lead & 0x07;
    } else {
      return false;
    }
    if (s.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

// The bytes as hex, for a failure's message.
inline std::string hexOf(std::string_view s) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    out += kDigits[c >> 4];
    out += kDigits[c & 0xF];
    out += ' ';
  }
  return out;
}

inline std::vector<std::string> utf8Corpus() {
  const unsigned char tails[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
  const unsigned char wideLeads[] = {0xC0, 0xC1, 0xF5, 0xF8, 0xFF, 0x80, 0xBF};
  std::vector<std::string> pieces;
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) pieces.push_back({static_cast<char>(a), static_cast<char>(b)});
  }
  for (int a = 0xE0; a <= 0xEF; ++a) {
    for (int b = 0; b < 256; ++b) {
      for (unsigned char c : tails) {
        pieces.push_back({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
      }
    }
  }
  std::vector<int> fourLeads = {0xF0, 0xF1, 0xF3, 0xF4};
  for (unsigned char w : wideLeads) fourLeads.push_back(w);
  for (int a : fourLeads) {
    for (int b = 0; b < 256; ++b) {
      for (unsigned char c : tails) {
        for (unsigned char d : tails) {
          pieces.push_back({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c),
                            static_cast<char>(d)});
        }
      }
    }
  }
  std::vector<std::string> corpus;
  const std::string ascii = "thirteen char", chinese = "好好好";
  for (const std::string& p : pieces) {
    corpus.push_back(p);
    corpus.push_back(ascii + p + chinese);
    corpus.push_back(chinese + "x" + p);
    // Inside a long run of Chinese, at each place a character can take in a window of five.
    if (p.size() == 3) {
      for (std::string before = chinese + chinese; before.size() < 33; before += "好") {
        corpus.push_back(before + p + chinese + chinese);
      }
    }
  }
  // Mixed texts with a stray byte now and then.
  const std::vector<std::string> parts = {"a",
                                          "bc",
                                          "你",
                                          "好",
                                          "é",
                                          "😀",
                                          "\xED\x9F\xBF",
                                          "\xF4\x8F\xBF\xBF",
                                          "0123456789abcdef",
                                          "\xE0\xA4\x85"};
  std::mt19937 rng(27);
  for (int i = 0; i < 20000; ++i) {
    std::string s;
    const int n = static_cast<int>(rng() % 40);
    for (int k = 0; k < n; ++k) s += parts[rng() % parts.size()];
    if (!s.empty() && rng() % 3 == 0) s[rng() % s.size()] = static_cast<char>(rng() % 256);
    corpus.push_back(s);
  }
  return corpus;
}

}  // namespace vq::test
