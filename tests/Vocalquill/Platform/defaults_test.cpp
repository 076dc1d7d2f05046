#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <utility>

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

// A settings file that cannot be read at all (a FIFO or a folder in its place, a link to nothing,
// links that loop; without read permission it is the same) is left as it is: the store starts
// empty and refuses every change with the reason, as it does on a full disk, rather than write
// over it (or through the link).
TEST(JsonFileDefaults, AFileThatCannotBeReadIsNeverWrittenOver) {
  enum Kind { fifo, folder, dangling, loop };
  const struct {
    Kind kind;
    std::string why;  // the start of the reason
  } cases[] = {
      {fifo, "it is not a regular file"},
      {folder, "it is a folder"},
      {dangling, "it is a link to "},
      {loop, "its links lead round in a loop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    vq::test::TempDir dir;
    auto file = dir / "settings.json";
    switch (c.kind) {
      case fifo:
        ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        break;
      case folder:
        dir.write("settings.json/mine.txt", "mine");
        break;
      case dangling:
        std::filesystem::create_symlink("dotfiles/settings.json", file);
        break;
      case loop:
        std::filesystem::create_symlink("other.json", file);
        std::filesystem::create_symlink("settings.json", dir / "other.json");
        break;
    }
    const auto listed = folderListing(dir.path());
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
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].rfind("provider: settings.json could not be read (" + c.why, 0), 0u)
        << failures[0];
    EXPECT_TRUE(failures[0].ends_with(") and is not written over")) << failures[0];
    const auto status = std::filesystem::symlink_status(file);
    EXPECT_EQ(std::filesystem::is_fifo(status), c.kind == fifo);
    EXPECT_EQ(std::filesystem::is_symlink(status), c.kind == dangling || c.kind == loop);
    EXPECT_EQ(folderListing(dir.path()), listed);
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

namespace {

// What a store's observers heard, in order: "key" for a key, "file (changed)" or "file (same)"
// when the file was taken up, "failed key" for a change that was not stored.
struct Heard {
  explicit Heard(JsonFileDefaults& defaults)
      : keys(defaults.observe([this](const std::string& key) { events.push_back(key); })),
        file(defaults.observeFileTakenUp([this](bool changed) {
          events.push_back(changed ? "file (changed)" : "file (same)");
        })),
        failures(defaults.observeWriteFailures([this](const std::string& key, const std::string&) {
          events.push_back("failed " + key);
        })) {}
  std::vector<std::string> take() { return std::exchange(events, {}); }

  std::vector<std::string> events;
  vqapp::Subscription keys, file, failures;
};

std::vector<std::string> keptFiles(const std::filesystem::path& dir) {
  std::vector<std::string> kept;
  for (const auto& name : folderListing(dir)) {
    if (name.starts_with("settings.json.unreadable-")) kept.push_back(name);
  }
  return kept;
}

}  // namespace

// The user's repair while the application runs: a file that did not parse was moved aside; the
// user fixes the kept file and renames it back. The next change, with no watch in between, finds
// it: the user's settings are taken up and the change goes on top, nothing of theirs lost. Edited
// by hand again (valid, then broken), it is taken up, then moved aside again under a new name,
// never written over.
TEST(JsonFileDefaults, AFileChangedOnDiskIsTakenUpBeforeAnyWrite) {
  vq::test::TempDir dir;
  const auto file = dir.write(
      "settings.json", "{\n  \"provider\": \"claude\",\n  \"customTerms\": [\"Kubernetes\"],\n}\n");
  JsonFileDefaults defaults(file);
  Heard heard(defaults);
  ASSERT_TRUE(defaults.unreadableFile() && defaults.unreadableFile()->keptAs);
  const auto kept = *defaults.unreadableFile()->keptAs;

  // Fixed and put back; then a change of the overlay's place, as a press makes.
  {
    std::ofstream(kept) << R"({"provider": "claude", "customTerms": ["Kubernetes"],)"
                        << R"( "markdownFolderPath": "/notes", "sileroThreshold": 0.7})";
  }
  std::filesystem::rename(kept, file);
  defaults.set("DictationOverlayPosition", nlohmann::json{{"x", 10}, {"y", 20}});
  const nlohmann::json repaired = {{"provider", "claude"},
                                   {"customTerms", {"Kubernetes"}},
                                   {"markdownFolderPath", "/notes"},
                                   {"sileroThreshold", 0.7},
                                   {"DictationOverlayPosition", {{"x", 10}, {"y", 20}}}};
  EXPECT_EQ(defaults.snapshot(), repaired);
  EXPECT_EQ(vqapp::readJson(fileText(file)), repaired);
  EXPECT_FALSE(defaults.unreadableFile());
  EXPECT_EQ(heard.take(), (std::vector<std::string>{"customTerms", "markdownFolderPath", "provider",
                                                    "sileroThreshold", "file (changed)",
                                                    "DictationOverlayPosition"}));
  EXPECT_EQ(folderListing(dir.path()), std::vector<std::string>{"settings.json"});

  // Edited by hand in place: taken up when asked to look.
  { std::ofstream(file) << R"({"provider": "qwen", "customTerms": ["Kubernetes"]})"; }
  defaults.takeUpChanges();
  EXPECT_EQ(defaults.snapshot(),
            (nlohmann::json{{"provider", "qwen"}, {"customTerms", {"Kubernetes"}}}));
  EXPECT_EQ(heard.take(),
            (std::vector<std::string>{"DictationOverlayPosition", "markdownFolderPath", "provider",
                                      "sileroThreshold", "file (changed)"}));
  // Looked at again unchanged: nothing.
  defaults.takeUpChanges();
  EXPECT_TRUE(heard.take().empty());

  // Broken by hand: moved aside again, beside the first, and the store holds nothing of it.
  const std::string broken = R"({"provider": "qwen",, })";
  { std::ofstream(file) << broken; }
  defaults.takeUpChanges();
  ASSERT_TRUE(defaults.unreadableFile() && defaults.unreadableFile()->keptAs);
  const auto keptAgain = *defaults.unreadableFile()->keptAs;
  EXPECT_EQ(defaults.snapshot(), nlohmann::json::object());
  EXPECT_EQ(heard.take(), (std::vector<std::string>{"customTerms", "provider", "file (changed)"}));
  EXPECT_EQ(keptFiles(dir.path()), std::vector<std::string>{keptAgain.filename().string()});
  EXPECT_FALSE(std::filesystem::exists(file));

  // A change afterwards writes a new file beside the kept one, which stays as it was.
  defaults.set("provider", "gemini");
  EXPECT_EQ(fileText(keptAgain), broken);
  EXPECT_EQ(JsonFileDefaults(file).snapshot(), (nlohmann::json{{"provider", "gemini"}}));
}

// What counts as a change on disk: other bytes, or another file in its place; a file looked at
// only (its times changed) is not one. A file removed is taken up as none at all.
TEST(JsonFileDefaults, AChangeOnDiskIsOtherBytesOrAnotherFile) {
  const struct {
    std::string name;
    std::function<void(const std::filesystem::path&)> change;
    std::vector<std::string> heard;
    nlohmann::json values;
  } cases[] = {
      {"rewritten in place",
       [](const std::filesystem::path& file) {
         std::ofstream(file) << R"({"provider": "qwen", "model": "m"})";
       },
       {"provider", "file (changed)"},
       {{"provider", "qwen"}, {"model", "m"}}},
      {"the same bytes renamed over it",
       [](const std::filesystem::path& file) {
         const std::string same = fileText(file);
         std::ofstream(file.string() + ".new") << same;
         std::filesystem::rename(file.string() + ".new", file);
       },
       {"file (same)"},
       {{"provider", "claude"}, {"model", "m"}}},
      {"touched",
       [](const std::filesystem::path& file) {
         std::filesystem::last_write_time(
             file, std::filesystem::last_write_time(file) + std::chrono::hours(1));
       },
       {},
       {{"provider", "claude"}, {"model", "m"}}},
      {"removed",
       [](const std::filesystem::path& file) { std::filesystem::remove(file); },
       {"model", "provider", "file (changed)"},
       nlohmann::json::object()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vq::test::TempDir dir;
    const auto file = dir / "settings.json";
    JsonFileDefaults defaults(file);
    defaults.set("provider", "claude");
    defaults.set("model", "m");
    Heard heard(defaults);
    c.change(file);
    defaults.takeUpChanges();
    EXPECT_EQ(heard.take(), c.heard);
    EXPECT_EQ(defaults.snapshot(), c.values);
  }
}

// Settings kept with the user's dotfiles and linked in (GNU Stow's layout, through a chain of two
// links here): every change is written to the file the links lead to, beside it, and the links
// stay links. A linked file that does not parse is left where it is, link and all, and nothing is
// saved over it until the user fixes it there.
TEST(JsonFileDefaults, ALinkedFileStaysLinked) {
  vq::test::TempDir dir;
  const auto target = dir.write("dotfiles/vocalquill/settings.json", R"({"provider": "claude"})");
  std::filesystem::create_directories(dir / "config");
  std::filesystem::create_symlink("../dotfiles/vocalquill/settings.json", dir / "config/stow.json");
  const auto file = dir / "config" / "settings.json";
  std::filesystem::create_symlink("stow.json", file);

  JsonFileDefaults defaults(file);
  EXPECT_EQ(defaults.string("provider"), "claude");
  defaults.set("model", "claude-sonnet");
  defaults.set("sttProvider", "FunASR");
  defaults.remove("provider");
  EXPECT_TRUE(std::filesystem::is_symlink(file));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "config/stow.json"));
  EXPECT_EQ(vqapp::readJson(fileText(target)),
            (nlohmann::json{{"model", "claude-sonnet"}, {"sttProvider", "FunASR"}}));
  EXPECT_EQ(folderListing(dir / "config"),
            (std::vector<std::string>{"settings.json", "stow.json"}));
  EXPECT_EQ(folderListing(target.parent_path()), std::vector<std::string>{"settings.json"});

  // Broken where it is kept: left there, and changes refused until it is fixed.
  { std::ofstream(target) << R"({"model": "claude-sonnet",})"; }
  defaults.takeUpChanges();
  ASSERT_TRUE(defaults.unreadableFile());
  EXPECT_FALSE(defaults.unreadableFile()->keptAs);
  EXPECT_EQ(defaults.unreadableFile()->linkedTo,
            dir / "config/../dotfiles/vocalquill/settings.json");
  Heard heard(defaults);
  defaults.set("provider", "qwen");
  EXPECT_EQ(heard.take(), (std::vector<std::string>{"provider", "failed provider"}));
  EXPECT_EQ(fileText(target), R"({"model": "claude-sonnet",})");
  EXPECT_TRUE(std::filesystem::is_symlink(file));

  { std::ofstream(target) << R"({"model": "claude-opus"})"; }
  defaults.set("provider", "qwen");
  EXPECT_EQ(vqapp::readJson(fileText(target)),
            (nlohmann::json{{"model", "claude-opus"}, {"provider", "qwen"}}));
  EXPECT_TRUE(std::filesystem::is_symlink(file));
}
