#include "Vocalquill/App/unpasted_notifier.hpp"

namespace vqapp {

UnpastedDictationNotifier::UnpastedDictationNotifier(AppState& appState, Raise raise) {
  // The state is only ever notified while it exists, so the callback may hold it plainly.
  subscription_ =
      appState.observe([state = &appState, raise = std::move(raise)](AppStateProperty property) {
        if (property != AppStateProperty::sessionState) return;
        if (state->sessionState() != SessionState::idle) return;
        std::string notice;
        if (const auto& unpasted = state->unpastedText()) {
          notice = unpastedNotice(*unpasted, UnpastedKind::dictation);
        }
        if (const auto& loss = state->clipboardLoss()) {
          notice += (notice.empty() ? "" : " ") + clipboardLossNotice(*loss);
        }
        if (!notice.empty()) raise(notice);
      });
}

}  // namespace vqapp
