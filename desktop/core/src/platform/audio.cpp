/*
 * Names sample formats, words backend errors uniformly and binds the generic audio interface to
 * its PulseAudio host.
 */
#include "platform/audio.hpp"

#include "platform/pulse/host.hpp"

#include <fmt/format.h>

namespace quornvale_core::platform::audio {

// The switch has no default, so compilers can warn when a new format lacks a name; only a value
// outside the enumerators reaches the "?" at the end.
std::string_view short_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::i8: return "I8";
    case SampleFormat::i16: return "I16";
    case SampleFormat::i32: return "I32";
    case SampleFormat::i64: return "I64";
    case SampleFormat::u8: return "U8";
    case SampleFormat::u16: return "U16";
    case SampleFormat::u32: return "U32";
    case SampleFormat::u64: return "U64";
    case SampleFormat::f32: return "F32";
    case SampleFormat::f64: return "F64";
  }
  return "?";
}

Error backend_specific_error(std::string_view description) {
  return Error(fmt::format("A backend-specific error has occurred: {}", description));
}

std::unique_ptr<Host> default_host() { return std::make_unique<pulse::PulseHost>(); }

}  // namespace quornvale_core::platform::audio
