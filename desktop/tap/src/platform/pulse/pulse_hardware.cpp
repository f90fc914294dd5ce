/*
 * Offers one connection, at most one tap description and at most one recorder under fixed object
 * ids. The tap comes first: creating it connects and stores its description. Creating the device
 * then turns that description into a recorder, and the I/O procedure calls are refused until it
 * exists. These calls and the recorder's callbacks meet under the connection's lock, while
 * listeners are handed to their own main loops instead of being run in place.
 */
#include "platform/pulse/pulse_hardware.hpp"

#include "platform/pulse/playback_streams.hpp"
#include "program/main_loop.hpp"

#include <algorithm>

namespace quornvale_tap::platform::pulse {
namespace {

constexpr ObjectId tap_object = 1;
constexpr ObjectId device_object = 2;
constexpr IoProcId proc_object = 1;

}  // namespace

PulseHardware::~PulseHardware() {
  // With the lock held across both steps, no callback of the recorder can run once it is gone:
  // disconnecting cancels every operation still in flight.
  if (!connection_.started()) return;
  Connection::Lock lock(connection_);
  recorder_.reset();
  connection_.disconnect();
}

Status PulseHardware::translate_pid(std::int32_t pid, ObjectId& object) {
  object = 0;
  if (const int error = connection_.connect()) return error;
  Connection::Lock lock(connection_);
  const auto streams = list_playback_streams(connection_);
  if (!streams) return connection_.error_code();
  // A stream of unknown process matches no pid. Status 0 with object 0 means that no listed stream
  // belongs to the process.
  if (std::any_of(streams->begin(), streams->end(), [&](const PlaybackStream& s) { return s.pid == pid; })) {
    object = static_cast<ObjectId>(pid);
  }
  return 0;
}

Status PulseHardware::create_process_tap(const TapDescription& description, ObjectId& tap) {
  if (const int error = connection_.connect()) return error;
  tap_ = description;
  tap = tap_object;
  return 0;
}

Status PulseHardware::create_aggregate_device(const AggregateDescription& description, ObjectId& device) {
  const bool names_our_tap = tap_ && std::any_of(description.taps.begin(), description.taps.end(),
                                                 [&](const AggregateTap& t) { return t.uid == tap_->uuid; });
  if (!names_our_tap) return PA_ERR_NOENTITY;
  Selection selection{tap_->mode, {}};
  for (const ObjectId process : tap_->processes) selection.pids.push_back(static_cast<std::int32_t>(process));
  // In global mode the list names what is left out: processes {10} and excluded_pids {20} give
  // {10, 20}, and every other stream is recorded, also one of unknown process. In mixdown mode the
  // list names what is recorded, so excluded_pids must stay out of it.
  if (tap_->mode == TapMode::global_excluding_processes) {
    selection.pids.insert(selection.pids.end(), tap_->excluded_pids.begin(), tap_->excluded_pids.end());
  }
  Connection::Lock lock(connection_);
  const auto rate = TapRecorder::starting_rate(connection_, selection);
  if (!rate) return connection_.error_code();
  recorder_ = std::make_unique<TapRecorder>(connection_, std::move(selection), *rate, [this] { announce(format_listeners_); });
  device = device_object;
  return 0;
}

Status PulseHardware::read_tap_format(ObjectId tap, capture::StreamFormat& format) {
  // The format's rate comes from the recorder, so a tap has no format before its device is made.
  // No connection lock is needed, as format() guards the rate with its own mutex.
  if (tap != tap_object || !tap_ || !recorder_) return PA_ERR_NOENTITY;
  format = recorder_->format();
  return 0;
}

Status PulseHardware::read_device_status(ObjectId device) {
  if (!is_device(device)) return PA_ERR_NOENTITY;
  Connection::Lock lock(connection_);
  return connection_.lost_status();
}

Status PulseHardware::add_listener(ObjectId object, Property property, program::MainLoop& loop,
                                   std::function<void()> listener) {
  const ObjectId owner = property == Property::tap_format ? tap_object : device_object;
  if (object != owner) return PA_ERR_INVALID;
  Connection::Lock lock(connection_);
  if (property != Property::device_is_alive) {
    format_listeners_.emplace_back(&loop, std::move(listener));
    return 0;
  }
  // Stored before the loss is checked, so that the announcement below reaches this listener too.
  alive_listeners_.emplace_back(&loop, std::move(listener));
  // Also when the connection was lost before: the listener then runs at once.
  connection_.on_lost([this] { announce(alive_listeners_); });
  if (connection_.lost_status() != 0) announce(alive_listeners_);
  return 0;
}

Status PulseHardware::create_io_proc(ObjectId device, IoProc proc, IoProcId& id) {
  if (!is_device(device)) return PA_ERR_NOENTITY;
  Connection::Lock lock(connection_);
  recorder_->set_io_proc(std::move(proc));
  id = proc_object;
  return 0;
}

Status PulseHardware::start(ObjectId device, IoProcId id) {
  if (!is_device(device) || id != proc_object) return PA_ERR_NOENTITY;
  Connection::Lock lock(connection_);
  return recorder_->start();
}

Status PulseHardware::stop(ObjectId device, IoProcId id) {
  if (!is_device(device) || id != proc_object) return PA_ERR_NOENTITY;
  Connection::Lock lock(connection_);
  recorder_->stop();
  return 0;
}

Status PulseHardware::destroy_io_proc(ObjectId device, IoProcId id) {
  if (!is_device(device) || id != proc_object) return PA_ERR_NOENTITY;
  Connection::Lock lock(connection_);
  // Without a procedure the recorder still mixes what arrives but hands nothing on; only stop() or
  // destroying the device closes the monitors.
  recorder_->set_io_proc(nullptr);
  return 0;
}

Status PulseHardware::destroy_aggregate_device(ObjectId device) {
  if (!is_device(device)) return PA_ERR_NOENTITY;
  Connection::Lock lock(connection_);
  // The recorder's destructor stops it, which needs the lock. The tap's description stays, so
  // another device can be made from it.
  recorder_.reset();
  return 0;
}

Status PulseHardware::destroy_process_tap(ObjectId tap) {
  if (tap != tap_object || !tap_) return PA_ERR_NOENTITY;
  // A device already made keeps recording, since its recorder owns a selection of its own.
  tap_.reset();
  return 0;
}

bool PulseHardware::is_device(ObjectId device) const { return device == device_object && recorder_ != nullptr; }

void PulseHardware::announce(const Listeners& listeners) {
  // With the lock held: hand the listeners to their main loops.
  for (const auto& [loop, listener] : listeners) loop->post(listener);
}

}  // namespace quornvale_tap::platform::pulse
