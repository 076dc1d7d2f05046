/*
 * Writes a choice through one switch and reads it back by comparing with that same switch's texts,
 * so an engine absent from kAllSttProviders would be written but not recognised.
 */
#include "Vocalquill/App/stt_provider.hpp"

namespace vqapp {

std::string_view rawValue(SttProvider provider) {
  switch (provider) {
    case SttProvider::speechTranscriber:
      return "SpeechTranscriber";
    case SttProvider::sfSpeechRecognizer:
      return "SFSpeechRecognizer";
    case SttProvider::localWhisper:
      return "LocalWhisper";
    case SttProvider::qwen3ASR:
      return "Qwen3ASR";
    case SttProvider::funASR:
      return "FunASR";
  }
  // Reached only by a value cast from outside the enumerators.
  return "SpeechTranscriber";
}

std::optional<SttProvider> sttProviderFromRaw(std::string_view raw) {
  for (SttProvider provider : kAllSttProviders) {
    if (rawValue(provider) == raw) return provider;
  }
  return std::nullopt;
}

}  // namespace vqapp
