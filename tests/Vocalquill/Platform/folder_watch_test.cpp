#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <filesystem>
#include <functional>

#include "Vocalquill/Platform/Linux/factories.hpp"
#include "Vocalquill/Platform/folder_watch.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_limits.hpp"

namespace vqapp {
namespace {

namespace fs = std::filesystem;

// Runs the event loop until `done`, or false after a limit far beyond any notice's delay.
bool processUntil(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + vq::test::limits::kReaction;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  return true;
}

// The real notices: a model folder appearing under folders that did not exist when the watch
// began, leaving, and the whole tree going; after each, the caller's look finds the change.
TEST(QtFolderWatch, FollowsAFolderThatComesAndGoesBelowItsParents) {
  int argc = 0;
  QCoreApplication app(argc, nullptr);
  vq::test::TempDir root;
  const fs::path models = root / "data" / "models";
  const fs::path model = models / "qwen3-asr-0.6b";
  bool seen = false;
  auto watch = makeQtFolderWatch()->watch(models, [&] { seen = fs::exists(model); });

  fs::create_directories(model);
  ASSERT_TRUE(processUntil([&] { return seen; })) << "the model's arrival was not heard";

  fs::remove_all(model);
  ASSERT_TRUE(processUntil([&] { return !seen; })) << "the model's removal was not heard";

  fs::create_directories(model);
  ASSERT_TRUE(processUntil([&] { return seen; }));
  fs::remove_all(root / "data");
  ASSERT_TRUE(processUntil([&] { return !seen; })) << "the tree's removal was not heard";

  // Ended: no more calls, while a watch of the same folder still hears the change.
  watch.reset();
  int calls = 0;
  auto other = makeQtFolderWatch()->watch(models, [&] { ++calls; });
  fs::create_directories(model);
  ASSERT_TRUE(processUntil([&] { return calls > 0; }));
  EXPECT_FALSE(seen);
}

}  // namespace
}  // namespace vqapp
