// Writes the dictionary file over and over through the core's writer, for a test to kill
// mid-write: each write is a document of two megabytes. The file comes from XDG_DATA_HOME.

#include <string>

#include "Vocalquill/Platform/Common/paths.hpp"
#include "core/vocalquill-dict/file_io.hpp"

int main() {
  const auto file = vqapp::Paths::applicationSupport() / "dict.json";
  const std::string big(2 * 1024 * 1024, 'v');
  for (unsigned long round = 0;; ++round) {
    if (!vq::dict::replace_file(
            file, R"({"round":)" + std::to_string(round) + R"(,"big":")" + big + R"("})")) {
      return 1;
    }
  }
}
