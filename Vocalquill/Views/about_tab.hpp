#pragma once
// The About tab: the application's name, version and build, the core's version, the one-line
// description, the way into the support report, and the acknowledgments of the libraries and
// models the application uses. It holds no settings and writes nothing; its texts are read once,
// when the tab is built.
#include <array>
#include <string>
#include <string_view>

#include "Vocalquill/Support/support_bundle.hpp"

namespace vqapp {

struct Acknowledgment {
  std::string_view name;
  std::string_view detail;
};

class AboutTab {
 public:
  static constexpr std::string_view kTitle = "Vocalquill";
  static constexpr std::string_view kDescription =
      "AI voice dictation for Chinese-English technical workflows";
  static constexpr std::string_view kReportTitle = "Report an Issue";
  static constexpr std::string_view kReportText =
      "Send us your issue with a diagnostic bundle attached. API keys and audio recordings are "
      "never included.";
  static constexpr std::string_view kReportButton = "Report an Issue\u2026";
  static constexpr std::string_view kAcknowledgmentsTitle = "Third-party acknowledgments";
  // On Linux the Whisper models run on sherpa-onnx, so row 1 names that engine.
  static constexpr std::array<Acknowledgment, 5> kAcknowledgments = {{
      {"Whisper models on sherpa-onnx",
       "MIT \u00B7 github.com/openai/whisper"},
      {"sherpa-onnx", "Apache 2.0 \u00B7 github.com/k2-fsa/sherpa-onnx"},
      {"Qwen3-ASR models", "Qwen3-ASR \u00A9 Alibaba Cloud, Qwen Team (Apache 2.0)"},
      {"Fun-ASR models",
       "Fun-ASR models \u00A9 Alibaba Group, Tongyi Lab. Distributed under the FunASR Model "
       "Open-Source License v1.1. Model names retained as required."},
      {"ONNX Runtime", "MIT \u00B7 github.com/microsoft/onnxruntime"},
  }};

  AboutTab(const AppBundleInfo& app, std::string coreVersion)
      : appVersion_(versionText(app.shortVersion)),
        buildNumber_(versionText(app.version)),
        coreVersion_(std::move(coreVersion)) {}

  const std::string& appVersion() const { return appVersion_; }
  const std::string& buildNumber() const { return buildNumber_; }
  const std::string& coreVersion() const { return coreVersion_; }
  // "v1.2.3 (45)".
  std::string versionLine() const { return "v" + appVersion_ + " (" + buildNumber_ + ")"; }
  std::string coreLine() const { return "Core " + coreVersion_; }

  bool showingSupportSheet() const { return showingSupportSheet_; }
  // The report button: the form is to be shown (a fresh one each time).
  void presentSupportSheet() { showingSupportSheet_ = true; }
  // The form went away, by its own buttons or by the window system.
  void supportSheetClosed() { showingSupportSheet_ = false; }

 private:
  std::string appVersion_;
  std::string buildNumber_;
  std::string coreVersion_;
  bool showingSupportSheet_ = false;
};

}  // namespace vqapp
