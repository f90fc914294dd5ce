#pragma once

#include <string>

#include "stt/channel_track.hpp"
#include "stt/recognizer.hpp"

// The JSON text messages of the streaming speech-to-text service, in the real service's shapes.
namespace quornvale_devservice::stt {

struct ModelInfo {
  std::string name;     // the engine
  std::string version;  // what produces the text, for people
};

// "Results", "SpeechStarted" or "UtteranceEnd" for one event of one side.
std::string event_message(const TrackEvent& event, Side side, const std::string& request_id, const ModelInfo& model);
// "Metadata", sent when the client ends the stream.
std::string metadata_message(const std::string& request_id, double duration, const ModelInfo& model);
// An error report; the stream goes on.
std::string error_message(std::string_view description);

}  // namespace quornvale_devservice::stt
