#include "web/rules.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <regex>

namespace quornvale_devservice::web {
namespace {

using json = nlohmann::ordered_json;

// Only the end of a long monologue is read: it holds what the prospect answered last, and the
// expressions stay cheap.
constexpr std::size_t kReadLimit = 600;
constexpr std::size_t kObjectionText = 200;
constexpr std::size_t kLongText = 400;
constexpr std::size_t kShortText = 300;
// A pause this long before the prospect answered reads as hesitation.
constexpr double kHesitationMs = 3000;
// Faster than this the prospect is rushing, or being rushed.
constexpr double kFastWordsPerSecond = 3.5;

const auto kFlags = std::regex::ECMAScript | std::regex::icase | std::regex::optimize;

struct Signal {
  const char* type;
  const char* label;
  std::regex pattern;
};

// The signal categories, tried in order; the first match decides.
const std::vector<Signal>& signals() {
  static const std::vector<Signal> table = {
      {"buying_signal", "Buying signal",
       std::regex(
           R"(\b(how do (we|i) (get )?start|next steps?\b|sign (me |us )?up|where do i sign|send (me |us )?the (contract|agreement|invoice)|let'?s do (it|this)|i'?m in\b|when can (we|you) start|payment plan))",
           kFlags)},
      {"objection_price", "Price objection",
       std::regex(
           R"(\b(too expensive|can'?t afford|out of (our |my )?budget|too much money|a lot of money|cheaper|pricey|discount|lower the price|best price))",
           kFlags)},
      {"objection_authority", "Someone else decides",
       std::regex(
           R"(\b(run (it|this) by|check with|talk (it over )?(with|to)) (my|our|the) (partner|wife|husband|boss|team|board|cfo)\b|\b(my|our) (partner|wife|husband|boss|board|cfo) (decides|has to|needs to|signs))",
           kFlags)},
      {"objection_timing", "Timing objection",
       std::regex(
           R"(\b(not the right time|not right now|next (quarter|year)|too busy|later this year|circle back|after the holidays|in a few (weeks|months)))",
           kFlags)},
      {"smokescreen", "Putting it off",
       std::regex(
           R"(\b(think about it|sleep on it|send (me )?(some |more )?(info|information|details)|get back to you))",
           kFlags)},
      {"objection_trust", "Trust concern",
       std::regex(
           R"(\b(burned|got burnt|last (agency|company|vendor)|didn'?t (work|deliver)|skeptical|hard to trust|overpromis|wasted))",
           kFlags)},
      {"objection_proof", "Wants proof",
       std::regex(R"(\b(case stud(y|ies)|references?|proof|examples? of|who else have you))", kFlags)},
      {"objection_fear", "Afraid of the risk",
       std::regex(R"(\b(what if (it|this) doesn'?t|risk|guarantee|worried|afraid|refund))", kFlags)},
      {"objection_need", "Doesn't see the need",
       std::regex(R"(\b(we'?re (fine|good|okay)|not a priority|don'?t really need|do it (ourselves|myself|in-?house)))",
                  kFlags)},
      {"objection_fit", "Doubts the fit",
       std::regex(R"(\b(doesn'?t fit|our (business|industry) is different|need something (different|custom)))",
                  kFlags)},
      {"price_question", "Asked about price",
       std::regex(R"(\b(how much|what does (it|this) cost|pricing|price|what are your (rates|fees)))", kFlags)},
      {"dodge", "Dodged the question",
       std::regex(R"(^\s*(i don'?t know|not sure|hard to say|it depends|maybe)\b)", kFlags)},
      {"agreement", "Agrees",
       std::regex(R"(^\s*(yes|yeah|yep|sure|right|exactly|makes sense|sounds good|absolutely|definitely)\b)", kFlags)},
      {"small_talk", "Small talk", std::regex(R"(\b(weather|weekend|how are you|good morning|nice to meet))", kFlags)},
  };
  return table;
}

const std::regex kPainCue(
    R"(\b(problem|struggl|losing|lose|hard|frustrat|not working|issue|slow|behind|stuck|can'?t|too (many|few)|waste|costing|miss))",
    kFlags);
const std::regex kNumber(
    R"((\d|\b(one|two|three|four|five|six|seven|eight|nine|ten|twelve|fifteen|twenty|thirty|forty|fifty|hundred|thousand|grand|million|dozen|half)\b))",
    kFlags);
const std::regex kHighUrgency(R"(\b(asap|right away|urgent|this (week|month)|immediately|now)\b)", kFlags);
const std::regex kLowUrgency(R"(\b(no rush|not urgent|someday|eventually|next year)\b)", kFlags);
const std::regex kSoleDecider(R"(\b(just me|only me|i decide|my (call|decision)|i make the (call|decision)))", kFlags);

bool matches(const std::string& text, const std::regex& pattern) {
  const auto tail = text.size() > kReadLimit ? text.substr(text.size() - kReadLimit) : text;
  return std::regex_search(tail, pattern);
}

std::string cut(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return text;
  auto end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;  // keep characters whole
  return text.substr(0, end);
}

std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\n") - first + 1);
}

std::size_t words(const std::string& text) {
  std::size_t count = 0;
  bool in_word = false;
  for (const char c : text) {
    const bool blank = c == ' ' || c == '\t' || c == '\n';
    if (!blank && !in_word) ++count;
    in_word = !blank;
  }
  return count;
}

// The state as the rules read it: a missing or mistyped key reads as its call-start value.
struct State {
  const json& s;
  bool flag(const char* key) const { return s.contains(key) && s[key].is_boolean() && s[key].get<bool>(); }
  std::string word(const char* key, const char* fallback = "unknown") const {
    return s.contains(key) && s[key].is_string() ? s[key].get<std::string>() : fallback;
  }
};

// What one line of the engine's repertoire says and why.
struct Move {
  const char* objective;
  const char* say;
  const char* alternative;
  const char* why;
  const char* next_move;
};

// The discovery questions, in the order they are asked; each is open while its test holds.
struct Discovery {
  std::function<bool(const State&)> open;
  Move move;
};

const std::vector<Discovery>& discovery() {
  static const std::vector<Discovery> table = {
      {[](const State& s) { return !s.flag("pain_identified"); },
       {"uncover_pain", "What's not working today that made this worth a call?",
        "What's the hardest part of this for you right now?",
        "No pain is on the table yet: nothing else lands until they name one.", "Find the pain behind the call"}},
      {[](const State& s) { return !s.flag("pain_quantified"); },
       {"quantify_pain", "Roughly what is that costing you each month?",
        "If you put a number on it, how much does it cost you a month?",
        "A problem without a number is easy to live with; a cost makes it real.", "Put a number on the problem"}},
      {[](const State& s) { return !s.flag("desired_outcome"); },
       {"name_outcome", "If we fixed that, what would good look like six months from now?",
        "What would change for you if this were solved?",
        "They buy the outcome, not the product: let them say it in their words.", "Get them to describe the outcome"}},
      {[](const State& s) {
         const auto u = s.word("urgency");
         return u == "unknown" || u == "low";
       },
       {"build_urgency", "Why is now the time to fix it, rather than next year?",
        "What happens if nothing changes this quarter?", "Without a reason to act now, the deal drifts.",
        "Find out why now"}},
      {[](const State& s) { return s.word("authority") == "unknown"; },
       {"confirm_authority", "Besides you, who else weighs in on a decision like this?",
        "How do decisions like this usually get made on your side?",
        "Know who decides before you pitch, or the yes won't count.", "Find out who else decides"}},
      {[](const State& s) { return s.word("budget") == "unknown"; },
       {"ask_budget", "What have you set aside to fix this?", "What range were you thinking of investing in this?",
        "A budget question now saves a price fight later.", "Ask about budget"}},
  };
  return table;
}

const Move kOpening = {"find_reason_for_call", "Thanks for making the time. What made you take this call today?",
                       "Before we dive in, what made you want to talk today?",
                       "Open by letting them say why they are here; it frames the whole call.",
                       "Find out why they took the call"};
const Move kRecover = {"recover", "Let me step back. What would have to be true for this to be worth your time?",
                       "I may have rushed ahead. What matters most to you here?",
                       "The call went off track: reset it around what they want.",
                       "Reset the call around what they want"};
const Move kPitch = {"pitch_permission", "Based on what you've told me, can I show you how we'd fix that?",
                     "Would it help if I walked you through how we'd solve this?",
                     "Discovery is complete: ask permission before you pitch.", "Ask to show the offer"};
const Move kPrice = {
    "present_price",
    "Here's what it costs for what you described. How does that compare with what the problem costs you now?",
    "Against the cost you mentioned, how does that investment look to you?",
    "They have seen the offer: put the price next to their own cost.", "Present the price"};
const Move kClose = {"ask_for_decision", "Does it make sense to get started this week?",
                     "What would you need to go ahead today?", "Everything is on the table: ask for the decision.",
                     "Ask for the decision"};

struct SignalMove {
  const char* signal_type;
  Move move;
};

// The answers to what the prospect signalled; a signal without a row goes on with discovery.
const std::vector<SignalMove>& signal_moves() {
  static const std::vector<SignalMove> table = {
      {"buying_signal",
       {"stop_selling", "Great. Let's get you started: I'll send the agreement now. Who signs on your side?",
        "Perfect. What start date works for you?", "They asked how to start: stop selling and make the next step easy.",
        "Stop selling and book the start"}},
      {"objection_price",
       {"isolate_objection", "Fair. Setting the price aside for a moment, is this the fix you want?",
        "Compared with what the problem costs you each month, how does the price look?",
        "Separate price from fit before you defend the number.", "Isolate the price objection"}},
      {"objection_timing",
       {"handle_objection", "Understood. What does waiting cost you between now and then?",
        "What would need to change for now to be the right time?",
        "Timing objections hide a cost of waiting: make it visible.", "Show the cost of waiting"}},
      {"objection_authority",
       {"include_decider", "Makes sense. What will they want to know, and can we get them on the next call?",
        "If it were only up to you, would you go ahead?",
        "Bring the decider in rather than letting the rep's pitch be retold second-hand.", "Bring the decider in"}},
      {"smokescreen",
       {"isolate_objection", "Of course. So I send the right thing, which part are you still unsure about?",
        "Usually that means something isn't sitting right. What is it?",
        "'Let me think about it' hides a real objection: find it.", "Find the real objection"}},
      {"objection_trust",
       {"handle_objection", "That's fair after a bad experience. What did they promise, and where did it break down?",
        "What would you need to see from us in the first month to trust this?",
        "They were burned before: let them tell the story before you reassure.", "Hear out the bad experience"}},
      {"objection_proof",
       {"handle_objection", "Fair ask. What result from a business like yours would convince you?",
        "If I showed you a client with the same problem, what would you want to know about them?",
        "Find out what proof they need before you send any.", "Find out what proof they need"}},
      {"objection_fear",
       {"handle_objection", "What worries you most about saying yes?", "What would make this feel safe to try?",
        "Name the fear before you answer it.", "Name the fear"}},
      {"objection_need",
       {"handle_objection", "If nothing changes, where does that leave you in six months?",
        "What made you take the call if things are fine as they are?",
        "They don't feel the need: let them weigh the cost of standing still.", "Test the need"}},
      {"objection_fit",
       {"clarify", "What would it need to do for your business specifically?", "Where exactly does it not fit?",
        "Find the gap they see before you argue fit.", "Find the gap they see"}},
      {"dodge",
       {"re_ask", "No rush. Roughly, what's your best guess?", "If you had to pick one, what would you say?",
        "They dodged: ask again, softer.", "Ask again, softer"}},
  };
  return table;
}

std::string objection_type(const std::string& signal_type) {
  static const std::array<std::pair<const char*, const char*>, 9> types = {{
      {"objection_price", "price"},
      {"objection_trust", "trust"},
      {"objection_timing", "timing"},
      {"objection_authority", "authority"},
      {"objection_need", "need"},
      {"objection_fit", "fit"},
      {"objection_proof", "proof"},
      {"objection_fear", "fear"},
      {"smokescreen", "smokescreen"},
  }};
  const auto found = std::ranges::find_if(types, [&](const auto& t) { return signal_type == t.first; });
  return found == types.end() ? std::string() : found->second;
}

const char* label_of(const std::string& signal_type) {
  for (const auto& s : signals()) {
    if (signal_type == s.type) return s.label;
  }
  return signal_type == "question" ? "Asked a question" : "Shared information";
}

// The state update: every key of the state as sent (so that nothing is lost in the merge), with
// what this turn taught changed.
json state_update(const State& s, const std::string& turn, const std::string& signal_type) {
  enum class Kind { flag, word, text };
  static constexpr std::array<std::pair<const char*, Kind>, 19> kKeys = {{
      {"pain_identified", Kind::flag},   {"pain_quantified", Kind::flag},  {"desired_outcome", Kind::flag},
      {"urgency", Kind::word},           {"authority", Kind::word},        {"budget", Kind::word},
      {"previous_solution", Kind::word}, {"trust_concern", Kind::word},    {"offer_presented", Kind::flag},
      {"price_presented", Kind::flag},   {"commitment_asked", Kind::flag}, {"price_asked", Kind::flag},
      {"primary_pain", Kind::text},      {"secondary_pain", Kind::text},   {"quantified_cost", Kind::text},
      {"outcome_text", Kind::text},      {"decision_makers", Kind::text},  {"budget_note", Kind::text},
      {"open_objection", Kind::text},
  }};
  json u = json::object();
  for (const auto& [key, kind] : kKeys) {
    if (kind == Kind::flag) {
      u[key] = s.flag(key);
    } else {
      u[key] = s.word(key, kind == Kind::word ? "unknown" : "");
    }
  }
  u["objections"] = json::array();

  // What the prospect answered to the question asked last.
  const auto asked = s.word("last_objective", "");
  if (asked == "quantify_pain" && matches(turn, kNumber)) {
    u["pain_quantified"] = true;
    u["quantified_cost"] = cut(turn, kShortText);
  } else if (asked == "name_outcome" && words(turn) >= 4) {
    u["desired_outcome"] = true;
    u["outcome_text"] = cut(turn, kLongText);
  } else if (asked == "build_urgency") {
    u["urgency"] = matches(turn, kHighUrgency) ? "high" : matches(turn, kLowUrgency) ? "low" : "medium";
  } else if (asked == "confirm_authority") {
    const bool alone = matches(turn, kSoleDecider);
    u["authority"] = alone ? "yes" : "no";
    u["decision_makers"] = alone ? std::string("The prospect alone") : cut(turn, kShortText);
  } else if (asked == "ask_budget") {
    const bool figure = matches(turn, kNumber);
    u["budget"] = figure ? "confirmed" : "asked";
    if (figure) u["budget_note"] = cut(turn, kShortText);
  } else if (asked == "pitch_permission" || asked == "pitch_pillar") {
    u["offer_presented"] = true;
  } else if (asked == "present_price") {
    u["price_presented"] = true;
  } else if (asked == "ask_for_decision") {
    u["commitment_asked"] = true;
  }

  // What the turn says whatever was asked.
  if (!s.flag("pain_identified") && matches(turn, kPainCue)) {
    u["pain_identified"] = true;
    u["primary_pain"] = cut(turn, kLongText);
  }
  if (const auto type = objection_type(signal_type); !type.empty()) {
    u["objections"].push_back({{"type", type}, {"text", cut(turn, kObjectionText)}, {"resolved", false}});
    u["open_objection"] = cut(turn, kLongText);
    if (type == "price") u["budget"] = "objection";
    if (type == "trust") {
      u["trust_concern"] = "yes";
      u["previous_solution"] = "yes";
    }
    if (type == "authority") {
      u["authority"] = "no";
      u["decision_makers"] = cut(turn, kShortText);
    }
  }
  if (signal_type == "buying_signal") {
    // Buying resolves what was holding them back.
    u["open_objection"] = "";
    if (s.s.contains("objections") && s.s["objections"].is_array()) {
      for (const auto& o : s.s["objections"]) {
        if (o.is_object() && o.contains("type") && o["type"].is_string()) {
          u["objections"].push_back({{"type", o["type"].get<std::string>()}, {"text", ""}, {"resolved", true}});
        }
      }
    }
  }
  if (signal_type == "price_question") u["price_asked"] = true;
  return u;
}

// The next step once nothing the prospect signalled needs an answer first.
const Move& next_step(const State& s) {
  for (const auto& d : discovery()) {
    if (d.open(s)) return d.move;
  }
  if (!s.flag("offer_presented")) return kPitch;
  if (!s.flag("price_presented")) return kPrice;
  return kClose;
}

const char* mode_of(const std::string& objective) {
  if (objective == "recover") return "save_me";
  if (objective == "stop_selling") return "stop_selling";
  if (objective.find("objection") != std::string::npos || objective == "include_decider" || objective == "clarify") {
    return "objection";
  }
  if (objective == "ask_for_decision") return "close";
  return "normal";
}

}  // namespace

std::string classify(const std::string& text) {
  for (const auto& s : signals()) {
    if (matches(text, s.pattern)) return s.type;
  }
  const auto trimmed = trim(text);
  if (!trimmed.empty() && trimmed.back() == '?') return "question";
  return "information";
}

std::optional<TurnOutput> suggest(const TurnInput& in) {
  const auto& transcript = in.transcript;
  // The prospect's turn: what they said since the rep last spoke.
  auto first = transcript.size();
  while (first > 0 && transcript[first - 1].speaker != "me") --first;
  std::string turn;
  for (auto i = first; i < transcript.size(); ++i) {
    if (!turn.empty()) turn += ' ';
    turn += transcript[i].text;
  }
  turn = trim(turn);

  const bool opening = transcript.empty();
  const bool answered = !transcript.empty() && transcript.back().id == in.last_answered && !in.last_answered.empty();
  if (!in.save_me && (opening ? in.has_suggestions : (turn.empty() || answered))) return std::nullopt;

  const State state{in.state};
  const auto signal_type = opening || turn.empty() ? std::string("small_talk") : classify(turn);
  const Move* move = nullptr;
  std::string prefix;
  if (in.save_me) {
    move = &kRecover;
  } else if (opening) {
    move = &kOpening;
  } else if (const auto found =
                 std::ranges::find_if(signal_moves(), [&](const auto& m) { return signal_type == m.signal_type; });
             found != signal_moves().end()) {
    move = &found->move;
  }

  TurnOutput out;
  out.signal_type = signal_type;
  out.state = state_update(state, turn, signal_type);
  if (!move) {
    // Discovery goes on from the state as this turn leaves it.
    json after = in.state.is_object() ? in.state : json::object();
    for (const auto& [key, value] : out.state.items()) {
      if (key != "objections") after[key] = value;
    }
    after["last_objective"] = state.word("last_objective", "");
    move = &next_step(State{after});
    if (signal_type == "price_question" && move != &kPrice && move != &kClose && move != &kPitch) {
      prefix = "Happy to get to numbers. So I quote the right thing: ";
    } else if (signal_type == "question") {
      prefix = "Good question. After you answer it: ";
    }
  }
  out.objective = move->objective;
  out.say_this = prefix + move->say;
  out.alternative = move->alternative;
  out.why = move->why;
  out.next_move = move->next_move;
  out.mode = mode_of(out.objective);
  out.stop_selling = signal_type == "buying_signal";
  out.speaker_of_last = transcript.empty() ? "them" : transcript.back().speaker;
  out.signal = opening ? std::string("Call opening")
                       : std::string(label_of(signal_type)) + ": \u201c" + cut(turn, 90) + "\u201d";
  if (move == &kPrice && !in.offer.empty()) out.say_this = "For " + cut(in.offer, 120) + ": " + out.say_this;

  // The banner: a buying signal stops the pitch; the prospect's delivery can ask for a slower pace.
  out.banner = "none";
  out.reason = out.next_move;
  if (out.stop_selling) {
    out.banner = "stop_selling";
  } else if (in.pause_ms && *in.pause_ms >= kHesitationMs) {
    out.banner = "hesitation";
    out.reason = "They paused before answering: slow down and ask what's on their mind.";
  } else if (in.wps && *in.wps >= kFastWordsPerSecond) {
    out.banner = "slow_down";
    out.reason = "They're talking fast: slow down and let them finish.";
  }
  return out;
}

std::string turn_json(const TurnOutput& o) {
  json turn;
  turn["say_this"] = o.say_this;
  turn["signal_type"] = o.signal_type;
  turn["objective"] = o.objective;
  turn["follow_up"] = nullptr;
  turn["follow_up_when"] = nullptr;
  turn["next_move"] = o.next_move;
  turn["signal"] = o.signal;
  turn["mode"] = o.mode;
  turn["stop_selling"] = o.stop_selling;
  turn["warning"] = nullptr;
  turn["speaker_of_last"] = o.speaker_of_last;
  turn["state"] = o.state;
  return turn.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace quornvale_devservice::web
