/*
 * Boils a call's final state down to one JSON text for the screen before the next call.
 * memory_after_call copies the state's texts, then derives three things from them: lines of what
 * is known, a list of what is still open, and an opening strategy that depends on both the
 * objection and that list. The helpers turn a missing or wrongly typed field into an empty text or
 * false, so a partial state still gives a complete memory.
 */
#include "web/memory.hpp"

#include <array>

namespace quornvale_devservice::web {
namespace {

using json = nlohmann::ordered_json;

constexpr std::size_t kKnownLimit = 6;
// Six questions can be open but five are kept: after a call that settled nothing, the last one,
// the budget, is dropped.
constexpr std::size_t kNeedLimit = 5;

std::string text(const json& state, const char* key) {
  // The contains test must come first: reading a missing key of a const JSON object with [] is
  // undefined. On a state that is no object, contains is false.
  return state.contains(key) && state[key].is_string() ? state[key].get<std::string>() : std::string();
}

bool flag(const json& state, const char* key) {
  return state.contains(key) && state[key].is_boolean() && state[key].get<bool>();
}

// The first listed objection not marked resolved wins, and one without a "resolved" field counts
// as open. When the list is missing or holds none, the single "open_objection" text is used
// instead.
std::string first_open_objection(const json& state) {
  if (!state.contains("objections") || !state["objections"].is_array()) return text(state, "open_objection");
  for (const auto& o : state["objections"]) {
    if (o.is_object() && !(o.contains("resolved") && o["resolved"] == true) && o.contains("text") &&
        o["text"].is_string()) {
      return o["text"].get<std::string>();
    }
  }
  return text(state, "open_objection");
}

}  // namespace

std::string memory_after_call(const json& state, const std::string& next_step) {
  const auto objection = first_open_objection(state);
  json memory;
  memory["pain"] = text(state, "primary_pain");
  memory["estimated_cost"] = text(state, "quantified_cost");
  // In the state "desired_outcome" is a yes-or-no flag, read further down; the wording is in
  // "outcome_text".
  memory["desired_outcome"] = text(state, "outcome_text");
  memory["decision_makers"] = text(state, "decision_makers");
  memory["budget"] = text(state, "budget_note");
  memory["primary_objection"] = objection;
  memory["trust_concerns"] = text(state, "trust_concern") == "yes" ? "They were let down by a provider before." : "";
  memory["buying_signals"] = flag(state, "commitment_asked") ? "They were asked for a decision." : "";
  memory["next_step"] = next_step;

  // What is known, as lines for the pre-call panel, and what the next call must still find out.
  const std::array<std::pair<const char*, std::string>, 6> known = {{
      {"Pain: ", memory["pain"]},
      {"Cost: ", memory["estimated_cost"]},
      {"Outcome: ", memory["desired_outcome"]},
      {"Decides: ", memory["decision_makers"]},
      {"Budget: ", memory["budget"]},
      {"Objection: ", objection},
  }};
  json what_you_know = json::array();
  for (const auto& [label, value] : known) {
    if (!value.empty() && what_you_know.size() < kKnownLimit) what_you_know.push_back(label + value);
  }
  const auto urgency = text(state, "urgency");
  const auto authority = text(state, "authority");
  // Ordered by importance to the strategy below, which quotes the first open entry. A low urgency
  // counts as still open, just like an unknown one.
  const std::array<std::pair<bool, const char*>, 6> missing = {{
      {!flag(state, "pain_identified"), "The problem behind the call"},
      {!flag(state, "pain_quantified"), "What the problem costs them"},
      {!flag(state, "desired_outcome"), "The outcome they want"},
      {urgency.empty() || urgency == "unknown" || urgency == "low", "Why now"},
      {authority.empty() || authority == "unknown", "Who else decides"},
      {text(state, "budget").empty() || text(state, "budget") == "unknown", "Their budget"},
  }};
  json still_need = json::array();
  for (const auto& [open, label] : missing) {
    if (open && still_need.size() < kNeedLimit) still_need.push_back(label);
  }
  // An open objection outranks any gap in discovery. With no objection and only the budget
  // unknown, the result is "Start with: Their budget".
  memory["close_strategy"] = !objection.empty() ? "Open with the objection left standing: " + objection
                             : still_need.empty()
                                 ? std::string("Discovery is done: recap the cost and ask for the decision.")
                                 : "Start with: " + still_need[0].get<std::string>();
  memory["what_you_know"] = what_you_know;
  memory["still_need"] = still_need;
  // The replace handler puts a substitute character for invalid UTF-8, where the default handler
  // would throw.
  return memory.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace quornvale_devservice::web
