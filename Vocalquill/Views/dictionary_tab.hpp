#pragma once

// The dictionary tab: the Markdown notes folder, "Scan Now", the outcome of the last scan and
// the terms the dictionary file holds.
//
// Scans belong to DictionaryScanner (Services/dictionary_scanner.hpp), which lives as long as the
// application.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Vocalquill/Binding/Types.hpp"
#include "Vocalquill/Platform/defaults.hpp"
#include "Vocalquill/Platform/dispatch.hpp"
#include "Vocalquill/Platform/observers.hpp"
#include "Vocalquill/Services/dictionary_scanner.hpp"

namespace vqapp {

class DictionaryTab : public std::enable_shared_from_this<DictionaryTab> {
 public:
  static constexpr std::size_t kShownTerms = 100;
  static constexpr std::string_view kPanelMessage =
      "Select your Markdown notes folder (e.g. Obsidian vault)";

  struct Environment {
    std::shared_ptr<Defaults> defaults;
    std::shared_ptr<DictionaryScanner> scanner;
    // Where the dictionary file is; dictionaryFilePath() unless a test gives its own.
    std::function<std::filesystem::path()> dictionaryPath;
  };

  static std::shared_ptr<DictionaryTab> make(Environment environment,
                                             std::function<void()> onDictionaryScanned);

  const std::string& folderPath() const { return folderPath_; }
  std::string folderText() const;  // the path, or "No folder selected"
  bool showsScanButton() const { return !folderPath_.empty(); }
  bool scanning() const { return env_.scanner->scanning(); }
  std::string_view scanButtonTitle() const { return scanning() ? "Scanning…" : "Scan Now"; }
  const std::optional<std::string>& scanMessage() const { return scanMessage_; }
  static bool isSuccessMessage(std::string_view message);
  const std::vector<ScannedTerm>& scannedTerms() const { return scannedTerms_; }
  std::string sectionTitle() const;  // "Scanned Terms (N)"
  // The rows shown: at most the first 100.
  std::vector<ScannedTerm> shownTerms() const;
  // "… and K more" when there are more rows than shown, else nothing.
  std::optional<std::string> moreText() const;
  static std::string countText(std::uint32_t count);  // "×N"
  bool showTerms() const { return showTerms_; }

  // The user chose a folder in the panel.
  void chooseFolder(const std::string& path);
  void scanNow();
  void setShowTerms(bool shown);
  // The tab came on screen.
  void appear();

  [[nodiscard]] Subscription observe(std::function<void()> callback) {
    return observers_.add(std::move(callback));
  }

 private:
  DictionaryTab(Environment environment, std::function<void()> onDictionaryScanned);
  void show(const ScanOutcome& outcome);
  void loadScannedTerms();

  Environment env_;
  std::function<void()> onDictionaryScanned_;
  std::string folderPath_;
  std::optional<std::string> scanMessage_;
  std::vector<ScannedTerm> scannedTerms_;
  bool showTerms_ = false;
  bool wasScanning_ = false;
  ObserverList<> observers_;
  Subscription scannerSubscription_;
};

}  // namespace vqapp
