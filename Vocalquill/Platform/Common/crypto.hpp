#pragma once

// SHA-256 of files, read in bounded chunks so a model archive of a gigabyte is never held whole.

#include <filesystem>
#include <string>
#include <variant>

namespace vqapp::Crypto {

inline constexpr std::size_t kDigestReadBytes = 1048576;

struct FileError {
  std::string message;
};

// 64 lower-case hexadecimal characters, or why the file could not be read.
std::variant<std::string, FileError> sha256Hex(const std::filesystem::path& file);

// The digest of bytes in memory, same spelling.
std::string sha256HexOfBytes(std::string_view bytes);

}  // namespace vqapp::Crypto
