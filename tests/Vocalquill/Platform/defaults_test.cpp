#include <gtest/gtest.h>
#include <sys/stat.h>

#include "Vocalquill/Platform/defaults.hpp"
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

TEST(JsonFileDefaults, CorruptFileStartsEmpty) {
  vq::test::TempDir dir;
  auto file = dir.write("settings.json", "{not json");
  JsonFileDefaults defaults(file);
  EXPECT_FALSE(defaults.value("provider").has_value());
  defaults.set("provider", "qwen");
  EXPECT_EQ(JsonFileDefaults(file).string("provider"), "qwen");
}

TEST(JsonFileDefaults, AFileThatIsNotExactlyOneDocumentStartsEmpty) {
  using namespace std::string_literals;
  for (const std::string& text :
       {"{\"provider\": \"claude\"}\0{\"provider\": \"qwen\"}"s,
        "{\"provider\": \"claude\"} trailing"s,
        "{\"provider\": \"claude\", \"deep\": "s + std::string(200'000, '[') +
            std::string(200'000, ']') + "}"}) {
    vq::test::TempDir dir;
    auto file = dir.write("settings.json", text);
    JsonFileDefaults defaults(file);
    EXPECT_FALSE(defaults.value("provider").has_value()) << text.substr(0, 40);
    // The next write replaces the file with a document of its own.
    defaults.set("provider", "qwen");
    EXPECT_EQ(JsonFileDefaults(file).snapshot(), (nlohmann::json{{"provider", "qwen"}}));
  }
}
