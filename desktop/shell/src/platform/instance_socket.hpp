#pragma once

#include "error.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The one instance of the program, with a session bus or without one: the running instance holds
// the lock file "instance.lock" of an owner-only folder and listens on the UNIX socket
// "instance.sock" beside it; a later launch sends its arguments there and ends once they are taken.
//
// On the wire: the message's length (4 bytes, host order), then every argument followed by a NUL
// byte. The instance answers 'R' (ready), the launcher 'g' (go), and the instance 't' (taken),
// after which it acts on the arguments; the launcher counts them taken only once it read the 't'.
// A launcher that stops waiting shuts its reading side before its last look, and a 't' sent after
// that fails: the instance then drops the arguments. So a launch that reports them taken has them
// acted on once, and one that gave up never has them acted on later. A message longer than
// 64 KiB, or a hand-over that has not ended 5 s after the instance took the connection, is
// dropped.
//
// Only this user's files and processes are trusted: a lock or socket file of another user is
// replaced, the instance drops connections from other users, and a launcher hands its arguments
// (which may hold a sign-in link) only to an instance of its own user.
namespace quornvale_desktop_lib::platform {

using quornvale_core::Result;

class InstanceService;

// Thread safety: `serve` and the destructor on the thread whose default main context runs (the
// main thread); `claim` and `claim_or_hand_over` from any thread.
class InstanceSocket {
 public:
  using Args = std::vector<std::string>;

  // What became of a launch: the instance, handed over, or neither.
  struct Launch {
    std::unique_ptr<InstanceSocket> instance{};  // this process is the running instance now
    std::optional<std::string> not_served{};     // another process is, and did not take the arguments: why
  };

  // Becomes the running instance of `folder` unless another process is: takes the lock (a socket
  // left by an instance that ended is replaced) and listens. Null when another process holds it.
  static Result<std::unique_ptr<InstanceSocket>> claim(const std::filesystem::path& folder);

  // Claims `folder`, or hands `args` to the instance that holds it. The whole hand-over, retries
  // while the holder is starting or ending included, ends within 10 s. An error: the folder cannot
  // be used, so its lock decides nothing.
  static Result<Launch> claim_or_hand_over(const std::filesystem::path& folder, const Args& args);

  ~InstanceSocket();
  InstanceSocket(const InstanceSocket&) = delete;
  InstanceSocket& operator=(const InstanceSocket&) = delete;

  // Takes later launches from now on: `on_launch` gets each one's arguments on the main context.
  void serve(std::function<void(Args)> on_launch);

 private:
  InstanceSocket(int lock_fd, int listen_fd, std::filesystem::path socket_path);

  int lock_fd_;
  int listen_fd_;
  std::filesystem::path socket_path_;
  std::unique_ptr<InstanceService> service_;
};

}  // namespace quornvale_desktop_lib::platform
