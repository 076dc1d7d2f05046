#pragma once
// The diagnostic zip attached to a support report: the installation's versions, machine,
// redacted settings, provider status, local Whisper models, the last day of the application's
// own log lines and recent crash reports. It never reads the keychain, records audio or uses
// the network.
//
// The files are gathered in a staging folder inside a private work folder (mode 0700, random
// name) and zipped into that same work folder, so no other local user can plant or swap either;
// the staging folder is removed on every way out, the work folder with the zip is left for the
// caller, who removes it with discardBundle once the zip has been read.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "Vocalquill/Support/system_info.hpp"

namespace vqapp {

class Defaults;

// The application's version entries; absent ones show as "?".
struct AppBundleInfo {
  std::optional<std::string> shortVersion;
  std::optional<std::string> version;
  // The values this build was made with.
  static AppBundleInfo main();
};

std::string versionText(const std::optional<std::string>& value);

struct SupportBundleError {
  std::string message;
  bool operator==(const SupportBundleError&) const = default;
};

namespace SupportBundleService {

struct Entry {
  std::string name;
  std::int64_t size = 0;
  bool operator==(const Entry&) const = default;
};

struct Bundle {
  std::filesystem::path zipPath;
  std::vector<Entry> contents;
};

// Everything generate reads, so that tests can point it at folders of their own.
struct Sources {
  std::chrono::system_clock::time_point now;
  // Where the private work folder is made: $XDG_RUNTIME_DIR, else the temp folder.
  std::filesystem::path tempRoot;
  AppBundleInfo app;
  std::string coreVersion;
  SystemInfo system;
  // The stored settings (the whole settings file), and the home folder shown as "~".
  nlohmann::json settings = nlohmann::json::object();
  std::string homePath;
  // The application folder; its "LocalWhisper" folder holds the Whisper models.
  std::optional<std::filesystem::path> applicationSupport;
  // The log store file; the rotated "<file>.1" is read before it.
  std::filesystem::path logStore;
  std::filesystem::path crashReports;
  std::string contactEmail;
  // Asked before each step (1 to 8) runs; a text fails that step with it. Tests use it to
  // reach every failure path.
  std::function<std::optional<std::string>(int step)> faultBeforeStep;
};

// The process's sources: the real clock, folders, system and versions, and the settings.
Sources systemSources(const Defaults& defaults, std::string coreVersion);

std::variant<Bundle, SupportBundleError> generate(const Sources& sources);

// Removes the zip's private work folder.
void discardBundle(const Bundle& bundle);

// The pieces, exposed for tests.
std::string bundleTimestamp(std::chrono::system_clock::time_point now);
std::string readmeText(std::chrono::system_clock::time_point now, const std::string& contact);
std::string systemInfoText(const AppBundleInfo& app, const std::string& coreVersion,
                           const SystemInfo& system);
std::string providerStatusText(const nlohmann::json& settings);
std::string recentLogText(const std::filesystem::path& logStore,
                          std::chrono::system_clock::time_point now);
// The byte-count text of the models list ("Zero KB", "512 bytes", "12 KB", "1.5 MB", "1.54 GB").
std::string byteCountText(std::uintmax_t bytes);

}  // namespace SupportBundleService
}  // namespace vqapp
