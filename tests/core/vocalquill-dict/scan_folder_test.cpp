/*
 * Runs scan_folder and load_dictionary on real temporary folders and checks the files left on disk
 * as well as the returned values. A scan walks the notes, counts their terms, keeps those that
 * recur and saves them as JSON; loading turns such a file back into a plain list of terms. The
 * scan tests keep notes and output in separate folders, so a listing of the output folder reveals
 * any extra file a save left behind. Error texts begin with the step that failed: scan, read, save
 * or load.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/vocalquill-dict/dict.hpp"
#include "core/vocalquill-dict/dictionary.hpp"
#include "tests/support/temp_dir.hpp"

namespace vq::dict {
namespace {

namespace fs = std::filesystem;

// The check is an EXPECT because the fatal ASSERT macros only work in functions that return void.
// A failed load therefore falls through to an empty Dictionary, which keeps the caller from
// dereferencing an error.
Dictionary read_dictionary(const fs::path& path) {
  auto d = Dictionary::load(path);
  EXPECT_TRUE(d.ok()) << d.error();
  return d.ok() ? *d : Dictionary{};
}

// Sorted because directory_iterator gives entries in no particular order. Comparing the full
// listing also catches temporary files left next to the dictionary.
std::vector<std::string> folder_listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ScanFolder, WritesTheRecurringTermsOfAllNotes) {
  test::TempDir notes;
  test::TempDir app;
  // Each expected total is 3, collected across notes. Kubernetes has one heading here and two code
  // spans in b/c.md; Helm is bold once here and a heading twice there; gardening is a tag here and
  // a link target twice in b/d.md. Letter case does not separate terms, and the entries keep the
  // spelling and source they have in this note.
  notes.write("a.md", "---\ntags: [gardening]\n---\n# Kubernetes\n\nNASA and NASA, **Helm**\n");
  notes.write("b/c.md", "Use `kubernetes` and `kubernetes`. NASA\n\n## Helm\n## Helm\n");
  notes.write("b/d.md", "[[Gardening]] and [[gardening|dig]] NASA\n\n# Twice\n# Twice\n");
  // Were this folder not skipped, Twice would reach 3 with the two headings of b/d.md and show up
  // in the result, and the file count would be 4.
  notes.write("node_modules/e.md", "# Kubernetes\n# Kubernetes\n# Twice\n");
  const fs::path out = app / "Vocalquill/dict.json";  // the folder does not exist yet

  auto result = scan_folder(notes.path().string(), out.string());
  ASSERT_TRUE(result.ok()) << result.error();
  // Three notes read and four terms kept. Twice, with a count of 2, falls below the threshold.
  EXPECT_EQ(*result, (ScanResult{3, 4, out.string()}));

  const Dictionary dict = read_dictionary(out);
  EXPECT_EQ(dict.source_path, notes.path().string());
  EXPECT_EQ(dict.file_count, 3u);
  // An abbreviation counts once per note; headings count every time.
  EXPECT_EQ(dict.entries, (std::vector<DictEntry>{{"Helm", "bold", 3},
                                                  {"Kubernetes", "heading", 3},
                                                  {"NASA", "abbreviation", 3},
                                                  {"gardening", "frontmatter", 3}}));
  EXPECT_EQ(folder_listing(out.parent_path()), std::vector<std::string>{"dict.json"});
  EXPECT_FALSE(test::read_file(out).ends_with("\n"));

  // The file just written is read back through the public loader, so the writer and the reader are
  // checked against each other.
  auto terms = load_dictionary(out.string());
  ASSERT_TRUE(terms.ok());
  EXPECT_EQ(*terms, (std::vector<std::string>{"Helm", "Kubernetes", "NASA", "gardening"}));
}

TEST(ScanFolder, EmptyFolderWritesAnEmptyDictionary) {
  test::TempDir notes;
  test::TempDir app;
  const std::string out = (app / "dict.json").string();
  auto result = scan_folder(notes.path().string(), out);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(*result, (ScanResult{0, 0, out}));
  // The exact tail pins the layout too: two-space indentation, an empty array on one line and no
  // newline after the closing brace.
  EXPECT_TRUE(test::read_file(out).ends_with("\"file_count\": 0,\n  \"entries\": []\n}"));
}

TEST(ScanFolder, FailuresWriteNothingAndKeepThePreviousFile) {
  test::TempDir notes;
  test::TempDir app;
  const fs::path out = app / "dict.json";
  // Not valid JSON, which does not matter here: each scan below fails while walking or reading,
  // before the old file's content comes into question.
  const std::string previous = "previous dictionary";
  app.write("dict.json", previous);

  auto missing = scan_folder((notes / "nope").string(), out.string());
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().starts_with("Scan error: ")) << missing.error();
  EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos);

  notes.write("good.md", "# Fine\n");
  // 0xC3 opens a two-byte character, but 0x28 is a plain parenthesis and cannot continue it. One
  // such note fails the whole scan, although good.md is fine.
  const fs::path bad = notes.write("bad.md", "# Broken \xC3\x28 text\n");
  auto invalid = scan_folder(notes.path().string(), out.string());
  ASSERT_FALSE(invalid.ok());
  EXPECT_EQ(invalid.error(), "Read error " + bad.string() + ": stream did not contain valid UTF-8");

  // The broken note has to go first, or its error would be the one reported again instead of the
  // dangling link's.
  fs::remove(bad);
  fs::create_symlink("gone", notes / "x.md");
  auto dangling = scan_folder(notes.path().string(), out.string());
  ASSERT_FALSE(dangling.ok());
  EXPECT_EQ(dangling.error(),
            "Read error " + (notes / "x.md").string() + ": No such file or directory");

  // Checked once at the end, so it covers all three failed scans: the old bytes are intact and
  // nothing was added beside them.
  EXPECT_EQ(test::read_file(out), previous);
  EXPECT_EQ(folder_listing(app.path()), std::vector<std::string>{"dict.json"});
}

TEST(ScanFolder, NamesThatAreNotUtf8ShowAsReplacementCharacters) {
  test::TempDir notes;
  test::TempDir app;
  const fs::path out = app / "dict.json";
  // Linux names are bytes: a note and a folder whose names are Latin-1 are read like any other.
  notes.write("caf\xE9.md", "# Espresso\n# Espresso\n");
  // With the two headings of the first note this makes 3, so Espresso only reaches the dictionary
  // if both oddly named paths were opened by their real bytes.
  notes.write("\xE9t\xE9/x.md", "# Espresso\n");
  auto scanned = scan_folder(notes.path().string(), out.string());
  ASSERT_TRUE(scanned.ok()) << scanned.error();
  EXPECT_EQ(scanned->file_count, 2u);
  EXPECT_EQ(read_dictionary(out).term_list(), std::vector<std::string>{"Espresso"});

  // Neither byte can occur in UTF-8, so each becomes its own U+FFFD in the message. The
  // replacement is for display only.
  fs::create_symlink("gone", notes / "\xFF\xFE.md");
  auto dangling = scan_folder(notes.path().string(), out.string());
  ASSERT_FALSE(dangling.ok());
  EXPECT_EQ(dangling.error(),
            "Read error " + notes.path().string() + "/\uFFFD\uFFFD.md: No such file or directory");

  // A lead byte with nothing after it gives a single U+FFFD. This path fails in the walk, hence
  // the "Scan error" prefix in place of "Read error".
  auto missing = scan_folder((notes / "gone-\xC3").string(), out.string());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(),
            "Scan error: " + notes.path().string() + "/gone-\uFFFD: No such file or directory");
}

TEST(ScanFolder, SaveErrors) {
  test::TempDir notes;
  test::TempDir app;
  // A regular file where the output's parent folder would have to be, so that folder can't be
  // created.
  app.write("file", "x");
  auto under_file = scan_folder(notes.path().string(), (app / "file/dict.json").string());
  ASSERT_FALSE(under_file.ok());
  EXPECT_TRUE(under_file.error().starts_with("Save error: ")) << under_file.error();

  // Here the parent exists but the target name is taken by a folder, so the failure comes at a
  // later point of the save.
  fs::create_directory(app / "dir.json");
  auto onto_folder = scan_folder(notes.path().string(), (app / "dir.json").string());
  ASSERT_FALSE(onto_folder.ok());
  EXPECT_TRUE(onto_folder.error().starts_with("Save error: ")) << onto_folder.error();
  // Both failed saves left the folder as it was, without a partial file.
  EXPECT_EQ(folder_listing(app.path()), (std::vector<std::string>{"dir.json", "file"}));
}

// A dictionary kept elsewhere and linked in stays linked: the scan writes the file the link leads
// to, beside it. What the scan finds in the dictionary's place and cannot read (a hand edit gone
// wrong, a FIFO, a link to nothing, links that loop) is the user's: never written over, said.
TEST(ScanFolder, ALinkedDictionaryStaysLinkedAndAnUnreadableOneIsNeverReplaced) {
  test::TempDir notes;
  test::TempDir app;
  notes.write("a.md", "# Espresso\n# Espresso\n# Espresso\n");
  // An empty object is still one JSON object, so the scan may replace it. The cases further down
  // show that other content blocks the save.
  const fs::path kept = app.write("dotfiles/dict.json", "{}");
  fs::create_directories(app / "data");
  // A relative link target is resolved from the folder that holds the link, here data/, so the
  // leading ".." is needed to reach dotfiles/.
  fs::create_symlink("../dotfiles/dict.json", app / "data/dict.json");
  auto linked = scan_folder(notes.path().string(), (app / "data/dict.json").string());
  ASSERT_TRUE(linked.ok()) << linked.error();
  EXPECT_TRUE(fs::is_symlink(app / "data/dict.json"));
  // Reading through the real path proves that the new content went to the link's target and not
  // into a new file in place of the link.
  EXPECT_EQ(read_dictionary(kept).term_list(), std::vector<std::string>{"Espresso"});
  EXPECT_EQ(folder_listing(app / "data"), std::vector<std::string>{"dict.json"});
  EXPECT_EQ(folder_listing(app / "dotfiles"), std::vector<std::string>{"dict.json"});

  // A row either gives text to write or a function that creates something other than a plain file;
  // an empty function selects the text.
  const struct {
    std::string name;
    std::string text;  // the bytes in the dictionary's place, unless `make` puts something else
    std::function<void(const fs::path&)> make;
    std::string error;
  } cases[] = {
      {"a trailing comma",
       "{\"version\": 1,}",
       {},
       "Save error: dict.json could not be read (it is not one JSON object) and is not written "
       "over"},
      {"a list",
       "[1, 2]",
       {},
       "Save error: dict.json could not be read (it is not one JSON object) and is not written "
       "over"},
      {"invalid UTF-8",
       "{\"a\": \"\xFF\"}",
       {},
       "Save error: dict.json could not be read (it is not one JSON object) and is not written "
       "over"},
      {"a FIFO", "", [](const fs::path& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); },
       "Save error: dict.json could not be read (not a regular file) and is not written over"},
      {"a link to nothing", "",
       [](const fs::path& at) { fs::create_symlink("gone/dict.json", at); },
       "Save error: it is a link to "},
      {"links that loop", "",
       [](const fs::path& at) {
         // The two links point at each other, so following either one never arrives at a file.
         fs::create_symlink("dict.json", at.parent_path() / "other.json");
         fs::create_symlink("other.json", at);
       },
       "Save error: its links lead round in a loop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir place;
    const fs::path out = place / "dict.json";
    if (c.make) {
      c.make(out);
    } else {
      place.write("dict.json", c.text);
    }
    // Taken after the setup, so that the second link of the loop case counts as present before the
    // scan.
    const auto before = folder_listing(place.path());
    auto scanned = scan_folder(notes.path().string(), out.string());
    ASSERT_FALSE(scanned.ok());
    // Only the start is compared, because the message about a dangling link goes on after the part
    // given in the table.
    EXPECT_TRUE(scanned.error().starts_with(c.error)) << scanned.error();
    EXPECT_EQ(folder_listing(place.path()), before);
    // Only plain files are read back. Opening a FIFO for reading would wait for a writer, and the
    // broken links lead to nothing readable.
    if (!c.make) {
      EXPECT_EQ(test::read_file(out), c.text);
    }
  }
}

// Builds the JSON of a dictionary with terms t0, t1 and so on, each with a count of 3. Callers
// patch the count by searching for "3\n", which relies on the count ending its line in the output
// and on no earlier "3\n" in it.
std::string dictionary_with(int entries) {
  Dictionary d;
  for (int i = 0; i < entries; ++i) {
    DictEntry e{std::to_string(i), "code", 3};
    e.term.insert(e.term.begin(), 't');
    d.entries.push_back(std::move(e));
  }
  return d.to_json();
}

TEST(LoadDictionary, Cases) {
  test::TempDir dir;
  // A dangling link is expected to load as zero terms, just like an absent file, whereas a scan
  // refuses to save over one.
  fs::create_symlink("gone", dir / "dangling.json");
  fs::create_directory(dir / "folder.json");
  ASSERT_EQ(mkfifo((dir / "fifo.json").c_str(), 0600), 0);
  // An unknown member, placed first, must not stop the known ones from being read.
  const std::string extra_member =
      R"({"comment": "kept aside", "version": 1, "scanned_at": "t", "source_path": "/n",)"
      R"( "file_count": 1, "entries": [{"term": "Alpha", "source": "code", "count": 9}]})";
  const struct {
    std::string name;
    std::string content;  // not written when empty
    std::size_t terms;    // when loaded
    const char* error;    // the start of the error otherwise
  } cases[] = {
      {"absent.json", "", 0, nullptr},
      {"dangling.json", "", 0, nullptr},
      {"250.json", dictionary_with(250), 200, nullptr},
      {"3.json", dictionary_with(3), 3, nullptr},
      {"extra.json", extra_member, 1, nullptr},
      {"array.json", R"([1, "t", "/n", 1, [["Alpha", "code", 1], ["beta", "bold", 7]]])", 2,
       nullptr},
      {"no_source.json", R"({"version": 1, "scanned_at": "t", "file_count": 1, "entries": []})", 0,
       "Load error: missing field `source_path`"},
      {"negative.json", dictionary_with(1).replace(dictionary_with(1).find("3\n"), 1, "-1"), 0,
       "Load error: "},
      {"fraction.json", dictionary_with(1).replace(dictionary_with(1).find("3\n"), 1, "2.5"), 0,
       "Load error: "},
      {"truncated.json", dictionary_with(2).substr(0, 60), 0, "Load error: "},
      {"latin1.json", "{\"version\": 1, \"scanned_at\": \"\xE9\"}", 0,
       "Load error: stream did not contain valid UTF-8"},
      {"folder.json", "", 0, "Load error: "},
      {"fifo.json", "", 0, "Load error: "},
  };
  for (const auto& c : cases) {
    // The rows without content must not be written: writing to the FIFO would wait for a reader,
    // writing through the dangling link would create its target, and the absent file has to stay
    // absent.
    if (!c.content.empty()) dir.write(c.name, c.content);
    auto terms = load_dictionary((dir / c.name).string());
    if (c.error) {
      ASSERT_FALSE(terms.ok()) << c.name;
      EXPECT_TRUE(terms.error().starts_with(c.error)) << c.name << ": " << terms.error();
    } else {
      ASSERT_TRUE(terms.ok()) << c.name << ": " << terms.error();
      EXPECT_EQ(terms->size(), c.terms) << c.name;
    }
  }
  // File order, unchanged: loading neither re-sorts nor applies the count threshold.
  EXPECT_EQ(*load_dictionary((dir / "array.json").string()),
            (std::vector<std::string>{"Alpha", "beta"}));
  // The loader returns at most 200 terms, taken from the front: of t0 to t249 the last one kept is
  // t199.
  EXPECT_EQ(load_dictionary((dir / "250.json").string())->back(), "t199");
}

}  // namespace
}  // namespace vq::dict
