/*
 * Hands out one shared logger per target, all writing through a single distributing sink, so a
 * sink added or replaced later also reaches loggers that already exist. Levels come from a filter
 * text read from the environment, and until that is read the fallback is info. The registry's
 * mutex guards the filter, the console pointer and the logger map, while the distributing sink
 * does its own locking.
 */
#include "log.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace quornvale_core::log {
namespace {

struct Filter {
  spdlog::level::level_enum fallback = spdlog::level::info;
  std::vector<std::pair<std::string, spdlog::level::level_enum>> by_prefix;  // longest first

  spdlog::level::level_enum level_for(std::string_view target) const {
    // The first match wins, so longest-first order lets the most specific prefix decide. This is a
    // plain text match: "net" also covers "network".
    for (const auto& [prefix, level] : by_prefix) {
      if (target.substr(0, prefix.size()) == prefix) return level;
    }
    return fallback;
  }
};

spdlog::level::level_enum parse_level(std::string_view word) {
  if (word == "trace") return spdlog::level::trace;
  if (word == "debug") return spdlog::level::debug;
  if (word == "warn" || word == "warning") return spdlog::level::warn;
  if (word == "error") return spdlog::level::err;
  if (word == "off") return spdlog::level::off;
  // An unknown word counts as info, as does "info" itself.
  return spdlog::level::info;
}

// Reads comma-separated entries: "warn,audio=debug" sets the fallback to warn and targets
// beginning with "audio" to debug. Empty entries are skipped, and of several bare levels the last
// one holds.
Filter parse_filter(std::string_view text) {
  Filter filter;
  while (!text.empty()) {
    const auto comma = text.find(',');
    const auto entry = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    if (entry.empty()) continue;
    const auto eq = entry.find('=');
    if (eq == std::string_view::npos) {
      filter.fallback = parse_level(entry);
    } else {
      filter.by_prefix.emplace_back(std::string(entry.substr(0, eq)), parse_level(entry.substr(eq + 1)));
    }
  }
  std::sort(filter.by_prefix.begin(), filter.by_prefix.end(),
            [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  return filter;
}

struct Registry {
  std::mutex mutex;
  Filter filter;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks = std::make_shared<spdlog::sinks::dist_sink_mt>();
  std::shared_ptr<spdlog::sinks::stderr_color_sink_mt> console;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;

  Registry() { set_console(spdlog::color_mode::automatic); }

  void set_console(spdlog::color_mode mode) {
    // The old console has to leave first, or each message would be printed twice.
    if (console) sinks->remove_sink(console);
    console = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(mode);
    console->set_formatter(std::make_unique<spdlog::pattern_formatter>(
        "[%Y-%m-%dT%H:%M:%S.%fZ %^%-5l%$ %n] %v", spdlog::pattern_time_type::utc));
    sinks->add_sink(console);
  }
};

Registry& registry() {
  // Built on first use, so loggers can be requested before `init_from_env` runs, even during
  // static initialisation.
  static Registry instance;
  return instance;
}

}  // namespace

void init_from_env() {
  auto& r = registry();
  const char* filter = std::getenv("QUORNVALE_LOG");
  const char* style = std::getenv("QUORNVALE_LOG_STYLE");
  std::lock_guard lock(r.mutex);
  r.filter = parse_filter(filter ? filter : "info");
  const std::string_view s = style ? style : "auto";
  r.set_console(s == "always" ? spdlog::color_mode::always
                : s == "never" ? spdlog::color_mode::never
                               : spdlog::color_mode::automatic);
  // Loggers store their level when made, so those handed out earlier must be updated to follow the
  // new filter.
  for (auto& [target, logger] : r.loggers) logger->set_level(r.filter.level_for(target));
}

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // Lookup and insertion share one lock, so two threads asking for the same target get the same
  // logger.
  if (auto it = r.loggers.find(target); it != r.loggers.end()) return it->second;
  auto made = std::make_shared<spdlog::logger>(std::string(target), r.sinks);
  made->set_level(r.filter.level_for(target));
  r.loggers.emplace(std::string(target), made);
  return made;
}

void add_sink(std::shared_ptr<spdlog::sinks::sink> sink) { registry().sinks->add_sink(std::move(sink)); }

void remove_sink(const std::shared_ptr<spdlog::sinks::sink>& sink) { registry().sinks->remove_sink(sink); }

}  // namespace quornvale_core::log
