/*
 * Supplies tests with sound servers, tone players and ways to measure what the tap program
 * captured. A TonePlayer feeds a generated sine through a pipe to a command-line player and finds
 * its own stream in pactl's listing by a unique tag. OwnServer runs a script to start a server in
 * a temporary directory and collects the variables it exports. The remaining functions read the
 * tap's 16 kHz samples from standard output and its JSON events from standard error. Server
 * selection works through environment variables that children inherit, so use_pipewire_stack() has
 * to run before they are spawned.
 */
#include "server_support.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <csignal>
#include <cstdlib>
#include <limits>
#include <numbers>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace quornvale_tap::testing {
namespace {

using Json = nlohmann::json;

// A WAV header for 16-bit stereo that announces more data than any test plays.
std::string endless_wav_header(unsigned rate) {
  std::string header;
  const auto number = [&](std::uint32_t value, int bytes) {
    // Low byte first, as WAV requires: number(16, 4) appends 10 00 00 00 in hexadecimal.
    for (int i = 0; i < bytes; ++i) header.push_back(static_cast<char>(value >> (8 * i)));
  };
  // Still below 2^31 with the 36 added, so a reader with signed 32-bit sizes does not see a
  // negative one.
  constexpr std::uint32_t endless = 0x7fff0000;
  header += "RIFF";
  // The RIFF size counts the 36 header bytes that follow it as well as the data.
  number(endless + 36, 4);
  header += "WAVEfmt ";
  number(16, 4);
  number(1, 2);  // PCM
  number(2, 2);  // channels
  number(rate, 4);
  // Bytes a second at 4 bytes a frame: a rate of 48000 gives 192000.
  number(rate * 4, 4);
  number(4, 2);
  number(16, 2);
  header += "data";
  number(endless, 4);
  return header;
}

std::string new_tag() {
  static std::atomic<int> players{0};
  // The PID separates test processes running side by side, the counter the players within one.
  return "quornvale_test_" + std::to_string(::getpid()) + "_" + std::to_string(++players);
}

}  // namespace

bool use_pipewire_stack() {
  const char* server = std::getenv("QUORNVALE_PIPEWIRE_PULSE_SERVER");
  const char* runtime = std::getenv("QUORNVALE_PIPEWIRE_RUNTIME_DIR");
  // Both variables are needed; with one missing the environment is left untouched.
  if (server == nullptr || runtime == nullptr) return false;
  ::setenv("PULSE_SERVER", server, 1);
  ::setenv("PIPEWIRE_RUNTIME_DIR", runtime, 1);
  return true;
}

std::optional<std::string> pactl(std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/bin/pactl");
  ChildProcess run(args);
  // No output reaches this size, so the call waits for the stream to close, or for 5 s.
  const auto out = run.output(std::numeric_limits<std::size_t>::max(), 5s);
  const auto status = run.wait(5s);
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return std::nullopt;
  return std::string(out.begin(), out.end());
}

LoadedModule::LoadedModule(const std::vector<std::string>& arguments) {
  std::vector<std::string> args{"load-module"};
  args.insert(args.end(), arguments.begin(), arguments.end());
  // pactl prints the new module's index. On failure `index_` stays empty and the destructor
  // unloads nothing.
  if (const auto out = pactl(args)) index_ = out->substr(0, out->find('\n'));
}

LoadedModule::~LoadedModule() {
  if (index_) pactl({"unload-module", *index_});
}

std::vector<std::string> tap_command(std::vector<std::string> args) {
  args.insert(args.begin(), QUORNVALE_TAP);
  return args;
}

TonePlayer::TonePlayer(double hz, Playing how)
    : held_(how.held), tag_(new_tag()), player_(command(how, tag_), {}, true) {
  // pacat learns the raw format from its arguments, so just pw-play gets a header.
  if (how.api == PlayerApi::pipewire) header_ = endless_wav_header(how.rate);
  // One second of stereo, which the writer repeats. A whole number of hertz ends on a full cycle,
  // so the repeats join without a click.
  second_.resize(how.rate * 2);
  for (std::size_t i = 0; i < how.rate; ++i) {
    const auto value = static_cast<std::int16_t>(tone_amplitude * std::sin(2 * std::numbers::pi * hz * i / how.rate));
    second_[2 * i] = second_[2 * i + 1] = value;
  }
  if (!held_) start();
}

TonePlayer::~TonePlayer() {
  // The writer may be blocked on a full pipe. Killing the player closes the reading end and frees
  // it, and the join must finish before `player_` goes, as the writer uses its descriptor.
  stopping_ = true;
  ::kill(player_.pid(), SIGKILL);
  if (writer_.joinable()) writer_.join();
}

void TonePlayer::start() {
  // The newline satisfies the `read _` of the shell that command() puts before a held player.
  if (held_) [[maybe_unused]] const ssize_t n = ::write(player_.input_fd(), "\n", 1);
  writer_ = std::thread([this] {
    const auto write_all = [this](const void* data, std::size_t size) {
      const auto* bytes = static_cast<const char*>(data);
      // A pipe may take just part of the data, so the rest is offered again.
      for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::write(player_.input_fd(), bytes + done, size - done);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
      }
      return true;
    };
    if (!write_all(header_.data(), header_.size())) return;
    // Nothing here keeps time: the writes block while the pipe is full, so the player sets the
    // pace.
    while (!stopping_ && write_all(second_.data(), second_.size() * sizeof(std::int16_t))) {
    }
  });
}

std::optional<TonePlayer::Stream> TonePlayer::stream() const {
  // The closing quote keeps a tag ending in _1 from matching one ending in _10.
  const std::string needle = "quornvale.player = \"" + tag_ + "\"";
  const auto listing = pactl({"list", "sink-inputs"});
  const std::size_t at = listing ? listing->find(needle) : std::string::npos;
  if (at == std::string::npos) return std::nullopt;
  const auto field = [&](const std::string& name) {
    // Searches backwards from the tag, because the index and sink lines stand above the properties
    // of the same stream.
    const std::size_t start = listing->rfind(name, at) + name.size();
    return listing->substr(start, listing->find('\n', start) - start);
  };
  return Stream{field("Sink Input #"), field("\tSink: ")};
}

bool TonePlayer::move_to(const std::string& sink_name) const {
  std::istringstream sinks(pactl({"list", "short", "sinks"}).value_or(""));
  std::string sink_index;
  for (std::string index, name, rest; sinks >> index >> name && std::getline(sinks, rest);) {
    // stream() reports the sink by index, so the name is translated before comparing.
    if (name == sink_name) sink_index = index;
  }
  for (int request = 0; request < 5 && !sink_index.empty(); ++request) {
    const auto current = stream();
    if (!current || !pactl({"move-sink-input", current->index, sink_name})) return false;
    // A successful pactl call is not taken as proof; the stream's sink is read back for about a
    // second before the move is requested again.
    for (int look = 0; look < 20; ++look) {
      if (const auto now = stream(); now && now->sink == sink_index) return true;
      std::this_thread::sleep_for(50ms);
    }
  }
  return false;
}

bool TonePlayer::wait_until_playing() const {
  // 100 looks 50 ms apart make about 5 s, plus the time pactl takes.
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (stream()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

std::vector<std::string> TonePlayer::command(const Playing& how, const std::string& tag) {
  std::vector<std::string> args;
  if (how.api == PlayerApi::pulse) {
    args = {"/usr/bin/pacat", "--playback", "--format=s16le", "--rate=" + std::to_string(how.rate), "--channels=2",
            "--property=quornvale.player=" + tag};
    if (!how.sink.empty()) args.push_back("--device=" + how.sink);
  } else {
    args = {"/usr/bin/pw-play", "--properties={ quornvale.player = \"" + tag + "\" node.name = \"" + tag + "\" }"};
    if (!how.sink.empty()) args.push_back("--target=" + how.sink);
    args.push_back("-");
  }
  // The final "sh" fills $0, so "$@" is the player's own command. exec keeps the PID, so a later
  // kill reaches the player and not a shell around it.
  if (how.held) args.insert(args.begin(), {"/bin/sh", "-c", "read _ && exec \"$@\"", "sh"});
  return args;
}

OwnServer::OwnServer(const std::string& script, const std::string& dir_variable)
    : script_(script), dir_variable_(dir_variable) {
  char pattern[] = "/tmp/quornvale-tap-server-XXXXXX";
  dir_ = ::mkdtemp(pattern);
  ChildProcess run({"/bin/bash", script_, "start"}, {dir_variable_ + "=" + dir_.string()});
  const auto out = run.output(std::numeric_limits<std::size_t>::max(), 30s);
  started_ = exit_code(run.wait(30s)) == 0;
  std::istringstream lines(std::string(out.begin(), out.end()));
  for (std::string line; std::getline(lines, line);) {
    constexpr std::string_view prefix = "export ";
    const auto equals = line.find('=');
    if (!line.starts_with(prefix) || equals == std::string::npos) continue;
    // "export NAME=value" is stored as NAME with "value", cut at the first '='; any quotes stay in
    // the value.
    exports_[line.substr(prefix.size(), equals - prefix.size())] = line.substr(equals + 1);
  }
}

OwnServer::~OwnServer() {
  // Runs before the directory is removed, because the script is handed that same directory.
  ChildProcess run({"/bin/bash", script_, "stop"}, {dir_variable_ + "=" + dir_.string()});
  run.wait(30s);
  std::error_code ignored;
  // The error_code form reports failure without throwing, which a destructor must not do.
  std::filesystem::remove_all(dir_, ignored);
}

std::string OwnServer::exported(const std::string& name) const {
  const auto found = exports_.find(name);
  return found == exports_.end() ? "" : found->second;
}

pid_t OwnServer::pid_in(const std::string& pid_file) const {
  std::ifstream file(dir_ / pid_file);
  // Remains 0 when the file cannot be opened. Callers must check, since kill() with 0 signals
  // their own process group.
  pid_t pid = 0;
  file >> pid;
  return pid;
}

std::vector<std::int16_t> capture_late_player(double hz) {
  ChildProcess tap(tap_command({"--global"}));
  // The player is created after the tap reports that it is running, which is what makes it late.
  if (!wait_for_event(tap, "running")) return {};
  TonePlayer late(hz);
  return capture(tap, 1.5);
}

// Goertzel's method: a two-term recurrence tuned to `hz` at 16000 samples a second. The scaling by
// 2/N makes a pure sine with a peak of 1000 come out near 1000.
double amplitude(const std::vector<std::int16_t>& samples, double hz) {
  const double w = 2 * std::numbers::pi * hz / 16000.0;
  const double c = 2 * std::cos(w);
  double a = 0;
  double b = 0;
  for (const auto s : samples) {
    const double next = s + c * a - b;
    b = a;
    a = next;
  }
  return std::sqrt(a * a + b * b - c * a * b) * 2 / static_cast<double>(samples.size());
}

std::vector<std::int16_t> capture(ChildProcess& tap, double seconds) {
  // One second is 16000 samples of 2 bytes, so 1.5 s asks for 48000 bytes.
  const auto bytes = tap.output(static_cast<std::size_t>(seconds * 32000), 20s);
  std::vector<std::int16_t> samples;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) samples.push_back(static_cast<std::int16_t>(bytes[i] | (bytes[i + 1] << 8)));
  if (samples.size() < 8000) return {};
  // Keeps the last half second, leaving out the start-up. At 8000 samples a 440 Hz tone fits
  // exactly 220 cycles, which keeps amplitude() accurate.
  return {samples.end() - 8000, samples.end()};
}

std::optional<std::string> wait_for_event(ChildProcess& tap, const std::string& event, std::chrono::milliseconds timeout) {
  return tap.wait_for_line(
      [&](const std::string& line) {
        // With exceptions off, a line that is not JSON gives a discarded value, which fails
        // is_object() and is passed over.
        const auto parsed = Json::parse(line, nullptr, false);
        return parsed.is_object() && parsed.value("event", "") == event;
      },
      timeout);
}

std::vector<std::string> events(const std::vector<std::string>& lines) {
  std::vector<std::string> names;
  // Unlike wait_for_event(), this throws on a line that is not JSON.
  for (const auto& line : lines) names.push_back(Json::parse(line).value("event", ""));
  return names;
}

int exit_code(std::optional<int> status) {
  // -2 means no status was obtained, -1 an end by signal; real exit codes are 0 to 255, so they
  // cannot collide.
  if (!status) return -2;
  return WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

}  // namespace quornvale_tap::testing
