#include "Vocalquill/Platform/Common/unreadable_file.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace vqapp {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A second and a third file set aside on the same day never take the first one's place.
TEST(MoveAsideUnreadable, NeverReplacesAnotherAndNamesEachByItsDay) {
  vq::test::TempDir dir;
  const auto day = std::chrono::year{2025} / std::chrono::June / std::chrono::day{1};
  for (const std::string bytes : {"first", "second", "third"}) {
    dir.write("settings.json", bytes);
    const auto moved = moveAsideUnreadable(dir / "settings.json", day);
    ASSERT_TRUE(std::holds_alternative<fs::path>(moved)) << std::get<std::string>(moved);
  }
  EXPECT_EQ(listing(dir.path()),
            (std::vector<std::string>{"settings.json.unreadable-2025-06-01",
                                      "settings.json.unreadable-2025-06-01-2",
                                      "settings.json.unreadable-2025-06-01-3"}));
  EXPECT_EQ(vq::test::read_file(dir / "settings.json.unreadable-2025-06-01"), "first");
  EXPECT_EQ(vq::test::read_file(dir / "settings.json.unreadable-2025-06-01-3"), "third");

  const auto missing = moveAsideUnreadable(dir / "gone.json", day);
  ASSERT_TRUE(std::holds_alternative<std::string>(missing));
  EXPECT_EQ(std::get<std::string>(missing), "No such file or directory");
}

// What a file of ours becomes at start: read, moved aside with its bytes when it is not one JSON
// object, or left where it is when it cannot be read at all. Both readers judge alike.
TEST(ReadOwnJsonFile, KeepsEveryFileItCannotUse) {
  enum Outcome { read, movedAside, leftInPlace };
  enum Special { none, absent, folder, fifo };
  const std::string deep = "{\"a\":" + std::string(200, '[') + std::string(200, ']') + "}";
  const struct {
    std::string name;
    std::string text;  // the file's bytes, unless `special` says what is there instead
    Special special;
    Outcome outcome;
    std::string reason;  // for a file not read: the start of its reason
  } cases[] = {
      {"absent", "", absent, read, ""},
      {"empty", "", none, read, ""},
      {"an object", R"({"a":1})", none, read, ""},
      {"a stray byte", "{\"a\": 1}\x01", none, movedAside, "line 1, column 9: "},
      {"a trailing comma", "{\n  \"a\": 1,\n}\n", none, movedAside, "line 3, column 1: "},
      {"nesting too deep", deep, none, movedAside,
       "line 1, column 133: nesting deeper than 128 levels"},
      {"invalid UTF-8", "{\"a\": \"\xFF\"}", none, movedAside, "line 1, column 8: "},
      {"a list", "[1, 2]", none, movedAside, "it holds a list where an object belongs"},
      {"a NUL byte", "{}\0{}"s, none, movedAside, "line 1, column 3: a NUL byte"},
      {"larger than the bound", std::string(2 << 20, ' '), none, leftInPlace,
       "it is larger than 1 MiB"},
      {"a folder", "", folder, leftInPlace, "it is a folder"},
      {"a FIFO", "", fifo, leftInPlace, "it is not a regular file"},
  };
  for (bool checkOnly : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + (checkOnly ? " (checked)" : " (read)"));
      vq::test::TempDir dir;
      const fs::path file = dir / "settings.json";
      if (c.special == none) dir.write("settings.json", c.text);
      if (c.special == folder) fs::create_directories(file / "inside");
      if (c.special == fifo) {
        ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
      }
      const std::string before = fs::is_regular_file(file) ? vq::test::read_file(file) : "";

      std::optional<UnreadableFile> unreadable;
      if (checkOnly) {
        unreadable = checkOwnJsonFile(file, 1 << 20).unreadable;
      } else {
        auto own = readOwnJsonFile(file, 1 << 20);
        unreadable = own.unreadable;
        const nlohmann::json expected =
            c.name == "an object" ? nlohmann::json{{"a", 1}} : nlohmann::json::object();
        EXPECT_EQ(own.document, expected);
      }
      // A file larger than the bound is not judged by the checker: its own reader decides.
      if (c.outcome == read || (checkOnly && c.name == "larger than the bound")) {
        EXPECT_FALSE(unreadable) << unreadable->reason;
        continue;
      }
      ASSERT_TRUE(unreadable);
      EXPECT_EQ(unreadable->file, file);
      EXPECT_EQ(unreadable->reason.rfind(c.reason, 0), 0u) << unreadable->reason;
      if (c.outcome == leftInPlace) {
        EXPECT_FALSE(unreadable->keptAs);
        EXPECT_TRUE(fs::exists(file));
        continue;
      }
      ASSERT_TRUE(unreadable->keptAs);
      EXPECT_EQ(unreadable->keptAs->parent_path(), dir.path());
      EXPECT_EQ(unreadable->keptAs->filename().string().rfind("settings.json.unreadable-", 0), 0u);
      EXPECT_FALSE(fs::exists(file));
      EXPECT_EQ(vq::test::read_file(*unreadable->keptAs), before);
    }
  }
}

// What readOwnJsonFile makes of `file` for a user who may not read it: this one with the file's
// permissions taken away, or, for root (who reads everything), "nobody" in a child process.
std::string readWithoutPermission(const fs::path& file) {
  fs::permissions(file, fs::perms::none);
  int out[2];
  if (::pipe(out) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    const auto own = readOwnJsonFile(file, 1 << 20);
    const std::string said =
        own.unreadable ? own.unreadable->reason + (own.unreadable->keptAs ? ", moved" : ", left")
                       : "read";
    const bool written =
        ::write(out[1], said.data(), said.size()) == static_cast<ssize_t>(said.size());
    ::_exit(written ? 0 : 3);
  }
  ::close(out[1]);
  std::string said;
  char buffer[256];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) said.append(buffer, n);
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return said;
}

// A file the user made unreadable to us is theirs as it is: left where it is, with why.
TEST(ReadOwnJsonFile, AFileWithoutReadPermissionIsLeftWhereItIs) {
  vq::test::TempDir dir;
  const fs::path file = dir.write("settings.json", R"({"provider":"claude"})");
  EXPECT_EQ(readWithoutPermission(file), "Permission denied, left");
  fs::permissions(file, fs::perms::owner_read);
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"settings.json"});
  EXPECT_EQ(vq::test::read_file(file), R"({"provider":"claude"})");
}

}  // namespace
}  // namespace vqapp
