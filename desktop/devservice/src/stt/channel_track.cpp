#include "stt/channel_track.hpp"

#include <cmath>

namespace quornvale_devservice::stt {
namespace {

// A frame is speech when its RMS reaches this (about -38 dBFS): well above a quiet room's
// microphone, well below a voice.
constexpr double kSpeechRms = 400;
// This many loud frames in a row start a stretch, so that a click does not.
constexpr int kStartFrames = 3;
// This many quiet frames end it (600 ms): the pauses between words and phrases are shorter.
constexpr int kEndFrames = 30;
// The frames before the start that the recognizer also hears, so that a soft onset is not cut.
constexpr std::size_t kPreRollFrames = 15;
// An interim text every 500 ms of a stretch.
constexpr int kInterimFrames = 25;
// A stretch longer than 15 s is cut into finals, as the real service does with long speech.
constexpr int kLongestFrames = 750;
// The real service's utterance_end_ms of the stream's URL.
constexpr double kUtteranceGap = 1.0;

double rms(std::span<const std::int16_t> frame) {
  double sum = 0;
  for (const auto s : frame) sum += static_cast<double>(s) * s;
  return std::sqrt(sum / static_cast<double>(frame.size()));
}

}  // namespace

void ChannelTrack::samples(std::span<const std::int16_t> samples, std::vector<TrackEvent>& out) {
  for (const auto s : samples) {
    pending_.push_back(s);
    if (pending_.size() == kFrame) {
      frame(pending_, out);
      pending_.clear();
    }
  }
}

void ChannelTrack::frame(std::span<const std::int16_t> frame, std::vector<TrackEvent>& out) {
  const bool loud = rms(frame) >= kSpeechRms;
  ++frames_;
  const double frame_end = seconds();
  if (!in_stretch_) {
    pre_roll_.emplace_back(frame.begin(), frame.end());
    if (pre_roll_.size() > kPreRollFrames) pre_roll_.pop_front();
    loud_run_ = loud ? loud_run_ + 1 : 0;
    if (loud_run_ == kStartFrames) {
      in_stretch_ = true;
      stretch_frames_ = 0;
      quiet_run_ = 0;
      stretch_start_ = frame_end - static_cast<double>(kStartFrames * kFrame) / kRate;
      last_voiced_ = frame_end;
      last_partial_.clear();
      utterance_open_ = false;
      recognizer_->begin();
      for (const auto& earlier : pre_roll_) recognizer_->feed(earlier);
      pre_roll_.clear();
      out.push_back({.kind = TrackEvent::Kind::speech_started, .start = stretch_start_});
    } else if (utterance_open_ && frame_end - last_voiced_ >= kUtteranceGap) {
      utterance_open_ = false;
      out.push_back({.kind = TrackEvent::Kind::utterance_end, .end = last_voiced_});
    }
  } else {
    recognizer_->feed(frame);
    ++stretch_frames_;
    if (loud) {
      quiet_run_ = 0;
      last_voiced_ = frame_end;
    } else {
      ++quiet_run_;
    }
    if (quiet_run_ >= kEndFrames) {
      finish(true, false, out);
    } else if (stretch_frames_ >= kLongestFrames) {
      finish(false, false, out);
    } else if (stretch_frames_ % kInterimFrames == 0) {
      auto text = recognizer_->partial();
      if (!text.empty() && text != last_partial_) {
        last_partial_ = text;
        out.push_back(
            {.kind = TrackEvent::Kind::interim, .start = stretch_start_, .end = frame_end, .text = std::move(text)});
      }
    }
  }
}

void ChannelTrack::finalize(std::vector<TrackEvent>& out) {
  if (in_stretch_) finish(false, true, out);
}

void ChannelTrack::finish(bool speech_final, bool from_finalize, std::vector<TrackEvent>& out) {
  in_stretch_ = false;
  loud_run_ = 0;
  auto text = recognizer_->end();
  utterance_open_ = !text.empty();
  if (from_finalize) last_voiced_ = std::max(last_voiced_, seconds());
  out.push_back({TrackEvent::Kind::final, stretch_start_, last_voiced_, std::move(text), speech_final, from_finalize});
}

}  // namespace quornvale_devservice::stt
