#include "core/vocalquill-dict/scanner.hpp"

#include <dirent.h>
#include <fmt/core.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "core/text/utf8.hpp"
#include "core/vocalquill-dict/word_lists.hpp"

namespace vq::dict {
namespace fs = std::filesystem;
namespace {

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

// A file name is bytes and the system's description follows the locale; the message is text.
std::string describe(const fs::path& path, int err) {
  return text::sanitize(fmt::format("{}: {}", path.string(), std::generic_category().message(err)));
}

class Walker {
 public:
  std::vector<fs::path> files;

  // Walks `dir`, whose identity the caller has already recorded. Returns the first error.
  std::optional<std::string> collect_markdown_files(const fs::path& dir) {
    struct Entry {
      std::string name;
      unsigned char type;  // d_type: DT_REG and DT_DIR need no stat to tell what they are
      bool operator<(const Entry& o) const { return name < o.name; }
    };
    std::vector<Entry> entries;
    {
      std::unique_ptr<DIR, DirCloser> handle(opendir(dir.c_str()));
      if (!handle) return describe(dir, errno);
      while (true) {
        errno = 0;
        const dirent* entry = readdir(handle.get());
        if (entry == nullptr) {
          if (errno != 0) return describe(dir, errno);
          break;
        }
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") entries.push_back({std::string(name), entry->d_type});
      }
    }
    // The final list is sorted anyway; visiting in name order as well decides, the same way on
    // every file system, by which path a folder reached twice is walked.
    std::sort(entries.begin(), entries.end());

    for (const Entry& e : entries) {
      const fs::path path = dir / e.name;
      const std::string name = text::sanitize(e.name);
      if (e.type == DT_REG) {
        if (has_note_extension(name)) files.push_back(path);
        continue;
      }
      struct stat st {};
      const bool examined = stat(path.c_str(), &st) == 0;
      if (examined && S_ISDIR(st.st_mode)) {
        if (name.starts_with('.') || holds<SKIP_DIRS>(name)) continue;
        // A link back to a folder already walked (an ancestor, or one reached another way)
        // would walk it again, or forever.
        if (!mark_visited(st)) continue;
        if (auto err = collect_markdown_files(path)) return err;
        continue;
      }
      // Only regular files: a FIFO or device named "x.md" would block the read. An entry that
      // cannot be examined (a dangling link) is kept so that reading it reports the problem.
      if (examined && !S_ISREG(st.st_mode)) continue;
      if (has_note_extension(name)) files.push_back(path);
    }
    return std::nullopt;
  }

  bool mark_visited(const struct stat& st) {
    return visited_.insert({st.st_dev, st.st_ino}).second;
  }

 private:
  std::set<std::pair<dev_t, ino_t>> visited_;
};

}  // namespace

bool has_note_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return name.substr(dot + 1) == "md";
}

Result<std::vector<fs::path>, std::string> find_markdown_files(const fs::path& folder) {
  Walker walker;
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0) return Err{describe(folder, errno)};
  walker.mark_visited(st);
  if (auto err = walker.collect_markdown_files(folder)) return Err{*err};
  // path::compare goes component by component, each compared as bytes (char_traits<char>
  // compares as unsigned char), so "a/b.md" sorts before "a-b.md".
  std::stable_sort(walker.files.begin(), walker.files.end(),
                   [](const fs::path& a, const fs::path& b) { return a.compare(b) < 0; });
  return std::move(walker.files);
}

}  // namespace vq::dict
