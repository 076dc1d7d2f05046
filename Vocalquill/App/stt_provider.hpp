#pragma once

// The speech engine the user chose, stored as text under the "sttProvider" setting.

#include <array>
#include <optional>
#include <string_view>

namespace vqapp {

enum class SttProvider { speechTranscriber, sfSpeechRecognizer, localWhisper, qwen3ASR, funASR };

inline constexpr std::array<SttProvider, 5> kAllSttProviders = {
    SttProvider::speechTranscriber, SttProvider::sfSpeechRecognizer, SttProvider::localWhisper,
    SttProvider::qwen3ASR, SttProvider::funASR};

std::string_view rawValue(SttProvider provider);
// Exact, case-sensitive match of a raw value; anything else gives nothing.
std::optional<SttProvider> sttProviderFromRaw(std::string_view raw);

}  // namespace vqapp
