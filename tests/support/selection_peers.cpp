/*
 * Launches the peer process and blocks until a file named "ready" appears in its folder, which is
 * the only signal used.
 */
#include "tests/support/selection_peers.hpp"

#include <gtest/gtest.h>

#include "tests/support/test_limits.hpp"

namespace vq::test {

std::unique_ptr<ChildProcess> startSelectionPeer(const std::string& program,
                                                 const std::filesystem::path& folder,
                                                 std::vector<std::string> args,
                                                 const std::vector<std::string>& env) {
  std::filesystem::create_directories(folder);
  const std::string log = folder.string() + ".log";
  // Needs at least one argument. {"a", "b"} becomes program, a, --out, folder, b.
  args.insert(args.begin() + 1, {"--out", folder.string()});
  args.insert(args.begin(), program);
  auto peer = std::make_unique<ChildProcess>(args, env, ChildProcess::Output{{}, log});
  // Expects rather than asserts, so the peer is returned even after a time-out.
  EXPECT_TRUE(
      eventually([&] { return std::filesystem::exists(folder / "ready"); }, limits::kProgramStart))
      << readText(log);
  return peer;
}

}  // namespace vq::test
