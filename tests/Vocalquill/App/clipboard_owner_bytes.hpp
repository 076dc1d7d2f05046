#pragma once

// The content clipboard_owner copies, for the test that checks it comes back byte for byte.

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

}  // namespace vq::test
