#pragma once

// Pictures converted from one image type to another with Qt's image codecs, for the clipboard
// layer: a picture is kept in one encoding and served again under every image type its owner
// offered. Any thread; no Qt object outlives a call.

#include <optional>
#include <string>
#include <string_view>

namespace vqapp {

// The MIME type a selection type stands for when it carries a picture: an "image/" type itself,
// and the names Qt serves pictures under (its own image type as PNG, PIXMAP as PPM, BITMAP as
// PBM); empty for any other.
inline std::string_view pictureTypeOf(std::string_view type) {
  if (type.starts_with("image/")) return type;
  if (type == "application/x-qt-image") return "image/png";
  if (type == "PIXMAP") return "image/x-portable-pixmap";
  if (type == "BITMAP") return "image/x-portable-bitmap";
  return {};
}

// Whether a picture of MIME type `type` ("image/png") can be decoded.
bool pictureCodecReads(std::string_view type);
// Whether a picture can be encoded as MIME type `type`.
bool pictureCodecWrites(std::string_view type);
// `picture` encoded as `type`; none when it cannot be decoded, or not encoded as that.
std::optional<std::string> convertPicture(const std::string& picture, std::string_view type);

}  // namespace vqapp
