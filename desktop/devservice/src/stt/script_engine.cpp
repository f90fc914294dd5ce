#include "stt/script_engine.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace quornvale_devservice::stt {
namespace {

using quornvale_core::Error;
using quornvale_core::Result;

// The longest script we read: far more than any call says.
constexpr std::size_t kLargestScript = 1 << 20;

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

bool starts_with_word(std::string_view line, std::string_view word) {
  return line.size() >= word.size() && std::ranges::equal(line.substr(0, word.size()), word, [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

class ScriptRecognizer : public Recognizer {
 public:
  ScriptRecognizer(ScriptEngine& engine, std::string call_id, Side side)
      : engine_(engine), call_id_(std::move(call_id)), side_(side) {}

  void begin() override {}
  void feed(std::span<const std::int16_t>) override {}
  std::string partial() override { return engine_.line(call_id_, side_, false); }
  std::string end() override { return engine_.line(call_id_, side_, true); }

 private:
  ScriptEngine& engine_;
  const std::string call_id_;
  const Side side_;
};

}  // namespace

Result<Script> parse_script(std::string_view text) {
  Script script;
  std::size_t number = 0;
  while (!text.empty()) {
    const auto newline = text.find('\n');
    const auto line = trim(text.substr(0, newline));
    text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
    ++number;
    if (line.empty() || line.front() == '#') continue;
    const bool me = starts_with_word(line, "me:");
    if (!me && !starts_with_word(line, "them:")) {
      return Error("line " + std::to_string(number) + " starts with neither \"me:\" nor \"them:\"");
    }
    const auto words = trim(line.substr(me ? 3 : 5));
    if (words.empty()) return Error("line " + std::to_string(number) + " has no words");
    (me ? script.me : script.them).emplace_back(words);
  }
  return script;
}

Result<Script> load_script(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return Error("cannot read " + path).with_context("load the script");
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

std::string ScriptEngine::line(const std::string& call_id, Side side, bool take) {
  std::lock_guard lock(mutex_);
  auto& place = places_[call_id];
  auto& next = side == Side::me ? place.first : place.second;
  const auto& lines = side == Side::me ? script_.me : script_.them;
  if (next >= lines.size()) return {};
  return take ? lines[next++] : lines[next];
}

}  // namespace quornvale_devservice::stt
