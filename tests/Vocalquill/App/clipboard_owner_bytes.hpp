#pragma once

// The content clipboard_owner copies, for the tests that check it comes back as it went.

#include <cstddef>
#include <cstdint>
#include <string>

namespace vq::test {

// Bytes of every value, as a compressed picture has.
inline std::string clipboardOwnerBytes(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 2463534242u;
  for (auto& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<char>(state & 0xff);
  }
  return bytes;
}

// A text of `size` bytes of UTF-8: Latin letters, a line break now and then, and CJK characters.
inline std::string clipboardOwnerText(std::size_t size) {
  static const std::string kPiece = "The user's copied text 使用者複製的文字\n";
  std::string text;
  text.reserve(size);
  while (text.size() + kPiece.size() <= size) text += kPiece;
  text.append(size - text.size(), 'x');
  return text;
}

// The pixel at (x, y) of the picture `clipboard_owner --qimage WxH` copies, as 0xAARRGGBB (always
// opaque): a diagonal gradient with noise in its low bits, drawn from a hash of the position so
// any pixel can be checked alone. The noise keeps the PNG large, as a photograph's is (a
// 1920x1080 picture is a few MiB of PNG, not a few KiB). A test that reads the picture back as
// PNG decodes it (Qt's QImage, or any PNG reader) and compares pixel by pixel with this.
inline std::uint32_t clipboardOwnerPixel(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                         std::uint32_t height) {
  std::uint32_t hash = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u;
  hash ^= hash >> 15;
  hash *= 0x2C1B3C6Du;
  hash ^= hash >> 12;
  hash *= 0x297A2D39u;
  hash ^= hash >> 15;
  const std::uint32_t w = width > 1 ? width - 1 : 1;
  const std::uint32_t h = height > 1 ? height - 1 : 1;
  const std::uint32_t red = (x * 224u / w) + (hash & 0x1fu);
  const std::uint32_t green = (y * 224u / h) + ((hash >> 8) & 0x1fu);
  const std::uint32_t blue = ((x + y) * 224u / (w + h)) + ((hash >> 16) & 0x1fu);
  return 0xff000000u | (red << 16) | (green << 8) | blue;
}

// The caption text clipboard_owner --qimage copies along with the picture.
inline std::string clipboardOwnerCaption(std::uint32_t width, std::uint32_t height) {
  return "Picture " + std::to_string(width) + "x" + std::to_string(height);
}

}  // namespace vq::test
