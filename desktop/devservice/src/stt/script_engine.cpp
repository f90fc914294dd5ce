/*
 * Reads a script into two lists of lines, one per side, and hands them out stretch by stretch. The
 * recognizers hold no text or position themselves: an interim text looks at the side's next line
 * and the end of a stretch takes it, both through the engine, which keeps two positions per call
 * under its mutex. A new recognizer for the same call therefore goes on where the last one
 * stopped. The script itself is constant once the engine is built, so only the positions need the
 * lock.
 */
#include "stt/script_engine.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <sstream>
#include <thread>

namespace quornvale_devservice::stt {
namespace {

using quornvale_core::Error;
using quornvale_core::Result;

// The longest script we read: far more than any call says.
constexpr std::size_t kLargestScript = 1 << 20;
// The longest hold of a line's final: far more than any service takes to finish.
constexpr std::chrono::milliseconds kLongestHold{10'000};

// Lines are split at "\n" alone, so a file with "\r\n" endings leaves a "\r" that has to go here.
std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// Only `text` is lowered, so `word` must be given in lower case.
bool is_word(std::string_view text, std::string_view word) {
  return std::ranges::equal(text, word, [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

struct LineHead {
  bool me = false;
  std::chrono::milliseconds hold{0};
};

// The text before the colon: "me" or "them" in any case, with an optional hold ("+300").
Result<LineHead> line_head(std::string_view head, std::size_t number) {
  // "them+300" splits into "them" and "300". Without a plus, npos makes `side` the whole head.
  // Spaces inside the head are not trimmed, so "me :" is refused.
  const auto plus = head.find('+');
  const auto side = head.substr(0, plus);
  if (!is_word(side, "me") && !is_word(side, "them")) {
    return Error("line " + std::to_string(number) + " starts with neither \"me:\" nor \"them:\"");
  }
  LineHead parsed{.me = is_word(side, "me")};
  if (plus == std::string_view::npos) return parsed;
  const auto digits = head.substr(plus + 1);
  unsigned long ms = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), ms);
  // from_chars stops at the first character that is no digit, so the `end` test is what refuses
  // "300ms". 10000 passes, 10001 does not.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
      ms > static_cast<unsigned long>(kLongestHold.count())) {
    return Error("line " + std::to_string(number) + " holds its final for something other than 0 to 10000 ms");
  }
  parsed.hold = std::chrono::milliseconds(ms);
  return parsed;
}

// Ignores the sound: when a stretch begins and ends is up to the caller. Holds the engine by
// reference, so the engine must outlive it.
class ScriptRecognizer : public Recognizer {
 public:
  ScriptRecognizer(ScriptEngine& engine, std::string call_id, Side side)
      : engine_(engine), call_id_(std::move(call_id)), side_(side) {}

  void begin() override {}
  void feed(std::span<const std::int16_t>) override {}
  std::string partial() override { return engine_.line(call_id_, side_, false).words; }
  std::string end() override {
    auto line = engine_.line(call_id_, side_, true);
    // The engine's lock was released when `line` returned, so other streams can take their lines
    // during the hold.
    std::this_thread::sleep_for(line.hold);
    return std::move(line.words);
  }

 private:
  ScriptEngine& engine_;
  const std::string call_id_;
  const Side side_;
};

}  // namespace

// Stops at the first bad line. Skipped lines are counted too, so the number in an error is the
// line's place in the file.
Result<Script> parse_script(std::string_view text) {
  Script script;
  std::size_t number = 0;
  while (!text.empty()) {
    const auto newline = text.find('\n');
    const auto line = trim(text.substr(0, newline));
    text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
    ++number;
    if (line.empty() || line.front() == '#') continue;
    const auto colon = line.find(':');
    // A line without a colon gets an empty head, which is refused, so `colon` is a real position
    // further down. Only the first colon splits: "them: at 10:30" keeps "at 10:30".
    auto head = line_head(colon == std::string_view::npos ? std::string_view{} : line.substr(0, colon), number);
    if (!head) return head.take_error();
    const auto words = trim(line.substr(colon + 1));
    if (words.empty()) return Error("line " + std::to_string(number) + " has no words");
    (head->me ? script.me : script.them).push_back({std::string(words), head->hold});
  }
  return script;
}

Result<Script> load_script(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return Error("cannot read " + path).with_context("load the script");
  // One byte beyond the limit is asked for, so that a file of exactly 1 MiB passes and a longer
  // one is noticed without reading it all.
  std::string text(kLargestScript + 1, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(file.gcount()));
  if (text.size() > kLargestScript) return Error(path + " is larger than 1 MiB").with_context("load the script");
  auto script = parse_script(text);
  if (!script) return std::move(script.take_error()).with_context("load the script " + path);
  return script;
}

std::unique_ptr<Recognizer> ScriptEngine::recognizer(std::string_view call_id, Side side) {
  return std::make_unique<ScriptRecognizer>(*this, std::string(call_id), side);
}

std::string ScriptEngine::description() const {
  return "scripted: lines read from " + source_ + ", not recognised from speech";
}

ScriptLine ScriptEngine::line(const std::string& call_id, Side side, bool take) {
  std::lock_guard lock(mutex_);
  auto& place = places_[call_id];
  auto& next = side == Side::me ? place.first : place.second;
  const auto& lines = side == Side::me ? script_.me : script_.them;
  if (next >= lines.size()) return {};
  // Looking twice gives the same line twice; taking returns that line and then moves on.
  return take ? lines[next++] : lines[next];
}

}  // namespace quornvale_devservice::stt
