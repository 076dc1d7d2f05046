#include "Vocalquill/Views/dictionary_tab.hpp"

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "Vocalquill/Binding/BindingInternalError.hpp"
#include "Vocalquill/Binding/CoreCall.hpp"
#include "Vocalquill/Binding/vocalquill_ffi.hpp"
#include "Vocalquill/Platform/Common/paths.hpp"
#include "Vocalquill/Settings/settings_keys.hpp"

namespace vqapp {

ScanOutcome DictionaryScanner::scanWithCore(const std::string& folder,
                                            const std::string& outputPath) {
  try {
    return scanMarkdownFolder(folder, outputPath);
  } catch (const FfiScanError& error) {
    return errorDescription(error);
  } catch (const BindingInternalError& error) {
    return std::string(error.what());
  }
}

std::shared_ptr<DictionaryScanner> DictionaryScanner::make(std::shared_ptr<Queue> main,
                                                           std::shared_ptr<Queue> worker,
                                                           ScanFunction scan) {
  if (!scan) scan = scanWithCore;
  return std::shared_ptr<DictionaryScanner>(
      new DictionaryScanner(std::move(main), std::move(worker), std::move(scan)));
}

bool DictionaryScanner::scan(std::string folder, std::filesystem::path outputPath,
                             std::function<void(const ScanOutcome&)> done) {
  if (scanning_) return false;
  scanning_ = true;
  observers_.notify();
  // The scanner is held until the outcome is delivered: a scan is never abandoned.
  worker_->async([self = shared_from_this(), folder = std::move(folder),
                  outputPath = std::move(outputPath), done = std::move(done)]() mutable {
    ScanOutcome outcome = self->scan_(folder, outputPath.string());
    auto main = self->main_;
    main->async(
        [self = std::move(self), outcome = std::move(outcome), done = std::move(done)]() mutable {
          self->scanning_ = false;
          self->lastOutcome_ = outcome;
          self->observers_.notify();
          if (done) done(outcome);
        });
  });
  return true;
}

std::vector<ScannedTerm> readScannedTerms(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::stringstream buffer;
  buffer << in.rdbuf();
  return readScannedTermsText(buffer.str());
}

std::shared_ptr<DictionaryTab> DictionaryTab::make(Environment environment,
                                                   std::function<void()> onDictionaryScanned) {
  auto tab = std::shared_ptr<DictionaryTab>(
      new DictionaryTab(std::move(environment), std::move(onDictionaryScanned)));
  std::weak_ptr<DictionaryTab> weak = tab;
  tab->scannerSubscription_ = tab->env_.scanner->observe([weak] {
    auto self = weak.lock();
    if (!self) return;
    bool scanning = self->env_.scanner->scanning();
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
  scanMessage_.reset();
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
