#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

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

namespace vqapp {
namespace {

std::string textOf(const fs::path& file) {
  std::error_code error;
  if (!fs::exists(file, error)) return "(none)";
  return vq::test::read_file(file);
}

// The real notices for a settings file kept elsewhere and linked in: its bytes rewritten in
// place, the file it leads to replaced by a rename in its own folder, the link pointed at another
// file, and a file renamed over the link; after each, the caller's look finds what is there now.
TEST(QtFolderWatch, FollowsAFileThroughItsLinks) {
  int argc = 0;
  QCoreApplication app(argc, nullptr);
  vq::test::TempDir root;
  const fs::path kept = root.write("dotfiles/settings.json", "first");
  const fs::path other = root.write("elsewhere/settings.json", "other");
  fs::create_directories(root / "config");
  const fs::path file = root / "config" / "settings.json";
  fs::create_symlink(kept, file);
  std::string seen = textOf(file);
  auto watch = makeQtFolderWatch()->watchFile(file, [&] { seen = textOf(file); });

  const struct {
    const char* what;
    std::function<void()> change;
    std::string text;
  } steps[] = {
      {"rewritten in place", [&] { std::ofstream(kept) << "in place"; }, "in place"},
      {"replaced by a rename where it is kept",
       [&] {
         std::ofstream(root / "dotfiles/.new") << "renamed";
         fs::rename(root / "dotfiles/.new", kept);
       },
       "renamed"},
      {"rewritten in place after the rename", [&] { std::ofstream(kept) << "again"; }, "again"},
      {"the link pointed elsewhere",
       [&] {
         fs::create_symlink(other, root / "config/.link");
         fs::rename(root / "config/.link", file);
       },
       "other"},
      {"the new target rewritten", [&] { std::ofstream(other) << "other, edited"; },
       "other, edited"},
      {"a file renamed over the link",
       [&] {
         std::ofstream(root / "config/.plain") << "plain";
         fs::rename(root / "config/.plain", file);
       },
       "plain"},
      {"removed", [&] { fs::remove(file); }, "(none)"},
  };
  for (const auto& step : steps) {
    step.change();
    ASSERT_TRUE(processUntil([&] { return seen == step.text; }))
        << step.what << ": not heard; the caller saw \"" << seen << "\"";
  }
}

}  // namespace
}  // namespace vqapp
