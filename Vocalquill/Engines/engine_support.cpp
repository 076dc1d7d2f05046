/*
 * Counts characters in UTF-8 text and turns a captured exception into readable text.
 */
#include "Vocalquill/Engines/engine_support.hpp"

#include "Vocalquill/Binding/BindingInternalError.hpp"

namespace vqapp {

std::size_t characterCount(std::string_view utf8) {
  std::size_t count = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) != 0x80) ++count;  // every byte but a continuation byte starts a character
  }
  return count;
}

std::string describeError(std::exception_ptr error) {
  // std::rethrow_exception requires a non-null pointer, so null is answered before it.
  if (!error) return "unknown error";
  try {
    std::rethrow_exception(error);
  } catch (const FfiSherpaError& e) {
    return e.message();
  } catch (const FfiVadError& e) {
    return e.message();
  } catch (const std::exception& e) {
    // what() is copied into the returned string, so the text outlives the exception.
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace vqapp
