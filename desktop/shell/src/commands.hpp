#pragma once

#include "app.hpp"
#include "capture_bridge.hpp"
#include "error.hpp"
#include "runtime/runtime.hpp"
#include "secrets.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace quornvale_desktop_lib {

// Receives a command's outcome: its result as JSON text, or its error text.
using Reply = std::function<void(quornvale_core::Result<std::string>)>;

// The page's commands. A call is a command name, its JSON argument object and the label of the
// window whose page called; the handler knows no window toolkit. Synchronous commands reply before
// `invoke` returns; asynchronous ones run as tasks on the runtime, or on the secrets store's thread
// in the order they came, and reply from there.
//
// Thread safety: `invoke` from any thread; replies may come from runtime threads.
class CommandHandler {
 public:
  CommandHandler(App& app, AppState& state, quornvale_core::runtime::Runtime& runtime, SecretStore& secrets)
      : app_(app), state_(state), runtime_(runtime), secrets_(secrets) {}

  void invoke(std::string_view command, std::string_view args_json, std::string_view window, Reply reply);

 private:
  App& app_;
  AppState& state_;
  quornvale_core::runtime::Runtime& runtime_;
  SecretStore& secrets_;
};

}  // namespace quornvale_desktop_lib
