/*
 * Builds small folder trees and checks which paths find_markdown_files returns and in what order,
 * then tests the name rule has_note_extension by itself. The walk skips hidden folders and
 * node_modules, follows links to folders and enters each real folder once, which is what makes it
 * end when links form a cycle. A path that can't be walked gives an error, while a note that can't
 * be read is still listed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/vocalquill-dict/scanner.hpp"
#include "tests/support/temp_dir.hpp"

namespace vq::dict {
namespace {

namespace fs = std::filesystem;

// The comparison is purely textual, so links are not resolved: a note found through a link keeps
// the link's name, which the expectations depend on.
std::vector<std::string> relative(const std::vector<fs::path>& paths, const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.lexically_relative(root).string());
  return out;
}

TEST(FindMarkdownFiles, WalksNotesOnly) {
  test::TempDir dir;
  // Matching is exact in letter case. Note.MD is left out for its extension, and Node_Modules is
  // entered because only the lower-case name is skipped. A leading dot hides a folder but not a
  // note.
  for (const char* f : {"Note.MD", ".draft.md", "node_modules/x.md", ".archive/y.md", "sub/z.md",
                        "Node_Modules/w.md", ".md", "note.markdown", "a/b.md", "a-b.md",
                        "a/deeper/c.md", "..twice.md", ".obsidian/o.md", "plain"}) {
    dir.write(f, "# x\n");
  }
  fs::create_directory(dir / "dir.md");                        // a folder is no note
  ASSERT_EQ(mkfifo((dir / "pipe.md").c_str(), 0600), 0);       // a FIFO is never collected
  fs::create_directory_symlink(".", dir / "loop");             // a link to the folder itself
  fs::create_directory_symlink("sub", dir / "link_to_sub");    // a second way into "sub"
  // From a/deeper, two levels up is the root again, so a walk that did not remember visited
  // folders would descend forever.
  fs::create_directory_symlink("../..", dir / "a/deeper/up");  // a link to an ancestor

  auto files = find_markdown_files(dir.path());
  ASSERT_TRUE(files.ok()) << files.error();
  // "sub" is reached first through its link (folders are visited in name order), then never
  // again; "a/b.md" sorts before "a-b.md" because paths compare by component.
  EXPECT_EQ(relative(*files, dir.path()),
            (std::vector<std::string>{"..twice.md", ".draft.md", "Node_Modules/w.md", "a/b.md",
                                      "a/deeper/c.md", "a-b.md", "link_to_sub/z.md"}));
}

TEST(FindMarkdownFiles, KeepsDanglingLinksForTheReadToReport) {
  test::TempDir dir;
  fs::create_symlink("missing-target", dir / "x.md");
  auto files = find_markdown_files(dir.path());
  ASSERT_TRUE(files.ok());
  EXPECT_EQ(relative(*files, dir.path()), std::vector<std::string>{"x.md"});
}

TEST(FindMarkdownFiles, FollowsLinkedFoldersThatAreNotHidden) {
  test::TempDir outside;
  outside.write("shared/s.md", "x");
  test::TempDir dir;
  fs::create_directory_symlink(outside / "shared", dir / "linked");
  // Both links lead to the same folder. The hidden one must neither be followed nor use up the
  // single visit, or linked/s.md would be missing.
  fs::create_directory_symlink(outside / "shared", dir / ".hidden_link");
  auto files = find_markdown_files(dir.path());
  ASSERT_TRUE(files.ok());
  EXPECT_EQ(relative(*files, dir.path()), std::vector<std::string>{"linked/s.md"});
}

TEST(FindMarkdownFiles, MissingFolderOrFileIsAnError) {
  test::TempDir dir;
  auto missing = find_markdown_files(dir / "nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos);
  // The path of an existing note is refused as a root; it is not treated as a folder with one
  // note.
  auto file = find_markdown_files(dir.write("f.md", "x"));
  ASSERT_FALSE(file.ok());
  EXPECT_NE(file.error().find("Not a directory"), std::string::npos);
}

TEST(FindMarkdownFiles, NoteExtension) {
  // Something must stand before ".md": a lone dot is enough, so "..md" is a note and ".md" is not.
  const struct {
    const char* name;
    bool note;
  } cases[] = {{"x.md", true},  {".draft.md", true}, {"..md", true},        {".md", false},
               {"x.MD", false}, {"x.md.bak", false}, {"x.markdown", false}, {"md", false}};
  for (const auto& c : cases) EXPECT_EQ(has_note_extension(c.name), c.note) << c.name;
}

}  // namespace
}  // namespace vq::dict
