/*
 * Builds the expected outcomes that case tables list and compares a reader's actual result with
 * them. A table entry comes from Text, Http, Parse or AnyParse, and expect_outcome picks its
 * checks by the entry's kind.
 */
#pragma once

// Expected outcomes of reading a provider's answer, for the readers' case tables.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/shared-types/result.hpp"
#include "core/shared-types/types.hpp"

namespace vq::test {

struct Expected {
  // Status matters only for Http; the other kinds leave it 0. For AnyParse the text stays empty
  // and is not compared.
  enum class Kind { Text, Http, Parse, AnyParse } kind;
  std::string text;  // the text, or the error's message
  std::uint16_t status = 0;
};

inline Expected Text(std::string text) { return {Expected::Kind::Text, std::move(text)}; }
inline Expected Http(std::uint16_t status, std::string message) {
  return {Expected::Kind::Http, std::move(message), status};
}
inline Expected Parse(std::string message) { return {Expected::Kind::Parse, std::move(message)}; }
// A body the strict reader refuses; the wording of its description is the reader's own.
inline Expected AnyParse() { return {Expected::Kind::AnyParse, {}}; }

inline HttpResponse response(std::uint16_t status, std::string_view body) {
  return {status, std::vector<std::uint8_t>(body.begin(), body.end())};
}

inline void expect_outcome(const Result<std::string, PolishError>& got, const Expected& want,
                           std::string_view label) {
  // Adds the label to every failure reported below, so a failing row of a table can be told apart.
  SCOPED_TRACE(std::string(label));
  switch (want.kind) {
    case Expected::Kind::Text:
      // ASSERT leaves this function at once, so value() is not read from a failed result. The
      // caller's loop goes on with its next case.
      ASSERT_TRUE(got.ok()) << got.error().to_string();
      EXPECT_EQ(got.value(), want.text);
      break;
    case Expected::Kind::Http:
      ASSERT_FALSE(got.ok()) << got.value();
      EXPECT_EQ(got.error(), (PolishError{PolishError::HttpError{want.status, want.text}}));
      break;
    case Expected::Kind::Parse:
      ASSERT_FALSE(got.ok()) << got.value();
      EXPECT_EQ(got.error(), (PolishError{PolishError::ParseError{want.text}}));
      break;
    case Expected::Kind::AnyParse: {
      ASSERT_FALSE(got.ok()) << got.value();
      // Yields null when the error is of another kind, such as an HttpError, hence the check
      // before the message is read.
      auto* e = std::get_if<PolishError::ParseError>(&got.error().value);
      ASSERT_NE(e, nullptr) << got.error().to_string();
      EXPECT_FALSE(e->message.empty());
      break;
    }
  }
}

inline std::string body_text(const HttpRequest& request) {
  return {request.body.begin(), request.body.end()};
}

}  // namespace vq::test
