// A model install for a test to kill: installs Qwen3-ASR through the real download manager (the
// release location, the archive's digest and the tar program given), pumping its main queue until
// the install ends or the program is killed. The application folder comes from XDG_DATA_HOME.
//
//   interrupted_install <release location> <archive sha256> <tar program>

#include <chrono>
#include <memory>
#include <thread>

#include "Vocalquill/Engines/sherpa_onnx_download_manager.hpp"
#include "Vocalquill/Platform/Linux/curl_http.hpp"
#include "Vocalquill/Platform/Testing/manual_queue.hpp"

int main(int argc, char** argv) {
  using namespace vqapp;
  if (argc != 4) return 2;
  auto main = std::make_shared<testing::ManualQueue>();
  SherpaONNXDownloadManager::Environment env;
  env.main = main;
  env.http = std::make_shared<CurlHttp>();
  env.sources.modelReleaseLocation = argv[1];
  env.sources.archiveSha256["qwen3-asr-0.6b"] = argv[2];
  env.tarProgram = argv[3];
  env.availableDiskSpaceMB = [](const std::filesystem::path&) { return std::int64_t{100000}; };
  auto manager = SherpaONNXDownloadManager::create(env);
  bool done = false;
  manager->download(SherpaONNXModel::qwen3ASR_0_6B,
                    [&](const std::optional<ModelInstallFailure>&) { done = true; });
  while (!done) {
    if (main->runPending() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return 0;
}
