#include "commands.hpp"

#include "capture/mic.hpp"
#include "files.hpp"
#include "json.hpp"
#include "json_value.hpp"
#include "meeting.hpp"
#include "overlay.hpp"
#include "replies.hpp"
#include "settings.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace quornvale_desktop_lib {
namespace {

using json_value::Value;
using quornvale_core::Error;
using quornvale_core::Result;
namespace json = quornvale_core::json;

// The command's arguments: the JSON object of the call, or an error that describes why it
// could not be read (reported with the first argument asked of it). It owns the command's name:
// asynchronous commands read their arguments after `invoke` has returned.
struct Arguments {
  Result<Value> payload;
  std::string command;

  // The value under `key`, read by `read`; failures read "invalid args `{key}` for command ...".
  template <class Read>
  auto get(std::string_view key, Read read) const -> decltype(read(std::declval<const Value&>())) {
    const auto invalid = [&](const std::string& why) {
      return Error("invalid args `" + std::string(key) + "` for command `" + command + "`: " + why);
    };
    if (!payload) return invalid(payload.error().message());
    const Value* value = payload->member(key);
    if (!value) return invalid("command " + command + " missing required key " + std::string(key));
    auto read_value = read(*value);
    if (!read_value) return invalid(read_value.error().message());
    return read_value;
  }

  Result<std::string> text(std::string_view key) const {
    return get(key, [](const Value& v) -> Result<std::string> {
      if (const auto* s = v.string()) return *s;
      return json_value::invalid_type(v, "a string");
    });
  }
};

// The page shows error texts as they come, so they must be valid UTF-8 whatever bytes an
// argument or a command name brought into them.
Reply with_valid_errors(Reply reply) {
  return [reply = std::move(reply)](Result<std::string> outcome) {
    if (!outcome && !json::is_valid_utf8(outcome.error().message())) {
      outcome = Error(json::to_valid_utf8(outcome.error().message()));
    }
    reply(std::move(outcome));
  };
}

}  // namespace

void CommandHandler::invoke(std::string_view command, std::string_view args_json, std::string_view window,
                            Reply page_reply) {
  const Arguments args{json_value::parse(args_json), std::string(command)};
  Reply reply = with_valid_errors(std::move(page_reply));

  if (command == "levels") return reply(quornvale_core::types::to_json(current_levels(state_)));
  if (command == "overlay") {
    auto overlay_args = args.get("args", read_overlay_args);
    if (!overlay_args) return reply(overlay_args.take_error());
    return reply(null_or(overlay(app_, *overlay_args)));
  }
  if (command == "ready_to_quit") {
    app_.ready_to_quit(window);
    return reply(std::string("null"));
  }
  if (command == "app_log") {
    auto line = args.text("line");
    if (!line) return reply(line.take_error());
    return reply(null_or(app_log(*line)));
  }
  // The secrets commands wait on the keyring, which may ask for a password: on the store's thread,
  // in the order of the calls. Their arguments are read first, so that only valid calls queue.
  if (command == "secret_get") {
    auto key = args.text("key");
    if (!key) return reply(key.take_error());
    return secrets_.post(
        [key = std::move(*key)](Keyring& keyring) -> Result<std::string> {
          auto value = secret_get(keyring, key);
          if (!value) return value.take_error();
          return *value ? json_string(**value) : std::string("null");
        },
        std::move(reply));
  }
  if (command == "secret_set") {
    auto key = args.text("key");
    if (!key) return reply(key.take_error());
    auto value = args.text("value");
    if (!value) return reply(value.take_error());
    return secrets_.post([key = std::move(*key), value = std::move(*value)](
                             Keyring& keyring) { return null_or(secret_set(keyring, key, value)); },
                         std::move(reply));
  }
  if (command == "secret_delete") {
    auto key = args.text("key");
    if (!key) return reply(key.take_error());
    return secrets_.post([key = std::move(*key)](Keyring& keyring) { return null_or(secret_delete(keyring, key)); },
                         std::move(reply));
  }
  // The rest run as tasks; the handler returns at once.
  auto run = [&](auto task) { net::co_spawn(runtime_.executor(), std::move(task), net::detached); };
  if (command == "start_capture") {
    return run([](App& app, AppState& state, Arguments args, Reply reply) -> net::awaitable<void> {
      auto start_args = args.get("args", read_start_args);
      if (!start_args) co_return reply(start_args.take_error());
      auto started = co_await start_capture(app, state, std::move(*start_args));
      if (!started) co_return reply(started.take_error());
      reply(to_json(*started));
    }(app_, state_, args, std::move(reply)));
  }
  if (command == "stop_capture") {
    return run([](AppState& state, Reply reply) -> net::awaitable<void> {
      stop_capture(state);
      reply(std::string("null"));
      co_return;
    }(state_, std::move(reply)));
  }
  if (command == "open_system_settings") {
    // The opener's verdict takes a moment: waited for on the blocking pool.
    return run([](quornvale_core::runtime::Runtime& runtime, Arguments args, Reply reply) -> net::awaitable<void> {
      auto pane = args.text("pane");
      if (!pane) co_return reply(pane.take_error());
      auto opened = co_await runtime.spawn_blocking([&pane = *pane] { return open_system_settings(pane); });
      reply(opened ? null_or(std::move(*opened)) : Result<std::string>(Error("the settings pane could not be opened")));
    }(runtime_, args, std::move(reply)));
  }
  if (command == "list_microphones") {
    return run([](quornvale_core::runtime::Runtime& runtime, Reply reply) -> net::awaitable<void> {
      auto names = co_await runtime.spawn_blocking([] { return quornvale_core::capture::mic::list_inputs(); });
      reply(names ? json_strings(*names) : std::string("[]"));
    }(runtime_, std::move(reply)));
  }
  if (command == "list_meeting_apps") {
    return run([](quornvale_core::runtime::Runtime& runtime, Reply reply) -> net::awaitable<void> {
      auto apps = co_await runtime.spawn_blocking([] { return quornvale_core::meeting::detect(); });
      reply(apps ? quornvale_core::meeting::to_json(*apps) : std::string("[]"));
    }(runtime_, std::move(reply)));
  }
  reply(Error("Command " + std::string(command) + " not found"));
}

}  // namespace quornvale_desktop_lib
