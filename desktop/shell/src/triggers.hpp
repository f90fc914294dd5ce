#pragma once

#include "app.hpp"
#include "capture_bridge.hpp"
#include "runtime/runtime.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What reaches the application from outside the page: the command line, a second launch, deep
// links, the self-test request file and the global shortcuts.
namespace quornvale_desktop_lib {

using Seconds = std::uint64_t;

// The longest hearing check or self-test a trigger starts: 4 hours. Links and the request file
// come from outside, and neither check can be stopped from the page.
inline constexpr Seconds kMaxTriggerSeconds = 4 * 60 * 60;

// Seconds from an optional "+" and one or more ASCII digits that fit in 64 bits; none otherwise.
std::optional<Seconds> parse_seconds(std::string_view text);

// None when no argument equals the flag; else the seconds after its first occurrence, or the
// default (15 for "--hear", 60 for "--selftest"); at most kMaxTriggerSeconds.
std::optional<Seconds> hear_seconds(const std::vector<std::string>& args);
std::optional<Seconds> selftest_seconds(const std::vector<std::string>& args);

// None unless the link starts with "quornvale://hear" (or "quornvale://selftest"); else the value
// after the first "seconds=" up to the next "seconds=" or "&", or the default; at most
// kMaxTriggerSeconds.
std::optional<Seconds> hear_seconds_from_url(std::string_view link);
std::optional<Seconds> selftest_seconds_from_url(std::string_view link);

// The link as the shell delivers it: the text of the parsed URL with its scheme in lower case;
// none when it is not a URL.
std::optional<std::string> normalise_link(std::string_view link);

// The arguments of a launch that are links of the "quornvale" scheme (in any case), in order.
std::vector<std::string> link_arguments(const std::vector<std::string>& args);

// The parts of the running application that the triggers act on.
struct Triggers {
  App& app;
  AppState& state;
  quornvale_core::runtime::Runtime& runtime;

  // A later launch of the program handed over its arguments (program path first); its links take
  // the same road as those of a first launch. Runs on a runtime thread.
  void on_second_launch(const std::vector<std::string>& args);

  // One notice of newly opened links: a JSON list of link texts. Main thread.
  void on_deep_links(std::string_view payload_json);

  enum class Shortcut { save_me, toggle_overlay };
  // Main thread.
  void on_shortcut(Shortcut shortcut, bool pressed);

  // The setup step's triggers: the request-file poller and the command-line flags.
  void start(const std::vector<std::string>& args);

 private:
  void spawn_hear(Seconds seconds);
  void emit_selftest(Seconds seconds);
  void show_main();
  // Starts what each link asks for, skipping those that are not URLs, then brings up "main".
  void open_links(const std::vector<std::string>& links);
};

}  // namespace quornvale_desktop_lib
