#pragma once

// Scans of the Markdown notes folder into the dictionary file, by the core. The scanner lives as
// long as the application: a scan started from a settings tab outlives the settings window, a
// tab built again while it runs shows "Scanning…", and no second scan can start writing the same
// dictionary file meanwhile.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Vocalquill/Binding/Types.hpp"
#include "Vocalquill/Platform/dispatch.hpp"
#include "Vocalquill/Platform/observers.hpp"
#include "Vocalquill/Services/listing_readers.hpp"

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

}  // namespace vqapp
