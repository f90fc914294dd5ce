/*
 * Takes the capture from command line to running audio: it describes the tap, creates it, wraps it
 * in an aggregate device, reads the format, and only then attaches and starts the I/O procedure.
 * Audio flows on the platform's thread through the capture path to standard output, while
 * listeners, the parent watch and SIGTERM are served by the main loop. Each setup step uses ids or
 * state left by the ones before it, and a failed step reports an error event and ends the process.
 */
#include "program/tap_program.hpp"

#include "program/status_line.hpp"
#include "program/uuid.hpp"

#include <csignal>
#include <unistd.h>
#include <vector>

namespace quornvale_tap::program {
namespace {

constexpr int stdout_fd = 1;
constexpr int stderr_fd = 2;

void status(const nlohmann::ordered_json& object) { write_status(stderr_fd, object); }

// Runs in signal context, where _exit is allowed but exit(), which runs handlers and flushes
// streams, is not.
void exit_on_sigpipe(int) { ::_exit(0); }

// Only these four fields decide whether a format counts as changed; a difference in another one
// passes unnoticed.
bool same_layout(const capture::StreamFormat& a, const capture::StreamFormat& b) {
  return a.sample_rate == b.sample_rate && a.channels_per_frame == b.channels_per_frame &&
         a.format_flags == b.format_flags && a.bytes_per_frame == b.bytes_per_frame;
}

}  // namespace

// The sink reports a failure on the I/O thread, so the lambda only posts; fail() then runs on the
// main thread once the loop gets to it.
TapProgram::TapProgram(platform::AudioHardware& hardware, StandardDescriptors standard)
    : hardware_(hardware),
      stdout_sink_(stdout_fd, standard.output_was_closed, [this](int error) {
        // Status lines are written on the main thread only.
        loop_.post([this, error] { fail("could not write the audio (" + std::to_string(error) + ")", 2); });
      }) {}

void TapProgram::run(std::span<const std::string_view> args) {
  auto read = read_arguments(args);
  // fail() does not return, so a usage error cannot reach the std::get below.
  if (auto* usage = std::get_if<UsageError>(&read)) fail(usage->message, 1);
  options_ = std::get<Options>(std::move(read));
  if (options_.pids.empty() && !options_.global) fail("give --pids or --global", 1);

  const platform::TapDescription description = describe_tap();

  status({{"event", "creating_tap"}});
  if (const auto s = hardware_.create_process_tap(description, tap_id_); s != 0) {
    fail("could not create the audio tap (" + std::to_string(s) +
             "). Check System Settings > Privacy & Security > Screen & System Audio Recording.",
         2);
  }

  // The device gets a UUID of its own and refers to the tap through the one in `description`.
  aggregate_uid_ = random_uuid();
  const platform::AggregateDescription aggregate{
      .name = "Quornvale capture",
      .uid = aggregate_uid_,
      .is_private = true,
      .tap_auto_start = true,
      .taps = {{.uid = description.uuid, .drift = true}},
  };
  if (const auto s = hardware_.create_aggregate_device(aggregate, aggregate_id_); s != 0) {
    fail("could not create the capture device (" + std::to_string(s) + ")", 2);
  }

  // The resampler needs a rate above 0, so a first format without one counts as unreadable.
  if (hardware_.read_tap_format(tap_id_, tap_format_) != 0 || !(tap_format_.sample_rate > 0)) {
    fail("could not read the tap format", 2);
  }
  status(format_line(tap_format_));
  // Must exist before the listeners and the I/O procedure are set up, as both dereference it.
  capture_.emplace(tap_format_, stdout_sink_);

  hardware_.add_listener(tap_id_, platform::Property::tap_format, loop_, [this] { refresh_format(); });
  hardware_.add_listener(aggregate_id_, platform::Property::nominal_sample_rate, loop_,
                         [this] { refresh_format(); });
  hardware_.add_listener(aggregate_id_, platform::Property::device_is_alive, loop_, [this] { check_device(); });

  // The baseline that watch_parent() compares with, so it is set before the timer starts.
  parent_pid_ = ::getppid();
  loop_.start_timer(std::chrono::seconds(1), std::chrono::seconds(1), [this] { watch_parent(); });

  const auto io_proc = [this](capture::BufferList buffers) { capture_->process(buffers); };
  if (const auto s = hardware_.create_io_proc(aggregate_id_, io_proc, proc_id_); s != 0) {
    fail("could not attach to the capture device (" + std::to_string(s) + ")", 2);
  }
  if (hardware_.start(aggregate_id_, proc_id_) != 0) fail("could not start capture", 2);
  status({{"event", "running"}});

  // By now the ids that tear_down() hands back are all set.
  loop_.handle_signal(SIGTERM, [this] { tear_down(); });
  struct sigaction action {};
  action.sa_handler = exit_on_sigpipe;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);

  loop_.run();
  ::_exit(0);
}

void TapProgram::fail(const std::string& message, int exit_status) {
  status({{"event", "error"}, {"message", message}});
  ::_exit(exit_status);
}

// A process without an audio object shows up either as an error status or as object 0; both give
// an empty result.
std::optional<platform::ObjectId> TapProgram::process_object(std::int32_t pid) {
  platform::ObjectId object = 0;
  if (hardware_.translate_pid(pid, object) != 0 || object == 0) return std::nullopt;
  return object;
}

platform::TapDescription TapProgram::describe_tap() {
  platform::TapDescription description;
  if (options_.global) {
    description.mode = platform::TapMode::global_excluding_processes;
    // 0 means that no process was named for exclusion.
    if (options_.exclude_self != 0) {
      if (auto object = process_object(options_.exclude_self)) description.processes.push_back(*object);
      // The pid is listed even when it has no audio object, so `excluded_pids` can hold more
      // entries than `processes`.
      description.excluded_pids.push_back(options_.exclude_self);
    }
    const pid_t parent = ::getppid();
    if (auto object = process_object(parent)) description.processes.push_back(*object);
    description.excluded_pids.push_back(parent);
  } else {
    description.mode = platform::TapMode::mixdown_of_processes;
    // Pids without an audio object are skipped: of two requested, one that resolves is enough, and
    // only when none does the program end with status 3.
    for (const std::int32_t pid : options_.pids) {
      if (auto object = process_object(pid)) description.processes.push_back(*object);
    }
    if (description.processes.empty()) {
      fail("none of the requested processes are audio processes yet; is the app playing sound?", 3);
    }
  }
  description.name = "Quornvale tap";
  description.is_private = true;
  description.mute_behavior = 0;
  description.uuid = random_uuid();
  return description;
}

nlohmann::ordered_json TapProgram::format_line(const capture::StreamFormat& format) const {
  return {
      {"event", "format"},
      {"sample_rate", format.sample_rate},
      {"channels", format.channels_per_frame},
      {"mode", options_.global ? "global" : "processes"},
      {"pids", options_.pids},
  };
}

// Both the tap's format and the device's rate lead here, so one change may call this twice; the
// second call finds the same layout and reports nothing. An unreadable format or a rate of 0
// leaves the current one in force.
void TapProgram::refresh_format() {
  capture::StreamFormat fresh{};
  if (hardware_.read_tap_format(tap_id_, fresh) != 0 || !(fresh.sample_rate > 0)) return;
  if (same_layout(fresh, tap_format_)) return;
  tap_format_ = fresh;
  capture_->change_format(fresh);
  auto line = format_line(fresh);
  line["changed"] = true;
  status(line);
}

void TapProgram::check_device() {
  if (const auto s = hardware_.read_device_status(aggregate_id_); s != 0) {
    fail("the audio system went away (" + std::to_string(s) + ")", 2);
  }
}

// An orphaned process gets a new parent, which changes getppid(); signal 0 sends nothing and only
// probes whether the old pid can still be signalled. The parent's end is reported as an error
// event but exits with 0.
void TapProgram::watch_parent() {
  if (::getppid() != parent_pid_ || ::kill(parent_pid_, 0) != 0) {
    status({{"event", "error"}, {"message", "parent exited"}});
    ::_exit(0);
  }
}

// Undoes the setup of run() in reverse: the procedure stops before it is destroyed, and the device
// goes before the tap it contains.
void TapProgram::tear_down() {
  hardware_.stop(aggregate_id_, proc_id_);
  hardware_.destroy_io_proc(aggregate_id_, proc_id_);
  hardware_.destroy_aggregate_device(aggregate_id_);
  hardware_.destroy_process_tap(tap_id_);
  ::_exit(0);
}

void run_tap_program(platform::AudioHardware& hardware, StandardDescriptors standard, int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  TapProgram(hardware, standard).run(args);
}

}  // namespace quornvale_tap::program
