/*
 * Scans start and finish on the main queue, while the blocking work runs on the worker queue.
 * `scan` raises the flag, hands the work over and posts the outcome back. This code changes the
 * flag and the last outcome only on the main queue, so it takes no lock.
 */
#include "Vocalquill/Services/dictionary_scanner.hpp"

#include <fstream>
#include <sstream>

#include "Vocalquill/Binding/BindingInternalError.hpp"
#include "Vocalquill/Binding/CoreCall.hpp"
#include "Vocalquill/Binding/vocalquill_ffi.hpp"

namespace vqapp {

ScanOutcome DictionaryScanner::scanWithCore(const std::string& folder,
                                            const std::string& outputPath) {
  // These two error types become the outcome's string alternative instead of leaving as
  // exceptions.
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
  // `make_shared` could not reach the private constructor.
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
    // Keeps the queue alive through the call: the task takes `self` and may release it before
    // `async` returns.
    auto main = self->main_;
    main->async(
        [self = std::move(self), outcome = std::move(outcome), done = std::move(done)]() mutable {
          // Lowered before the callbacks, so one of them can start the next scan.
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
  // An empty file sets the buffer's failbit, but `str()` still returns an empty string.
  buffer << in.rdbuf();
  return readScannedTermsText(buffer.str());
}

}  // namespace vqapp
