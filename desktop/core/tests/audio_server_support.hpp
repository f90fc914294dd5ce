#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <thread>

// Helpers for tests against the headless audio server of scripts/audio-server.sh.
namespace quornvale_core::testing {

// Runs a shell command; its standard output, or none when it failed.
std::optional<std::string> shell(const std::string& command);

// Little-endian signed sample formats of a pipe source. (The server's pipe source cannot take
// packed 24-bit samples: it reads its FIFO in pieces that split their 3-byte frames.)
enum class PipeFormat { s16le, s24_32le, s32le };

// Writes a 48 kHz mono sine into a pipe source's FIFO, in real time, until it is destroyed.
class ToneWriter {
 public:
  ToneWriter(std::string fifo, double hz, PipeFormat format = PipeFormat::s16le);
  ~ToneWriter();

  // Silence instead of the tone while off; the stream goes on.
  void set_audible(bool on) { audible_ = on; }

 private:
  void run(const std::string& fifo, double hz, PipeFormat format);

  std::atomic<bool> stop_ = false;
  std::atomic<bool> audible_ = true;
  std::thread thread_;
};

// Plays a sine on the default sink through `pacat`, in real time, until it is destroyed: a playback
// stream like a meeting application's, which the tap program captures.
class SinkTone {
 public:
  explicit SinkTone(double hz);

  // Waits until the server lists the playback stream and it has played long enough to reach the null
  // sink's monitors (a new stream takes over a second there); false when it did not appear.
  bool wait_until_playing() const;
  ~SinkTone();

  // Silence instead of the tone while off; the stream goes on, as a meeting application's does.
  void set_audible(bool on) { audible_ = on; }

 private:
  std::atomic<bool> stop_ = false;
  std::atomic<bool> audible_ = true;
  std::thread thread_;
};

// A pipe source of the test's own, so that unplugging it leaves the shared one alone.
class OwnPipeSource {
 public:
  OwnPipeSource(const std::string& dir, const std::string& description, PipeFormat format = PipeFormat::s16le);
  ~OwnPipeSource() { unplug(); }

  bool loaded() const { return module_.has_value(); }
  const std::string& fifo() const { return fifo_; }
  bool unplug();

 private:
  std::string fifo_;
  std::optional<int> module_;
};

}  // namespace quornvale_core::testing
