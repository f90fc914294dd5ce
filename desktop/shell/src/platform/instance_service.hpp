#pragma once

#include <glib.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The running instance's side of the hand-over of later launches (the wire is described in
// instance_socket.hpp): accepting on the main context, a bounded number of hand-overs at a time,
// each one bounded in time as a whole.
namespace quornvale_desktop_lib::platform {

namespace hand_over {

using Args = std::vector<std::string>;

inline constexpr std::size_t kMaxMessage = 64 * 1024;
inline constexpr std::size_t kLengthBytes = 4;
// A release whose instance acted on the go without a word answered 'r': its launches and this
// release's instances turn each other down, rather than count a hand-over twice or not at all.
inline constexpr char kReady = 'R';
inline constexpr char kGo = 'g';
inline constexpr char kTaken = 't';

// The length and the arguments, each followed by a NUL byte.
std::string encode(const Args& args);
// The arguments of a message without its length; none unless every one ends in a NUL byte.
std::optional<Args> decode(std::string_view message);

}  // namespace hand_over

// Thread safety: the main thread alone (construction, destruction and every callback).
class InstanceService {
 public:
  using Args = hand_over::Args;

  // Many launches at once are a fault somewhere; the ones beyond this are turned away.
  static constexpr std::size_t kMaxHandOvers = 16;
  // A hand-over, from its connection's acceptance to its last byte.
  static constexpr std::chrono::seconds kHandOverLimit{5};
  // After the process runs out of descriptors, accepting waits this long before it tries again.
  static constexpr std::chrono::seconds kAcceptPause{1};

  // Takes over `listen_fd` and accepts on it from launches of the user `uid`.
  InstanceService(int listen_fd, uid_t uid, std::function<void(Args)> on_launch);
  ~InstanceService();
  InstanceService(const InstanceService&) = delete;
  InstanceService& operator=(const InstanceService&) = delete;

 private:
  struct HandOver;

  static gboolean on_listener(gint fd, GIOCondition condition, gpointer self);
  static gboolean on_pause_over(gpointer self);
  static gboolean on_hand_over(gint fd, GIOCondition condition, gpointer hand_over);
  static gboolean on_hand_over_late(gpointer hand_over);

  void watch_listener();
  // Leaves the listener unwatched for a while; its caller removes the watch.
  void rest();
  // True while the listener should stay watched.
  bool accept_pending();
  void start_hand_over(int fd);
  // True while the hand-over goes on.
  bool read_hand_over(HandOver& hand_over);
  void end_hand_over(int fd);

  int listen_fd_;
  uid_t uid_;
  std::function<void(Args)> on_launch_;
  guint listener_watch_ = 0;
  guint pause_ = 0;
  bool accept_failing_ = false;  // logged once until accepting works again
  bool busy_logged_ = false;     // the same for launches turned away
  bool stranger_logged_ = false;  // the same for other users
  std::map<int, std::unique_ptr<HandOver>> hand_overs_;
};

}  // namespace quornvale_desktop_lib::platform
