#include "stt/opener.hpp"

#include "log.hpp"
#include "stt/stream.hpp"

namespace quornvale_devservice::stt {

net::StreamOpener stream_opener(Engine& engine, KeyCheck check) {
  return [&engine, check = std::move(check)](const net::Request& request) -> net::Upgrade {
    if (request.path() != kListenPath) {
      return {nullptr, 404, R"({"err_code":"NOT_FOUND","err_msg":"Streams are opened at /v1/listen."})"};
    }
    const auto authorization = request.header("Authorization");
    constexpr std::string_view scheme = "Token ";
    const auto call = authorization.starts_with(scheme) ? check(authorization.substr(scheme.size())) : std::nullopt;
    if (!call) {
      return {nullptr, 401, R"({"err_code":"INVALID_AUTH","err_msg":"Invalid credentials."})"};
    }
    quornvale_core::log::logger("quornvale_devservice::stt")
        ->info("stream opened for call {} ({})", *call, engine.name());
    return {std::make_unique<SttStream>(engine, *call, ModelInfo{std::string(engine.name()), engine.description()}),
            101,
            {}};
  };
}

}  // namespace quornvale_devservice::stt
