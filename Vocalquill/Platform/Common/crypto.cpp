/*
 * Computes SHA-256 digests through a table of libcrypto functions that is filled on first use.
 * Both public functions take a context from startDigest(), feed it bytes and turn the result into
 * text with finish(). A non-null context proves that the library loaded, which is why the later
 * steps use library() without testing it again.
 */
#include "Vocalquill/Platform/Common/crypto.hpp"
#include "Vocalquill/Platform/Common/shared_library.hpp"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace vqapp::Crypto {
namespace {

// libcrypto, loaded at the first digest instead of at start: linked in, its relocations alone
// keep more than a megabyte resident in an application that has not downloaded anything yet.
// The declarations are the library's own header's; only the loading is ours.
struct Library {
  decltype(&::EVP_MD_CTX_new) MD_CTX_new;
  decltype(&::EVP_MD_CTX_free) MD_CTX_free;
  decltype(&::EVP_sha256) sha256;
  decltype(&::EVP_DigestInit_ex) DigestInit_ex;
  decltype(&::EVP_DigestUpdate) DigestUpdate;
  decltype(&::EVP_DigestFinal_ex) DigestFinal_ex;
};

// None when the library cannot be loaded: every digest then fails as "not available".
const Library* library() {
  // The static initialiser runs once even when threads race to it, and a failed load is remembered
  // rather than retried.
  static const Library* const loaded = []() -> const Library* {
    void* handle = ::dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return nullptr;
    static Library lib;
    // The chain stops at the first missing symbol, and a partly filled table is never handed out.
    const bool complete = resolveSymbol(handle, "EVP_MD_CTX_new", lib.MD_CTX_new) &&
                          resolveSymbol(handle, "EVP_MD_CTX_free", lib.MD_CTX_free) &&
                          resolveSymbol(handle, "EVP_sha256", lib.sha256) &&
                          resolveSymbol(handle, "EVP_DigestInit_ex", lib.DigestInit_ex) &&
                          resolveSymbol(handle, "EVP_DigestUpdate", lib.DigestUpdate) &&
                          resolveSymbol(handle, "EVP_DigestFinal_ex", lib.DigestFinal_ex);
    return complete ? &lib : nullptr;
  }();
  return loaded;
}

// unique_ptr calls this only for a non-null context, which cannot exist unless the library loaded.
struct DigestFree {
  void operator()(EVP_MD_CTX* c) const { library()->MD_CTX_free(c); }
};
struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }  // a close error changes nothing read
};

std::string hex(const unsigned char* bytes, unsigned int length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // High half first, so the byte 0xa7 is written as "a7".
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0f]);
  }
  return out;
}

std::unique_ptr<EVP_MD_CTX, DigestFree> startDigest() {
  const Library* lib = library();
  if (lib == nullptr) return nullptr;
  std::unique_ptr<EVP_MD_CTX, DigestFree> ctx(lib->MD_CTX_new());
  // A context that fails to initialise is freed here, so callers have a single null test for every
  // kind of failure.
  if (ctx && lib->DigestInit_ex(ctx.get(), lib->sha256(), nullptr) != 1) ctx.reset();
  return ctx;
}

// Returns an empty string on failure, which cannot be mistaken for a digest, since that has 64
// characters. The context takes no more data afterwards.
std::string finish(EVP_MD_CTX* ctx) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (library()->DigestFinal_ex(ctx, digest, &length) != 1) return {};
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
  // A file of 2500000 bytes is read as 1048576, 1048576 and 402848, and the short read ends the
  // loop. When the length is an exact multiple of the chunk size, one further read returns 0 and
  // ends it. An empty file still gets a digest, that of no bytes.
  for (;;) {
    std::size_t got = std::fread(chunk.data(), 1, chunk.size(), in.get());
    if (got > 0 && library()->DigestUpdate(ctx.get(), chunk.data(), got) != 1) {
      return FileError{"SHA-256 failed"};
    }
    if (got < chunk.size()) {
      // A short read means either the end or an error; without this test, a digest of only part of
      // the file would be returned as the whole file's.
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

// Returns an empty string on failure; empty input is no failure and gives a full digest.
std::string sha256HexOfBytes(std::string_view bytes) {
  auto ctx = startDigest();
  if (!ctx || library()->DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1) return {};
  return finish(ctx.get());
}

}  // namespace vqapp::Crypto
