#include <gtest/gtest.h>

#include <cstdlib>

#include "Vocalquill/Platform/paths.hpp"
#include "tests/support/temp_dir.hpp"

TEST(Paths, FollowXdgVariablesAndCreateTheApplicationFolder) {
  vq::test::TempDir dir;
  setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  setenv("HOME", (dir / "home").c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  setenv("XDG_STATE_HOME", "relative/ignored", 1);
  auto dict = vqapp::dictionaryFilePath();
  EXPECT_EQ(dict, dir / "data/Vocalquill/dict.json");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "data/Vocalquill"));
  EXPECT_EQ(vqapp::Paths::configDirectory(), dir / "home/.config/Vocalquill");
  EXPECT_EQ(vqapp::Paths::stateDirectory(), dir / "home/.local/state/Vocalquill");
}
