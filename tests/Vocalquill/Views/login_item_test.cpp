#include "Vocalquill/Platform/login_item.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace vqapp {
namespace {

TEST(XdgLoginItem, RegistersAndUnregistersAnAutostartEntry) {
  auto home = std::filesystem::temp_directory_path() / ("vq_login_" + std::to_string(::getpid()));
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home);
  setenv("HOME", home.c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(autostartEntryPath(), home / ".config/autostart/vocalquill.desktop");

  auto item = makeXdgLoginItem("/opt/Vocal quill/vocalquill");
  EXPECT_FALSE(item->isEnabled());
  EXPECT_FALSE(item->registerItem());
  EXPECT_TRUE(item->isEnabled());
  std::stringstream text;
  text << std::ifstream(autostartEntryPath()).rdbuf();
  EXPECT_NE(text.str().find("Exec=\"/opt/Vocal quill/vocalquill\"\n"), std::string::npos)
      << text.str();
  EXPECT_FALSE(item->registerItem());  // again: still one entry
  EXPECT_FALSE(item->unregisterItem());
  EXPECT_FALSE(item->isEnabled());
  EXPECT_FALSE(item->unregisterItem());  // nothing to remove is no failure

  setenv("XDG_CONFIG_HOME", (home / "cfg").c_str(), 1);
  EXPECT_FALSE(item->registerItem());
  EXPECT_TRUE(std::filesystem::exists(home / "cfg/autostart/vocalquill.desktop"));
  unsetenv("XDG_CONFIG_HOME");
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace vqapp
