#include "Vocalquill/Platform/Linux/factories.hpp"
#include "Vocalquill/Platform/accessibility.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace vqapp {
namespace {

// Without a reachable session bus there is no accessibility bus either: the process counts as
// untrusted, a request to turn accessibility on is refused with that reason, and nothing is
// read.
TEST(AtspiAccessibility, UntrustedWithoutASessionBus) {
  const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string previous = saved ? saved : "";
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vocalquill-test-bus", 1);
  auto accessibility = makeAtspiAccessibility();
  EXPECT_FALSE(accessibility->isProcessTrusted());
  const auto request = accessibility->requestTrust();
  EXPECT_EQ(request.outcome, Accessibility::TrustRequest::refused);
  EXPECT_EQ(describe(request), "refused (no session bus)");
  EXPECT_FALSE(accessibility->focusedSelectedText());
  if (saved)
    setenv("DBUS_SESSION_BUS_ADDRESS", previous.c_str(), 1);
  else
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
}  // namespace vqapp
