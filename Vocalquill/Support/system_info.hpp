#pragma once
// What the diagnostic bundle says about the machine: the operating system's name and version
// (os-release), the processor architecture (uname), the locale and the machine model (DMI).
// Every value that cannot be read is "?".
#include <filesystem>
#include <string>

namespace vqapp {

struct SystemInfo {
  std::string osVersion = "?";
  std::string architecture = "?";
  std::string locale = "?";
  std::string machineModel = "?";

  // Reads the files under `root` ("/" on a real system; tests point it at a folder of their own).
  static SystemInfo read(const std::filesystem::path& root = "/");
};

}  // namespace vqapp
