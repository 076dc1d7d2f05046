/*
 * Runs the XDG login item against real files in a temporary directory and reads back what it
 * wrote. HOME or XDG_CONFIG_HOME is pointed at a directory named after the process id before the
 * first call, so the entry never lands in the configuration of the user running the tests. One
 * test follows an entry from registration to removal; the other registers awkward program paths
 * and uses launchedArguments to see which program a session would start.
 */
#include "Vocalquill/Platform/login_item.hpp"
#include "Vocalquill/Platform/Linux/factories.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <glib.h>
#include <gtest/gtest.h>

#include <vector>

namespace vqapp {
namespace {

TEST(XdgLoginItem, RegistersAndUnregistersAnAutostartEntry) {
  auto home = std::filesystem::temp_directory_path() / ("vq_login_" + std::to_string(::getpid()));
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home);
  setenv("HOME", home.c_str(), 1);
  // A value inherited from the session would take precedence over HOME and lead the test out of
  // its own directory.
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(autostartEntryPath(), home / ".config/autostart/vocalquill.desktop");

  auto item = makeXdgLoginItem("/opt/Vocal quill/vocalquill");
  EXPECT_FALSE(item->isEnabled());
  // registerItem and unregisterItem return a failure text or nothing, so a false result here means
  // success.
  EXPECT_FALSE(item->registerItem());
  EXPECT_TRUE(item->isEnabled());
  std::stringstream text;
  text << std::ifstream(autostartEntryPath()).rdbuf();
  // The quotes keep the path together; without them the space would split it into a program and an
  // argument.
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

// The program an entry starts, read back the way a desktop session reads it: GLib's key file
// reader undoes the string escapes, the launcher turns "%%" into "%", and the Exec line is split
// into arguments by the shell quoting rules.
std::vector<std::string> launchedArguments(const std::filesystem::path& entry) {
  // The three GLib steps share one error pointer, which must be null at each call. Nesting them
  // ensures that, as a step runs only after the one before succeeded.
  GKeyFile* file = g_key_file_new();
  std::vector<std::string> arguments;
  GError* error = nullptr;
  if (g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, &error)) {
    if (gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", &error)) {
      std::string line;
      for (const char* c = exec; *c != '\0'; ++c) {
        line += *c;
        // Skips the second percent sign of a pair: "100%%/%%f" is read as "100%/%f", while a
        // single sign stays as it is.
        if (c[0] == '%' && c[1] == '%') ++c;
      }
      g_free(exec);
      gint argc = 0;
      gchar** argv = nullptr;
      if (g_shell_parse_argv(line.c_str(), &argc, &argv, &error)) {
        for (gint i = 0; i < argc; ++i) arguments.emplace_back(argv[i]);
        g_strfreev(argv);
      }
    }
  }
  // A failed step marks the test as failed and leaves the list empty, so the caller's comparison
  // fails too.
  if (error != nullptr) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
  }
  g_key_file_free(file);
  return arguments;
}

TEST(XdgLoginItem, AnyPathWithoutOtherControlCharactersStartsThatVeryProgram) {
  auto home = std::filesystem::temp_directory_path() / ("vq_login_" + std::to_string(::getpid()));
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home);
  setenv("XDG_CONFIG_HOME", home.c_str(), 1);
  for (const std::string path :
       {"/opt/vocalquill", "/opt/Vocal quill/vocalquill", "/opt/a\nb/vocalquill",
        "/opt/tab\there/vq", "/opt/cr\rhere/vq", "/opt/back\\slash/vq", "/opt/\"quoted\"/vq",
        "/opt/$HOME/`id`/vq", "/opt/100%/%f/vq", "/opt/it's;a|b&c>d<e~*?#()=/vq",
        "/opt/\\n not a line feed/vq", "/opt/\xE8\xAA\x9E\xE9\x9F\xB3/vq"}) {
    SCOPED_TRACE(path);
    ASSERT_FALSE(makeXdgLoginItem(path)->registerItem());
    EXPECT_EQ(launchedArguments(autostartEntryPath()), std::vector<std::string>{path});
    // One line per key: no line feed of the path reached the file as it is.
    std::ifstream in(autostartEntryPath());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // A line feed copied raw from "/opt/a\nb/vocalquill" would make a sixth line here.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[3].rfind("Exec=", 0), 0u);
  }
  // Control characters a desktop entry's string cannot hold: no entry, the previous one stays.
  std::stringstream before;
  // Snapshot of the entry for the last accepted path, compared below to show that refused paths
  // leave the file untouched.
  before << std::ifstream(autostartEntryPath()).rdbuf();
  for (const std::string path : {"/opt/bell\a/vq", "/opt/esc\x1B[0m/vq", "/opt/del\x7F/vq"}) {
    auto failure = makeXdgLoginItem(path)->registerItem();
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, "The program's path holds a control character");
  }
  std::stringstream after;
  after << std::ifstream(autostartEntryPath()).rdbuf();
  EXPECT_EQ(after.str(), before.str());
  // Lists the directory as well, because a refused registration must not leave a second file
  // beside the entry.
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(autostartEntryPath().parent_path())) {
    left.push_back(e.path().filename());
  }
  EXPECT_EQ(left, std::vector<std::string>{"vocalquill.desktop"});
  unsetenv("XDG_CONFIG_HOME");
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace vqapp
