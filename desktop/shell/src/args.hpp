#pragma once

#include "error.hpp"
#include "json_value.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The argument and result records of the commands "start_capture" and "overlay".
namespace quornvale_desktop_lib {

struct StartArgs {
  std::string stt_url;
  std::string stt_key;
  std::vector<std::uint32_t> pids;  // empty: all system audio
  std::optional<std::string> mic_device;  // none: the system's default input

  bool operator==(const StartArgs&) const = default;
};

struct OverlayArgs {
  std::optional<bool> visible;
  std::optional<double> width;
  std::optional<double> height;

  bool operator==(const OverlayArgs&) const = default;
};

struct StartResult {
  std::string mic;
  std::string remote;
  bool transcribing = false;
};

// Read from an object (any field may be left out) or from an array in field order; the error
// texts name the fault as "duplicate field `{}`", "invalid length {}, expected {}" or
// "invalid type: {}, expected {}".
quornvale_core::Result<StartArgs> read_start_args(const json_value::Value& value);
quornvale_core::Result<OverlayArgs> read_overlay_args(const json_value::Value& value);

std::string to_json(const StartResult& result);

}  // namespace quornvale_desktop_lib
