#pragma once

#include "types.hpp"

#include <string_view>
#include <vector>

// The messages of the Deepgram streaming speech-to-text service.
namespace quornvale_core::deepgram {

// Turns one text message of the service into transcript events: "Results", "UtteranceEnd" and
// "SpeechStarted" give at most one event each; every other message, and every message that
// does not fit the shapes read here, gives none. It never fails and keeps no state.
std::vector<types::TranscriptEvent> parse_message(std::string_view text);

}  // namespace quornvale_core::deepgram
