#pragma once

#include <array>
#include <chrono>

#include "net/listener.hpp"
#include "stt/channel_track.hpp"
#include "stt/messages.hpp"

// One speech-to-text stream: 16-bit little-endian stereo audio in (left the microphone, right the
// call audio), the real service's messages out, and its control messages "KeepAlive",
// "Finalize" and "CloseStream".
namespace quornvale_devservice::stt {

// Thread safety: one thread at a time (the connection's strand).
class SttStream : public net::StreamSession {
 public:
  SttStream(Engine& engine, const std::string& call_id, ModelInfo model);

  std::vector<std::string> audio(std::string_view bytes) override;
  std::vector<std::string> text(std::string_view message) override;
  bool ended() const override { return ended_; }
  void finished(std::string_view how) override;

 private:
  std::vector<std::string> finalize();
  void add(std::vector<std::string>& out, const std::vector<TrackEvent>& events, Side side) const;

  std::array<ChannelTrack, 2> tracks_;
  std::array<std::chrono::system_clock::time_point, 2> last_sound_{};
  const std::string call_id_;
  const ModelInfo model_;
  const std::string request_id_;
  std::string partial_frame_;  // bytes of a stereo frame split between two messages
  bool ended_ = false;
};

}  // namespace quornvale_devservice::stt
