#include "Vocalquill/Platform/Common/atomic_file.hpp"

#include <sys/stat.h>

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

namespace vqapp {
namespace {

namespace fs = std::filesystem;

// A file kept elsewhere and linked in, through a chain of links (relative and absolute): the
// replacement lands in the file at the end, written beside it, and every link stays a link.
// Where the chain leads nowhere, or round in a loop, nothing is written at all.
TEST(ReplaceFileAtomically, ALinkedFileIsReplacedWhereTheLinksLead) {
  vq::test::TempDir dir;
  const fs::path kept = dir.write("dotfiles/app/settings.json", "old");
  fs::create_directories(dir / "config");
  fs::create_symlink(kept, dir / "config/middle.json");
  fs::create_symlink("middle.json", dir / "config/settings.json");
  FileId written;
  ASSERT_EQ(replaceFileAtomically(dir / "config/settings.json", "new", 0600, {}, &written),
            std::nullopt);
  EXPECT_EQ(vq::test::read_file(kept), "new");
  EXPECT_TRUE(fs::is_symlink(dir / "config/settings.json"));
  EXPECT_TRUE(fs::is_symlink(dir / "config/middle.json"));
  EXPECT_EQ(listing(dir / "config"), (std::vector<std::string>{"middle.json", "settings.json"}));
  EXPECT_EQ(listing(kept.parent_path()), std::vector<std::string>{"settings.json"});
  struct stat st {};
  ASSERT_EQ(::stat(kept.c_str(), &st), 0);
  EXPECT_EQ(written, (FileId{st.st_dev, st.st_ino}));

  fs::create_symlink("gone/settings.json", dir / "dangling.json");
  fs::create_symlink("loop-b.json", dir / "loop-a.json");
  fs::create_symlink("loop-a.json", dir / "loop-b.json");
  const auto before = listing(dir.path());
  const auto dangling = replaceFileAtomically(dir / "dangling.json", "new", 0600);
  ASSERT_TRUE(dangling);
  EXPECT_EQ(*dangling, "it is a link to " + (dir / "gone/settings.json").string() +
                           ", where there is nothing");
  EXPECT_EQ(replaceFileAtomically(dir / "loop-a.json", "new", 0600),
            std::optional<std::string>("its links lead round in a loop"));
  EXPECT_EQ(listing(dir.path()), before);
  EXPECT_FALSE(fs::exists(dir / "gone"));
}

// The check just before the rename sees the file about to be replaced; a refusal leaves the file
// as it was and no temporary copy beside it.
TEST(ReplaceFileAtomically, ARefusalJustBeforeTheRenameLeavesTheFileAsItWas) {
  vq::test::TempDir dir;
  const fs::path file = dir.write("settings.json", "the user's");
  fs::path seen;
  const auto refused = replaceFileAtomically(
      file, "ours", 0600, [&](const fs::path& end) -> std::optional<std::string> {
        seen = end;
        return std::string("it changed on disk");
      });
  EXPECT_EQ(refused, std::optional<std::string>("it changed on disk"));
  EXPECT_EQ(seen, file);
  EXPECT_EQ(vq::test::read_file(file), "the user's");
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"settings.json"});
}

}  // namespace
}  // namespace vqapp
