/*
 * Plays a text script as if it were the audio system, so that the tap program can run without one.
 * The constructor parses the script into a format, a table of call results and a list of steps;
 * the platform calls then write a log line and answer from those. A successful start() spawns the
 * I/O thread, which walks the steps, handing buffers to the I/O proc or changing the format and
 * notifying the main loop. The listeners, loop pointer and I/O proc carry no lock, so they have to
 * be registered before start(). stop() or the destructor raises `stopping_` and joins the thread.
 */
#include "sim_hardware.hpp"

#include "program/main_loop.hpp"

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <future>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace quornvale_tap::sim {
namespace {

capture::StreamFormat read_format(std::istream& in) {
  capture::StreamFormat format;
  in >> format.sample_rate >> format.channels_per_frame >> format.format_flags >> format.bytes_per_frame >>
      format.bits_per_channel;
  // A failed extraction leaves the stream failed, so this one check covers all five fields.
  if (!in) throw std::runtime_error("bad format line");
  format.format_id = capture::format_linear_pcm;
  // With one frame to a packet, the packet size below is the frame size.
  format.frames_per_packet = 1;
  format.bytes_per_packet = format.bytes_per_frame;
  return format;
}

// "V" or "V*N", appended as N samples of the given type.
template <typename Sample>
void append_values(const std::string& word, std::vector<std::uint8_t>& bytes) {
  // "0.5*480" gives the value 0.5 and 480 copies. Without a star `find` returns npos, and the
  // substr below takes the whole word.
  const auto star = word.find('*');
  // For int16 the cast drops the fraction, so "1.9" is stored as 1.
  const auto value = static_cast<Sample>(std::stod(word.substr(0, star)));
  const std::size_t copies = star == std::string::npos ? 1 : std::stoul(word.substr(star + 1));
  for (std::size_t i = 0; i < copies; ++i) {
    const auto* raw = reinterpret_cast<const std::uint8_t*>(&value);
    bytes.insert(bytes.end(), raw, raw + sizeof value);
  }
}

// Consumes the rest of the directive's line; the caller sets the kind, since io and repeat share
// this syntax. In planar layout `channels` keeps its default of 1, as each buffer holds one
// channel.
Action read_io(std::istream& in) {
  Action action;
  std::string layout;
  in >> layout;
  std::string word;
  if (layout == "planar") {
    // The first buffer is opened here and "|" opens the next, so "0.5*2 | -" becomes one buffer of
    // 8 bytes and one without data.
    action.buffers.emplace_back(std::vector<std::uint8_t>{});
    while (in >> word) {
      if (word == "|") {
        action.buffers.emplace_back(std::vector<std::uint8_t>{});
      } else if (word == "-") {
        // Unlike an empty vector, an empty optional reaches the I/O proc as a null pointer with
        // size 0.
        action.buffers.back().reset();
      } else {
        append_values<float>(word, *action.buffers.back());
      }
    }
    return action;
  }
  in >> action.channels;
  action.buffers.emplace_back(std::vector<std::uint8_t>{});
  while (in >> word) {
    if (layout == "float") {
      append_values<float>(word, *action.buffers.back());
    } else if (layout == "int16") {
      append_values<std::int16_t>(word, *action.buffers.back());
    } else {
      throw std::runtime_error("unknown buffer layout " + layout);
    }
  }
  return action;
}

std::string join(const std::vector<platform::ObjectId>& ids) {
  std::string text;
  for (const auto id : ids) text += (text.empty() ? "" : ",") + std::to_string(id);
  // The dash keeps the field visible in the log line when the list is empty.
  return text.empty() ? "-" : text;
}

// Fixed and distinct ids, so a log line shows by its number which object a call was given.
constexpr platform::ObjectId tap_object = 100;
constexpr platform::ObjectId device_object = 200;
constexpr platform::IoProcId proc_id = 300;

}  // namespace

SimHardware::SimHardware(const std::string& script_path, const std::string& log_path) {
  // Set before the script is loaded, so that a format directive can replace it. Two channels of 4
  // bytes make the 8 bytes of a frame.
  format_ = {48000.0, capture::format_linear_pcm, capture::flag_is_float | capture::flag_is_packed, 8, 1, 8, 2, 32, 0};
  if (!log_path.empty()) log_fd_ = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (!script_path.empty()) load(script_path);
}

SimHardware::~SimHardware() {
  // The flag has to come before the join, because a repeat step runs until it sees it.
  stopping_ = true;
  if (io_thread_.joinable()) io_thread_.join();
  if (log_fd_ >= 0) ::close(log_fd_);
}

void SimHardware::load(const std::string& script_path) {
  std::ifstream script(script_path);
  if (!script) throw std::runtime_error("cannot read " + script_path);
  std::string line;
  while (std::getline(script, line)) {
    // Without a '#' `find` returns npos and the line stays whole.
    line = line.substr(0, line.find('#'));
    std::istringstream in(line);
    std::string directive;
    if (!(in >> directive)) continue;
    if (directive == "process") {
      std::int32_t pid = 0;
      in >> pid;
      processes_.push_back(pid);
    } else if (directive == "status") {
      std::string call;
      platform::Status status = 0;
      in >> call >> status;
      statuses_[call] = status;
    } else if (directive == "format") {
      // Takes effect while loading, wherever it stands in the script; a change directive is queued
      // as a step instead.
      format_ = read_format(in);
    } else if (directive == "io" || directive == "repeat") {
      Action action = read_io(in);
      action.kind = directive == "io" ? Action::Kind::io : Action::Kind::repeat;
      actions_.push_back(std::move(action));
    } else if (directive == "change") {
      Action action;
      action.kind = Action::Kind::change;
      action.format = read_format(in);
      actions_.push_back(std::move(action));
    } else {
      // Throwing makes a misspelt directive stop the test rather than pass silently.
      throw std::runtime_error("unknown directive " + directive);
    }
  }
}

void SimHardware::log(const std::string& line) {
  if (log_fd_ < 0) return;
  // Text and newline go out in a single write on a descriptor opened for appending, so lines from
  // two threads do not mix.
  const std::string whole = line + "\n";
  [[maybe_unused]] const ssize_t ignored = ::write(log_fd_, whole.data(), whole.size());
}

// Looks the call up by the name the methods below pass in; one the script does not mention
// succeeds with 0.
platform::Status SimHardware::scripted_status(const std::string& call) const {
  const auto found = statuses_.find(call);
  return found == statuses_.end() ? 0 : found->second;
}

platform::Status SimHardware::translate_pid(std::int32_t pid, platform::ObjectId& object) {
  log("translate_pid " + std::to_string(pid));
  // An unknown PID is reported as object 0 with a status of success, so callers must look at the
  // object. With "process 42", PID 42 gives object 42 and PID 43 gives 0.
  object = 0;
  for (const auto known : processes_) {
    if (known == pid) object = static_cast<platform::ObjectId>(pid);
  }
  return 0;
}

platform::Status SimHardware::create_process_tap(const platform::TapDescription& description,
                                                 platform::ObjectId& tap) {
  const char* mode = description.mode == platform::TapMode::global_excluding_processes ? "global" : "mixdown";
  std::vector<platform::ObjectId> excluded(description.excluded_pids.begin(), description.excluded_pids.end());
  log("create_process_tap " + std::string(mode) + " " + join(description.processes) + " excluded=" + join(excluded) +
      " name=" + description.name +
      " private=" + std::to_string(description.is_private) + " mute=" + std::to_string(description.mute_behavior) +
      " uuid=" + description.uuid);
  // The id is filled in even when the scripted status is a failure.
  tap = tap_object;
  return scripted_status("create_process_tap");
}

platform::Status SimHardware::create_aggregate_device(const platform::AggregateDescription& description,
                                                      platform::ObjectId& device) {
  std::string taps;
  for (const auto& tap : description.taps) taps += " tap=" + tap.uid + ",drift=" + std::to_string(tap.drift);
  log("create_aggregate_device name=" + description.name + " uid=" + description.uid +
      " private=" + std::to_string(description.is_private) +
      " tapautostart=" + std::to_string(description.tap_auto_start) + taps);
  device = device_object;
  return scripted_status("create_aggregate_device");
}

platform::Status SimHardware::read_tap_format(platform::ObjectId tap, capture::StreamFormat& format) {
  log("read_tap_format " + std::to_string(tap));
  // The I/O thread may be replacing the format in a change step at this moment.
  std::lock_guard lock(format_mutex_);
  format = format_;
  return scripted_status("read_tap_format");
}

// The simulated device never stops working.
platform::Status SimHardware::read_device_status(platform::ObjectId) { return 0; }

platform::Status SimHardware::add_listener(platform::ObjectId object, platform::Property property,
                                           program::MainLoop& loop, std::function<void()> listener) {
  // Indexed by the enumerator's value, so the names must stay in the order of platform::Property.
  constexpr const char* names[] = {" tap_format", " nominal_sample_rate", " device_is_alive"};
  log("add_listener " + std::to_string(object) + names[static_cast<int>(property)]);
  loop_ = &loop;
  // The property is not kept with the listener: a change step runs all of them, on the loop given
  // last.
  listeners_.push_back(std::move(listener));
  return 0;
}

platform::Status SimHardware::create_io_proc(platform::ObjectId device, platform::IoProc proc, platform::IoProcId& id) {
  log("create_io_proc " + std::to_string(device));
  io_proc_ = std::move(proc);
  id = proc_id;
  return scripted_status("create_io_proc");
}

platform::Status SimHardware::start(platform::ObjectId device, platform::IoProcId id) {
  log("start " + std::to_string(device) + " " + std::to_string(id));
  const platform::Status status = scripted_status("start");
  // A scripted failure starts no thread, which leaves stop() nothing to join. Assigning over a
  // running thread would terminate the program, so stop() must come before another start().
  if (status == 0) io_thread_ = std::thread([this] { run_actions(); });
  return status;
}

platform::Status SimHardware::stop(platform::ObjectId device, platform::IoProcId id) {
  // Ends a repeat step or a wait in announce_change() within about 10 ms. Plain io steps still
  // queued are played out before the join returns.
  stopping_ = true;
  if (io_thread_.joinable()) io_thread_.join();
  // Logged after the join, so this line marks the point from which the I/O proc is no longer
  // called.
  log("stop " + std::to_string(device) + " " + std::to_string(id));
  return 0;
}

platform::Status SimHardware::destroy_io_proc(platform::ObjectId device, platform::IoProcId id) {
  log("destroy_io_proc " + std::to_string(device) + " " + std::to_string(id));
  return 0;
}

platform::Status SimHardware::destroy_aggregate_device(platform::ObjectId device) {
  log("destroy_aggregate_device " + std::to_string(device));
  return 0;
}

platform::Status SimHardware::destroy_process_tap(platform::ObjectId tap) {
  log("destroy_process_tap " + std::to_string(tap));
  return 0;
}

void SimHardware::run_actions() {
  const auto call = [this](const Action& action) {
    std::vector<capture::AudioBuffer> buffers;
    for (const auto& bytes : action.buffers) {
      // The pointers lead into `actions_`, which does not change once the script is loaded, so
      // they stay valid for the call.
      buffers.push_back({action.channels, bytes ? static_cast<std::uint32_t>(bytes->size()) : 0u,
                         bytes ? bytes->data() : nullptr});
    }
    io_proc_(buffers);
  };
  for (const Action& action : actions_) {
    switch (action.kind) {
      case Action::Kind::io:
        call(action);
        break;
      case Action::Kind::change: {
        {
          // The lock ends with this block, before the wait in announce_change(). A listener that
          // calls read_tap_format() needs the same mutex, and holding it here would block both
          // threads.
          std::lock_guard lock(format_mutex_);
          format_ = action.format;
        }
        announce_change();
        break;
      }
      case Action::Kind::repeat:
        while (!stopping_) {
          call(action);
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The loop above ends only on stopping, so steps written after a repeat are not reached.
        return;
    }
  }
}

void SimHardware::announce_change() {
  for (const auto& listener : listeners_) loop_->post(listener);
  // Waits for the listeners to have run, unless stop() (itself run on the loop) comes first.
  auto served = std::make_shared<std::promise<void>>();
  auto done = served->get_future();
  // Posted after the listeners, so it counts on the loop running its work in order. The shared
  // pointer keeps the promise alive if this function leaves early.
  loop_->post([served] { served->set_value(); });
  // Waits in short slices because stop() on the loop thread joins this one, and the marker could
  // not run until that join returned.
  while (!stopping_ && done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
  }
}

}  // namespace quornvale_tap::sim
