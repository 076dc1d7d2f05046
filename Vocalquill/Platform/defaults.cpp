#include "Vocalquill/Platform/defaults.hpp"

#include <algorithm>
#include <cstdio>

#include "Vocalquill/Platform/Common/atomic_file.hpp"
#include "Vocalquill/Platform/Common/paths.hpp"

namespace vqapp {

std::optional<std::string> Defaults::string(const std::string& key) const {
  auto v = value(key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<bool> Defaults::boolean(const std::string& key) const {
  auto v = value(key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::optional<double> Defaults::number(const std::string& key) const {
  auto v = value(key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

std::optional<std::int64_t> Defaults::integer(const std::string& key) const {
  auto v = value(key);
  if (!v || !v->is_number_integer()) return std::nullopt;
  return v->get<std::int64_t>();
}

std::optional<std::vector<std::string>> Defaults::stringList(const std::string& key) const {
  auto v = value(key);
  if (!v || !v->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& element : *v) {
    if (!element.is_string()) return std::nullopt;
    out.push_back(element.get<std::string>());
  }
  return out;
}

namespace {

// The keys whose values differ between two objects, in the order of `before`, then `after`.
std::vector<std::string> changedKeys(const nlohmann::json& before, const nlohmann::json& after) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : before.items()) {
    auto it = after.find(key);
    if (it == after.end() || *it != value) keys.push_back(key);
  }
  for (const auto& [key, value] : after.items()) {
    if (!before.contains(key)) keys.push_back(key);
  }
  return keys;
}

// How often a change looks again at a file that keeps changing under it before it gives up.
constexpr int kWriteAttempts = 3;

}  // namespace

JsonFileDefaults::JsonFileDefaults(std::filesystem::path file) : file_(std::move(file)) {
  // The file is outside data like any other: another program, a hand edit or a broken disk may
  // have written it.
  adoptLocked(readOwnJsonFile(file_, kMaxFileBytes));
}

void JsonFileDefaults::adoptLocked(OwnJsonFile read) {
  values_ = std::move(read.document);
  unreadable_ = std::move(read.unreadable);
  seen_ = std::move(read.state);
  readOnly_.reset();
  if (unreadable_ && !unreadable_->keptAs) {
    readOnly_ = file_.filename().string() + " could not be read (" + unreadable_->reason +
                ") and is not written over";
  }
}

std::filesystem::path JsonFileDefaults::defaultFile() {
  return Paths::configDirectory() / "settings.json";
}

std::optional<nlohmann::json> JsonFileDefaults::value(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return *it;
}

std::optional<UnreadableFile> JsonFileDefaults::unreadableFile() const {
  std::lock_guard lock(mutex_);
  return unreadable_;
}

void JsonFileDefaults::set(const std::string& key, nlohmann::json value) {
  change(key, [&](nlohmann::json& values) { values[key] = std::move(value); });
}

void JsonFileDefaults::remove(const std::string& key) {
  change(key, [&](nlohmann::json& values) { values.erase(key); });
}

void JsonFileDefaults::takeUpChanges() {
  TakenUp taken;
  {
    std::lock_guard lock(mutex_);
    takeUpLocked(taken);
  }
  report(taken);
}

void JsonFileDefaults::takeUpLocked(TakenUp& taken) {
  const FileLook look = lookAtOwnFile(file_, kMaxFileBytes);
  if (look.state == seen_) {
    // The copy kept aside is gone (removed, or put back under another name): there is nothing
    // left to tell of it.
    std::error_code error;
    if (unreadable_ && unreadable_->keptAs &&
        !std::filesystem::exists(std::filesystem::symlink_status(*unreadable_->keptAs, error))) {
      unreadable_.reset();
      taken.file = true;
    }
    return;
  }
  const nlohmann::json before = std::move(values_);
  adoptLocked(takeUpOwnJsonFile(look, true, LargerFile::unreadable));
  for (auto& key : changedKeys(before, values_)) {
    if (std::find(taken.keys.begin(), taken.keys.end(), key) == taken.keys.end()) {
      taken.keys.push_back(std::move(key));
    }
  }
  taken.file = true;
}

void JsonFileDefaults::report(const TakenUp& taken) {
  for (const auto& key : taken.keys) notify(key);
  if (taken.file) notifyFileTakenUp(!taken.keys.empty());
}

void JsonFileDefaults::change(const std::string& key,
                              const std::function<void(nlohmann::json&)>& change) {
  std::optional<std::string> failure;
  TakenUp taken;
  {
    std::lock_guard lock(mutex_);
    for (int attempt = 1;; ++attempt) {
      // What is on disk first: a file changed there since it was last read or written is never
      // written over with older values; the change goes on top of what it holds now.
      takeUpLocked(taken);
      nlohmann::json next = values_;
      change(next);
      bool changedMeanwhile = false;
      failure = persistLocked(next, changedMeanwhile);
      if (!changedMeanwhile) {
        if (!failure) values_ = std::move(next);
        break;
      }
      if (attempt == kWriteAttempts) {
        failure = file_.filename().string() + " kept changing on disk while it was being saved";
        break;
      }
    }
  }
  report(taken);
  notify(key);
  if (failure) notifyWriteFailure(key, *failure);
}

std::optional<std::string> JsonFileDefaults::persistLocked(const nlohmann::json& values,
                                                           bool& changedMeanwhile) {
  if (readOnly_) return readOnly_;
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  std::string text = values.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  // Another instance of the application may write the same file at the same moment: each
  // writes a file of its own and renames it into place, so the file is always one whole document.
  // Just before the rename the file is looked at once more, so that a change made on disk while
  // the new content was written is taken up rather than replaced.
  const auto unchanged = [&](const std::filesystem::path&) -> std::optional<std::string> {
    if (lookAtOwnFile(file_, kMaxFileBytes).state == seen_) return std::nullopt;
    changedMeanwhile = true;
    return std::string("it changed on disk");
  };
  FileId written;
  auto failure = replaceFileAtomically(file_, text, 0600, unchanged, &written);
  if (changedMeanwhile) return failure;
  if (failure) {
    std::fprintf(stderr, "[Defaults] cannot write %s: %s\n", file_.c_str(), failure->c_str());
    return failure;
  }
  seen_ = writtenFileState(written, text);
  return std::nullopt;
}

nlohmann::json JsonFileDefaults::snapshot() const {
  std::lock_guard lock(mutex_);
  return values_;
}

}  // namespace vqapp
