#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "Vocalquill/Platform/Common/json_document.hpp"
#include "Vocalquill/Platform/defaults.hpp"
#include "tests/support/small_disk.hpp"
#include "tests/support/temp_dir.hpp"

using vqapp::JsonFileDefaults;

TEST(JsonFileDefaults, WritesAtomicallyAndReadsBackTypedValues) {
  vq::test::TempDir dir;
  auto file = dir / "cfg/Vocalquill/settings.json";
  std::vector<std::string> changed;
  {
    JsonFileDefaults defaults(file);
    auto subscription = defaults.observe([&](const std::string& key) { changed.push_back(key); });
    defaults.set("provider", "claude");
    defaults.set("customTerms", nlohmann::json::array({"Vocalquill", "ICU"}));
    defaults.set("sileroThreshold", 0.5);
    defaults.set("launch", true);
    defaults.remove("launch");
  }
  EXPECT_EQ(changed, (std::vector<std::string>{"provider", "customTerms", "sileroThreshold",
                                               "launch", "launch"}));
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));

  JsonFileDefaults reread(file);
  EXPECT_EQ(reread.string("provider"), "claude");
  EXPECT_EQ(reread.stringList("customTerms"), (std::vector<std::string>{"Vocalquill", "ICU"}));
  EXPECT_EQ(reread.number("sileroThreshold"), 0.5);
  EXPECT_FALSE(reread.boolean("launch").has_value());
  // A value of another kind reads as absent, not as a converted value.
  EXPECT_FALSE(reread.string("sileroThreshold").has_value());
}

namespace {
std::vector<std::string> folderListing(const std::filesystem::path& dir);
std::string fileText(const std::filesystem::path& file);
}  // namespace

// A settings file that does not parse (a hand edit gone wrong, a broken disk) is the user's
// provider, model, terms and prompt all the same: its bytes are kept aside, the store starts
// empty, and changes afterwards write a new file without touching them.
TEST(JsonFileDefaults, AFileThatDoesNotParseIsKeptAndChangesLeaveItAlone) {
  using namespace std::string_literals;
  for (const std::string& text :
       {"{\"provider\": \"claude\"}\0{\"provider\": \"qwen\"}"s,
        "{\"provider\": \"claude\"} trailing"s,
        "{\n  \"provider\": \"claude\",\n  \"model\": \"claude-sonnet\",\n}\n"s,
        "{\"provider\": \"claude\", \"deep\": "s + std::string(200'000, '[') +
            std::string(200'000, ']') + "}",
        "{\"provider\": \"cl\xC3\"}"s, "[{\"provider\": \"claude\"}]"s}) {
    vq::test::TempDir dir;
    auto file = dir.write("settings.json", text);
    JsonFileDefaults defaults(file);
    EXPECT_FALSE(defaults.value("provider").has_value()) << text.substr(0, 40);
    const auto unreadable = defaults.unreadableFile();
    ASSERT_TRUE(unreadable && unreadable->keptAs) << text.substr(0, 40);
    EXPECT_EQ(unreadable->file, file);

    defaults.set("provider", "qwen");
    defaults.set("model", "qwen-max");
    EXPECT_EQ(JsonFileDefaults(file).snapshot(),
              (nlohmann::json{{"provider", "qwen"}, {"model", "qwen-max"}}));
    EXPECT_EQ(fileText(*unreadable->keptAs), text);
    EXPECT_EQ(folderListing(dir.path()),
              (std::vector<std::string>{"settings.json", unreadable->keptAs->filename().string()}));
  }
}

// A settings file that cannot be read at all (here a FIFO or a folder in its place; without read
// permission it is the same) is left as it is: the store starts empty and refuses every change
// with the reason, as it does on a full disk, rather than write over it.
TEST(JsonFileDefaults, AFileThatCannotBeReadIsNeverWrittenOver) {
  for (bool fifo : {true, false}) {
    vq::test::TempDir dir;
    auto file = dir / "settings.json";
    if (fifo) {
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    } else {
      dir.write("settings.json/mine.txt", "mine");
    }
    JsonFileDefaults defaults(file);
    ASSERT_TRUE(defaults.unreadableFile());
    EXPECT_FALSE(defaults.unreadableFile()->keptAs);
    std::vector<std::string> failures;
    auto subscription =
        defaults.observeWriteFailures([&](const std::string& key, const std::string& reason) {
          failures.push_back(key + ": " + reason);
        });
    defaults.set("provider", "qwen");
    EXPECT_FALSE(defaults.value("provider").has_value());
    const std::string why = fifo ? "it is not a regular file" : "it is a folder";
    EXPECT_EQ(failures, std::vector<std::string>{"provider: settings.json could not be read at "
                                                 "start (" +
                                                 why + ") and is not written over"});
    EXPECT_EQ(std::filesystem::is_fifo(file), fifo);
    EXPECT_EQ(folderListing(dir.path()), std::vector<std::string>{"settings.json"});
  }
}

// A settings file of a megabyte (a long list in one value) is read whole at start.
TEST(JsonFileDefaults, ALargeFileIsReadWhole) {
  vq::test::TempDir dir;
  nlohmann::json terms = nlohmann::json::array();
  for (int i = 0; i < 40'000; ++i) terms.push_back({{"term", "t" + std::to_string(i)}});
  nlohmann::json document = {{"provider", "claude"}, {"termObjects", terms}};
  auto text = document.dump();
  ASSERT_GT(text.size(), 600'000u);
  auto file = dir.write("settings.json", text);
  JsonFileDefaults defaults(file);
  EXPECT_EQ(defaults.string("provider"), "claude");
  EXPECT_EQ(defaults.value("termObjects"), terms);
}

// On a full disk a change cannot be written: the store keeps answering what is stored (what the
// next start will read), tells its observers the key changed back and says why it failed.
TEST(JsonFileDefaults, AChangeThatCannotBeWrittenLeavesTheStoredValue) {
  vq::test::SmallDisk disk(1024 * 1024);
  if (!disk.failure().empty()) GTEST_SKIP() << disk.failure();
  auto file = disk / "Vocalquill/settings.json";
  JsonFileDefaults defaults(file);
  defaults.set("provider", "claude");
  std::vector<std::string> events;
  auto changes = defaults.observe([&](const std::string& key) {
    events.push_back("changed " + key + " to " + defaults.string(key).value_or("(absent)"));
  });
  auto failures =
      defaults.observeWriteFailures([&](const std::string& key, const std::string& reason) {
        events.push_back("failed " + key + ": " + reason);
      });
  disk.fillLeaving("filler", 0);

  defaults.set("provider", "qwen");
  defaults.set("model", "qwen-max");
  defaults.remove("provider");
  EXPECT_EQ(events, (std::vector<std::string>{
                        "changed provider to claude",
                        "failed provider: No space left on device",
                        "changed model to (absent)",
                        "failed model: No space left on device",
                        "changed provider to claude",
                        "failed provider: No space left on device",
                    }));
  EXPECT_EQ(defaults.snapshot(), (nlohmann::json{{"provider", "claude"}}));
  EXPECT_EQ(JsonFileDefaults(file).snapshot(), (nlohmann::json{{"provider", "claude"}}));
  EXPECT_EQ(folderListing(file.parent_path()), std::vector<std::string>{"settings.json"});

  // Room again: the next change is stored and reported as nothing but a change.
  std::filesystem::remove(disk / "filler");
  events.clear();
  defaults.set("provider", "qwen");
  EXPECT_EQ(events, std::vector<std::string>{"changed provider to qwen"});
  EXPECT_EQ(JsonFileDefaults(file).string("provider"), "qwen");
}

namespace {

std::vector<std::string> folderListing(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::string fileText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

// Two instances of the application write the same settings file: each writes a file of its own
// and renames it into place, so every reader finds one whole document, and a link someone left
// at a predictable name beside the file is never written through.
TEST(JsonFileDefaults, WritersNeverShareATemporaryFile) {
  vq::test::TempDir dir;
  auto file = dir / "settings.json";
  auto victim = dir.write("victim.txt", "untouched");
  std::filesystem::create_symlink(victim, dir / "settings.json.tmp");

  JsonFileDefaults first(file);
  JsonFileDefaults second(file);
  const std::string big(64 * 1024, 'x');
  std::atomic<bool> stop{false};
  std::atomic<int> unreadable{0};
  std::thread reader([&] {
    while (!stop) {
      std::string text = fileText(file);
      if (!text.empty() && !vqapp::readJson(text)) ++unreadable;
    }
  });
  auto write = [&](JsonFileDefaults& defaults, const std::string& key) {
    for (int i = 0; i < 50; ++i) defaults.set(key, big + std::to_string(i));
  };
  std::thread a([&] { write(first, "a"); });
  std::thread b([&] { write(second, "b"); });
  a.join();
  b.join();
  stop = true;
  reader.join();

  EXPECT_EQ(unreadable, 0);
  EXPECT_TRUE(vqapp::readJson(fileText(file)));
  EXPECT_TRUE(fileText(victim) == "untouched") << "the link beside the file was written through";
  EXPECT_EQ(folderListing(dir.path()),
            (std::vector<std::string>{"settings.json", "settings.json.tmp", "victim.txt"}));
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}
