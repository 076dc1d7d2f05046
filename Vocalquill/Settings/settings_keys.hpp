#pragma once

// Every user setting of the application in one table: its key, stored type, the default the
// settings window shows, who writes it, who reads it and what a reader does while it is absent,
// and the limits of the control that writes it. Every reader and writer of a key goes through
// this table and the functions below, so the fallback a reader applies is the one given here.
// A second group holds the configuration values that are read from the same settings file.
//
// Nothing registers defaults: a key exists only once a user action stored it, and every reader
// applies the fallback given here. Two differences between the shown default and a reader's
// fallback are deliberate and kept:
//   - the voice-activity numbers are read with the double reader, so an absent key reads 0,
//     and 0 stands for the default value;
//   - "selectPolishPrompt" shows the default instructions in the AI provider tab, but its reader
//     (select-and-polish) sees the empty text until the user stores something, and empty
//     instructions make the request fall back to the dictation prompt.
//
// API keys are not settings (they live in the keychain), nor is launch at login.
//
// The speech engine defaults to the local Qwen3-ASR model, not to the system analyzer: Linux has
// no system speech recogniser, so only a local model can ever run here. Its model id is the
// default of the model key as well, so that the default engine works as soon as its model is
// downloaded, without a pick in the model picker.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Vocalquill/Platform/defaults.hpp"
#include "Vocalquill/Platform/http.hpp"

namespace vqapp::settings {

// A text setting. `allowed` empty means free text.
struct StringSetting {
  std::string_view key;
  std::string_view shownDefault;
  std::string_view readerFallback;
  std::span<const std::string_view> allowed;
  std::string_view writer;
  std::string_view readers;
};

// A double-precision setting of the voice-activity tuning. Readers get 0 for an absent key and
// treat 0 as `shownDefault`; the writing slider keeps values within [min, max] in `step`s.
struct NumberSetting {
  std::string_view key;
  double shownDefault;
  double min;
  double max;
  double step;
  std::string_view unit;  // "seconds", or empty for a plain ratio
  std::string_view writer;
  std::string_view readers;
};

// A list of texts; absent reads as the empty list.
struct StringListSetting {
  std::string_view key;
  std::string_view writer;
  std::string_view readers;
  std::string_view limits;
};

// A dictionary of numbers {"x": ..., "y": ...}; absent means "no saved value".
struct PointSetting {
  std::string_view key;
  std::string_view writer;
  std::string_view readers;
};

// A whole number of bytes. Absent (or not a whole number) reads as `shownDefault`; a stored
// value outside [min, max] reads as the nearer limit.
struct ByteCountSetting {
  std::string_view key;
  std::uint64_t shownDefault;
  std::uint64_t min;
  std::uint64_t max;
  std::string_view writer;
  std::string_view readers;
};

// An object from names to texts; members that are not texts are left out, and anything but an
// object reads as the empty map.
struct StringMapSetting {
  std::string_view key;
  std::string_view writer;
  std::string_view readers;
};

using Setting = std::variant<const StringSetting*, const NumberSetting*, const StringListSetting*,
                             const PointSetting*, const ByteCountSetting*, const StringMapSetting*>;

// The select-and-polish instructions the AI provider tab shows while none are stored and stores
// with "Reset to Default": four numbered lines, no line feed after the last (UTF-8, 441 bytes).
inline constexpr std::string_view kDefaultSelectPolishPrompt =
    "1. "
    "修正錯字與專有名詞：根據上下文修正顯然的同音異字（例如：將「的、地、得」用正確，修正技術專有名"
    "詞）。\n"
    "2. 去除冗贅詞：刪除「那個」、「然後」、「對」、「呢」等無意義的口頭禪。\n"
    "3. 修飾語句：將口語化的斷句調整為通順的書面語，但保留說話者的原意和風格。\n"
    "4. 不要總結：請輸出修正後的完整全文，不要做摘要。";

inline constexpr std::array<std::string_view, 5> kSttProviderValues = {
    "SpeechTranscriber", "SFSpeechRecognizer", "LocalWhisper", "Qwen3ASR", "FunASR"};
inline constexpr std::array<std::string_view, 5> kWhisperModelValues = {"tiny", "base", "small",
                                                                        "medium", "large-v3"};
inline constexpr std::array<std::string_view, 3> kSherpaModelValues = {"", "qwen3-asr-0.6b",
                                                                       "fun-asr-nano-2512"};
inline constexpr std::array<std::string_view, 2> kVadEngineValues = {"silero", "ten_vad"};
inline constexpr std::array<std::string_view, 6> kProviderValues = {"gemini", "claude", "openai",
                                                                    "zhipu",  "qwen",   "minimax"};

inline constexpr std::string_view kDefaultSttProvider = "Qwen3ASR";
inline constexpr std::string_view kDefaultSherpaModelID = "qwen3-asr-0.6b";

inline constexpr StringSetting sttProvider{
    "sttProvider",
    kDefaultSttProvider,
    kDefaultSttProvider,
    kSttProviderValues,
    "General tab engine picker",
    "coordinator at session start: absent or unknown means the local Qwen3-ASR engine"};
inline constexpr StringSetting whisperModel{
    "whisperModel",
    "base",
    "base",
    kWhisperModelValues,
    "General tab Whisper model picker",
    "coordinator (can the local Whisper engine be built), local Whisper engine at dictation "
    "start and model load"};
inline constexpr StringSetting selectedSherpaModelID{
    "selectedSherpaModelID",
    kDefaultSherpaModelID,
    kDefaultSherpaModelID,
    kSherpaModelValues,
    "General tab model picker of the sherpa-onnx engines (empty when cleared)",
    "coordinator: builds the local engine only for the id matching the chosen engine with its "
    "model installed (absent means the Qwen3-ASR model); otherwise the missing-model notice"};
inline constexpr StringSetting vadEngine{
    "vadEngine",
    "silero",
    "silero",
    kVadEngineValues,
    "General tab voice-activity picker",
    "voice-activity config of the local engines: \"ten_vad\" selects TEN VAD, anything else "
    "Silero"};

inline constexpr NumberSetting sileroThreshold{
    "sileroThreshold",
    0.5,
    0.1,
    0.9,
    0.05,
    "",
    "General tab slider and \"Reset to defaults\"",
    "voice-activity config: 0 or absent means the default"};
inline constexpr NumberSetting sileroMinSilence{
    "sileroMinSilence",
    0.3,
    0.1,
    2.0,
    0.05,
    "seconds",
    "General tab slider and \"Reset to defaults\"",
    "voice-activity config: 0 or absent means the default"};
inline constexpr NumberSetting sileroMinSpeech{
    "sileroMinSpeech",
    0.25,
    0.1,
    1.0,
    0.05,
    "seconds",
    "General tab slider and \"Reset to defaults\"",
    "voice-activity config: 0 or absent means the default"};
inline constexpr NumberSetting sileroMaxSpeech{
    "sileroMaxSpeech",
    20,
    5,
    60,
    1,
    "seconds",
    "General tab slider and \"Reset to defaults\"",
    "voice-activity config: 0 or absent means the default"};
inline constexpr NumberSetting tenVadThreshold{
    "tenVadThreshold",
    0.5,
    0.1,
    0.9,
    0.05,
    "",
    "General tab slider and \"Reset to defaults\"",
    "voice-activity config: 0 or absent means the default"};
inline constexpr NumberSetting tenVadMinSilence{
    "tenVadMinSilence",
    0.5,
    0.1,
    2.0,
    0.05,
    "seconds",
    "General tab slider and \"Reset to defaults\"",
    "voice-activity config: 0 or absent means the default"};
inline constexpr NumberSetting tenVadMinSpeech{
    "tenVadMinSpeech",
    0.25,
    0.1,
    1.0,
    0.05,
    "seconds",
    "General tab slider and \"Reset to defaults\"",
    "voice-activity config: 0 or absent means the default"};
inline constexpr NumberSetting tenVadMaxSpeech{
    "tenVadMaxSpeech",
    20,
    5,
    60,
    1,
    "seconds",
    "General tab slider and \"Reset to defaults\"",
    "voice-activity config: 0 or absent means the default"};

inline constexpr StringListSetting customTerms{
    "customTerms", "General tab custom-term list (add, remove), written directly",
    "coordinator at session start, for queued polishes and select-and-polish; the system "
    "analyzer engine as contextual strings; absent reads as the empty list",
    "entries trimmed of blanks, non-empty, no two equal"};

inline constexpr StringSetting markdownFolderPath{
    "markdownFolderPath",
    "",
    "",
    {},
    "Dictionary tab folder chooser, written directly",
    "Dictionary tab only: absent means the empty string"};

inline constexpr StringSetting provider{
    "provider",
    "gemini",
    "gemini",
    kProviderValues,
    "AI provider tab provider picker",
    "coordinator at session start, for queued polishes, select-and-polish and its start-up "
    "key check; \"gemini\" when absent"};
inline constexpr StringSetting model{
    "model",
    "gemini-2.5-flash-lite",
    "gemini-2.5-flash-lite",
    {},
    "AI provider tab model picker, provider change and model list refresh",
    "coordinator at session start, for queued polishes and select-and-polish"};
// The one key whose shown default and reader fallback differ on purpose (see the top).
inline constexpr StringSetting selectPolishPrompt{
    "selectPolishPrompt",
    kDefaultSelectPolishPrompt,
    "",
    {},
    "AI provider tab instructions editor and its \"Reset to Default\" button",
    "coordinator's select-and-polish: absent means the empty text, which makes the request use "
    "the dictation prompt with custom terms"};

inline constexpr PointSetting dictationOverlayPosition{
    "DictationOverlayPosition", "the dictation overlay when moved and when dismissed, directly",
    "the dictation overlay when shown: used only when both entries are numbers"};

// Every user setting, in the order of the settings tabs.
inline constexpr std::array<Setting, 18> kAllSettings = {&sttProvider,
                                                         &whisperModel,
                                                         &selectedSherpaModelID,
                                                         &vadEngine,
                                                         &sileroThreshold,
                                                         &sileroMinSilence,
                                                         &sileroMinSpeech,
                                                         &sileroMaxSpeech,
                                                         &tenVadThreshold,
                                                         &tenVadMinSilence,
                                                         &tenVadMinSpeech,
                                                         &tenVadMaxSpeech,
                                                         &customTerms,
                                                         &markdownFolderPath,
                                                         &provider,
                                                         &model,
                                                         &selectPolishPrompt,
                                                         &dictationOverlayPosition};

// ---- Configuration ------------------------------------------------------------------------------
// Values that are not user settings: no window shows or writes them, and nothing stores them, but
// the settings file may hold them to point the application elsewhere (tests point them at
// 127.0.0.1). A text's shown default is its reader's fallback, the built-in value.

inline constexpr std::string_view kDefaultModelReleaseLocation =
    "https://github.com/k2-fsa/sherpa-onnx/releases/download/asr-models";
inline constexpr std::string_view kDefaultWhisperModelHub = "https://huggingface.co";
// sherpa-onnx's Whisper exports: "csukuangfj/sherpa-onnx-whisper-tiny", "-base", ... "-large-v3".
inline constexpr std::string_view kDefaultWhisperModelRepository = "csukuangfj/sherpa-onnx-whisper";
inline constexpr std::string_view kDefaultSupportContact = "support@vocalquill.invalid";

// The most bytes an answer that is not a download may have. Below the lower limit real answers
// would fail; above the upper one an answer could no longer be handed to the core whole.
inline constexpr ByteCountSetting httpAnswerLimit{
    "httpAnswerLimitBytes",
    kDefaultAnswerLimitBytes,
    64 * 1024,
    1024 * 1024 * 1024,
    "none: the settings file only",
    "the HTTP layer at every exchange that is not a download (polishing, select-and-polish, the "
    "key check, the model lists, the model hub's file list, the support report)"};
inline constexpr StringSetting modelReleaseLocation{
    "modelReleaseLocation",
    kDefaultModelReleaseLocation,
    kDefaultModelReleaseLocation,
    {},
    "none: the settings file only",
    "model sources: the folder the sherpa-onnx model archives and the voice-activity model files "
    "are fetched from"};
inline constexpr StringSetting whisperModelHub{
    "whisperModelHub",
    kDefaultWhisperModelHub,
    kDefaultWhisperModelHub,
    {},
    "none: the settings file only",
    "model sources: the origin of the model hub that holds the Whisper variants"};
inline constexpr StringSetting whisperModelRepository{
    "whisperModelRepository",
    kDefaultWhisperModelRepository,
    kDefaultWhisperModelRepository,
    {},
    "none: the settings file only",
    "model sources: the hub repository id of the Whisper variants, which also names their folder "
    "under the download base"};
inline constexpr StringMapSetting sherpaArchiveSha256{
    "sherpaArchiveSha256", "none: the settings file only",
    "model sources: an archive's expected SHA-256 by model id; a model without an entry keeps "
    "the catalog's own digest"};
inline constexpr StringSetting reportWebhookURL{
    "reportWebhookURL",
    "",
    "",
    {},
    "none: the settings file only",
    "support report: empty or absent means the environment variable "
    "VOCALQUILL_REPORT_WEBHOOK_URL, and without that no report can be sent"};
inline constexpr StringSetting supportContactEmail{
    "supportContactEmail",          kDefaultSupportContact,
    kDefaultSupportContact,         {},
    "none: the settings file only", "diagnostic bundle: the address its README gives"};

inline constexpr std::array<Setting, 7> kConfiguration = {
    &httpAnswerLimit,     &modelReleaseLocation, &whisperModelHub,    &whisperModelRepository,
    &sherpaArchiveSha256, &reportWebhookURL,     &supportContactEmail};

std::string_view keyOf(const Setting& setting);

// The stored text, or the reader's fallback while absent (or not a text).
std::string read(const Defaults& defaults, const StringSetting& setting);
// The stored text, or nothing while absent (or not a text).
std::optional<std::string> stored(const Defaults& defaults, const StringSetting& setting);
// The stored text, or the default the settings window shows while absent.
std::string shown(const Defaults& defaults, const StringSetting& setting);
void write(Defaults& defaults, const StringSetting& setting, std::string_view value);

// The defaults' double reader: the stored number, 0 while absent.
double readDouble(const Defaults& defaults, const NumberSetting& setting);
// What the voice-activity config uses: the stored number, with 0 (and absent) meaning the
// default.
double effective(const Defaults& defaults, const NumberSetting& setting);
// The stored number, or the default the slider shows while absent.
double shown(const Defaults& defaults, const NumberSetting& setting);
void write(Defaults& defaults, const NumberSetting& setting, double value);

// The stored list, or the empty list while absent (or holding anything but texts).
std::vector<std::string> read(const Defaults& defaults, const StringListSetting& setting);
void write(Defaults& defaults, const StringListSetting& setting,
           const std::vector<std::string>& value);

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};
// The saved point, only when both entries are numbers.
std::optional<Point> read(const Defaults& defaults, const PointSetting& setting);
void write(Defaults& defaults, const PointSetting& setting, Point value);

std::uint64_t read(const Defaults& defaults, const ByteCountSetting& setting);

std::map<std::string, std::string, std::less<>> read(const Defaults& defaults,
                                                     const StringMapSetting& setting);

}  // namespace vqapp::settings
