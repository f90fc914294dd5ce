#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

// The value types that leave the capture core, and their JSON forms for the page.
namespace quornvale_core::types {

// The two audio channels; the value doubles as the mixer's queue index and the speech-to-text
// service's channel index.
enum class Channel : std::uint8_t { mic = 0, remote = 1 };

std::string_view channel_name(Channel channel);  // "mic" / "remote"

// One block of 16 kHz mono audio from one source.
struct Frame {
  std::vector<std::int16_t> samples;
  Channel channel;
};

struct Levels {
  float mic = 0.0f;
  float remote = 0.0f;
  bool operator==(const Levels&) const = default;
};

// The capture state as the page sees it.
struct CaptureStatus {
  struct Idle {
    bool operator==(const Idle&) const = default;
  };
  struct Starting {
    bool operator==(const Starting&) const = default;
  };
  struct Running {
    std::string mic;
    std::string remote;
    bool operator==(const Running&) const = default;
  };
  struct Degraded {
    std::string message;
    bool operator==(const Degraded&) const = default;
  };
  struct Reconnecting {
    std::uint32_t attempt;
    std::string message;
    bool operator==(const Reconnecting&) const = default;
  };
  struct Stopped {
    std::string reason;
    bool operator==(const Stopped&) const = default;
  };
  struct Failed {
    std::string message;
    bool operator==(const Failed&) const = default;
  };

  std::variant<Idle, Starting, Running, Degraded, Reconnecting, Stopped, Failed> value;

  template <class V>
    requires(!std::is_same_v<std::remove_cvref_t<V>, CaptureStatus> && std::is_constructible_v<decltype(value), V>)
  CaptureStatus(V&& v) : value(std::forward<V>(v)) {}
  bool operator==(const CaptureStatus&) const = default;
};

// One event of the streaming transcription; times are seconds since the stream began.
struct TranscriptEvent {
  struct Connected {
    bool operator==(const Connected&) const = default;
  };
  struct Interim {
    Channel channel;
    std::string text;
    bool operator==(const Interim&) const = default;
  };
  struct Final {
    Channel channel;
    std::string text;
    double start;
    double end;
    bool speech_final;
    bool operator==(const Final&) const = default;
  };
  struct UtteranceEnd {
    Channel channel;
    double last_word_end;
    bool operator==(const UtteranceEnd&) const = default;
  };
  struct SpeechStarted {
    Channel channel;
    bool operator==(const SpeechStarted&) const = default;
  };
  struct Closed {
    std::string reason;
    bool operator==(const Closed&) const = default;
  };
  struct Error {
    std::string message;
    bool operator==(const Error&) const = default;
  };

  std::variant<Connected, Interim, Final, UtteranceEnd, SpeechStarted, Closed, Error> value;

  template <class V>
    requires(!std::is_same_v<std::remove_cvref_t<V>, TranscriptEvent> && std::is_constructible_v<decltype(value), V>)
  TranscriptEvent(V&& v) : value(std::forward<V>(v)) {}
  bool operator==(const TranscriptEvent&) const = default;
};

// Compact JSON: tag key first, fields in declaration order.
std::string to_json(Channel channel);
std::string to_json(const Levels& levels);
std::string to_json(const CaptureStatus& status);
std::string to_json(const TranscriptEvent& event);

}  // namespace quornvale_core::types
