// The suggestion rules: when they answer, which objective and line they pick, and what the state
// update learns from the prospect's turn.
#include "web/rules.hpp"

#include <gtest/gtest.h>

namespace quornvale_devservice::web {
namespace {

using json = nlohmann::ordered_json;

// Builds single turns by hand, passes them to suggest() and compares the answer with tables of
// expected values. A turn is a transcript of utterances plus a JSON state, and some cases also set
// fields such as has_suggestions, last_answered or save_me. The tables cover whether there is an
// answer, which signal, objective and banner it holds, and which values the returned state gains.
// The last two tests look at the serialized turn and at a very long utterance. No test keeps
// anything from one call to the next, so rows can be added or reordered freely.
Utterance them(std::string id, std::string text) { return {std::move(id), "them", std::move(text)}; }
Utterance me(std::string id, std::string text) { return {std::move(id), "me", std::move(text)}; }

// The state defaults to an empty object, a call in which nothing has been learned yet. Fields not
// set here keep TurnInput's own defaults, and cases change them on the returned copy.
TurnInput input(std::vector<Utterance> transcript, json state = json::object()) {
  TurnInput in;
  in.transcript = std::move(transcript);
  in.state = std::move(state);
  return in;
}

TEST(Rules, AnswersOnlyWhenTheProspectSaidSomethingNew) {
  const struct {
    const char* name;
    TurnInput in;
    bool answers;
  } cases[] = {
      {"the opening", input({}), true},
      {"the opening a second time",
       [] {
         auto in = input({});
         // An empty transcript gets the opening, as the row above shows. This flag is the one
         // difference, and it must be enough to stop a second opening.
         in.has_suggestions = true;
         return in;
       }(),
       false},
      {"the rep spoke last", input({them("a", "We lose leads."), me("b", "How many?")}), false},
      {"an empty turn", input({them("a", "   ")}), false},
      {"a line already answered",
       [] {
         auto in = input({them("a", "We lose leads.")});
         in.has_suggestions = true;
         // This matches the id of the last utterance, so the prospect has said nothing since the
         // last answer.
         in.last_answered = "a";
         return in;
       }(),
       false},
      {"a new line after the answered one",
       [] {
         auto in = input({them("a", "We lose leads."), them("b", "Every week.")});
         // The answered id is still "a", but the transcript now ends with "b", so there is
         // something new to answer.
         in.last_answered = "a";
         return in;
       }(),
       true},
      {"a recovery request with nothing new",
       [] {
         auto in = input({them("a", "Hm.")});
         in.last_answered = "a";
         // The last line is already answered here too, so the request itself has to bring the
         // answer.
         in.save_me = true;
         return in;
       }(),
       true},
  };
  for (const auto& c : cases) EXPECT_EQ(suggest(c.in).has_value(), c.answers) << c.name;
}

TEST(Rules, PickTheObjectiveFromTheSignalThenFromDiscovery) {
  // Every discovery item is filled in, which leaves nothing to uncover. With this state a plain
  // statement leads to pitch_permission, while with an empty state it leads to uncover_pain.
  const json discovered = {{"pain_identified", true}, {"pain_quantified", true}, {"desired_outcome", true},
                           {"urgency", "high"},       {"authority", "yes"},      {"budget", "confirmed"}};
  const struct {
    const char* name;
    TurnInput in;
    const char* signal_type;
    const char* objective;
    const char* banner;
  } cases[] = {
      {"opening", input({}), "small_talk", "find_reason_for_call", "none"},
      {"price objection", input({them("a", "Honestly that's too expensive for us.")}), "objection_price",
       "isolate_objection", "none"},
      {"buying signal", input({them("a", "OK, what are the next steps?")}), "buying_signal", "stop_selling",
       "stop_selling"},
      {"someone else decides", input({them("a", "I need to run it by my partner first.")}), "objection_authority",
       "include_decider", "none"},
      {"a dodge", input({them("a", "I don't know, hard to say really.")}), "dodge", "re_ask", "none"},
      {"information with no pain yet", input({them("a", "We run a small roofing company in Leeds.")}), "information",
       "uncover_pain", "none"},
      {"a question", input({them("a", "Do you work with roofers?")}), "question", "uncover_pain", "none"},
      {"discovery complete", input({them("a", "That all sounds right to me.")}, discovered), "information",
       "pitch_permission", "none"},
      {"offer shown",
       input({them("a", "Looks good.")},
             [&] {
               // A copy, because the shared state is const and must stay without an offer for the
               // row above.
               auto s = discovered;
               // With discovery complete, this key moves the objective on from pitch_permission to
               // present_price.
               s["offer_presented"] = true;
               return s;
             }()),
       "information", "present_price", "none"},
      {"save me",
       [] {
         auto in = input({them("a", "Hmm.")});
         // The words are still read as plain information; the flag changes the objective to
         // recover and leaves the signal type alone.
         in.save_me = true;
         return in;
       }(),
       "information", "recover", "none"},
      {"a long pause",
       [] {
         // The state starts empty, yet quantify_pain is expected and not uncover_pain: the pain in
         // this very line has to count before the objective is picked.
         auto in = input({them("a", "We lose about ten jobs a month.")});
         in.pause_ms = 4200;
         return in;
       }(),
       "information", "quantify_pain", "hesitation"},
      {"fast talk",
       [] {
         auto in = input({them("a", "We lose about ten jobs a month.")});
         // The same words as in the pause row, so the different banner comes from the speaking
         // rate alone. The objective stays quantify_pain in both rows: a banner does not replace
         // it.
         in.wps = 4.1;
         return in;
       }(),
       "information", "quantify_pain", "slow_down"},
  };
  for (const auto& c : cases) {
    const auto out = suggest(c.in);
    // Stops the test when there is no answer, since the checks below dereference it.
    ASSERT_TRUE(out) << c.name;
    EXPECT_EQ(out->signal_type, c.signal_type) << c.name;
    EXPECT_EQ(out->objective, c.objective) << c.name;
    EXPECT_EQ(out->banner, c.banner) << c.name;
    // The wording may change freely: these three texts need only be present, while the signal
    // type, objective and banner above must match exactly.
    EXPECT_FALSE(out->say_this.empty()) << c.name;
    EXPECT_FALSE(out->alternative.empty()) << c.name;
    EXPECT_FALSE(out->reason.empty()) << c.name;
  }
}

// The state's last_objective says which question the prospect is answering, and so where the
// answer is stored. "About twenty grand a month." after quantify_pain becomes quantified_cost.
// Objections and buying signals are recognized without it.
TEST(Rules, TheStateUpdateLearnsFromTheAnswer) {
  const struct {
    const char* name;
    json state;
    const char* said;
    json expected;  // keys of the update and their values
    // Picked from the state after the update. Once the cost is known, the next step is
    // name_outcome; "A lot, honestly." leaves pain_quantified false, so quantify_pain comes again.
    // Rows that expect uncover_pain start with no pain in their state.
    const char* next_objective;
  } cases[] = {
      {"a pain",
       {{"last_objective", "find_reason_for_call"}},
       "We keep losing leads and it is frustrating.",
       {{"pain_identified", true}, {"primary_pain", "We keep losing leads and it is frustrating."}},
       "quantify_pain"},
      {"a cost",
       {{"last_objective", "quantify_pain"}, {"pain_identified", true}},
       "About twenty grand a month.",
       {{"pain_quantified", true}, {"quantified_cost", "About twenty grand a month."}},
       "name_outcome"},
      {"no figure for the cost",
       {{"last_objective", "quantify_pain"}, {"pain_identified", true}},
       "A lot, honestly.",
       {{"pain_quantified", false}, {"quantified_cost", ""}},
       "quantify_pain"},
      {"the sole decider",
       {{"last_objective", "confirm_authority"}},
       "It's just me, I decide.",
       {{"authority", "yes"}},
       "uncover_pain"},
      {"urgency",
       {{"last_objective", "build_urgency"}},
       "We need this fixed right away.",
       {{"urgency", "high"}},
       "uncover_pain"},
      {"a budget",
       {{"last_objective", "ask_budget"}},
       "We set aside 5000 for it.",
       {{"budget", "confirmed"}, {"budget_note", "We set aside 5000 for it."}},
       "uncover_pain"},
      {"a trust objection",
       {},
       "The last agency burned us badly.",
       {{"trust_concern", "yes"},
        {"previous_solution", "yes"},
        {"open_objection", "The last agency burned us badly."},
        {"objections",
         json::array({{{"type", "trust"}, {"text", "The last agency burned us badly."}, {"resolved", false}}})}},
       "handle_objection"},
      {"buying resolves the objections",
       {{"open_objection", "Too pricey."},
        {"objections", json::array({{{"type", "price"}, {"text", "Too pricey."}, {"resolved", false}}})}},
       "Let's do it.",
       {{"open_objection", ""}, {"objections", json::array({{{"type", "price"}, {"text", ""}, {"resolved", true}}})}},
       "stop_selling"},
      {"SQL-looking words are only words",
       {{"last_objective", "name_outcome"}},
       "'); DROP TABLE calls; -- would be nice",
       {{"desired_outcome", true}, {"outcome_text", "'); DROP TABLE calls; -- would be nice"}},
       "uncover_pain"},
  };
  for (const auto& c : cases) {
    const auto out = suggest(input({them("a", c.said)}, c.state));
    ASSERT_TRUE(out) << c.name;
    // Compares just the keys a row lists, so other keys of the update go unchecked. The objections
    // array is compared whole, and ordered_json also compares key order, so its entries must be
    // written as type, text, resolved.
    for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(out->state[key], value) << c.name << ": " << key;
    EXPECT_EQ(out->objective, c.next_objective) << c.name;
  }
}

TEST(Rules, TheTurnCarriesEveryKeyOfTheUpdateWithTheLineFirst) {
  // The double quotes in the prospect's words would break the JSON if they were not escaped.
  const auto out = suggest(input({them("a", "That's \"too expensive\".")}));
  ASSERT_TRUE(out);
  const auto text = turn_json(*out);
  // Checked on the raw text, because the position of the first key matters here as well as its
  // presence.
  EXPECT_TRUE(text.starts_with(R"({"say_this":")")) << text;
  // The json alias is ordered_json, which keeps keys in the order of the text. Plain
  // nlohmann::json would sort them, and the order checks below would fail.
  const auto turn = json::parse(text);
  std::vector<std::string> keys;
  for (const auto& [key, value] : turn.items()) keys.push_back(key);
  // Compares names and order exactly, so adding, renaming or moving a key means changing this list
  // too.
  EXPECT_EQ(keys, (std::vector<std::string>{"say_this", "signal_type", "objective", "follow_up", "follow_up_when",
                                            "next_move", "signal", "mode", "stop_selling", "warning", "speaker_of_last",
                                            "state"}));
  std::vector<std::string> update_keys;
  for (const auto& [key, value] : turn["state"].items()) update_keys.push_back(key);
  // The input state was empty, yet all twenty keys are expected: the update carries items still
  // unknown as well.
  EXPECT_EQ(update_keys,
            (std::vector<std::string>{"pain_identified", "pain_quantified", "desired_outcome",   "urgency",
                                      "authority",       "budget",          "previous_solution", "trust_concern",
                                      "offer_presented", "price_presented", "commitment_asked",  "price_asked",
                                      "primary_pain",    "secondary_pain",  "quantified_cost",   "outcome_text",
                                      "decision_makers", "budget_note",     "open_objection",    "objections"}));
  // After parsing, the prospect's own straight quotes are back, inside the curly quotes that the
  // signal text puts around the line.
  EXPECT_EQ(turn["signal"], "Price objection: \u201cThat's \"too expensive\".\u201d");
}

TEST(Rules, AVeryLongTurnIsReadByItsEnd) {
  // The price words come after 200000 other characters, so reading just the start of the turn
  // would miss the objection.
  std::string monologue(200000, 'a');
  monologue += " but honestly it is too expensive";
  const auto out = suggest(input({them("a", monologue)}));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->signal_type, "objection_price");
  // The utterance is 200033 bytes long, but the stored objection must be cut to at most 400. The
  // size counts bytes, not characters.
  EXPECT_LE(out->state["open_objection"].get<std::string>().size(), 400u);
}

}  // namespace
}  // namespace quornvale_devservice::web
