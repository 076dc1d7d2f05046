#pragma once

// The general tab: the speech engine, the local models of the local engines, voice-activity
// tuning, launch at login and the custom terms.
//
// Downloads belong to long-lived services (the sherpa-onnx download manager and
// WhisperDownloadService, in Engines/): a tab built again while one runs shows its progress, and
// a second download of the same model never starts.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Vocalquill/App/app_state.hpp"
#include "Vocalquill/Engines/model_catalog.hpp"
#include "Vocalquill/Engines/sherpa_onnx_download_manager.hpp"
#include "Vocalquill/Engines/whisper_download_service.hpp"
#include "Vocalquill/Engines/whisper_model_store.hpp"
#include "Vocalquill/Platform/defaults.hpp"
#include "Vocalquill/Platform/dispatch.hpp"
#include "Vocalquill/Platform/http.hpp"
#include "Vocalquill/Platform/login_item.hpp"
#include "Vocalquill/Platform/observers.hpp"
#include "Vocalquill/Platform/speech.hpp"
#include "Vocalquill/Settings/settings_keys.hpp"

namespace vqapp {

struct EngineChoice {
  std::string_view value;
  std::string_view label;
};

// One slider of the voice-activity values: the setting it shows for each detector.
struct VadValueRow {
  std::string_view label;
  const settings::NumberSetting* silero;
  const settings::NumberSetting* ten;
  std::string_view format;  // "{:.2f}", "{:.2f} s", "{:.0f} s"
};

class GeneralTab : public std::enable_shared_from_this<GeneralTab> {
 public:
  static constexpr std::array<EngineChoice, 5> kEngines = {{
      {"SpeechTranscriber", "SpeechTranscriber (macOS 26+)"},
      {"SFSpeechRecognizer", "SFSpeechRecognizer (Legacy)"},
      {"LocalWhisper", "LocalWhisper (Local Whisper)"},
      {"Qwen3ASR", "Qwen3-ASR (Local)"},
      {"FunASR", "Fun-ASR (Local)"},
  }};
  static constexpr std::array<EngineChoice, 5> kWhisperSizes = {{
      {"tiny", "tiny (~75MB)"},
      {"base", "base (~140MB)"},
      {"small", "small (~460MB)"},
      {"medium", "medium (~1.5GB)"},
      {"large-v3", "large-v3 (~3GB)"},
  }};
  static constexpr std::array<EngineChoice, 2> kVadEngines = {{
      {"silero", "Silero v5"},
      {"ten_vad", "Ten VAD"},
  }};
  static constexpr std::array<VadValueRow, 4> kVadRows = {{
      {"Threshold", &settings::sileroThreshold, &settings::tenVadThreshold, "{:.2f}"},
      {"Min silence", &settings::sileroMinSilence, &settings::tenVadMinSilence, "{:.2f} s"},
      {"Min speech", &settings::sileroMinSpeech, &settings::tenVadMinSpeech, "{:.2f} s"},
      {"Max speech", &settings::sileroMaxSpeech, &settings::tenVadMaxSpeech, "{:.0f} s"},
  }};
  static constexpr std::string_view kHotkeyText =
      "Right Super (hold = push-to-talk, double-tap = toggle, tap with selection = polish)";
  static constexpr std::string_view kNoTermsText =
      "No custom terms. Add terms to improve recognition accuracy.";
  static constexpr std::string_view kTermPlaceholder = "Add term (e.g. Vocalquill)";

  struct Environment {
    std::shared_ptr<Defaults> defaults;
    std::shared_ptr<SherpaONNXDownloadManager> sherpaModels;
    std::shared_ptr<LocalWhisperDownloadManager> whisperModels;
    std::shared_ptr<WhisperDownloadService> whisperDownloads;
    std::shared_ptr<LoginItem> loginItem;
    // The system's recognisers, which decide whether the two system engines can run here.
    // Without it they count as unavailable.
    std::shared_ptr<SpeechFramework> speech = {};
    // The application's state, whose dictation blocker tells of a model that failed to load;
    // must outlive the tab. Without it no load failure is shown.
    AppState* appState = nullptr;
  };

  // Why a system engine is offered but cannot be picked.
  static constexpr std::string_view kSystemEngineUnavailableText =
      "Not available on this system: it has no system speech recognizer. Use a local model.";

  static std::shared_ptr<GeneralTab> make(Environment environment,
                                          std::function<void()> onPolishToggled,
                                          std::function<void()> onSttProviderChanged);

  // ---- Speech engine and Whisper --------------------------------------------------------------
  std::string sttProvider() const;
  void setSttProvider(const std::string& value);  // a user change
  std::string whisperModel() const;
  void setWhisperModel(const std::string& value);  // a user change
  bool showsWhisperControls() const { return sttProvider() == "LocalWhisper"; }
  // Whether the engine of a stored value can run on this system: the local engines always can
  // (given their model), the system ones only where the system has their recogniser.
  bool engineAvailable(std::string_view value) const;
  WhisperDownloadState whisperState() const;
  // "Downloading… N%" for the progress text.
  static std::string downloadingText(double progress);
  // The stored size when it is one of the five.
  std::optional<LocalWhisperModel> currentWhisperSize() const;
  void downloadWhisperModel();
  static int whisperSizeMB(LocalWhisperModel model);

  // ---- Sherpa-onnx models ---------------------------------------------------------------------
  // The model of the local engine chosen, when it is a sherpa-onnx engine.
  std::optional<SherpaONNXModel> sherpaModel() const;
  void setSherpaModel(std::optional<SherpaONNXModel> model);  // the user picked the row
  // "972 MB · ~/.local/share/Vocalquill": the size and the data folder it goes to.
  static std::string sizeLine(SherpaONNXModel model);
  // Why the installed model of the chosen engine (a sherpa-onnx model, or the chosen Whisper
  // size) failed to load, while the coordinator says so.
  std::optional<std::string> loadFailure(std::string_view modelId) const;
  struct StatusRow {
    std::string text;
    enum class Colour { normal, green, red } colour = Colour::normal;
    std::string button;  // "Download", "Delete", "Retry" or empty
  };
  static StatusRow statusRow(const ModelDownloadState& state);
  StatusRow sherpaStatus(SherpaONNXModel model) const;
  void pressSherpaButton(SherpaONNXModel model);

  // ---- Delete confirmations -------------------------------------------------------------------
  struct Confirmation {
    std::string title;
    std::string message;
    std::string deleteTitle;
  };
  const std::optional<SherpaONNXModel>& pendingDelete() const { return pendingDelete_; }
  const std::optional<LocalWhisperModel>& pendingWhisperDelete() const {
    return pendingWhisperDelete_;
  }
  std::optional<Confirmation> confirmation() const;
  void requestWhisperDelete();
  void confirmDelete();
  void cancelDelete();

  // ---- Voice activity -------------------------------------------------------------------------
  bool showsVadSection() const;
  std::string vadEngine() const;
  void setVadEngine(const std::string& value);
  bool vadShowsSilero() const { return vadEngine() == "silero"; }
  // The row's setting of the detector shown: its key, slider limits and default.
  const settings::NumberSetting& vadSetting(const VadValueRow& row) const;
  double vadValue(const VadValueRow& row) const;
  std::string vadValueText(const VadValueRow& row) const;
  // Stores `value` as the nearest multiple of the row's step within its range.
  void setVadValue(const VadValueRow& row, double value);
  void resetVadDefaults();
  bool vadAdvancedExpanded() const { return vadAdvancedExpanded_; }
  void setVadAdvancedExpanded(bool expanded);

  // ---- Launch at login ------------------------------------------------------------------------
  bool launchAtLogin() const { return launchAtLogin_; }
  void setLaunchAtLogin(bool on);  // a user change

  // ---- Custom terms ---------------------------------------------------------------------------
  const std::vector<std::string>& customTerms() const { return customTerms_; }
  const std::string& newTerm() const { return newTerm_; }
  void setNewTerm(std::string text);
  bool addEnabled() const { return !trimmedTerm(newTerm_).empty(); }
  // Trims spaces, tabs and the other horizontal white space at both ends; never line breaks.
  static std::string trimmedTerm(std::string_view text);
  void addCustomTerm();
  void removeCustomTerm(const std::string& term);

  // The tab came on screen.
  void appear();

  [[nodiscard]] Subscription observe(std::function<void()> callback) {
    return observers_.add(std::move(callback));
  }

 private:
  GeneralTab(Environment environment, std::function<void()> onPolishToggled,
             std::function<void()> onSttProviderChanged);
  void recomputeWhisperState();
  // The custom terms as stored now, the settings file looked at first.
  void reloadCustomTerms();
  void changed() { observers_.notify(); }

  Environment env_;
  std::function<void()> onPolishToggled_;
  std::function<void()> onSttProviderChanged_;
  bool launchAtLogin_ = false;
  bool vadAdvancedExpanded_ = false;
  std::vector<std::string> customTerms_;
  std::string newTerm_;
  WhisperDownloadState downloadState_;
  std::optional<SherpaONNXModel> pendingDelete_;
  std::optional<LocalWhisperModel> pendingWhisperDelete_;
  ObserverList<> observers_;
  Subscription sherpaSubscription_;
  Subscription whisperSubscription_;
  Subscription appStateSubscription_;
};

}  // namespace vqapp
