/*
 * Answers three questions about UTF-8 text by handing it to ICU: is it well formed, how many
 * characters does a reader see, and what is its lower-case form. The functions are independent and
 * share no state.
 */
#include "Vocalquill/Text/text_metrics.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>

#include <memory>

namespace vqapp {

bool isValidUtf8(std::string_view bytes) {
  if (bytes.empty()) return true;
  UErrorCode status = U_ZERO_ERROR;
  int32_t needed = 0;
  // With no destination buffer ICU only measures the result, but it still decodes the input and so
  // reports malformed bytes.
  u_strFromUTF8(nullptr, 0, &needed, bytes.data(), static_cast<int32_t>(bytes.size()), &status);
  // Pre-flighting reports the buffer as too small when the input is fine.
  return status == U_BUFFER_OVERFLOW_ERROR || U_SUCCESS(status);
}

// Counts the steps between boundaries, so "e" followed by a combining accent is 1. An ICU failure
// also gives 0.
std::size_t graphemeCount(std::string_view utf8) {
  if (utf8.empty()) return 0;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> breaks(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) return 0;
  UText text = UTEXT_INITIALIZER;
  utext_openUTF8(&text, utf8.data(), static_cast<int64_t>(utf8.size()), &status);
  if (U_FAILURE(status)) return 0;
  breaks->setText(&text, status);
  std::size_t count = 0;
  if (U_SUCCESS(status)) {
    breaks->first();
    while (breaks->next() != icu::BreakIterator::DONE) ++count;
  }
  // Reached even when setText() fails, so an opened UText is released.
  utext_close(&text);
  return count;
}

std::string lowercased(std::string_view utf8) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  text.toLower(icu::Locale::getRoot());
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace vqapp
