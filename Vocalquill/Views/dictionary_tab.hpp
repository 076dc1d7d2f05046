#pragma once

// The dictionary tab: the Markdown notes folder, "Scan Now", the outcome of the last scan and
// the terms the dictionary file holds.
//
// Scans belong to DictionaryScanner, which lives as long as the application: a scan started
// from a tab outlives the settings window, a tab built again while it runs shows "Scanning…",
// and no second scan can start writing the same dictionary file meanwhile.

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
#include "Vocalquill/Views/listing_readers.hpp"

namespace vqapp {

// file_count and term_count of a finished scan, or the error's description.
using ScanOutcome = std::variant<FfiScanResult, std::string>;

class DictionaryScanner : public std::enable_shared_from_this<DictionaryScanner> {
 public:
  // Runs a scan; blocking. The default calls the core and describes its errors.
  using ScanFunction =
      std::function<ScanOutcome(const std::string& folder, const std::string& outputPath)>;

  // `worker` runs the scans off the main thread; `main` receives their outcomes.
  static std::shared_ptr<DictionaryScanner> make(std::shared_ptr<Queue> main,
                                                 std::shared_ptr<Queue> worker,
                                                 ScanFunction scan = {});
  // The default scan: the core's, its errors described.
  static ScanOutcome scanWithCore(const std::string& folder, const std::string& outputPath);

  bool scanning() const { return scanning_; }
  // The outcome of the last scan that ended, if any.
  const std::optional<ScanOutcome>& lastOutcome() const { return lastOutcome_; }

  // Main queue. Starts a scan of `folder` into `outputPath` and returns true; returns false and
  // does nothing while another scan runs. `done` runs on the main queue after the outcome is
  // published, also when every tab is gone.
  bool scan(std::string folder, std::filesystem::path outputPath,
            std::function<void(const ScanOutcome&)> done);

  // Called on the main queue when a scan starts and when it ends.
  [[nodiscard]] Subscription observe(std::function<void()> callback) {
    return observers_.add(std::move(callback));
  }

 private:
  DictionaryScanner(std::shared_ptr<Queue> main, std::shared_ptr<Queue> worker, ScanFunction scan)
      : main_(std::move(main)), worker_(std::move(worker)), scan_(std::move(scan)) {}

  std::shared_ptr<Queue> main_;
  std::shared_ptr<Queue> worker_;
  ScanFunction scan_;
  bool scanning_ = false;
  std::optional<ScanOutcome> lastOutcome_;
  ObserverList<> observers_;
};

// The rows of a dictionary file in file order; empty when the file is missing, unreadable or
// not of the expected shape. Entries without a text "term", a text "source" or a "count" that is
// exactly an unsigned 32-bit integer are left out.
std::vector<ScannedTerm> readScannedTerms(const std::filesystem::path& file);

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
