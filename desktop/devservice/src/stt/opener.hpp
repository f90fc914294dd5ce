#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "net/listener.hpp"
#include "stt/recognizer.hpp"

// Who may open a speech-to-text stream: the upgrade request must ask for "/v1/listen" and carry
// "Authorization: Token {key}" with a key that the web service handed out for a call.
namespace quornvale_devservice::stt {

// The call that a key was handed out for, or none.
using KeyCheck = std::function<std::optional<std::string>(std::string_view key)>;

inline constexpr std::string_view kListenPath = "/v1/listen";

net::StreamOpener stream_opener(Engine& engine, KeyCheck check);

}  // namespace quornvale_devservice::stt
