#include "Vocalquill/Settings/engine_models.hpp"

#include "Vocalquill/Settings/settings_keys.hpp"

namespace vqapp::settings {

// A fresh installation's engine runs the model the model key reads while absent.
static_assert(sherpaModelOf(kDefaultSttProvider) == kDefaultSherpaModelID);

std::string whisperModelFolderName(std::string_view size) {
  return "openai_whisper-" + std::string(size);
}

}  // namespace vqapp::settings
