#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "error.hpp"
#include "stt/recognizer.hpp"

// The scripted engine: no recognition at all. Each stretch of speech on a side takes that side's
// next line of a script file, so that a test which plays one burst of sound per line gets known
// text back. A call keeps its place in the script across reconnections.
//
// The script file: one line per stretch of speech, "them: …" for the call audio and "me: …" for
// the microphone (the prefix in any case); blank lines and lines starting with "#" are skipped.
// When a side's lines are used up, its further stretches give empty finals. A side written with
// a hold in milliseconds ("them+300: …") holds that line's final back so long, as a service that
// is slow with its last result does; the line's stream waits meanwhile.
namespace quornvale_devservice::stt {

struct ScriptLine {
  std::string words;
  std::chrono::milliseconds hold{0};
  bool operator==(const ScriptLine&) const = default;
};

struct Script {
  std::vector<ScriptLine> me;
  std::vector<ScriptLine> them;
};

quornvale_core::Result<Script> parse_script(std::string_view text);
quornvale_core::Result<Script> load_script(const std::string& path);

// Thread safety: any thread.
class ScriptEngine : public Engine {
 public:
  ScriptEngine(Script script, std::string source) : script_(std::move(script)), source_(std::move(source)) {}

  std::unique_ptr<Recognizer> recognizer(std::string_view call_id, Side side) override;
  std::string_view name() const override { return "script"; }
  std::string description() const override;

  // The next line of `side` for the call, taken (or only looked at), or an empty one when used up.
  ScriptLine line(const std::string& call_id, Side side, bool take);

 private:
  const Script script_;
  const std::string source_;
  std::mutex mutex_;
  std::map<std::string, std::pair<std::size_t, std::size_t>> places_;  // call id → next me, next them
};

}  // namespace quornvale_devservice::stt
