#include "Vocalquill/Platform/clipboard.hpp"

#include <string_view>

namespace vqapp {

ContentKind contentKindOf(const std::vector<std::string>& types) {
  bool text = false, files = false;
  for (std::string_view type : types) {
    // A picture is the most the user can lose, whatever else is copied with it (a caption, a
    // file name).
    if (type.starts_with("image/") || type == "PIXMAP" || type == "BITMAP") {
      return ContentKind::picture;
    }
    if (type == "text/uri-list" || type == "x-special/gnome-copied-files") files = true;
    if (type.starts_with("text/") || type == "UTF8_STRING" || type == "STRING" ||
        type == "COMPOUND_TEXT") {
      text = true;
    }
  }
  if (files) return ContentKind::files;
  return text ? ContentKind::text : ContentKind::other;
}

const char* nameOf(ContentKind kind) {
  switch (kind) {
    case ContentKind::text:
      return "text";
    case ContentKind::picture:
      return "picture";
    case ContentKind::files:
      return "copied files";
    case ContentKind::other:
      break;
  }
  return "content";
}

}  // namespace vqapp
