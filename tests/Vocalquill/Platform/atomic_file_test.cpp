#include "Vocalquill/Platform/Common/atomic_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace vqapp {
namespace {

std::vector<std::string> listing(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A replacement that cannot happen says why and leaves no temporary file behind: the folder
// of a settings file or an autostart entry would otherwise fill with hidden leftovers.
TEST(ReplaceFileAtomically, AFailureSaysWhyAndLeavesNothingBehind) {
  vq::test::TempDir dir;
  // A folder where the file should be: the temporary file is written, the rename fails.
  dir.write("settings.json/kept.txt", "kept");
  auto overFolder = replaceFileAtomically(dir / "settings.json", "{}\n", 0600);
  ASSERT_TRUE(overFolder);
  EXPECT_FALSE(overFolder->empty());
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"settings.json"});
  EXPECT_EQ(vq::test::read_file(dir / "settings.json/kept.txt"), "kept");

  // No folder to write in: nothing can be created at all.
  auto noFolder = replaceFileAtomically(dir / "missing/settings.json", "{}\n", 0600);
  ASSERT_TRUE(noFolder);
  EXPECT_EQ(*noFolder, "No such file or directory");
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"settings.json"});
}

}  // namespace
}  // namespace vqapp
