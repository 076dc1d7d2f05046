#pragma once

// The shell's error of the binding layer: malformed buffers, unknown variants, stale handles
// and failures the core reported as panics.

#include <exception>
#include <string>
#include <string_view>

namespace vqapp {

class BindingInternalError : public std::exception {
 public:
  enum class Kind {
    corePanic,
    bufferOverflow,
    incompleteData,
    unexpectedOptionalTag,
    unexpectedEnumCase,
    unexpectedNullPointer,
    unexpectedCallStatusCode,
    unexpectedCallError,
    unexpectedStaleHandle,
  };

  static BindingInternalError corePanic(std::string message) {
    return BindingInternalError(Kind::corePanic, std::move(message));
  }
  static BindingInternalError bufferOverflow() {
    return {Kind::bufferOverflow, "Reading the requested value would read past the end of the buffer"};
  }
  static BindingInternalError incompleteData() {
    return {Kind::incompleteData, "The buffer still has data after lifting its containing value"};
  }
  static BindingInternalError unexpectedOptionalTag() {
    return {Kind::unexpectedOptionalTag, "Unexpected optional tag; should be 0 or 1"};
  }
  static BindingInternalError unexpectedEnumCase() {
    return {Kind::unexpectedEnumCase, "Raw enum value doesn't match any cases"};
  }
  static BindingInternalError unexpectedNullPointer() {
    return {Kind::unexpectedNullPointer, "Raw pointer value was null"};
  }
  static BindingInternalError unexpectedCallStatusCode() {
    return {Kind::unexpectedCallStatusCode, "Unexpected CoreCallStatus code"};
  }
  static BindingInternalError unexpectedCallError() {
    return {Kind::unexpectedCallError, "CALL_ERROR but no errorClass specified"};
  }
  static BindingInternalError unexpectedStaleHandle() {
    return {Kind::unexpectedStaleHandle, "The object in the handle map has been dropped already"};
  }

  Kind kind() const { return kind_; }
  // The description: the message itself for corePanic, the case's fixed text otherwise.
  const std::string& description() const { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  BindingInternalError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

// Stops the program: the interface is broken beyond what a caller could handle.
[[noreturn]] void fatalError(std::string_view message);

}  // namespace vqapp
