/*
 * Keeps the state behind the dictionary tab: the chosen folder, the last scan message and the
 * terms read from the dictionary file. A scan is handed to the scanner, whose notices bring its
 * end back to the tab, which then rereads the file and tells its own observers. Tabs come from
 * make(), since the subscription needs a shared pointer to the finished object.
 */
#include "Vocalquill/Views/dictionary_tab.hpp"

#include <fmt/format.h>

#include "Vocalquill/Platform/Common/paths.hpp"
#include "Vocalquill/Settings/settings_keys.hpp"

namespace vqapp {

std::shared_ptr<DictionaryTab> DictionaryTab::make(Environment environment,
                                                   std::function<void()> onDictionaryScanned) {
  auto tab = std::shared_ptr<DictionaryTab>(
      new DictionaryTab(std::move(environment), std::move(onDictionaryScanned)));
  // A weak pointer, so that the subscription does not keep a closed tab alive.
  std::weak_ptr<DictionaryTab> weak = tab;
  tab->scannerSubscription_ = tab->env_.scanner->observe([weak] {
    auto self = weak.lock();
    if (!self) return;
    bool scanning = self->env_.scanner->scanning();
    // Only the step from scanning to not scanning shows an outcome; other notices would show it
    // again. A tab opened in the middle of a scan still gets its result, because the constructor
    // records that one is running.
    if (self->wasScanning_ && !scanning && self->env_.scanner->lastOutcome()) {
      self->show(*self->env_.scanner->lastOutcome());
    }
    self->wasScanning_ = scanning;
    self->observers_.notify();
  });
  return tab;
}

DictionaryTab::DictionaryTab(Environment environment, std::function<void()> onDictionaryScanned)
    : env_(std::move(environment)), onDictionaryScanned_(std::move(onDictionaryScanned)) {
  if (!env_.dictionaryPath) env_.dictionaryPath = [] { return dictionaryFilePath(); };
  folderPath_ = settings::shown(*env_.defaults, settings::markdownFolderPath);
  wasScanning_ = env_.scanner->scanning();
}

std::string DictionaryTab::folderText() const {
  return folderPath_.empty() ? "No folder selected" : folderPath_;
}

bool DictionaryTab::isSuccessMessage(std::string_view message) {
  return message.find("✓") != std::string_view::npos;
}

std::string DictionaryTab::sectionTitle() const {
  return fmt::format("Scanned Terms ({})", scannedTerms_.size());
}

// With 250 terms this gives the first 100 and moreText() counts the other 150. With exactly 100
// all are shown and there is no such line.
std::vector<ScannedTerm> DictionaryTab::shownTerms() const {
  auto end = scannedTerms_.size() > kShownTerms ? scannedTerms_.begin() + kShownTerms
                                                : scannedTerms_.end();
  return {scannedTerms_.begin(), end};
}

std::optional<std::string> DictionaryTab::moreText() const {
  if (scannedTerms_.size() <= kShownTerms) return std::nullopt;
  return fmt::format("… and {} more", scannedTerms_.size() - kShownTerms);
}

std::string DictionaryTab::countText(std::uint32_t count) { return fmt::format("×{}", count); }

void DictionaryTab::chooseFolder(const std::string& path) {
  if (path.empty()) return;
  settings::write(*env_.defaults, settings::markdownFolderPath, path);
  // What is stored, which is not the new folder when it could not be written.
  folderPath_ = settings::shown(*env_.defaults, settings::markdownFolderPath);
  observers_.notify();
}

void DictionaryTab::scanNow() {
  if (folderPath_.empty() || scanning()) return;
  // The last outcome must not stand beside a scan that is still running.
  scanMessage_.reset();
  // Copied so that the scan's closure does not refer to the tab.
  auto callback = onDictionaryScanned_;
  // The tab learns the outcome through its subscription; the closure to the coordinator rides
  // with the scan so it runs even when the window closed meanwhile.
  env_.scanner->scan(folderPath_, env_.dictionaryPath(), [callback](const ScanOutcome& outcome) {
    if (std::holds_alternative<FfiScanResult>(outcome) && callback) callback();
  });
}

void DictionaryTab::show(const ScanOutcome& outcome) {
  if (const auto* result = std::get_if<FfiScanResult>(&outcome)) {
    scanMessage_ =
        fmt::format("✓ Scanned {} files, {} terms extracted", result->fileCount, result->termCount);
    // The scan has rewritten the file, so the list is read again. After an error the terms loaded
    // earlier stay.
    loadScannedTerms();
  } else {
    scanMessage_ = "Error: " + std::get<std::string>(outcome);
  }
}

void DictionaryTab::setShowTerms(bool shown) {
  showTerms_ = shown;
  observers_.notify();
}

void DictionaryTab::loadScannedTerms() { scannedTerms_ = readScannedTerms(env_.dictionaryPath()); }

void DictionaryTab::appear() {
  loadScannedTerms();
  observers_.notify();
}

}  // namespace vqapp
