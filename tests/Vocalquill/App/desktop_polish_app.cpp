// The application as the desktop tests run it: the real start-up (VocalquillApp), coordinator,
// services and Linux layers (AT-SPI, XInput2, XTest, the X clipboard, libcurl), the real core
// through the binding, and the polish badge as a real window; only the LLM provider's origin is
// replaced by a loopback server, and the key comes from the environment instead of the key
// store. No microphone is used.
//
//   VQ_TEST_PROVIDER_ORIGIN=http://127.0.0.1:<port>  where every provider request goes
//   VQ_TEST_API_KEY=<key>                              the key stored for every provider
//   VQ_TEST_TRANSCRIPT=<text>                          what the system recogniser (the engine of
//                                                      "sttProvider" "SFSpeechRecognizer") hears
//                                                      as soon as a dictation starts
//   VQ_TEST_MENU_BAR_WINDOW=1                          the menu-bar window stands open, as where
//                                                      the desktop has no tray
//
// Logs go to standard error.

#include <QApplication>
#include <cstdlib>
#include <memory>

#include "Vocalquill/App/system_environment.hpp"
#include "Vocalquill/App/vocalquill_app.hpp"
#include "Vocalquill/Binding/Async.hpp"
#include "Vocalquill/Platform/Common/clip_audio_system.hpp"
#include "Vocalquill/Platform/Linux/qt_main_queue.hpp"
#include "Vocalquill/Platform/Linux/qt_pasteboard.hpp"
#include "Vocalquill/Platform/Testing/scripted_permissions.hpp"
#include "Vocalquill/Platform/Testing/scripted_speech.hpp"
#include "Vocalquill/Platform/log.hpp"
#include "Vocalquill/Platform/pasteboard.hpp"
#include "Vocalquill/Views/menu_bar_widget.hpp"
#include "tests/Vocalquill/App/forwarding_session_core.hpp"

namespace {

using namespace vqapp;

// The binding's core, with each request's scheme and host replaced by the loopback origin.
class LoopbackCore final : public testing::ForwardingSessionCore {
 public:
  LoopbackCore(std::shared_ptr<SessionCore> core, std::string origin)
      : ForwardingSessionCore(std::move(core)), origin_(std::move(origin)) {}

  HttpRequest build_polish_request(const std::string& rawText, const std::string& apiKey,
                                   const std::vector<std::string>& customTerms,
                                   const std::string& provider, const std::string& model) override {
    return retarget(
        ForwardingSessionCore::build_polish_request(rawText, apiKey, customTerms, provider, model));
  }
  HttpRequest build_select_polish_request(const std::string& rawText,
                                          const std::string& instructions,
                                          const std::string& apiKey,
                                          const std::vector<std::string>& customTerms,
                                          const std::string& provider,
                                          const std::string& model) override {
    return retarget(ForwardingSessionCore::build_select_polish_request(
        rawText, instructions, apiKey, customTerms, provider, model));
  }

 private:
  HttpRequest retarget(HttpRequest request) const {
    const auto scheme = request.url.find("://");
    const auto path =
        scheme == std::string::npos ? std::string::npos : request.url.find('/', scheme + 3);
    if (path != std::string::npos) request.url = origin_ + request.url.substr(path);
    return request;
  }

  std::string origin_;
};

std::string environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  setLogSink(std::make_shared<StandardLogSink>());

  auto mainQueue = std::make_shared<QtMainQueue>();
  setMainExecutor([mainQueue](std::function<void()> job) { mainQueue->async(std::move(job)); });

  // The application's own environment, with the test's provider, key and no microphone.
  SessionManagerEnvironment env = systemEnvironment(mainQueue);
  env.loadApiKey = [key = environmentValue("VQ_TEST_API_KEY")](
                       const std::string&) -> std::optional<std::string> {
    if (key.empty()) return std::nullopt;
    return key;
  };
  env.permissions = std::make_shared<testing::ScriptedPermissions>();
  if (const std::string transcript = environmentValue("VQ_TEST_TRANSCRIPT"); !transcript.empty()) {
    auto speech = std::make_shared<testing::ScriptedSpeechFramework>();
    speech->steps = {{0, RecognitionResult{transcript, false}, std::nullopt}};
    speech->deliverInline = true;
    env.speech = speech;
  }
  env.audio = std::make_shared<ClipAudioSystem>(AudioBuffer{}, ClipAudioSystem::Delivery::manual);
  env.core = std::make_shared<LoopbackCore>(env.core, environmentValue("VQ_TEST_PROVIDER_ORIGIN"));

  VocalquillApp app(env);
  QtPasteboard pasteboard;
  std::unique_ptr<MenuBarWidget> menuBarWindow;
  if (environmentValue("VQ_TEST_MENU_BAR_WINDOW") == "1") {
    menuBarWindow =
        std::make_unique<MenuBarWidget>(MenuBarView(*app.appState(), app.updater(), pasteboard));
    menuBarWindow->setStandalone(true);
    menuBarWindow->show();
  }
  const int status = QApplication::exec();
  // As the program does at quit: the clipboard held for the user goes to a clipboard manager.
  app.quitting();
  std::_Exit(status);
}
