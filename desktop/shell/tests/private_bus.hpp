#pragma once

#include "child_process.hpp"

#include <chrono>
#include <string>

namespace quornvale_desktop_lib::testing {

// A session bus of the test's own, ended with the object. By default it starts nothing on demand:
// a desktop without a Secret Service; another configuration may name services to start.
class PrivateBus {
 public:
  explicit PrivateBus(const std::string& config = QUORNVALE_SOURCE_DIR "/scripts/private-bus.conf")
      : daemon_({"/usr/bin/dbus-daemon", "--nofork", "--print-address=2", "--config-file=" + config}) {
    using namespace std::chrono_literals;
    address_ = daemon_.wait_for_line([](const std::string& l) { return l.starts_with("unix:"); }, 10s).value_or("");
  }
  const std::string& address() const { return address_; }

 private:
  quornvale_tap::testing::ChildProcess daemon_;
  std::string address_;
};

}  // namespace quornvale_desktop_lib::testing
