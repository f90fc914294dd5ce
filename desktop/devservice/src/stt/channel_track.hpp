#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "stt/recognizer.hpp"

// Energy-based voice activity on one channel, driving that channel's recognizer: each stretch of
// speech gives a speech start, interim texts while it runs, one final at its end, and an
// utterance end once the channel has been quiet for a second.
namespace quornvale_devservice::stt {

struct TrackEvent {
  enum class Kind { speech_started, interim, final, utterance_end };
  Kind kind;
  double start = 0;  // seconds since the stream began; the time of a speech start
  double end = 0;    // end of a result; the last word's end for an utterance end
  std::string text{};
  bool speech_final = false;
  bool from_finalize = false;
};

// Thread safety: one thread at a time.
class ChannelTrack {
 public:
  static constexpr int kRate = 16000;
  static constexpr std::size_t kFrame = 320;  // 20 ms

  explicit ChannelTrack(std::unique_ptr<Recognizer> recognizer) : recognizer_(std::move(recognizer)) {}

  // Takes the channel's next samples; events are appended to `out`.
  void samples(std::span<const std::int16_t> samples, std::vector<TrackEvent>& out);
  // Ends a stretch that is still open now, with a final marked as coming from Finalize.
  void finalize(std::vector<TrackEvent>& out);
  // Seconds of audio taken so far.
  double seconds() const { return static_cast<double>(frames_) * kFrame / kRate; }

 private:
  void frame(std::span<const std::int16_t> frame, std::vector<TrackEvent>& out);
  void finish(bool speech_final, bool from_finalize, std::vector<TrackEvent>& out);

  std::unique_ptr<Recognizer> recognizer_;
  std::vector<std::int16_t> pending_;               // less than one frame
  std::deque<std::vector<std::int16_t>> pre_roll_;  // the quiet frames before a stretch
  std::uint64_t frames_ = 0;
  int loud_run_ = 0;
  bool in_stretch_ = false;
  int stretch_frames_ = 0;
  int quiet_run_ = 0;
  double stretch_start_ = 0;
  double last_voiced_ = 0;
  std::string last_partial_;
  bool utterance_open_ = false;  // a final with words awaits its utterance end
};

}  // namespace quornvale_devservice::stt
