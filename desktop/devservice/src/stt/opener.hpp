#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "net/listener.hpp"
#include "stt/recognizer.hpp"

// Who may open a speech-to-text stream: the upgrade request must come to this machine's loopback
// name, ask for "/v1/listen" and carry "Authorization: Token {key}" with a key that the web
// service handed out for a call; and no more streams may be open than the limits allow.
namespace quornvale_devservice::stt {

// The call that a key was handed out for, or none.
using KeyCheck = std::function<std::optional<std::string>(std::string_view key)>;

inline constexpr std::string_view kListenPath = "/v1/listen";

// Open streams at most. A key belongs to one call, so per key is per call.
struct StreamLimits {
  std::size_t per_key = 2;
  std::size_t total = 8;
};

net::StreamOpener stream_opener(Engine& engine, KeyCheck check, StreamLimits limits = {});

}  // namespace quornvale_devservice::stt
