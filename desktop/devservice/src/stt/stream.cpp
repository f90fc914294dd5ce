#include "stt/stream.hpp"

#include <nlohmann/json.hpp>

#include "ids.hpp"
#include "json_depth.hpp"
#include "log.hpp"

#include <algorithm>
#include <cstdlib>

namespace quornvale_devservice::stt {
namespace {

constexpr std::size_t kStereoFrame = 4;
// A sample this loud after this much quiet is the onset of a sound, logged with its arrival time for
// the latency benchmark of the capture path.
constexpr int kSoundLevel = 1000;
constexpr auto kQuietBeforeSound = std::chrono::milliseconds(500);

auto logger() { return quornvale_core::log::logger("quornvale_devservice::stt"); }

bool sounds(const std::vector<std::int16_t>& samples) {
  return std::any_of(samples.begin(), samples.end(), [](std::int16_t s) { return std::abs(s) >= kSoundLevel; });
}

}  // namespace

SttStream::SttStream(Engine& engine, const std::string& call_id, ModelInfo model)
    : tracks_{ChannelTrack(engine.recognizer(call_id, Side::me)), ChannelTrack(engine.recognizer(call_id, Side::them))},
      call_id_(call_id),
      model_(std::move(model)),
      request_id_(ids::new_uuid()) {}

void SttStream::add(std::vector<std::string>& out, const std::vector<TrackEvent>& events, Side side) const {
  for (const auto& event : events) out.push_back(event_message(event, side, request_id_, model_));
}

std::vector<std::string> SttStream::audio(std::string_view bytes) {
  std::string data = std::move(partial_frame_);
  data.append(bytes);
  const std::size_t whole = data.size() / kStereoFrame * kStereoFrame;
  partial_frame_ = data.substr(whole);
  std::array<std::vector<std::int16_t>, 2> sides;
  for (auto& side : sides) side.reserve(whole / kStereoFrame);
  for (std::size_t i = 0; i < whole; i += 2) {
    const auto lo = static_cast<unsigned char>(data[i]);
    const auto hi = static_cast<unsigned char>(data[i + 1]);
    sides[(i / 2) % 2].push_back(static_cast<std::int16_t>(lo | (hi << 8)));
  }
  std::vector<std::string> out;
  // The onsets of sound are for the latency benchmark, which turns debug lines on.
  static const auto log = logger();
  const bool onsets = log->should_log(spdlog::level::debug);
  const auto now = onsets ? std::chrono::system_clock::now() : std::chrono::system_clock::time_point{};
  for (std::size_t s = 0; s < sides.size(); ++s) {
    if (onsets && sounds(sides[s])) {
      if (now - last_sound_[s] >= kQuietBeforeSound) {
        log->debug("sound on {} at {} us", s == 0 ? "me" : "them",
                   std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count());
      }
      last_sound_[s] = now;
    }
    std::vector<TrackEvent> events;
    tracks_[s].samples(sides[s], events);
    add(out, events, static_cast<Side>(s));
  }
  return out;
}

std::vector<std::string> SttStream::finalize() {
  std::vector<std::string> out;
  for (std::size_t s = 0; s < tracks_.size(); ++s) {
    std::vector<TrackEvent> events;
    tracks_[s].finalize(events);
    add(out, events, static_cast<Side>(s));
  }
  return out;
}

// Call ids open the call's summary page without sign-in: the stream's course is logged for debugging only.
void SttStream::finished(std::string_view how) { logger()->debug("stream for call {}: {}", call_id_, how); }

std::vector<std::string> SttStream::text(std::string_view message) {
  if (quornvale_core::json::nests_deeper_than(message, kDeepestJson)) {
    return {error_message("The message nests too deeply.")};
  }
  const auto parsed = nlohmann::json::parse(message, nullptr, false);
  const auto type = parsed.is_object() && parsed.contains("type") && parsed["type"].is_string()
                        ? parsed["type"].get<std::string>()
                        : std::string();
  if (type == "KeepAlive") return {};
  // What a stream's client asks for at its end is logged, so that its end can be followed.
  if (type == "Finalize" || type == "CloseStream") logger()->debug("stream for call {}: {}", call_id_, type);
  if (type == "Finalize") return finalize();
  if (type == "CloseStream") {
    auto out = finalize();
    out.push_back(metadata_message(request_id_, tracks_[0].seconds(), model_));
    ended_ = true;
    return out;
  }
  return {error_message(R"(Expected a JSON text message with "type" KeepAlive, Finalize or CloseStream.)")};
}

}  // namespace quornvale_devservice::stt
