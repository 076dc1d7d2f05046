// The coordinator's construction (the services it owns) and how it follows the desktop: the
// application becoming active and the accessibility switch.

#include "Vocalquill/App/session_manager.hpp"

#include "Vocalquill/App/accessibility_reach_log.hpp"
#include "Vocalquill/App/paste_reporting_injector.hpp"
#include "Vocalquill/App/unpasted_notifier.hpp"
#include "Vocalquill/Platform/log.hpp"
#include "Vocalquill/Services/hotkey_service.hpp"
#include "Vocalquill/Services/http_transport_service.hpp"
#include "Vocalquill/Services/selection_monitor_service.hpp"
#include "Vocalquill/Services/speech_service.hpp"
#include "Vocalquill/Services/text_injection_service.hpp"

namespace vqapp {

// Builds the services in the order they need one another: queues first, then the paster, the
// injection service on top of it, and the injector and select-and-polish service that use those.
// Nothing is observed or started here, because weak_from_this gives an empty pointer until a
// shared_ptr owns the manager.
SessionManager::SessionManager(std::shared_ptr<AppState> appState,
                               SessionManagerEnvironment environment)
    : env_(std::move(environment)) {
  // A queue given by the environment is used as it is; otherwise the manager makes a serial one of
  // its own. The same holds for the paste and polish queues.
  sessionQueue_ = env_.sessionQueue ? env_.sessionQueue
                                    : std::make_shared<SerialQueue>("com.vocalquill.session");
  pasteQueue_ =
      env_.pasteQueue ? env_.pasteQueue : std::make_shared<SerialQueue>("com.vocalquill.paste");
  polishQueue_ =
      env_.polishQueue ? env_.polishQueue : std::make_shared<SerialQueue>("com.vocalquill.polish");
  speechService_ = std::make_shared<SpeechService>(env_.speech, env_.audio);
  paster_ = ClipboardPaster::create(
      {env_.mainQueue, env_.clipboard, env_.activeWindow, env_.accessibility});
  injectionService_ = std::make_shared<TextInjectionService>(paster_, Logger::injection());
  transportService_ = std::make_shared<HttpTransportService>(env_.http);
  hotkeyService_ =
      std::make_shared<HotkeyService>(env_.eventTap, env_.accessibility, env_.mainQueue);
  selectionMonitor_ = std::make_shared<SelectionMonitorService>(env_.accessibility, env_.mainQueue);
  // Captures the paster alone, so the monitor's callback does not depend on the manager's
  // lifetime.
  selectionMonitor_->focusIsTerminal = [paster = paster_] {
    return isTerminal(paster->focusedTarget().style);
  };
  polishLogoPanel_ = std::make_shared<PolishLogoPanel>(env_.mainQueue, env_.badgeWindow);
  appState_ = appState;
  // Segment operations go to the injection service directly, while commits run its commitText on
  // the paste queue, so the session queue is not held up by a paste.
  sessionInjector_ = std::make_shared<PasteReportingInjector>(
      injectionService_,
      [service = injectionService_](const std::string& text) { return service->commitText(text); },
      appState_, env_.mainQueue, pasteQueue_);
  overlayPanel_ = std::make_unique<DictationOverlayPanel>(appState, env_.defaults, env_.mainQueue,
                                                          env_.screens, env_.overlayWindow);
  SelectAndPolishService::Dependencies deps;
  deps.transportService = transportService_;
  deps.core = env_.core;
  deps.paster = paster_;
  deps.defaults = env_.defaults;
  deps.loadApiKey = env_.loadApiKey;
  deps.mainQueue = env_.mainQueue;
  // The same queue as the segment polishes. With the default serial queue, jobs from both run one
  // after the other.
  deps.requestQueue = polishQueue_;
  deps.accessibility = env_.accessibility;
  selectAndPolishService_ = std::make_shared<SelectAndPolishService>(std::move(deps));
  reachLog_ = std::make_shared<AccessibilityReachLog>(env_.accessibility, env_.activeWindow,
                                                      env_.mainQueue);
}

// Defined where the types owned through unique_ptr are complete, as deleting them requires.
SessionManager::~SessionManager() = default;

// The way to get a working manager: the observers capture weak pointers to it, which can be had
// only once make_shared has returned. The session and the key listener are not running yet; they
// wait for start().
std::shared_ptr<SessionManager> SessionManager::create(std::shared_ptr<AppState> appState,
                                                       SessionManagerEnvironment environment) {
  auto manager = std::make_shared<SessionManager>(std::move(appState), std::move(environment));
  manager->registerDidBecomeActiveObserver();
  manager->registerAccessibilityObserver();
  manager->watchUnpastedDictations();
  return manager;
}

void SessionManager::watchUnpastedDictations() {
  auto appState = strongAppState();
  // A second call keeps the notifier already there, so a dictation that was not pasted is not
  // announced twice.
  if (!appState || unpastedNotifier_) return;
  unpastedNotifier_ = std::make_unique<UnpastedDictationNotifier>(
      *appState, [weak = weak_from_this()](const std::string& notice) {
        if (auto self = weak.lock()) self->raiseLastingNotice(notice);
      });
}

void SessionManager::registerDidBecomeActiveObserver() {
  // The flag is raised before the hook is looked for, so later calls end here even when the
  // environment has no hook.
  if (didBecomeActiveObserverRegistered_) return;
  didBecomeActiveObserverRegistered_ = true;
  if (!env_.observeDidBecomeActive) return;
  env_.observeDidBecomeActive([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->applicationDidBecomeActive();
  });
}

void SessionManager::applicationDidBecomeActive() {
  retryHotkeyTapIfNeeded();
  // The user may come back from connecting a microphone (or from the Permissions tab, which
  // looks for one itself): the blocker follows without waiting for a press.
  if (microphoneMissing_ &&
      env_.permissions->microphoneStatus() == AuthorizationStatus::authorized) {
    microphoneFound();
  }
}

void SessionManager::registerAccessibilityObserver() {
  if (!env_.accessibility) return;
  // The notification only posts to the main queue, and the manager is looked up there, when the
  // job runs. If it has gone by then, nothing happens.
  accessibilitySubscription_ =
      env_.accessibility->observeTrust([weak = weak_from_this(), mainQueue = env_.mainQueue] {
        mainQueue->async([weak] {
          if (auto self = weak.lock()) self->accessibilityDidChange();
        });
      });
}

void SessionManager::retryHotkeyTapIfNeeded() {
  // Each part is retried on its own: on this desktop the key listener does not need
  // accessibility, so the switch says nothing about the listener, nor the listener about the
  // selection monitor. Before the first start (and between a teardown and its start) the start
  // itself starts the listener.
  if (sessionStarted_ && !hotkeyTapActive_) {
    Logger::hotkey().info("Key listener not running — retrying event tap");
    // Stopped first so that the new attempt begins from a stopped listener. The result replaces
    // the flag, so a failure is tried again the next time the application becomes active.
    hotkeyService_->stop();
    hotkeyTapActive_ = hotkeyService_->start();
    const auto& log = Logger::session();
    if (hotkeyTapActive_) {
      log.info("Hotkey tap recovered — Right-Super dictation active");
    } else {
      log.error("Hotkey tap still failing");
    }
    // Published after success and failure alike, since the state of the listener has just been
    // determined anew.
    publishBlocker();
  }
  // Reached whether or not the listener was retried. The switch is read once, so the monitor and
  // the published state go by the same value.
  const bool trusted = env_.accessibility->isProcessTrusted();
  syncSelectionMonitor(trusted);
  publishAccessibility(trusted);
}

// Leaves the key listener alone and brings only the selection monitor and the published permission
// into line with the switch.
void SessionManager::accessibilityDidChange() {
  const bool trusted = env_.accessibility->isProcessTrusted();
  Logger::session().info("Accessibility switch changed: {}",
                         Public(trusted ? "enabled" : "disabled"));
  syncSelectionMonitor(trusted);
  publishAccessibility(trusted);
}

void SessionManager::syncSelectionMonitor(bool trusted) {
  // After a teardown the monitor has to stay stopped until the next start, which starts it itself.
  if (!sessionStarted_) return;
  const auto& log = Logger::session();
  // Acts only where the switch and the polling disagree. If access is on and the monitor already
  // polls, neither branch runs and a visible badge stays.
  if (trusted && !selectionMonitor_->isPolling()) {
    selectionMonitor_->stop();
    selectionMonitor_->start();
    log.info("SelectionMonitor restarted after AX grant");
  } else if (!trusted && selectionMonitor_->isPolling()) {
    selectionMonitor_->stop();
    // With the monitor stopped, no cleared selection would be reported to take the badge away, so
    // it is dismissed here. The hotkey service's flag follows, so that it does not go on counting
    // the badge as visible.
    polishLogoPanel_->dismiss();
    hotkeyService_->polishLogoVisible = false;
    log.info("SelectionMonitor stopped: accessibility disabled");
  }
}

void SessionManager::publishAccessibility(bool trusted) {
  // Holds just the state, weakly, and the value read by the caller, so the job needs no manager
  // when it runs.
  env_.mainQueue->async([weak = appState_, trusted] {
    if (auto appState = weak.lock()) appState->setHasAccessibilityPermission(trusted);
  });
}

}  // namespace vqapp
