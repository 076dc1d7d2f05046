#include "core/shared-types/core_log.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/capture.hpp"

namespace vq {
namespace {

// One event, one line, however long or broken its text: line breaks escaped, a line longer than
// the bound cut at a character boundary with "…".
TEST(CoreLog, OneBoundedLinePerEvent) {
  std::string chinese;
  for (int i = 0; i < 5000; ++i) chinese += "錯";
  const struct {
    std::string line;
    std::string written;
  } cases[] = {
      {"[Session] short", "[Session] short\n"},
      {"[Session] two\nlines\r", "[Session] two\\nlines\\r\n"},
      {std::string(kMaxLogLineBytes, 'x'), std::string(kMaxLogLineBytes, 'x') + "\n"},
      {std::string(kMaxLogLineBytes + 1, 'x'), std::string(kMaxLogLineBytes, 'x') + "\u2026\n"},
      // 2000 is not a multiple of three: the cut falls before the character that straddles it.
      {"x" + chinese, "x" + chinese.substr(0, 1998) + "\u2026\n"},
  };
  for (const auto& c : cases) {
    test::FdCapture err;
    log_line(c.line);
    EXPECT_EQ(err.text(), c.written) << c.line.substr(0, 40);
  }
}

}  // namespace
}  // namespace vq
