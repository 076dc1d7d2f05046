/*
 * Creates, checks, grows and frees the blocks that cross the FFI boundary. Content gets in by two
 * routes: buffer_from_bytes copies a borrowed range at its exact size, while text is gathered in a
 * ByteArray whose release gives up the block together with its spare capacity. Broken invariants
 * and refused sizes throw Panic; running out of memory throws std::bad_alloc.
 */
#include "ffi/vocalquill-ffi/buffer.hpp"

#include <cassert>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "core/text/utf8.hpp"

namespace vq::ffi {

void check_buffer(const CoreBuffer& b) {
  if (b.data == nullptr) {
    if (b.capacity != 0) throw Panic("null CoreBuffer had non-zero capacity");
    if (b.len != 0) throw Panic("null CoreBuffer had non-zero length");
  } else if (b.len > b.capacity) {
    throw Panic("CoreBuffer length exceeds capacity");
  }
}

bool buffer_is_sound(const CoreBuffer& b) noexcept {
  return b.data == nullptr ? (b.capacity == 0 && b.len == 0) : b.len <= b.capacity;
}

void free_buffer(CoreBuffer b) noexcept { std::free(b.data); }

CoreBuffer alloc_buffer(std::uint64_t size) {
  if (size > std::numeric_limits<std::int32_t>::max()) throw Panic("buffer size too large");
  // calloc may answer a request for 0 bytes with null, which would look like exhausted memory, so
  // one byte is requested while the buffer still reports capacity 0.
  auto* data = static_cast<std::uint8_t*>(std::calloc(size == 0 ? 1 : size, 1));
  if (data == nullptr) throw std::bad_alloc();
  return CoreBuffer{size, size, data};
}

CoreBuffer buffer_from_bytes(BorrowedBytes bytes) {
  if (bytes.data == nullptr) {
    if (bytes.len != 0) throw Panic("null BorrowedBytes had non-zero length");
    return CoreBuffer{0, 0, nullptr};
  }
  if (bytes.len < 0) throw Panic("bytes length negative or overflowed");
  const auto size = static_cast<std::size_t>(bytes.len);
  // Not zeroed first: every byte is copied over.
  auto* data = static_cast<std::uint8_t*>(std::malloc(size == 0 ? 1 : size));
  if (data == nullptr) throw std::bad_alloc();
  if (size > 0) std::memcpy(data, bytes.data, size);
  return CoreBuffer{size, size, data};
}

CoreBuffer reserve_buffer(CoreBuffer b, std::uint64_t additional) {
  check_buffer(b);
  // Compares with the room left under the i32 limit: with len 10, the largest additional accepted
  // is 2147483637. The caller has given the buffer up, so it is freed on this path too.
  if (additional > std::numeric_limits<std::int32_t>::max() - b.len) {
    free_buffer(b);
    throw Panic("buffer size too large");
  }
  std::uint64_t want = b.len + additional;
  if (want <= b.capacity && b.data != nullptr) return b;
  // A null buffer makes realloc act as malloc. On failure realloc leaves the old block allocated,
  // so it must be freed before throwing.
  auto* data = static_cast<std::uint8_t*>(std::realloc(b.data, want == 0 ? 1 : want));
  if (data == nullptr) {
    free_buffer(b);
    throw std::bad_alloc();
  }
  return CoreBuffer{want, b.len, data};
}

CoreBuffer buffer_from_text(std::string_view text) {
  if (text::is_valid(text)) return buffer_from_valid_text(text);
  return buffer_from_valid_text(text::sanitize(text));
}

CoreBuffer buffer_from_valid_text(std::string_view text) {
  assert(text::is_valid(text));
  ByteArray a;
  a.append(text.data(), text.size());
  return a.release();
}

ByteArray::~ByteArray() { std::free(data_); }

void ByteArray::append(const void* bytes, std::size_t n) {
  if (n == 0) return;
  if (len_ + n > cap_) {
    // Capacity starts at 64 and doubles: 100 bytes appended to an empty array give 128, which
    // keeps repeated small appends cheap.
    std::size_t cap = cap_ < 64 ? 64 : cap_;
    while (cap < len_ + n) cap *= 2;
    auto* data = static_cast<std::uint8_t*>(std::realloc(data_, cap));
    if (data == nullptr) throw std::bad_alloc();
    // Stored only after success, so that on bad_alloc the destructor still frees the old block.
    data_ = data;
    cap_ = cap;
  }
  std::memcpy(data_ + len_, bytes, n);
  len_ += n;
}

// Clearing the fields stops the destructor from freeing the block just handed over. An array that
// was never filled yields a null buffer with zero length and capacity, which check_buffer accepts.
CoreBuffer ByteArray::release() noexcept {
  CoreBuffer b{cap_, len_, data_};
  data_ = nullptr;
  len_ = cap_ = 0;
  return b;
}

}  // namespace vq::ffi
