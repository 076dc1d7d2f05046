// The desktop's sound settings are opened with the program this desktop has for them, found on
// PATH and started without a shell; where there is none, nothing claims to open them.

#include "Vocalquill/Platform/url_opener.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Vocalquill/Platform/Linux/factories.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_limits.hpp"

namespace vqapp {
namespace {

// Sets an environment variable for the life of the object.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedVariable() {
    if (saved_) {
      setenv(name_, saved_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

// A program on the test's PATH that writes its name and arguments to the file "ran".
void fakeProgram(const vq::test::TempDir& dir, const std::string& name) {
  const auto path = dir.write(
      "bin/" + name, "#!/bin/sh\necho \"" + name + " $*\" > \"" + (dir / "ran").string() + "\"\n");
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

std::string waitForRun(const vq::test::TempDir& dir) {
  vq::test::eventually([&] { return !vq::test::read_file(dir / "ran").empty(); },
                       vq::test::limits::kProgramStart);
  return vq::test::read_file(dir / "ran");
}

TEST(SoundSettings, OpenedWithThisDesktopsProgramOrNotOffered) {
  struct Case {
    std::vector<std::string> installed;
    std::string desktop;
    std::string ran;  // empty: none to open
  };
  const Case cases[] = {
      {{"pavucontrol"}, "", "pavucontrol --tab=4\n"},
      {{"pavucontrol", "gnome-control-center"}, "ubuntu:GNOME", "gnome-control-center sound\n"},
      {{"pavucontrol", "systemsettings"}, "KDE", "systemsettings kcm_pulseaudio\n"},
      // Another desktop's settings program is still better than none.
      {{"gnome-control-center"}, "XFCE", "gnome-control-center sound\n"},
      {{}, "GNOME", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.desktop + " " + std::to_string(c.installed.size()));
    vq::test::TempDir dir;
    std::filesystem::create_directories(dir / "bin");
    for (const auto& program : c.installed) fakeProgram(dir, program);
    ScopedVariable path("PATH", (dir / "bin").string());
    ScopedVariable desktop("XDG_CURRENT_DESKTOP", c.desktop);
    auto opener = makeXdgUrlOpener();
    EXPECT_EQ(opener->canOpenSoundSettings(), !c.ran.empty());
    EXPECT_EQ(opener->openSoundSettings(), !c.ran.empty());
    if (!c.ran.empty()) {
      EXPECT_EQ(waitForRun(dir), c.ran);
    }
  }
}

}  // namespace
}  // namespace vqapp
