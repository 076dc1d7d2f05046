#pragma once

#include <memory>

#include "Vocalquill/Engines/model_catalog.hpp"
#include "Vocalquill/Engines/whisper_download_service.hpp"
#include "Vocalquill/Platform/http.hpp"

namespace vqapp {

// The model hub's fetch of sherpa-onnx Whisper exports, one hub repository per size: the
// variant "openai_whisper-<size>" comes from the repository `whisperModelRepository` + "-" +
// size. Its top-level file list (hub / "api/models" / repository / "tree/main") names the files;
// the encoder, decoder and token table the recogniser loads (the quantised models where both
// are offered) are downloaded from hub / repository / "resolve/main" / name into the model
// folder. Other files and sub-folders are left on the hub; a repository without the three files,
// or a name that is not plain (see isPlainRelativePath), fails the download before anything is
// written.
WhisperDownloadService::Fetch makeWhisperHubFetch(std::shared_ptr<Http> http, ModelSources sources);

}  // namespace vqapp
