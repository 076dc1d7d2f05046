/*
 * Finds the sherpa-onnx shared library, fills the function table from its symbols and hands that
 * table out through api(). The first call that finds no override runs the search and binding once;
 * success or failure is then kept for the whole process. An ApiOverride swaps an atomic pointer
 * that api() checks first, so with one installed the real library isn't loaded at all.
 */
#include "backends/stt-sherpa-onnx/sherpa_api.hpp"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "core/text/utf8.hpp"

namespace vq::sherpa {

namespace {

constexpr const char* kLibraryName = "libsherpa-onnx-c-api.so";

// Lists the places to try in order of preference; the caller stops at the first that loads.
std::vector<std::string> candidate_paths() {
  std::vector<std::string> paths;
  // A variable that is set but empty counts as unset; otherwise the path would shrink to the bare
  // library name.
  if (const char* dir = std::getenv("VOCALQUILL_SHERPA_DIR"); dir && *dir) {
    paths.push_back((std::filesystem::path(dir) / kLibraryName).string());
  }
  // With an error code, an unreadable link just drops this candidate instead of throwing.
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) paths.push_back((exe.parent_path() / kLibraryName).string());
  // Without a slash in the name, dlopen runs its own search instead of opening a given path.
  paths.push_back(kLibraryName);
#ifdef VQ_SHERPA_BUILD_DIR
  paths.push_back((std::filesystem::path(VQ_SHERPA_BUILD_DIR) / kLibraryName).string());
#endif
  return paths;
}

// F is deduced from the table's slot, so the symbol is cast to the signature declared there.
// Nothing checks that the library's function really has it.
template <class F>
bool bind(void* lib, const char* name, F*& slot, std::string& error) {
  slot = reinterpret_cast<F*>(dlsym(lib, name));
  if (!slot) error = std::string("missing symbol ") + name;
  return slot != nullptr;
}

struct Loaded {
  Api table{};
  bool ok = false;
  std::string error;
};

// The library stays loaded for the life of the process: recognisers and detectors may be
// destroyed by threads still running at exit.
const Loaded& loaded() {
  // The static initialiser runs once even when several threads arrive together, and the others
  // wait for it. The object is never deleted, so pointers to its table stay valid during exit.
  static const Loaded* result = [] {
    auto* out = new Loaded;
    void* lib = nullptr;
    std::string reasons;
    for (const auto& path : candidate_paths()) {
      // RTLD_NOW resolves the library's undefined functions here, so a missing one fails this
      // candidate rather than a later call. RTLD_LOCAL keeps its symbols out of global lookup,
      // which is why they are fetched through the handle.
      lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (lib) break;
      // dlerror reports the latest failure only, so it is read before the next attempt replaces
      // it.
      const char* why = dlerror();
      if (!reasons.empty()) reasons += "; ";
      reasons += why ? why : path;
    }
    if (!lib) {
      // The loader's reasons quote the paths tried, which are bytes, not text.
      out->error = text::sanitize("cannot load " + std::string(kLibraryName) + ": " + reasons);
      return out;
    }
    Api& t = out->table;
    std::string& e = out->error;
    // The chain stops at the first missing symbol, which the error then names. Later slots stay
    // null, but ok is false and api() doesn't hand out the table.
    out->ok =
        bind(lib, "SherpaOnnxCreateOfflineRecognizer", t.create_offline_recognizer, e) &&
        bind(lib, "SherpaOnnxDestroyOfflineRecognizer", t.destroy_offline_recognizer, e) &&
        bind(lib, "SherpaOnnxCreateOfflineStream", t.create_offline_stream, e) &&
        bind(lib, "SherpaOnnxDestroyOfflineStream", t.destroy_offline_stream, e) &&
        bind(lib, "SherpaOnnxOfflineStreamSetOption", t.offline_stream_set_option, e) &&
        bind(lib, "SherpaOnnxAcceptWaveformOffline", t.accept_waveform_offline, e) &&
        bind(lib, "SherpaOnnxDecodeOfflineStream", t.decode_offline_stream, e) &&
        bind(lib, "SherpaOnnxGetOfflineStreamResultAsJson", t.get_offline_stream_result_as_json,
             e) &&
        bind(lib, "SherpaOnnxDestroyOfflineStreamResultJson", t.destroy_offline_stream_result_json,
             e) &&
        bind(lib, "SherpaOnnxCreateVoiceActivityDetector", t.create_voice_activity_detector, e) &&
        bind(lib, "SherpaOnnxDestroyVoiceActivityDetector", t.destroy_voice_activity_detector, e) &&
        bind(lib, "SherpaOnnxVoiceActivityDetectorAcceptWaveform", t.vad_accept_waveform, e) &&
        bind(lib, "SherpaOnnxVoiceActivityDetectorEmpty", t.vad_empty, e) &&
        bind(lib, "SherpaOnnxVoiceActivityDetectorFront", t.vad_front, e) &&
        bind(lib, "SherpaOnnxDestroySpeechSegment", t.destroy_speech_segment, e) &&
        bind(lib, "SherpaOnnxVoiceActivityDetectorPop", t.vad_pop, e) &&
        bind(lib, "SherpaOnnxVoiceActivityDetectorReset", t.vad_reset, e) &&
        bind(lib, "SherpaOnnxVoiceActivityDetectorFlush", t.vad_flush, e);
    return out;
  }();
  return *result;
}

std::atomic<const Api*> g_override{nullptr};

}  // namespace

const Api* api(std::string* error) {
  if (const Api* o = g_override.load()) return o;
  const Loaded& l = loaded();
  if (!l.ok) {
    if (error) *error = l.error;
    return nullptr;
  }
  return &l.table;
}

// Remembers whatever was installed before, so overrides can nest; they must end in reverse order
// for the right table to come back.
ApiOverride::ApiOverride(const Api& table) : previous_(g_override.exchange(&table)) {}

ApiOverride::~ApiOverride() { g_override.store(previous_); }

}  // namespace vq::sherpa
