#pragma once
// A private D-Bus session for tests (dbus-run-session), with, when asked, a
// real gnome-keyring-daemon serving the Secret Service on it, unlocked and
// never prompting. Stopped with the object, or with the process that made
// it when that ends first.
#include <sys/types.h>

#include <string>

namespace zevaved_testsupport {

class PrivateBus {
 public:
  // Empty address() when the session did not come up; reason() says why.
  explicit PrivateBus(bool with_keyring);
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // The value for DBUS_SESSION_BUS_ADDRESS.
  const std::string& address() const { return address_; }
  const std::string& reason() const { return reason_; }

  // Whether dbus-run-session and gnome-keyring-daemon are installed.
  static bool tools_present();

 private:
  pid_t session_ = -1;
  pid_t sleeper_ = -1;
  // The write end of the session's input; the session ends when it closes.
  int lifeline_ = -1;
  std::string address_;
  std::string reason_;
};

}  // namespace zevaved_testsupport
