#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

// What turns one channel's stretches of speech into text. One recognizer per channel of a
// stream; the channel track calls it from one thread at a time.
namespace quornvale_devservice::stt {

class Recognizer {
 public:
  virtual ~Recognizer() = default;
  // A stretch of speech starts; its samples follow.
  virtual void begin() = 0;
  virtual void feed(std::span<const std::int16_t> samples) = 0;
  // The text so far while the stretch runs (empty when there is none yet).
  virtual std::string partial() = 0;
  // The stretch is over: its text, possibly empty.
  virtual std::string end() = 0;
};

// The channels of the stream, in the order they are interleaved: the microphone, the call audio.
enum class Side { me = 0, them = 1 };

// Makes the recognizers; one engine serves the whole service.
//
// Thread safety: `recognizer` may be called from any thread.
class Engine {
 public:
  virtual ~Engine() = default;
  // The recognizer of one side of one call; `call_id` lets an engine keep its place across the
  // call's reconnections.
  virtual std::unique_ptr<Recognizer> recognizer(std::string_view call_id, Side side) = 0;
  // "script" or "sphinx".
  virtual std::string_view name() const = 0;
  // One line for people: what produces the text.
  virtual std::string description() const = 0;
};

}  // namespace quornvale_devservice::stt
