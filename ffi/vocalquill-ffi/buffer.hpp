#pragma once

// The core's side of CoreBuffer: one allocator (malloc) behind both namespaces' buffer entry
// points, the invariant checks made whenever a buffer comes back, and a byte array that is
// handed over as a buffer without copying.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "ffi/vocalquill-ffi/vocalquill_ffi.h"

namespace vq::ffi {

// A failure of the core that no caller can recover from: reported as status code 2 with its
// text. Any other exception escaping a body is a panic too.
struct Panic : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Checks the invariants of a buffer handed back to the core; throws Panic when broken.
void check_buffer(const CoreBuffer& b);
bool buffer_is_sound(const CoreBuffer& b) noexcept;
void free_buffer(CoreBuffer b) noexcept;  // only for buffers that passed check_buffer

CoreBuffer alloc_buffer(std::uint64_t size);
CoreBuffer buffer_from_bytes(BorrowedBytes bytes);
CoreBuffer reserve_buffer(CoreBuffer b, std::uint64_t additional);
// A copy of the text, never throws Panic. Ill-formed UTF-8 is copied as U+FFFD: every text the
// core hands over (results, callback arguments, panic messages) is read by the shell as UTF-8.
CoreBuffer buffer_from_text(std::string_view text);
// A copy of text that is valid UTF-8 by construction, without a second walk over it. Only for
// texts whose every part was checked or repaired where it entered the core.
CoreBuffer buffer_from_valid_text(std::string_view text);

// Growable bytes in the buffer allocator; `release` hands them over as a CoreBuffer.
class ByteArray {
 public:
  ByteArray() = default;
  ByteArray(const ByteArray&) = delete;
  ByteArray& operator=(const ByteArray&) = delete;
  ~ByteArray();

  void append(const void* bytes, std::size_t n);
  void push(std::uint8_t b) { append(&b, 1); }
  CoreBuffer release() noexcept;

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t len_ = 0;
  std::size_t cap_ = 0;
};

// Owns a buffer argument for the whole call: it is read in place and freed when the call
// returns, so the buffers of arguments never lifted are freed when an earlier one fails.
class OwnedBuffer {
 public:
  explicit OwnedBuffer(CoreBuffer b) noexcept : b_(b) {}
  OwnedBuffer(const OwnedBuffer&) = delete;
  OwnedBuffer& operator=(const OwnedBuffer&) = delete;
  ~OwnedBuffer() {
    if (buffer_is_sound(b_)) free_buffer(b_);
  }

  // The buffer's bytes as a view; the buffer stays owned here and is freed with this object.
  std::string_view view() const {
    check_buffer(b_);
    return {reinterpret_cast<const char*>(b_.data), static_cast<std::size_t>(b_.len)};
  }

  // Frees the buffer before the call returns, once the argument was lifted out of it, so that
  // a large argument is not held twice while the call works on it. Empty afterwards.
  void free_now() noexcept {
    if (buffer_is_sound(b_)) free_buffer(b_);
    b_ = CoreBuffer{};
  }

 private:
  CoreBuffer b_;
};

}  // namespace vq::ffi
