/*
 * Decides whether an upgrade request becomes a speech-to-text stream. The checks run in a fixed
 * order, host, path, key, then a free place, and the first that fails sets the answer: 403, 404,
 * 401 or 429. A request that passes gets 101 with its stream and a guard object that returns the
 * place when destroyed. The counts are shared between the opener and these guards, so they last
 * until the final one is gone.
 */
#include "stt/opener.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "log.hpp"
#include "stt/stream.hpp"

namespace quornvale_devservice::stt {
namespace {

// The open streams, in all and per call.
class OpenStreams {
 public:
  explicit OpenStreams(StreamLimits limits) : limits_(limits) {}

  // Checks and counts under one lock, so that two requests at once cannot both get the last place.
  // Each true must be matched by one `give_back`; a false counts nothing.
  bool take(const std::string& call) {
    std::lock_guard lock(mutex_);
    auto& of_call = per_call_[call];
    if (total_ >= limits_.total || of_call >= limits_.per_key) return false;
    ++of_call;
    ++total_;
    return true;
  }

  void give_back(const std::string& call) {
    std::lock_guard lock(mutex_);
    --total_;
    // With two streams open for a call, the first return leaves 1 and the second removes the
    // entry.
    if (--per_call_[call] == 0) per_call_.erase(call);
  }

  std::string refusal() const {
    return "Too many open streams: at most " + std::to_string(limits_.per_key) + " per key and " +
           std::to_string(limits_.total) + " in all.";
  }

 private:
  const StreamLimits limits_;
  std::mutex mutex_;
  std::size_t total_ = 0;
  std::map<std::string, std::size_t> per_call_;
};

// A stream's place among the open streams, held while its socket lasts (also while a client that
// asked to end the stream holds the socket open) and given back as the socket ends.
class Place {
 public:
  // Adopts a place that `take` has already counted. Copying is deleted because each copy would
  // give the same place back again.
  Place(std::shared_ptr<OpenStreams> open, std::string call) : open_(std::move(open)), call_(std::move(call)) {}
  ~Place() { open_->give_back(call_); }
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;

 private:
  const std::shared_ptr<OpenStreams> open_;
  const std::string call_;
};

}  // namespace

// The engine is captured by reference and must outlive the returned opener.
net::StreamOpener stream_opener(Engine& engine, KeyCheck check, StreamLimits limits) {
  auto open = std::make_shared<OpenStreams>(limits);
  return [&engine, check = std::move(check), open](const net::Request& request) -> net::Upgrade {
    if (!net::loopback_host(request.header("Host"), request.port)) {
      return {nullptr, 403, R"({"err_code":"FORBIDDEN","err_msg":"Streams are opened at 127.0.0.1 or localhost."})", {}, {}};
    }
    if (request.path() != kListenPath) {
      return {nullptr, 404, R"({"err_code":"NOT_FOUND","err_msg":"Streams are opened at /v1/listen."})", {}, {}};
    }
    const auto authorization = request.header("Authorization");
    constexpr std::string_view scheme = "Token ";
    const auto call = authorization.starts_with(scheme) ? check(authorization.substr(scheme.size())) : std::nullopt;
    if (!call) {
      return {nullptr, 401, R"({"err_code":"INVALID_AUTH","err_msg":"Invalid credentials."})", {}, {}};
    }
    const auto log = quornvale_core::log::logger("quornvale_devservice::stt");
    // Made before the place is taken, so that an exception here leaves the counts untouched.
    auto stream = std::make_unique<SttStream>(engine, *call, ModelInfo{std::string(engine.name()), engine.description()});
    if (!open->take(*call)) {
      log->info("refused a speech-to-text stream: too many open");
      return {nullptr, 429, {}, open->refusal(), {}};
    }
    // Call ids open the call's summary page without sign-in: only for debugging.
    log->debug("stream opened for call {} ({})", *call, engine.name());
    return {std::move(stream), 101, {}, {}, std::make_shared<Place>(open, *call)};
  };
}

}  // namespace quornvale_devservice::stt
