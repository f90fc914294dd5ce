/*
 * Turns a stored call and the suggestions sent during it into a readable report. call_report
 * gathers four sections of labelled lines, and report_text or report_html then renders the same
 * sections, so a new line appears in both forms. The sections hold raw text; only report_html
 * escapes it. Transcript and state arrive as JSON text and are parsed without exceptions, with
 * missing or wrongly typed fields read as empty, false or zero.
 */
#include "web/report.hpp"

#include <algorithm>
#include <array>
#include <ctime>
#include <nlohmann/json.hpp>

#include "web/pages.hpp"
#include "web/replies.hpp"

namespace quornvale_devservice::web {
namespace {

using json = nlohmann::ordered_json;

// How each engine's transcript should be read.
std::string transcription_note(const std::string& engine) {
  // The names compared here must match the stored engine names exactly; any other value, including
  // an empty one, gets the last note.
  if (engine == "script") return "SCRIPTED: every line was read from a script file, not recognised from speech.";
  if (engine == "sphinx") return "Recognised offline by PocketSphinx; expect mistakes.";
  if (engine == "deepgram") return "Transcribed by Deepgram.";
  return "No transcription was set up for this call.";
}

// Whole seconds only: 1500 ms becomes "1970-01-01 00:00:01 UTC". A four-digit year makes 23
// characters, which fits the buffer with its terminator.
std::string utc_time(std::int64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return text;
}

// A transcript line's time, in milliseconds since the call began as the page sent it: a time
// below zero or past a day is no real one, and counts as the nearest that is.
std::int64_t line_time(double ms) {
  constexpr double kDay = 24.0 * 60 * 60 * 1000;
  // The clamp must come before the cast, since converting a double too large for the integer type
  // is undefined.
  return static_cast<std::int64_t>(std::clamp(ms, 0.0, kDay));
}

// Minutes run on past 59 instead of becoming hours: 3,725,000 ms is 3725 s and gives "62:05". A
// negative time shows as "0:00".
std::string clock_of(std::int64_t ms) {
  const auto seconds = std::max<std::int64_t>(ms, 0) / 1000;
  const auto s = seconds % 60;
  return std::to_string(seconds / 60) + ":" + (s < 10 ? "0" : "") + std::to_string(s);
}

// The is_object test lets callers pass any array element, even a number or null, and get an empty
// text.
std::string text_of(const json& value, const char* key) {
  return value.is_object() && value.contains(key) && value[key].is_string() ? value[key].get<std::string>() : "";
}

bool flag_of(const json& value, const char* key) {
  return value.is_object() && value.contains(key) && value[key].is_boolean() && value[key].get<bool>();
}

ReportSection transcript_section(const Call& call) {
  ReportSection section{"Transcript", {}};
  const auto lines = json::parse(call.transcript, nullptr, false);
  // Added before the transcript is examined, so the warning about scripted lines appears even when
  // no transcript is stored.
  if (call.stt_engine == "script") section.lines.push_back({"", transcription_note(call.stt_engine)});
  // A failed parse yields a discarded value, which is no array, so empty or broken text ends here
  // as well. An empty array is different: it means a stored transcript in which nobody spoke.
  if (!lines.is_array()) {
    section.lines.push_back({"", "Not stored yet: the call has not ended."});
    return section;
  }
  for (const auto& u : lines) {
    const auto t = u.is_object() && u.contains("t") && u["t"].is_number() ? u["t"].get<double>() : 0.0;
    // Any speaker other than "me", a missing one included, is shown as the other side.
    const auto who = text_of(u, "speaker") == "me" ? "You" : "Them";
    section.lines.push_back({clock_of(line_time(t)) + " " + who, text_of(u, "text")});
  }
  if (lines.empty()) section.lines.push_back({"", "Nobody was heard."});
  return section;
}

ReportSection suggestions_section(const Call& call, const std::vector<SentTurn>& turns) {
  ReportSection section{"Suggestions", {}};
  for (const auto& t : turns) {
    // Both times are in milliseconds, so the difference is the time into the call, on the same
    // clock as the transcript. clock_of raises a negative difference to zero.
    section.lines.push_back({clock_of(t.at - call.created_at) + (t.save_me ? " SAVE ME" : ""),
                             "\u201c" + t.say_this + "\u201d (" + t.objective + "; " + t.signal + ")"});
  }
  if (turns.empty()) section.lines.push_back({"", "None were asked for."});
  return section;
}

ReportSection state_section(const Call& call) {
  ReportSection section{"Call state", {}};
  const auto state = json::parse(call.state, nullptr, false);
  if (!state.is_object()) {
    section.lines.push_back({"", "Not stored yet: the call has not ended."});
    return section;
  }
  section.lines.push_back({"Stage", text_of(state, "stage")});
  // Each row holds the label, the flag's key and the key of the text that explains it. An empty
  // third entry means there is no such text.
  const std::array<std::array<const char*, 3>, 4> checks = {{
      {"Pain identified", "pain_identified", "primary_pain"},
      {"Cost quantified", "pain_quantified", "quantified_cost"},
      {"Outcome named", "desired_outcome", "outcome_text"},
      {"Offer presented", "offer_presented", ""},
  }};
  for (const auto& [label, flag, note] : checks) {
    // Tests the first character of the key, which is the terminator for an empty one. With the
    // flag set and a cost of "$500 a week" the line reads "yes: $500 a week"; without a text it is
    // a bare "yes" or "no".
    const auto detail = *note ? text_of(state, note) : std::string();
    section.lines.push_back(
        {label, std::string(flag_of(state, flag) ? "yes" : "no") + (detail.empty() ? "" : ": " + detail)});
  }
  section.lines.push_back(
      {"Decision maker",
       text_of(state, "authority") +
           (text_of(state, "decision_makers").empty() ? "" : ": " + text_of(state, "decision_makers"))});
  section.lines.push_back(
      {"Budget",
       text_of(state, "budget") + (text_of(state, "budget_note").empty() ? "" : ": " + text_of(state, "budget_note"))});
  if (state.contains("objections") && state["objections"].is_array()) {
    for (const auto& o : state["objections"]) {
      // Resolved objections are listed too, each marked. An entry that is no object still gives a
      // line, with empty type and text and marked open.
      section.lines.push_back({"Objection (" + text_of(o, "type") + ")",
                               text_of(o, "text") + (flag_of(o, "resolved") ? " (resolved)" : " (open)")});
    }
  }
  return section;
}

}  // namespace

// The order of the returned sections is the order in which both renderers print them.
std::vector<ReportSection> call_report(const Call& call, const std::vector<SentTurn>& turns) {
  ReportSection about{"Call", {}};
  about.lines.push_back({"Call", call.id});
  about.lines.push_back({"Lead", call.deal.name + (call.deal.company.empty() ? "" : " \u00b7 " + call.deal.company)});
  about.lines.push_back({"Rep", call.email});
  about.lines.push_back({"Started", utc_time(call.created_at)});
  // ended_at is read only after the test that it is set.
  about.lines.push_back({"Ended", call.ended_at ? utc_time(*call.ended_at) : "not yet"});
  about.lines.push_back({"Consent", call.consent_at ? "recorded" : "not recorded"});
  about.lines.push_back({"Transcription", transcription_note(call.stt_engine)});
  return {about, transcript_section(call), suggestions_section(call, turns), state_section(call)};
}

std::string report_text(const std::string& title, const std::vector<ReportSection>& sections) {
  std::string out = title + "\n";
  for (const auto& section : sections) {
    out += "\n" + section.heading + "\n";
    for (const auto& line : section.lines) {
      // A line without a label, such as a notice, is printed without the colon.
      out += "  " + (line.label.empty() ? "" : line.label + ": ") + line.text + "\n";
    }
  }
  return out;
}

std::string report_html(const std::string& title, const std::vector<ReportSection>& sections) {
  std::string body;
  for (const auto& section : sections) {
    body += "<h2>" + html_escape(section.heading) + "</h2><dl>";
    for (const auto& line : section.lines) {
      body += "<dt>" + html_escape(line.label) + "</dt><dd>" + html_escape(line.text) + "</dd>";
    }
    body += "</dl>";
  }
  // The title goes in raw because page escapes it, whereas the body is inserted unchanged and had
  // to be escaped above.
  return page(title, body);
}

}  // namespace quornvale_devservice::web
