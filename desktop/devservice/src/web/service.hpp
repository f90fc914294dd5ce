#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "net/http_types.hpp"
#include "web/access.hpp"
#include "web/store.hpp"

// The local stand-in for the product's web service: the JSON API under "/api/quorn/" and
// "/api/tallis/" that the page calls with its bearer token, and the browser pages under
// "/quornvale/". Every API error is {"error": "..."}; web/access.hpp says who may call it.
namespace quornvale_devservice::web {

struct ServiceSettings {
  // The speech-to-text stream that `stt/token` hands out, with the engine behind it.
  std::string stt_url{};
  std::string stt_engine{};
  // With a key for the real speech-to-text service, its URL and this key are handed out instead.
  std::string deepgram_key{};
  // The pause between the chunks of a streamed suggestion.
  unsigned chunk_pause_ms = 10;
  // One more origin of the page besides the program's own scheme: its development server's.
  std::string dev_origin{};
  // How long a sign-in code works; a newer code for the same account ends it sooner.
  std::chrono::milliseconds code_lifetime = std::chrono::minutes(10);
};

// The real speech-to-text service's streaming address.
inline constexpr std::string_view kDeepgramListen = "wss://api.deepgram.com/v1/listen";

// A streaming URL: `base` with the query that describes this stream (16-bit linear audio at
// 16 kHz, two channels transcribed separately, interim results, utterance ends after 1 s,
// voice-activity events). The client sends it unchanged.
std::string stream_url(std::string_view base);

// Thread safety: any thread (the store serialises its statements).
class WebService {
 public:
  WebService(Store& store, ServiceSettings settings)
      : store_(store), settings_(std::move(settings)), access_(settings_.dev_origin) {}

  net::Response handle(const net::Request& request);

 private:
  net::Response route(const net::Request& request);

  Store& store_;
  const ServiceSettings settings_;
  const AccessRules access_;
};

}  // namespace quornvale_devservice::web
