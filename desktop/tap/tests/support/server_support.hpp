#pragma once

#include "child_process.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace quornvale_tap::testing {

// What the tests of the tap against a real audio server share: tone players, pactl, audio
// servers of a test's own, and measures of the tap's output. Every server is the one that
// PULSE_SERVER (and, for native PipeWire players, PIPEWIRE_RUNTIME_DIR) names.

// The amplitude of every player's tone, in 16-bit sample units.
constexpr double tone_amplitude = 0.3 * 32767;

// Points PULSE_SERVER and PIPEWIRE_RUNTIME_DIR of this process (and so of its children) at the
// shared PipeWire stack that scripts/pipewire-server.sh started; false when none was.
bool use_pipewire_stack();

// Runs pactl with `args`; its standard output, or none when it failed.
std::optional<std::string> pactl(std::vector<std::string> args);

// A module of the server, loaded for a test and unloaded with the object.
class LoadedModule {
 public:
  explicit LoadedModule(const std::vector<std::string>& arguments);
  ~LoadedModule();
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  bool loaded() const { return index_.has_value(); }

 private:
  std::optional<std::string> index_;
};

// The tap program's command line with `args`.
std::vector<std::string> tap_command(std::vector<std::string> args);

enum class PlayerApi {
  pulse,     // pacat: a client of the PulseAudio API
  pipewire,  // pw-play: a native PipeWire client, whose stream names no process of its own
};

// Where and how a player plays.
struct Playing {
  std::string sink{};  // none: the default one; with PipeWire's player "0" links it nowhere
  unsigned rate = 48000;
  bool held = false;  // a shell that becomes the player, keeping its process id, only on start()
  PlayerApi api = PlayerApi::pulse;
};

// A player of a tone, fed over and over with one second of it through its standard input. Its
// stream carries a tag of its own, by which the server's listing finds it.
class TonePlayer {
 public:
  explicit TonePlayer(double hz, Playing how = {});
  ~TonePlayer();
  TonePlayer(const TonePlayer&) = delete;
  TonePlayer& operator=(const TonePlayer&) = delete;

  void start();

  pid_t pid() const { return player_.pid(); }
  // The name of the player's node (PipeWire's player only).
  const std::string& tag() const { return tag_; }

  // The index of the player's stream and of the sink it plays on, once the server lists it.
  struct Stream {
    std::string index;
    std::string sink;
  };
  std::optional<Stream> stream() const;
  // Moves the player's stream to the sink of that name and waits until the server shows it
  // there. A move request that passes without effect (PipeWire's session manager lets one pass
  // at times) is made again; false when the stream never moved.
  bool move_to(const std::string& sink_name) const;
  // Waits until the server lists the player's stream.
  bool wait_until_playing() const;

 private:
  static std::vector<std::string> command(const Playing& how, const std::string& tag);

  bool held_ = false;
  std::string tag_;
  ChildProcess player_;
  std::string header_;  // written once, before the first second
  std::vector<std::int16_t> second_;
  std::atomic<bool> stopping_{false};
  std::thread writer_;
};

// An audio server that a test starts for itself through one of our scripts, in a folder of its
// own, so that the test may end it without harming the server that the other tests share.
class OwnServer {
 public:
  // `script`: the script's path; `dir_variable`: the variable that names the script's folder.
  OwnServer(const std::string& script, const std::string& dir_variable);
  ~OwnServer();
  OwnServer(const OwnServer&) = delete;
  OwnServer& operator=(const OwnServer&) = delete;

  bool started() const { return started_; }
  // The value of a variable that the script exports; empty when it exports none of that name.
  std::string exported(const std::string& name) const;
  // The process id written to `pid_file` in the server's folder; 0 when there is none.
  pid_t pid_in(const std::string& pid_file) const;

 private:
  std::string script_;
  std::string dir_variable_;
  std::filesystem::path dir_;
  bool started_ = false;
  std::map<std::string, std::string> exports_;
};

// What a global tap records of a player of `hz` that starts once the tap runs: the last half
// second of its first 1.5 s; empty when the tap did not run or no audio came.
std::vector<std::int16_t> capture_late_player(double hz);

// Amplitude of one frequency in 16 kHz samples (Goertzel), in sample units.
double amplitude(const std::vector<std::int16_t>& samples, double hz);

// The last half second of the first `seconds` of audio that the tap writes.
std::vector<std::int16_t> capture(ChildProcess& tap, double seconds);

std::optional<std::string> wait_for_event(ChildProcess& tap, const std::string& event,
                                          std::chrono::milliseconds timeout = 10s);

// The "event" of each status line.
std::vector<std::string> events(const std::vector<std::string>& lines);

// The exit status of a wait status; -1 after a signal, -2 without one.
int exit_code(std::optional<int> status);

}  // namespace quornvale_tap::testing
