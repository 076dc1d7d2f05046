/*
 * Exercises the settings rows and the functions that read, show, store and write them, then the
 * table of provider addresses. Cases that need a store begin with an empty in-memory one, look at
 * a row's fallback, put a value in and look again. Values go in either through the typed write or
 * as raw JSON through set, which can also plant a wrong kind under a row's key. Four views of a
 * row are kept apart: the value a reader gets, the one a window shows, the one actually stored,
 * and, for numbers, the one in effect.
 */
#include <gtest/gtest.h>

#include <set>

#include "Vocalquill/Platform/Testing/memory_defaults.hpp"
#include "Vocalquill/Settings/provider_origins.hpp"
#include "Vocalquill/Settings/settings_keys.hpp"
#include "Vocalquill/Text/text_metrics.hpp"
#include "backends/llm-common/llm.hpp"

using namespace vqapp;
namespace s = vqapp::settings;
using vqapp::testing::MemoryDefaults;

// Whole vectors are compared, so a missing, doubled, renamed or moved row fails alike. The texts
// are the keys under which values are stored; after a change of spelling, a value saved under the
// old key would no longer be found.
TEST(SettingsKeys, OneRowPerKeyInTabOrder) {
  std::vector<std::string_view> keys;
  for (const auto& setting : s::kAllSettings) keys.push_back(s::keyOf(setting));
  EXPECT_EQ(keys, (std::vector<std::string_view>{
                      "sttProvider", "whisperModel", "selectedSherpaModelID", "vadEngine",
                      "sileroThreshold", "sileroMinSilence", "sileroMinSpeech", "sileroMaxSpeech",
                      "tenVadThreshold", "tenVadMinSilence", "tenVadMinSpeech", "tenVadMaxSpeech",
                      "customTerms", "markdownFolderPath", "provider", "model",
                      "selectPolishPrompt", "DictationOverlayPosition"}));
  // Configuration that no window writes, in a group of its own.
  std::vector<std::string_view> configuration;
  // Both groups hold the same variant type, so keyOf works on either without knowing which kind of
  // setting a row is.
  for (const auto& setting : s::kConfiguration) configuration.push_back(s::keyOf(setting));
  EXPECT_EQ(configuration, (std::vector<std::string_view>{
                               "httpAnswerLimitBytes", "modelReleaseLocation", "whisperModelHub",
                               "whisperModelRepository", "sherpaArchiveSha256", "reportWebhookURL",
                               "supportContactEmail"}));
}

// A row whose kind has no limits matches none of the branches and passes through unchecked.
TEST(SettingsKeys, ShownDefaultsLieWithinTheirLimits) {
  // The two groups are joined into one list so that configuration rows are held to the same limits
  // as the rows that windows write.
  std::vector<s::Setting> every(s::kAllSettings.begin(), s::kAllSettings.end());
  every.insert(every.end(), s::kConfiguration.begin(), s::kConfiguration.end());
  for (const auto& setting : every) {
    // The variant holds pointers to rows, and get_if returns a pointer to that pointer, hence the
    // double dereference below.
    if (auto* text = std::get_if<const s::StringSetting*>(&setting)) {
      const auto& allowed = (*text)->allowed;
      // An empty list of allowed values means that the text is free. Without this skip the search
      // would come back with end() and fail such a row.
      if (allowed.empty()) continue;
      EXPECT_NE(std::find(allowed.begin(), allowed.end(), (*text)->shownDefault), allowed.end())
          << (*text)->key;
    } else if (auto* number = std::get_if<const s::NumberSetting*>(&setting)) {
      const s::NumberSetting& n = **number;
      EXPECT_GE(n.shownDefault, n.min) << n.key;
      EXPECT_LE(n.shownDefault, n.max) << n.key;
      // The slider can never store the 0 that readers treat as "default".
      EXPECT_GT(n.min, 0.0) << n.key;
    } else if (auto* count = std::get_if<const s::ByteCountSetting*>(&setting)) {
      // There is no test for a floor above zero here, because for byte counts a stored 0 is raised
      // to the floor instead of standing for the default.
      EXPECT_GE((*count)->shownDefault, (*count)->min) << (*count)->key;
      EXPECT_LE((*count)->shownDefault, (*count)->max) << (*count)->key;
    }
  }
}

TEST(SettingsKeys, FreshInstallationReadsTheReadersFallbacks) {
  MemoryDefaults defaults;
  // The engine and model that can run on Linux, which has no system recogniser.
  EXPECT_EQ(s::read(defaults, s::sttProvider), "Qwen3ASR");
  // For this row the shown value and the read one agree; the polishing prompt below is a row where
  // they differ.
  EXPECT_EQ(s::shown(defaults, s::sttProvider), "Qwen3ASR");
  EXPECT_EQ(s::read(defaults, s::whisperModel), "base");
  EXPECT_EQ(s::read(defaults, s::selectedSherpaModelID), "qwen3-asr-0.6b");
  EXPECT_EQ(s::read(defaults, s::vadEngine), "silero");
  EXPECT_EQ(s::read(defaults, s::provider), "gemini");
  EXPECT_EQ(s::read(defaults, s::model), "gemini-2.5-flash-lite");
  EXPECT_EQ(s::read(defaults, s::markdownFolderPath), "");
  EXPECT_EQ(s::read(defaults, s::customTerms), std::vector<std::string>{});
  EXPECT_EQ(s::read(defaults, s::dictationOverlayPosition), std::nullopt);
  // Only stored tells an absent key from a fallback: the same row has just been read as
  // "qwen3-asr-0.6b", yet nothing is saved for it.
  EXPECT_EQ(s::stored(defaults, s::selectedSherpaModelID), std::nullopt);
  // The built-in configuration.
  EXPECT_EQ(s::read(defaults, s::modelReleaseLocation),
            "https://github.com/k2-fsa/sherpa-onnx/releases/download/asr-models");
  EXPECT_EQ(s::read(defaults, s::whisperModelHub), "https://huggingface.co");
  EXPECT_EQ(s::read(defaults, s::whisperModelRepository), "csukuangfj/sherpa-onnx-whisper");
  EXPECT_TRUE(s::read(defaults, s::sherpaArchiveSha256).empty());
  EXPECT_EQ(s::read(defaults, s::reportWebhookURL), "");
  EXPECT_EQ(s::read(defaults, s::supportContactEmail), "support@vocalquill.invalid");
  // Reading never stores anything.
  EXPECT_EQ(defaults.writeCount(), 0);
}

TEST(SettingsKeys, PromptIsShownAsTheDefaultButReadAsEmpty) {
  MemoryDefaults defaults;
  // The empty result tells a reader that no prompt was saved, while the window still has the
  // built-in text to display. Once a prompt is written, both give that text.
  EXPECT_EQ(s::read(defaults, s::selectPolishPrompt), "");
  EXPECT_EQ(s::shown(defaults, s::selectPolishPrompt), s::kDefaultSelectPolishPrompt);
  s::write(defaults, s::selectPolishPrompt, "mine");
  EXPECT_EQ(s::read(defaults, s::selectPolishPrompt), "mine");
  EXPECT_EQ(s::shown(defaults, s::selectPolishPrompt), "mine");
}

TEST(SettingsKeys, DefaultInstructionsAreFourLinesOf441Bytes) {
  std::string_view prompt = s::kDefaultSelectPolishPrompt;
  // Bytes and characters are counted separately because the text is mostly Chinese. The numbers
  // fit 142 characters of three bytes (426) plus 15 single bytes: four prefixes like "1. " make 12
  // and the line breaks make 3.
  EXPECT_EQ(prompt.size(), 441u);
  EXPECT_TRUE(isValidUtf8(prompt));
  EXPECT_EQ(graphemeCount(prompt), 157u);
  // Three breaks separate four lines, provided the last line has no break of its own, which the
  // next check makes sure of.
  EXPECT_EQ(std::count(prompt.begin(), prompt.end(), '\n'), 3);
  EXPECT_NE(prompt.back(), '\n');
  EXPECT_EQ(prompt.substr(0, 3), "1. ");
  EXPECT_NE(prompt.find("\n4. 不要總結：請輸出修正後的完整全文，不要做摘要。"),
            std::string_view::npos);
}

TEST(SettingsKeys, VoiceActivityNumbersReadZeroWhileAbsentAndZeroMeansDefault) {
  MemoryDefaults defaults;
  struct Case {
    // A reference, so that the case names the row itself and the functions under test get the
    // original object.
    const s::NumberSetting& setting;
    double expected;
  };
  for (const Case& c : {Case{s::sileroThreshold, 0.5}, Case{s::sileroMinSilence, 0.3},
                        Case{s::sileroMinSpeech, 0.25}, Case{s::sileroMaxSpeech, 20},
                        Case{s::tenVadThreshold, 0.5}, Case{s::tenVadMinSilence, 0.5},
                        Case{s::tenVadMinSpeech, 0.25}, Case{s::tenVadMaxSpeech, 20}}) {
    // The raw read reports the missing value as 0, and effective is the step that turns 0 into the
    // row's default. Code that needs a usable number has to go through effective.
    EXPECT_EQ(s::readDouble(defaults, c.setting), 0.0) << c.setting.key;
    EXPECT_EQ(s::effective(defaults, c.setting), c.expected) << c.setting.key;
    EXPECT_EQ(s::shown(defaults, c.setting), c.expected) << c.setting.key;
    // Now the 0 is really stored, unlike the absent value above, and must still lead to the same
    // default.
    s::write(defaults, c.setting, 0.0);
    EXPECT_EQ(s::effective(defaults, c.setting), c.expected) << c.setting.key;
    // A stored number other than 0 wins over the default, even for the two rows whose default is
    // 20.
    s::write(defaults, c.setting, 0.7);
    EXPECT_EQ(s::effective(defaults, c.setting), 0.7) << c.setting.key;
  }
  // A value of the wrong kind reads like an absent one.
  defaults.set("sileroThreshold", "0.8");
  // The loop left 0.7 under this key and set replaced it with a text. Getting 0.5 shows that
  // neither the old number nor the number inside the text is used.
  EXPECT_EQ(s::effective(defaults, s::sileroThreshold), 0.5);
}

TEST(SettingsKeys, ListsAndPointsReadOnlyWhenWellFormed) {
  MemoryDefaults defaults;
  s::write(defaults, s::customTerms, {"Qt", "libcurl"});
  EXPECT_EQ(s::read(defaults, s::customTerms), (std::vector<std::string>{"Qt", "libcurl"}));
  // One element of the wrong kind discards the whole list; "Qt" is not rescued from it.
  defaults.set("customTerms", nlohmann::json::array({"Qt", 3}));
  EXPECT_EQ(s::read(defaults, s::customTerms), std::vector<std::string>{});

  s::write(defaults, s::dictationOverlayPosition, {12.5, 40});
  EXPECT_EQ(s::read(defaults, s::dictationOverlayPosition), (s::Point{12.5, 40}));
  // The JSON library turns a brace list of pairs that start with a text into an object, so this
  // stores x as a number and y as a text. A point needs both as numbers, and no half-filled point
  // is returned.
  defaults.set("DictationOverlayPosition", {{"x", 1}, {"y", "2"}});
  EXPECT_EQ(s::read(defaults, s::dictationOverlayPosition), std::nullopt);
  defaults.set("DictationOverlayPosition", {{"x", 1}});
  EXPECT_EQ(s::read(defaults, s::dictationOverlayPosition), std::nullopt);

  // An empty text is a stored one, unlike an absent key.
  s::write(defaults, s::selectedSherpaModelID, "");
  // The saved empty text also keeps the fallback from stepping in, so read returns "" and not the
  // default model.
  EXPECT_EQ(s::stored(defaults, s::selectedSherpaModelID), std::optional<std::string>(""));
  EXPECT_EQ(s::read(defaults, s::selectedSherpaModelID), "");

  // Of an object of texts, only its texts.
  defaults.set("sherpaArchiveSha256", {{"qwen3-asr-0.6b", "ab"}, {"fun-asr-nano-2512", 3}});
  // This map is more lenient than the list of terms: the entry with the number 3 is dropped by
  // itself and its neighbour stays.
  EXPECT_EQ(s::read(defaults, s::sherpaArchiveSha256),
            (std::map<std::string, std::string, std::less<>>{{"qwen3-asr-0.6b", "ab"}}));
  // The same texts as a flat array are no object, so nothing is paired up and the map is empty.
  defaults.set("sherpaArchiveSha256", nlohmann::json::array({"qwen3-asr-0.6b", "ab"}));
  EXPECT_TRUE(s::read(defaults, s::sherpaArchiveSha256).empty());
}

TEST(SettingsKeys, AnswerLimitIsAWholeByteCountKeptWithinItsLimits) {
  MemoryDefaults defaults;
  EXPECT_EQ(s::read(defaults, s::httpAnswerLimit), 8u * 1024 * 1024);
  struct Case {
    // Kept as JSON so that one table can hold signed, unsigned and fractional numbers, a text and
    // null.
    nlohmann::json stored;
    std::uint64_t read;
  };
  for (const Case& c : {
           // An int literal becomes a signed JSON number and a parsed one an unsigned number, and
           // both have to be understood. The largest 64-bit value below would turn into -1 if it
           // were read as signed, and would then land on the floor of 64 KiB instead of the
           // ceiling of 1 GiB.
           Case{4 * 1024 * 1024, 4u * 1024 * 1024},
           Case{nlohmann::json::parse("3145728"), 3u * 1024 * 1024},  // as the file holds it
           Case{100, 64u * 1024},                                     // raised to the floor
           Case{-5, 64u * 1024},
           Case{0, 64u * 1024},
           // Beyond what one answer could carry into the core.
           Case{nlohmann::json::parse("18446744073709551615"), 1024u * 1024 * 1024},
           Case{std::int64_t{1} << 40, 1024u * 1024 * 1024},
           // Not a whole number: as if absent.
           Case{"4194304", 8u * 1024 * 1024},
           Case{2.5e6, 8u * 1024 * 1024},
           Case{nullptr, 8u * 1024 * 1024},
       }) {
    // Each round overwrites the same key, so no case depends on the one before. 2.5e6 has no
    // fraction but is a floating-point number in JSON, so it gives the 8 MiB fallback.
    defaults.set("httpAnswerLimitBytes", c.stored);
    EXPECT_EQ(s::read(defaults, s::httpAnswerLimit), c.read) << c.stored.dump();
  }
}

TEST(ProviderOrigins, SameDefaultsAsTheCoresPolishingRequests) {
  // Binding the temporary to a const reference keeps it alive to the end of the test. Shell and
  // core each have their own struct, and a changed address on one side alone would send their
  // requests to different places.
  const auto& core = vq::llm::ProviderOrigins{};
  ProviderOrigins shell;
  EXPECT_EQ(shell.gemini, core.gemini);
  EXPECT_EQ(shell.claude, core.claude);
  EXPECT_EQ(shell.openai, core.openai);
  EXPECT_EQ(shell.zhipu, core.zhipu);
  EXPECT_EQ(shell.qwen, core.qwen);
  EXPECT_EQ(shell.minimax, core.minimax);
}

TEST(ProviderOrigins, ExactProviderIdsOnly) {
  ProviderOrigins origins = ProviderOrigins::allAt("http://127.0.0.1:1");
  for (const char* id : {"gemini", "claude", "openai", "zhipu", "qwen", "minimax"}) {
    // Asserted, not merely expected, because the next line dereferences the pointer.
    ASSERT_NE(origins.forProvider(id), nullptr) << id;
    EXPECT_EQ(*origins.forProvider(id), "http://127.0.0.1:1");
  }
  // Ids are matched with their case, and an unknown or empty id gives a null pointer that callers
  // must test for.
  EXPECT_EQ(origins.forProvider("Gemini"), nullptr);
  EXPECT_EQ(origins.forProvider(""), nullptr);
}
