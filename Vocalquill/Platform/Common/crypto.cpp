#include "Vocalquill/Platform/Common/crypto.hpp"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace vqapp::Crypto {
namespace {

struct DigestFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }  // a close error changes nothing read
};

std::string hex(const unsigned char* bytes, unsigned int length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0f]);
  }
  return out;
}

std::unique_ptr<EVP_MD_CTX, DigestFree> startDigest() {
  std::unique_ptr<EVP_MD_CTX, DigestFree> ctx(EVP_MD_CTX_new());
  if (ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) ctx.reset();
  return ctx;
}

std::string finish(EVP_MD_CTX* ctx) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx, digest, &length) != 1) return {};
  return hex(digest, length);
}

}  // namespace

std::variant<std::string, FileError> sha256Hex(const std::filesystem::path& file) {
  std::unique_ptr<std::FILE, FileClose> in(std::fopen(file.c_str(), "rb"));
  if (!in)
    return FileError{"could not open " + file.filename().string() + ": " + std::strerror(errno)};
  auto ctx = startDigest();
  if (!ctx) return FileError{"SHA-256 is not available"};
  std::vector<unsigned char> chunk(kDigestReadBytes);
  for (;;) {
    std::size_t got = std::fread(chunk.data(), 1, chunk.size(), in.get());
    if (got > 0 && EVP_DigestUpdate(ctx.get(), chunk.data(), got) != 1) {
      return FileError{"SHA-256 failed"};
    }
    if (got < chunk.size()) {
      if (std::ferror(in.get())) {
        return FileError{"could not read " + file.filename().string() + ": " +
                         std::strerror(errno)};
      }
      break;
    }
  }
  std::string digest = finish(ctx.get());
  if (digest.empty()) return FileError{"SHA-256 failed"};
  return digest;
}

std::string sha256HexOfBytes(std::string_view bytes) {
  auto ctx = startDigest();
  if (!ctx || EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1) return {};
  return finish(ctx.get());
}

}  // namespace vqapp::Crypto
