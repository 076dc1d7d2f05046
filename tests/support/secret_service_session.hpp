#pragma once

#include <string>
#include <sys/types.h>

#include "tests/support/temp_dir.hpp"

namespace vq::test {

// A private D-Bus session bus with, unless told otherwise, an unlocked GNOME Keyring serving
// the Secret Service on it. DBUS_SESSION_BUS_ADDRESS of this process points at the bus while
// the object lives. The bus activates nothing, so without the keyring no Secret Service exists.
// Keyrings are kept in a temp folder and vanish with the object.
class SecretServiceSession {
 public:
  explicit SecretServiceSession(bool withKeyring = true);
  ~SecretServiceSession();
  SecretServiceSession(const SecretServiceSession&) = delete;
  SecretServiceSession& operator=(const SecretServiceSession&) = delete;

  // Empty when the bus (and keyring, if asked for) runs; else why not.
  const std::string& failure() const { return failure_; }
  // True when D-Bus itself cannot run here (the only reason to skip a test).
  bool busUnavailable() const { return busUnavailable_; }

 private:
  TempDir dir_;
  std::string failure_;
  bool busUnavailable_ = false;
  pid_t busPid_ = -1;
  pid_t keyringPid_ = -1;
  std::string previousAddress_;
  bool hadAddress_ = false;
};

}  // namespace vq::test
