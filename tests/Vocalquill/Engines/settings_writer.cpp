// Writes the settings file over and over, for a test to kill mid-write: each write stores a
// value of two megabytes through the real settings store. The file comes from XDG_CONFIG_HOME.

#include <string>

#include "Vocalquill/Platform/defaults.hpp"

int main() {
  vqapp::JsonFileDefaults defaults(vqapp::JsonFileDefaults::defaultFile());
  const std::string big(2 * 1024 * 1024, 'v');
  for (unsigned long round = 0;; ++round) defaults.set("big", big + std::to_string(round));
}
