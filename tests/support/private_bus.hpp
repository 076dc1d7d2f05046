#pragma once

// The configuration of a private session bus for tests: a socket in the given folder, anyone on
// the machine's own user may own names and talk to anyone (the tests' bus is theirs alone).

#include <filesystem>
#include <string>

namespace vq::test {

inline std::string privateSessionBusConfig(const std::filesystem::path& socketDir) {
  return R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" +
         socketDir.string() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
}

}  // namespace vq::test
