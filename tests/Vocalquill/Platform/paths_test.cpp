/*
 * Sets the XDG variables and HOME to known values, then checks the folders derived from them and
 * the short form in which a path is shown.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "Vocalquill/Platform/Common/paths.hpp"
#include "tests/support/temp_dir.hpp"

TEST(Paths, FollowXdgVariablesAndCreateTheApplicationFolder) {
  vq::test::TempDir dir;
  setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  setenv("HOME", (dir / "home").c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  // A relative value is passed over, so the state folder falls back to one under HOME, as the
  // configuration folder does with its variable unset.
  setenv("XDG_STATE_HOME", "relative/ignored", 1);
  auto dict = vqapp::dictionaryFilePath();
  EXPECT_EQ(dict, dir / "data/Vocalquill/dict.json");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "data/Vocalquill"));
  EXPECT_EQ(vqapp::Paths::configDirectory(), dir / "home/.config/Vocalquill");
  EXPECT_EQ(vqapp::Paths::stateDirectory(), dir / "home/.local/state/Vocalquill");
}

TEST(Paths, ShownPathsStartWithATildeOnlyInsideTheHomeFolder) {
  // The trailing slash must not matter: "/home/ana" still becomes "~", while "/home/anabel" merely
  // shares the letters.
  setenv("HOME", "/home/ana/", 1);
  const std::pair<const char*, const char*> cases[] = {
      {"/home/ana/.local/share/Vocalquill", "~/.local/share/Vocalquill"},
      {"/home/ana", "~"},
      {"/home/anabel/data", "/home/anabel/data"},
      {"/srv/ana/home/ana", "/srv/ana/home/ana"},
  };
  for (const auto& [path, shown] : cases) EXPECT_EQ(vqapp::Paths::shownPath(path), shown) << path;
}
