#include "Vocalquill/Platform/defaults.hpp"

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

JsonFileDefaults::JsonFileDefaults(std::filesystem::path file) : file_(std::move(file)) {
  // The file is outside data like any other: another program, a hand edit or a broken disk may
  // have written it.
  auto read = readOwnJsonFile(file_, kMaxFileBytes);
  values_ = std::move(read.document);
  unreadable_ = std::move(read.unreadable);
  if (unreadable_ && !unreadable_->keptAs) {
    readOnly_ = file_.filename().string() + " could not be read at start (" + unreadable_->reason +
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

void JsonFileDefaults::set(const std::string& key, nlohmann::json value) {
  change(key, [&](nlohmann::json& values) { values[key] = std::move(value); });
}

void JsonFileDefaults::remove(const std::string& key) {
  change(key, [&](nlohmann::json& values) { values.erase(key); });
}

void JsonFileDefaults::change(const std::string& key,
                              const std::function<void(nlohmann::json&)>& change) {
  std::optional<std::string> failure;
  {
    std::lock_guard lock(mutex_);
    std::optional<nlohmann::json> previous;
    if (auto it = values_.find(key); it != values_.end()) previous = *it;
    change(values_);
    failure = persistLocked();
    if (failure) {
      if (previous) {
        values_[key] = std::move(*previous);
      } else {
        values_.erase(key);
      }
    }
  }
  notify(key);
  if (failure) notifyWriteFailure(key, *failure);
}

std::optional<std::string> JsonFileDefaults::persistLocked() const {
  if (readOnly_) return readOnly_;
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  std::string text = values_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  // Another instance of the application may write the same file at the same moment: each
  // writes a file of its own and renames it into place, so the file is always one whole document.
  auto failure = replaceFileAtomically(file_, text, 0600);
  if (failure) {
    std::fprintf(stderr, "[Defaults] cannot write %s: %s\n", file_.c_str(), failure->c_str());
  }
  return failure;
}

nlohmann::json JsonFileDefaults::snapshot() const {
  std::lock_guard lock(mutex_);
  return values_;
}

}  // namespace vqapp
