#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

// The suggestion engine: deterministic rules, no model. It reads the prospect's last turn with
// the page's signal categories, learns what it can from it for the call state, and picks the
// objective and the line to say next: an objection or a buying signal is answered first,
// otherwise the first open discovery question is asked, then the pitch, the price and the close.
namespace quornvale_devservice::web {

struct Utterance {
  std::string id;
  std::string speaker;  // "me" or "them"
  std::string text;
};

struct TurnInput {
  std::vector<Utterance> transcript;
  nlohmann::ordered_json state;  // the overlay's call state as sent
  std::string last_answered;     // the utterance id of the last suggestion, empty when none
  bool has_suggestions = false;
  bool save_me = false;
  std::optional<double> pause_ms;  // the prospect's pause before answering
  std::optional<double> wps;       // the prospect's words per second
  std::string offer;               // what the rep sells, as set on the offer page
};

struct TurnOutput {
  std::string say_this;
  std::string alternative;  // another way to say it, kept for the explain request
  std::string why;
  std::string signal_type;
  std::string objective;
  std::string next_move;
  std::string signal;
  std::string mode;
  bool stop_selling = false;
  std::string speaker_of_last;
  nlohmann::ordered_json state;  // the state update
  std::string banner;            // "none", "stop_selling", "hesitation" or "slow_down"
  std::string reason;
};

// The suggestion for this turn, or none when the prospect said nothing new.
std::optional<TurnOutput> suggest(const TurnInput& input);

// The signal category of a text, as the rules read it.
std::string classify(const std::string& text);

// The `Turn` as JSON, "say_this" first so that the overlay can show the line while the rest
// still streams.
std::string turn_json(const TurnOutput& output);

}  // namespace quornvale_devservice::web
