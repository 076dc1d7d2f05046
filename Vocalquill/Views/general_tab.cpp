/*
 * Holds the state behind the general settings tab and turns user actions into stored settings,
 * downloads and deletions. Most getters read the settings through on call, while the custom terms,
 * the term being typed, the pending deletions and a fallback Whisper state are kept in the object.
 * A change ends in changed(), which tells the observers to read everything again; the download
 * services and the application state are relayed into the same signal. Deleting takes two steps: a
 * request marks a model as pending, confirmation() words the question, and confirmDelete() or
 * cancelDelete() settles it.
 */
#include "Vocalquill/Views/general_tab.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "Vocalquill/Platform/Common/paths.hpp"
#include "Vocalquill/Platform/log.hpp"
#include "Vocalquill/Settings/engine_models.hpp"
#include "Vocalquill/Settings/settings_keys.hpp"

namespace vqapp {

// ---- GeneralTab ---------------------------------------------------------------------------------

std::shared_ptr<GeneralTab> GeneralTab::make(Environment environment,
                                             std::function<void()> onPolishToggled,
                                             std::function<void()> onSttProviderChanged) {
  // The constructor is private, so std::make_shared cannot reach it and the object is made with
  // new.
  auto tab = std::shared_ptr<GeneralTab>(new GeneralTab(
      std::move(environment), std::move(onPolishToggled), std::move(onSttProviderChanged)));
  // The services keep the relay and the tab keeps the services, so a strong pointer in the relay
  // would form a cycle and the tab would never be freed. Locking also turns a late notification
  // into a no-op.
  std::weak_ptr<GeneralTab> weak = tab;
  auto relay = [weak] {
    if (auto self = weak.lock()) self->changed();
  };
  if (tab->env_.sherpaModels) tab->sherpaSubscription_ = tab->env_.sherpaModels->observe(relay);
  if (tab->env_.whisperDownloads) {
    tab->whisperSubscription_ = tab->env_.whisperDownloads->observe(relay);
  }
  if (tab->env_.appState) {
    // Of the application state only the dictation blocker feeds this tab, through loadFailure(),
    // so other properties cause no redraw.
    tab->appStateSubscription_ = tab->env_.appState->observe([relay](AppStateProperty property) {
      if (property == AppStateProperty::dictationBlocker) relay();
    });
  }
  return tab;
}

GeneralTab::GeneralTab(Environment environment, std::function<void()> onPolishToggled,
                       std::function<void()> onSttProviderChanged)
    : env_(std::move(environment)),
      onPolishToggled_(std::move(onPolishToggled)),
      onSttProviderChanged_(std::move(onSttProviderChanged)) {
  customTerms_ = settings::read(*env_.defaults, settings::customTerms);
}

std::string GeneralTab::sttProvider() const {
  return settings::shown(*env_.defaults, settings::sttProvider);
}

// The two system engines depend on the speech framework and count as unavailable without one.
// Other values, unknown ones included, give true; whether a local engine's model is installed is
// not looked at here.
bool GeneralTab::engineAvailable(std::string_view value) const {
  // The recognisers' locale, as the engines ask for it.
  static const std::string kLocale = "zh-TW";
  if (value == "SpeechTranscriber")
    return env_.speech && env_.speech->transcriberAvailable(kLocale);
  if (value == "SFSpeechRecognizer") {
    auto recognizer = env_.speech ? env_.speech->bufferRecognizer(kLocale) : nullptr;
    return recognizer && recognizer->isAvailable();
  }
  return true;
}

void GeneralTab::setSttProvider(const std::string& value) {
  if (value == sttProvider()) return;
  // The setting is written before the callback runs, so a callback that reads the provider back
  // gets the new one. Picking the current engine again returns earlier and notifies nobody.
  settings::write(*env_.defaults, settings::sttProvider, value);
  if (onSttProviderChanged_) onSttProviderChanged_();
  changed();
}

std::string GeneralTab::whisperModel() const {
  return settings::shown(*env_.defaults, settings::whisperModel);
}

// Empty when the stored name is not a known size, so callers must test it before they download,
// delete or build a path.
std::optional<LocalWhisperModel> GeneralTab::currentWhisperSize() const {
  return localWhisperModelFromRawValue(whisperModel());
}

void GeneralTab::setWhisperModel(const std::string& value) {
  if (value == whisperModel()) return;
  settings::write(*env_.defaults, settings::whisperModel, value);
  // downloadState_ describes the selected size only. It has to be worked out again before the
  // observers are told, or the new size would be shown with the state of the previous one.
  recomputeWhisperState();
  if (onSttProviderChanged_) onSttProviderChanged_();
  changed();
}

void GeneralTab::recomputeWhisperState() {
  auto size = currentWhisperSize();
  // whisperState() prefers the service's state to downloadState_, so a remembered result for this
  // size is dropped before the disk is checked.
  if (size && env_.whisperDownloads) env_.whisperDownloads->forget(*size);
  // The variant name is checked against the five sizes before any path is built from it.
  bool installed = size && env_.whisperDownloads &&
                   WhisperModelStore::isInstalled(*size, env_.whisperDownloads->sources());
  downloadState_ = installed ? WhisperDownloadState{WhisperDownloadState::ready{}}
                             : WhisperDownloadState{WhisperDownloadState::idle{}};
}

// The service's state wins, which is how a tab built during a download shows its progress.
// downloadState_ answers when the service has nothing for the size, when there is no service, or
// when the stored size is unknown.
WhisperDownloadState GeneralTab::whisperState() const {
  if (auto size = currentWhisperSize(); size && env_.whisperDownloads) {
    if (auto state = env_.whisperDownloads->state(*size)) return *state;
  }
  return downloadState_;
}

std::string GeneralTab::downloadingText(double progress) {
  // Truncated rather than rounded, so 0.999 reads 99% and 100% appears only once the progress
  // reaches 1.
  return fmt::format("Downloading… {}%", static_cast<long long>(std::trunc(progress * 100)));
}

void GeneralTab::downloadWhisperModel() {
  auto size = currentWhisperSize();
  if (!size) {
    // With no known size whisperState() falls through to downloadState_, so the failure set here
    // is what the tab shows.
    downloadState_ = {
        WhisperDownloadState::failed{"Unknown Whisper model size: " + whisperModel()}};
    changed();
    return;
  }
  if (env_.whisperDownloads) env_.whisperDownloads->download(*size);
  changed();
}

int GeneralTab::whisperSizeMB(LocalWhisperModel model) { return sizeMB(model); }

std::optional<SherpaONNXModel> GeneralTab::sherpaModel() const {
  // Each local engine has one model, the one it runs where nothing can stand in for it.
  const auto own = settings::sherpaModelOf(sttProvider());
  if (!own) return std::nullopt;
  return sherpaONNXModelFromRawValue(*own);
}

void GeneralTab::setSherpaModel(std::optional<SherpaONNXModel> model) {
  // No model is stored as an empty id. The write is skipped when the stored id is already the
  // same, but the observers are told either way.
  std::string id = model ? std::string(rawValue(*model)) : std::string();
  if (settings::stored(*env_.defaults, settings::selectedSherpaModelID) != id) {
    settings::write(*env_.defaults, settings::selectedSherpaModelID, id);
  }
  changed();
}

std::string GeneralTab::sizeLine(SherpaONNXModel model) {
  return fmt::format("{} MB · {}", sizeMB(model), Paths::shownPath(Paths::applicationSupport()));
}

std::optional<std::string> GeneralTab::loadFailure(std::string_view modelId) const {
  if (!env_.appState) return std::nullopt;
  const auto& blocker = env_.appState->dictationBlocker();
  // The blocker must be about a speech model and name this very model; a failure of another model,
  // or another kind of blocker, yields nothing.
  if (!blocker || blocker->reason != DictationBlocker::Reason::speechModelFailed ||
      blocker->modelId != modelId) {
    return std::nullopt;
  }
  return blocker->failure;
}

// Maps each download state to its text, colour and button. The button text doubles as the action:
// pressSherpaButton() compares it, so renaming one here means changing it there too. An empty
// button marks work in progress, with nothing to press. The last branch takes whatever state is
// left and reads its message.
GeneralTab::StatusRow GeneralTab::statusRow(const ModelDownloadState& state) {
  using S = ModelDownloadState;
  auto percent = [](double fraction) { return static_cast<long long>(std::trunc(fraction * 100)); };
  return std::visit(
      [&](const auto& s) -> StatusRow {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, S::notInstalled>) {
          return {"○ Not installed", StatusRow::Colour::normal, "Download"};
        } else if constexpr (std::is_same_v<T, S::downloading>) {
          return {fmt::format("⋯ Downloading {}%", percent(s.progress)), StatusRow::Colour::normal,
                  ""};
        } else if constexpr (std::is_same_v<T, S::verifying>) {
          return {"⋯ Verifying…", StatusRow::Colour::normal, ""};
        } else if constexpr (std::is_same_v<T, S::extracting>) {
          return {fmt::format("⋯ Extracting {}%", percent(s.progress)), StatusRow::Colour::normal,
                  ""};
        } else if constexpr (std::is_same_v<T, S::ready>) {
          return {"● Ready", StatusRow::Colour::green, "Delete"};
        } else {
          return {"⚠ " + s.message, StatusRow::Colour::red, "Retry"};
        }
      },
      state.value);
}

GeneralTab::StatusRow GeneralTab::sherpaStatus(SherpaONNXModel model) const {
  // Without a download manager the model counts as not installed.
  const ModelDownloadState state = env_.sherpaModels
                                       ? env_.sherpaModels->state(model)
                                       : ModelDownloadState{ModelDownloadState::notInstalled{}};
  // Installed is not ready when it did not load: the remedy is to delete it and download it
  // again.
  if (std::holds_alternative<ModelDownloadState::ready>(state.value)) {
    if (auto failure = loadFailure(rawValue(model))) {
      return {"⚠ Failed to load: " + *failure, StatusRow::Colour::red, "Delete"};
    }
  }
  return statusRow(state);
}

void GeneralTab::pressSherpaButton(SherpaONNXModel model) {
  // The action comes from the state at the moment of the press, not from the label that was drawn,
  // which may be older.
  auto button = sherpaStatus(model).button;
  if (button == "Delete") {
    // Nothing is deleted yet: the model is only marked, and confirmDelete() does the work once the
    // user agrees.
    pendingDelete_ = model;
    changed();
    return;
  }
  if (button.empty() || !env_.sherpaModels) return;
  std::string verb = button == "Retry" ? "retry" : "download";
  std::string id(rawValue(model));
  // The callback captures its own strings and not the tab, so it can run after the tab is gone.
  // Progress and failure reach the screen through the manager's subscription; here the failure is
  // only logged.
  env_.sherpaModels->download(model, [verb, id](std::optional<ModelInstallFailure> failure) {
    if (failure) {
      Logger::ui().error("sherpa {} {} failed: {}", Public(verb), Public(id),
                         Public(failure->description()));
    }
  });
}

// Words the question for the pending deletion, or returns nothing when none is pending. The widget
// asks this at the end of each build to decide whether a dialog is due.
std::optional<GeneralTab::Confirmation> GeneralTab::confirmation() const {
  if (pendingDelete_) {
    std::string name(displayName(*pendingDelete_));
    return Confirmation{"Delete " + name + "?",
                        "You can re-download " + name + " later from this screen.",
                        fmt::format("Delete {} MB", sizeMB(*pendingDelete_))};
  }
  if (pendingWhisperDelete_) {
    std::string name(rawValue(*pendingWhisperDelete_));
    return Confirmation{"Delete " + name + "?",
                        "You can re-download " + name + " later from this screen.",
                        fmt::format("Delete {} MB", whisperSizeMB(*pendingWhisperDelete_))};
  }
  return std::nullopt;
}

void GeneralTab::requestWhisperDelete() {
  // An unknown stored size leaves this empty, and then no question is asked.
  pendingWhisperDelete_ = currentWhisperSize();
  changed();
}

void GeneralTab::confirmDelete() {
  if (auto model = pendingDelete_; model && env_.sherpaModels) {
    if (auto failure = env_.sherpaModels->deleteModel(*model)) {
      Logger::ui().error("sherpa delete {} failed: {}", Public(rawValue(*model)),
                         Public(failure->description()));
    }
  }
  if (auto size = pendingWhisperDelete_; size && env_.whisperModels) {
    if (auto failure = env_.whisperModels->deleteModel(*size)) {
      Logger::localWhisper().error("LocalWhisper delete {} failed: {}", Public(rawValue(*size)),
                                   Public(failure->description()));
    } else if (whisperModel() == rawValue(*size)) {
      // The service may still remember the size as ready, and whisperState() would go on saying so
      // after the files are gone. Both sources are reset, but only if the deleted size is still
      // the selected one, since downloadState_ speaks for that one.
      if (env_.whisperDownloads) env_.whisperDownloads->forget(*size);
      downloadState_ = {WhisperDownloadState::idle{}};
    }
  }
  // Cleared whether or not the deletion worked; otherwise the next build would ask the same
  // question again.
  pendingDelete_.reset();
  pendingWhisperDelete_.reset();
  changed();
}

void GeneralTab::cancelDelete() {
  pendingDelete_.reset();
  pendingWhisperDelete_.reset();
  changed();
}

bool GeneralTab::showsVadSection() const {
  auto provider = sttProvider();
  return provider == "Qwen3ASR" || provider == "FunASR";
}

std::string GeneralTab::vadEngine() const {
  return settings::shown(*env_.defaults, settings::vadEngine);
}

void GeneralTab::setVadEngine(const std::string& value) {
  settings::write(*env_.defaults, settings::vadEngine, value);
  changed();
}

const settings::NumberSetting& GeneralTab::vadSetting(const VadValueRow& row) const {
  // A row carries one setting for each detector. Reading, writing, slider limits and reset all
  // pass through this choice, so they stay on the detector shown.
  return vadShowsSilero() ? *row.silero : *row.ten;
}

double GeneralTab::vadValue(const VadValueRow& row) const {
  return settings::shown(*env_.defaults, vadSetting(row));
}

std::string GeneralTab::vadValueText(const VadValueRow& row) const {
  // The format comes from the row's data and is not a constant at this point, so fmt has to check
  // it at run time. With "{:.2f} s" a value of 0.5 becomes "0.50 s".
  return fmt::format(fmt::runtime(row.format), vadValue(row));
}

void GeneralTab::setVadValue(const VadValueRow& row, double value) {
  const settings::NumberSetting& setting = vadSetting(row);
  // Counts whole steps from the minimum, not from zero. With a minimum of 0.1 and a step of 0.05,
  // a value of 0.36 lies 5.2 steps up, rounds to 5 and is stored as 0.35. Values outside the range
  // are clamped first.
  double steps =
      std::round((std::clamp(value, setting.min, setting.max) - setting.min) / setting.step);
  // Rounded to the step's decimals so the stored number is the multiple itself (0.35, not
  // 0.35000000000000003).
  double snapped = std::round((setting.min + steps * setting.step) * 1e6) / 1e6;
  settings::write(*env_.defaults, setting, snapped);
  changed();
}

void GeneralTab::resetVadDefaults() {
  // Only the detector shown is reset; the values of the other one are left as they are.
  for (const auto& row : kVadRows) {
    const settings::NumberSetting& setting = vadSetting(row);
    settings::write(*env_.defaults, setting, setting.shownDefault);
  }
  changed();
}

void GeneralTab::setVadAdvancedExpanded(bool expanded) {
  vadAdvancedExpanded_ = expanded;
  changed();
}

void GeneralTab::setLaunchAtLogin(bool on) {
  launchAtLogin_ = on;
  if (env_.loginItem) {
    auto failure = on ? env_.loginItem->registerItem() : env_.loginItem->unregisterItem();
    if (failure) Logger::ui().error("Launch at login error: {}", Public(*failure));
  }
  changed();
}

void GeneralTab::setNewTerm(std::string text) {
  newTerm_ = std::move(text);
  changed();
}

namespace {

// Length of the horizontal white space at `text[i]`: tab, space, or a Unicode space separator
// (U+00A0, U+1680, U+2000–U+200A, U+202F, U+205F, U+3000). Zero otherwise.
std::size_t blankAt(std::string_view text, std::size_t i) {
  // Plain char may be signed, and then a byte such as 0xC2 would compare as negative and never
  // match.
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  if (text[i] == ' ' || text[i] == '\t') return 1;
  if (i + 1 < text.size() && byte(i) == 0xC2 && byte(i + 1) == 0xA0) return 2;
  // The remaining separators take three bytes in UTF-8, so fewer bytes than that cannot hold one.
  // This also keeps the reads below within the text.
  if (i + 2 >= text.size()) return 0;
  unsigned a = byte(i), b = byte(i + 1), c = byte(i + 2);
  if (a == 0xE1 && b == 0x9A && c == 0x80) return 3;                 // U+1680
  if (a == 0xE2 && b == 0x80 && (c <= 0x8A || c == 0xAF)) return 3;  // U+2000–200A, U+202F
  if (a == 0xE2 && b == 0x81 && c == 0x9F) return 3;                 // U+205F
  if (a == 0xE3 && b == 0x80 && c == 0x80) return 3;                 // U+3000
  return 0;
}

}  // namespace

std::string GeneralTab::trimmedTerm(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto n = blankAt(text, begin);
    if (n == 0) break;
    begin += n;
  }
  // Scan forward remembering where the last non-blank ended: UTF-8 cannot be walked backwards
  // by bytes safely here.
  std::size_t end = begin, i = begin;
  // Stepping one byte at a time through a longer character is harmless, because the separators
  // begin with a lead byte that cannot occur inside a character. Inner blanks survive, since a
  // later non-blank moves the end past them: in "  a b " the begin is 2 and the end is 5, which
  // gives "a b". A text of blanks only leaves both at its size and gives an empty term.
  while (i < text.size()) {
    auto n = blankAt(text, i);
    if (n == 0) {
      ++i;
      end = i;
    } else {
      i += n;
    }
  }
  return std::string(text.substr(begin, end - begin));
}

void GeneralTab::reloadCustomTerms() {
  // The list is stored whole: one edited in the settings file since the tab showed it is the one
  // a term is added to or taken from, so the user's edit is not written over.
  env_.defaults->takeUpChanges();
  customTerms_ = settings::read(*env_.defaults, settings::customTerms);
}

void GeneralTab::addCustomTerm() {
  // Return in the field leads here even while the Add button is disabled, so an empty term has to
  // be turned away.
  auto term = trimmedTerm(newTerm_);
  if (term.empty()) return;
  reloadCustomTerms();
  // The comparison is exact, so terms that differ only in case are kept as separate entries.
  if (std::find(customTerms_.begin(), customTerms_.end(), term) != customTerms_.end()) return;
  customTerms_.push_back(term);
  settings::write(*env_.defaults, settings::customTerms, customTerms_);
  // What is stored, which is not the new list when it could not be written.
  customTerms_ = settings::read(*env_.defaults, settings::customTerms);
  // A term that could not be stored stays in the field, to be added again.
  if (std::find(customTerms_.begin(), customTerms_.end(), term) != customTerms_.end()) {
    newTerm_.clear();
  }
  changed();
}

void GeneralTab::removeCustomTerm(const std::string& term) {
  // The reload replaces the list before the term is used, so the argument must not refer to an
  // element of customTerms_. The widget passes a copy of its own.
  reloadCustomTerms();
  std::erase(customTerms_, term);
  settings::write(*env_.defaults, settings::customTerms, customTerms_);
  customTerms_ = settings::read(*env_.defaults, settings::customTerms);
  changed();
}

void GeneralTab::appear() {
  // The login item itself is asked, not a stored setting, so a change made outside the application
  // shows up when the tab does.
  launchAtLogin_ = env_.loginItem && env_.loginItem->isEnabled();
  if (sttProvider() == "LocalWhisper") recomputeWhisperState();
  changed();
}

}  // namespace vqapp
