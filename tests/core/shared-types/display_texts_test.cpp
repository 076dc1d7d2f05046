/*
 * Pins the exact texts that the error types show, and one equality rule of FinalTranscript. Errors
 * are wrapped in their outer type, turned into text with to_string and compared whole, so a
 * changed word, prefix or trailing blank fails here.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/shared-types/stt_backend.hpp"
#include "core/shared-types/types.hpp"

namespace vq {
namespace {

TEST(DisplayTexts, EveryErrorCaseIncludingEmptyMessages) {
  using P = PolishError;
  using S = SttError;
  // PolishError and SttError put a fixed prefix before a message and keep it, colon and blank
  // included, when the message is empty. The standalone TransportError and the Ffi errors give
  // back the bare message.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {P{P::NoApiKey{}}.to_string(), "No API key configured"},
      {P{P::Timeout{}}.to_string(), "LLM request timed out"},
      {P{P::HttpError{404, ""}}.to_string(), "HTTP 404: "},
      {P{P::HttpError{429, "Rate limited"}}.to_string(), "HTTP 429: Rate limited"},
      {P{P::ParseError{""}}.to_string(), "Failed to parse LLM response: "},
      {P{P::ParseError{"bad"}}.to_string(), "Failed to parse LLM response: bad"},
      {P{P::TransportError{"down"}}.to_string(), "Transport error: down"},
      {TransportError{TransportError::RequestFailed{""}}.to_string(), ""},
      {TransportError{TransportError::RequestFailed{"x"}}.to_string(), "x"},
      {FfiScanError{FfiScanError::ScanFailed{""}}.to_string(), ""},
      {FfiSherpaError{FfiSherpaError::Failure{"m"}}.to_string(), "m"},
      {FfiVadError{FfiVadError::Failure{"v"}}.to_string(), "v"},
      {S{S::NotLoaded{}}.to_string(), "backend not loaded"},
      {S{S::ModelLoad{""}}.to_string(), "model load failed: "},
      {S{S::Inference{"oops"}}.to_string(), "inference failed: oops"},
      {S{S::InvalidAudio{""}}.to_string(), "invalid audio: "},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(DisplayTexts, OptionalLanguageDistinguishesAbsentFromEmpty) {
  // Both sides share the text "a", so the inequality can come only from the language: nullopt must
  // not compare equal to a present but empty string.
  EXPECT_NE((FinalTranscript{"a", std::nullopt}), (FinalTranscript{"a", std::string()}));
}

}  // namespace
}  // namespace vq
