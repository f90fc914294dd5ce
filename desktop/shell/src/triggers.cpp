/*
 * Turns requests from outside the page into a hearing check, a self-test or a link for the page.
 * Command line, link and request file are each reduced to a number of seconds, where a missing or
 * malformed number still triggers with the default. Hearing checks are spawned on the runtime,
 * while self-tests go to the page as a "selftest" event carrying the seconds in decimal. Links
 * pass through normalise_link before the prefix checks, which are case-sensitive. The coroutines
 * here hold the App by reference, so it must outlive them.
 */
#include "triggers.hpp"

#include "files.hpp"
#include "hear.hpp"
#include "json.hpp"
#include "log.hpp"
#include "replies.hpp"
#include "overlay.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>

namespace quornvale_desktop_lib {
namespace {

using namespace std::chrono_literals;
namespace net = boost::asio;
namespace fs = std::filesystem;

constexpr Seconds kHearDefault = 15;
constexpr Seconds kSelftestDefault = 60;
constexpr std::string_view kHearPrefix = "quornvale://hear";
constexpr std::string_view kSelftestPrefix = "quornvale://selftest";
constexpr std::string_view kLinkPrefix = "quornvale://";
constexpr std::string_view kSecondsKey = "seconds=";
constexpr auto kPollPeriod = 2s;
// Far more than a number of seconds with white space around it.
constexpr std::size_t kRequestFileLimit = 1024;
// The command-line self-test waits until the page is up.
constexpr auto kCommandLineSelftestDelay = 3s;

auto logger() { return quornvale_core::log::logger("quornvale_desktop_lib"); }

// The seconds of a trigger: the number rule with its default, and never more than the maximum.
Seconds trigger_seconds(std::string_view text, Seconds fallback) {
  // The default replaces a number that does not parse, and the cap comes last: "20000" gives
  // 14400, but a number too large for 64 bits gives the default.
  return std::min(parse_seconds(text).value_or(fallback), kMaxTriggerSeconds);
}

// The argument after the flag is taken as its number whatever it is, so "--hear --selftest" yields
// the hearing default of 15.
std::optional<Seconds> flag_seconds(const std::vector<std::string>& args, std::string_view flag, Seconds fallback) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != flag) continue;
    if (i + 1 == args.size()) return fallback;
    return trigger_seconds(args[i + 1], fallback);
  }
  return std::nullopt;
}

std::optional<Seconds> link_seconds(std::string_view link, std::string_view prefix, Seconds fallback) {
  if (!link.starts_with(prefix)) return std::nullopt;
  const auto at = link.find(kSecondsKey);
  if (at == std::string_view::npos) return fallback;
  auto value = link.substr(at + kSecondsKey.size());
  value = value.substr(0, value.find(kSecondsKey));
  value = value.substr(0, value.find('&'));
  return trigger_seconds(value, fallback);
}

// Needed for the request file, whose text may end in a newline: parse_seconds refuses white space.
// Text of nothing but white space becomes empty.
std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// Every 2 s, a readable "selftest.request" in the secrets folder is consumed and its seconds
// emitted as "selftest". Runs for the whole life of the application.
net::awaitable<void> poll_request_file(App& app) {
  auto dir = secrets_dir();
  if (!dir) co_return;
  const auto path = *dir / "selftest.request";
  std::string refused;  // why the entry in place was left alone, logged once
  net::steady_timer timer(co_await net::this_coro::executor);
  for (;;) {
    // Armed again on each round, so the period counts from the end of the previous round's work.
    timer.expires_after(kPollPeriod);
    co_await timer.async_wait(net::use_awaitable);
    // Anything but a small regular file of UTF-8 text (a pipe, a folder, a link) stays where it is.
    auto text = read_request_file(path, kRequestFileLimit);
    if (!text) {
      // The same reason is logged once, not every 2 s; a different reason is logged again.
      if (text.error().message() != refused) {
        refused = text.error().message();
        logger()->warn("selftest.request left alone: {}", refused);
      }
      continue;
    }
    // Cleared even when there is no text to consume, so a refusal that returns after the entry was
    // gone is logged anew.
    refused.clear();
    if (!*text) continue;
    std::error_code ignored;
    // Removed before the event goes out, since a file left in place would be read again on the
    // next round.
    fs::remove(path, ignored);
    // An empty or unreadable number still counts as a request and runs for 60 s.
    const Seconds seconds = trigger_seconds(trim(**text), kSelftestDefault);
    logger()->info("selftest requested by file: {}s", seconds);
    app.emit("selftest", std::to_string(seconds));
  }
}

net::awaitable<void> delayed_selftest(App& app, Seconds seconds) {
  net::steady_timer timer(co_await net::this_coro::executor, kCommandLineSelftestDelay);
  co_await timer.async_wait(net::use_awaitable);
  app.emit("selftest", std::to_string(seconds));
}

}  // namespace

// The sign is stripped by hand because std::from_chars accepts no "+". A lone "+" leaves nothing
// and yields none, as does 18446744073709551616, one past the 64-bit range.
std::optional<Seconds> parse_seconds(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  Seconds value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<Seconds> hear_seconds(const std::vector<std::string>& args) {
  return flag_seconds(args, "--hear", kHearDefault);
}

std::optional<Seconds> selftest_seconds(const std::vector<std::string>& args) {
  return flag_seconds(args, "--selftest", kSelftestDefault);
}

std::optional<Seconds> hear_seconds_from_url(std::string_view link) {
  return link_seconds(link, kHearPrefix, kHearDefault);
}

std::optional<Seconds> selftest_seconds_from_url(std::string_view link) {
  return link_seconds(link, kSelftestPrefix, kSelftestDefault);
}

std::optional<std::string> normalise_link(std::string_view link) {
  auto parsed = boost::urls::parse_uri(link);
  if (!parsed) return std::nullopt;
  boost::urls::url url(*parsed);
  url.normalize_scheme();
  return std::string(url.buffer());
}

std::vector<std::string> link_arguments(const std::vector<std::string>& args) {
  std::vector<std::string> links;
  for (const auto& arg : args) {
    // The prefix is already in lower case, so only the argument's characters are folded; the cast
    // is there because std::tolower is undefined for negative char values.
    const bool link = arg.size() >= kLinkPrefix.size() &&
                      std::ranges::equal(std::string_view(arg).substr(0, kLinkPrefix.size()), kLinkPrefix,
                                         [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
    if (link) links.push_back(arg);
  }
  return links;
}

void Triggers::spawn_hear(Seconds seconds) { runtime.spawn(hear(app, state, seconds)); }

void Triggers::emit_selftest(Seconds seconds) { app.emit("selftest", std::to_string(seconds)); }

void Triggers::show_main() {
  // Captures the App itself rather than `this`, so the posted function does not depend on the
  // Triggers object still existing when it runs.
  app.run_on_main([&app = app] {
    if (Window* main = app.window("main")) {
      (void)main->show();
      (void)main->set_focus();
    }
  });
}

void Triggers::on_second_launch(const std::vector<std::string>& args) {
  // One request per launch: "--hear" wins over "--selftest", either wins over links, and neither
  // brings up the window. A launch with no flag and no link still reaches open_links, which then
  // just shows "main".
  if (auto seconds = hear_seconds(args)) return spawn_hear(*seconds);
  if (auto seconds = selftest_seconds(args)) {
    logger()->info("selftest requested by argv: {}s", *seconds);
    return emit_selftest(*seconds);
  }
  // The desktop hands a link to a running instance as a launch of the program with the link.
  open_links(link_arguments(args));
}

void Triggers::on_deep_links(std::string_view payload_json) {
  // With exceptions turned off, malformed JSON yields a discarded value, which is no array and
  // ends here.
  const auto payload = nlohmann::json::parse(payload_json, nullptr, false);
  if (!payload.is_array()) return;
  std::vector<std::string> links;
  for (const auto& item : payload) {
    // One item that is not a string drops the whole notice, before any of its links is opened.
    if (!item.is_string()) return;
    links.push_back(item.get<std::string>());
  }
  open_links(links);
}

void Triggers::open_links(const std::vector<std::string>& texts) {
  for (const auto& text : texts) {
    // One argument that is no URL (a space in a copied code, say) costs only itself.
    const auto link = normalise_link(text);
    if (!link) {
      logger()->warn("a link that is not a URL was ignored");
      continue;
    }
    if (auto seconds = hear_seconds_from_url(*link)) {
      spawn_hear(*seconds);
    } else if (auto seconds = selftest_seconds_from_url(*link)) {
      logger()->info("selftest requested by url: {}s", *seconds);
      emit_selftest(*seconds);
    } else {
      // Any other URL goes to the page in its normalised form, quoted as a JSON string.
      app.emit("connect-url", json_string(*link));
    }
  }
  // Runs even when the list was empty or each link was skipped.
  show_main();
}

void Triggers::on_shortcut(Shortcut shortcut, bool pressed) {
  // Acting on the press alone keeps one keystroke from toggling the overlay twice.
  if (!pressed) return;
  switch (shortcut) {
    case Shortcut::save_me:
      app.emit("save-me", "null");
      break;
    case Shortcut::toggle_overlay:
      toggle_overlay(app);
      break;
  }
}

// Unlike a second launch, both flags take effect here: the hearing check starts at once and the
// self-test after its delay.
void Triggers::start(const std::vector<std::string>& args) {
  runtime.spawn(poll_request_file(app));
  if (auto seconds = hear_seconds(args)) spawn_hear(*seconds);
  if (auto seconds = selftest_seconds(args)) runtime.spawn(delayed_selftest(app, *seconds));
}

}  // namespace quornvale_desktop_lib
