/*
 * Follows the settings file and the dictionary, and turns each change into a notice and a session
 * rebuild. For the settings, a file event only asks the store to look, and the store's observer
 * brings the result to the main queue. For the dictionary, the look runs on the worker, which
 * alone touches dictionarySeen_ and dictionaryKept_, and the outcome is posted to the main queue.
 * Callbacks hold the watch weakly, so it lives only as long as its owner keeps the pointer that
 * start returns.
 */
#include "Vocalquill/App/own_files_watch.hpp"

#include "Vocalquill/App/unreadable_files.hpp"
#include "Vocalquill/Platform/log.hpp"

namespace vqapp {

std::shared_ptr<OwnFilesWatch> OwnFilesWatch::start(Environment environment,
                                                    std::weak_ptr<AppState> appState) {
  // The constructor is private, out of make_shared's reach, hence the plain new. The shared
  // pointer must exist before onMain can use weak_from_this.
  std::shared_ptr<OwnFilesWatch> watch(
      new OwnFilesWatch(std::move(environment), std::move(appState)));
  auto& env = watch->env_;
  std::weak_ptr<OwnFilesWatch> weak = watch;
  // Said before anything else happens: the settings shown from now on may be the defaults.
  if (auto settings = env.defaults->unreadableFile()) {
    if (auto state = watch->appState_.lock()) {
      reportUnreadableFile(*state, *settings, OwnFile::settings);
    }
  }
  watch->settingsTakenUpSubscription_ = env.defaults->observeFileTakenUp([weak](bool changed) {
    if (auto self = weak.lock()) {
      self->onMain([changed](OwnFilesWatch& w) { w.settingsTakenUp(changed); });
    }
  });
  // Queued before the folder watches are set up, so the first look is posted ahead of those that
  // changes ask for.
  env.worker->async([weak] {
    if (auto self = weak.lock()) self->lookAtDictionary(/*atStart=*/true);
  });
  if (env.folderWatch) {
    if (auto file = env.defaults->storeFile()) {
      watch->settingsWatch_ = env.folderWatch->watchFile(*file, [weak] {
        if (auto self = weak.lock()) self->env_.defaults->takeUpChanges();
      });
    }
    watch->dictionaryWatch_ = env.folderWatch->watchFile(env.dictionary, [weak] {
      auto self = weak.lock();
      if (!self) return;
      self->env_.worker->async([weak] {
        if (auto inner = weak.lock()) inner->lookAtDictionary(/*atStart=*/false);
      });
    });
  }
  return watch;
}

void OwnFilesWatch::onMain(std::function<void(OwnFilesWatch&)> action) {
  env_.main->async([weak = weak_from_this(), action = std::move(action)] {
    if (auto self = weak.lock()) action(*self);
  });
}

// With valuesChanged false the notice is still brought up to date, but the session is left alone.
void OwnFilesWatch::settingsTakenUp(bool valuesChanged) {
  auto state = appState_.lock();
  if (!state) return;
  if (valuesChanged) Logger::app().info("settings.json changed on disk; taken up");
  if (const auto unreadable = env_.defaults->unreadableFile()) {
    reportUnreadableFile(*state, *unreadable, OwnFile::settings);
  } else {
    reportFileTakenUp(*state, OwnFile::settings);
  }
  if (valuesChanged && env_.rebuild) env_.rebuild();
}

void OwnFilesWatch::lookAtDictionary(bool atStart) {
  const FileLook look = lookAtOwnFile(env_.dictionary, kMaxCheckedDictionaryBytes);
  // The first look skips this comparison, as dictionarySeen_ holds nothing seen yet.
  if (!atStart && look.state == dictionarySeen_) {
    // The copy kept aside is gone (removed, or put back under another name): its notice goes.
    std::error_code error;
    if (dictionaryKept_ &&
        !std::filesystem::exists(std::filesystem::symlink_status(*dictionaryKept_, error))) {
      // Forgetting the path makes the notice go once, not again at each later look. A symbolic
      // link at that path counts as present even if its target is gone.
      dictionaryKept_.reset();
      onMain([](OwnFilesWatch& w) {
        if (auto state = w.appState_.lock()) reportFileTakenUp(*state, OwnFile::dictionary);
      });
    }
    return;
  }
  auto taken = takeUpOwnJsonFile(look, /*keepDocument=*/false, LargerFile::notJudged);
  // The state kept is the one returned by the take-up, not the one in look, so the next event is
  // compared with how the take-up left things.
  dictionarySeen_ = taken.state;
  // Copied before taken.unreadable is moved into the action below.
  dictionaryKept_ = taken.unreadable ? taken.unreadable->keptAs : std::nullopt;
  // At start an unreadable file is said and a readable one needs nothing: the session has not
  // been built yet.
  if (atStart && !taken.unreadable) return;
  onMain([unreadable = std::move(taken.unreadable), atStart](OwnFilesWatch& w) {
    w.dictionaryTakenUp(unreadable, atStart);
  });
}

void OwnFilesWatch::dictionaryTakenUp(const std::optional<UnreadableFile>& unreadable,
                                      bool atStart) {
  if (auto state = appState_.lock()) {
    if (unreadable) {
      reportUnreadableFile(*state, *unreadable, OwnFile::dictionary);
    } else {
      Logger::app().info("dict.json changed on disk; taken up");
      reportFileTakenUp(*state, OwnFile::dictionary);
    }
  }
  // Does not depend on the app state: a later change rebuilds the session whether the file was
  // readable or not.
  if (!atStart && env_.rebuild) env_.rebuild();
}

}  // namespace vqapp
