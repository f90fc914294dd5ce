#pragma once

#include "error.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Launches of the program meeting without a session bus: the running instance holds the lock
// file "instance.lock" of an owner-only folder and listens on the UNIX socket "instance.sock"
// beside it; a later launch sends its arguments there and ends once they are taken.
//
// On the wire: every argument followed by a NUL byte, then the end of the sender's writing; the
// answer is "ok" once they are taken. A hand-over longer than 64 KiB, or one that does not end
// within 5 s, is dropped.
namespace quornvale_desktop_lib::platform {

using quornvale_core::Result;

// Thread safety: `serve` and the destructor on the thread whose default main context runs (the
// main thread); `hand_over` from any thread.
class InstanceSocket {
 public:
  using Args = std::vector<std::string>;

  // Becomes the running instance of `folder` unless another process is: takes the lock (a socket
  // left by an instance that ended is replaced) and listens. Null when another process holds it.
  static Result<std::unique_ptr<InstanceSocket>> claim(const std::filesystem::path& folder);

  // Claims `folder`, or hands `args` to the instance that holds it; null once they were handed
  // over. Keeps trying for 5 s while the holder is starting or ending.
  static Result<std::unique_ptr<InstanceSocket>> claim_or_hand_over(const std::filesystem::path& folder,
                                                                     const Args& args);

  ~InstanceSocket();
  InstanceSocket(const InstanceSocket&) = delete;
  InstanceSocket& operator=(const InstanceSocket&) = delete;

  // Takes later launches from now on: `on_launch` gets each one's arguments on the main context.
  void serve(std::function<void(Args)> on_launch);

  struct Service;  // the listener on the main context

 private:
  InstanceSocket(int lock_fd, int listen_fd, std::filesystem::path socket_path);

  int lock_fd_;
  int listen_fd_;
  std::filesystem::path socket_path_;
  std::shared_ptr<Service> service_;
};

}  // namespace quornvale_desktop_lib::platform
