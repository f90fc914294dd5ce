#include "hear.hpp"

#include "files.hpp"
#include "log.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <set>

namespace quornvale_desktop_lib {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;  // its objects keep their keys in ascending byte order
namespace fs = std::filesystem;

constexpr auto kTick = 500ms;

// The record file, shared by the check and its two listeners; closed when the last lets go.
class RecordFile {
 public:
  RecordFile(const fs::path& path, Clock::time_point start) : file_(std::fopen(path.c_str(), "wb")), start_(start) {}
  ~RecordFile() {
    if (file_) std::fclose(file_);
  }
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  std::uint64_t elapsed_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count();
  }

  // One whole line per record; a failed write loses the record only.
  void write(const Json& record) {
    const auto line = record.dump() + "\n";
    std::lock_guard lock(mutex_);
    put(line);
  }

  // Writes the record that ends the check and closes the file, so that a listener that was already
  // running on another thread when it was removed writes nothing after it.
  void close(const Json& last) {
    const auto line = last.dump() + "\n";
    std::lock_guard lock(mutex_);
    put(line);
    if (file_) std::fclose(file_);
    file_ = nullptr;
  }

 private:
  void put(const std::string& line) {
    if (!file_) return;
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fflush(file_);
  }

  std::mutex mutex_;
  std::FILE* file_;
  Clock::time_point start_;
};

// A level as a JSON number widened to 64 bits; null when it is not finite.
Json level(float value) { return std::isfinite(value) ? Json(static_cast<double>(value)) : Json(nullptr); }

// Two checks started within one second would share a name: the later one gets "-2", "-3" … Names
// stay claimed for the life of the process, so a check never empties an earlier check's file.
class FileNames {
 public:
  fs::path claim(const fs::path& dir, std::uint64_t unix_seconds) {
    std::lock_guard lock(mutex_);
    const auto base = "hear-" + std::to_string(unix_seconds);
    auto path = dir / (base + ".jsonl");
    for (int n = 2; in_use_.count(path); ++n) path = dir / (base + "-" + std::to_string(n) + ".jsonl");
    in_use_.insert(path);
    return path;
  }
 private:
  std::mutex mutex_;
  std::set<fs::path> in_use_;
};

FileNames& file_names() {
  static FileNames names;
  return names;
}

std::uint64_t unix_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::seconds>(since).count();
}

App::ListenerId record_event(App& app, std::shared_ptr<RecordFile> file, const std::string& event) {
  return app.listen(event, [file, event](std::string_view payload) {
    auto data = Json::parse(payload, nullptr, false);
    if (data.is_discarded()) data = Json(std::string(payload));
    file->write({{"event", event}, {"ms", file->elapsed_ms()}, {"data", std::move(data)}});
  });
}

}  // namespace

net::awaitable<void> hear(App& app, AppState& state, std::uint64_t seconds) {
  const auto path = file_names().claim(log_dir(), unix_seconds());
  auto file = std::make_shared<RecordFile>(path, Clock::now());
  quornvale_core::log::logger("quornvale_desktop_lib")->info("hearing check for {}s, log at {}", seconds, path.string());
  file->write({{"event", "start"}, {"ms", 0}, {"seconds", seconds}});

  const auto status_listener = record_event(app, file, "capture_status");
  const auto transcript_listener = record_event(app, file, "transcript");
  const auto stop_listening = [&] {
    app.unlisten(status_listener);
    app.unlisten(transcript_listener);
  };

  // A named argument: g++ 12 destroys a temporary inside a co_await expression twice.
  StartArgs defaults;
  auto started = co_await start_capture(app, state, std::move(defaults));
  if (!started) {
    stop_listening();
    file->close({{"event", "error"}, {"ms", file->elapsed_ms()}, {"message", started.error().message()}});
    co_return;
  }
  file->write({{"event", "sources"}, {"ms", file->elapsed_ms()}, {"mic", started->mic}, {"remote", started->remote}});

  float mic_peak = 0;
  float remote_peak = 0;
  const std::uint64_t ticks = seconds > std::numeric_limits<std::uint64_t>::max() / 2
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : seconds * 2;
  net::steady_timer timer(co_await net::this_coro::executor);
  for (std::uint64_t i = 0; i < ticks; ++i) {
    timer.expires_after(kTick);
    co_await timer.async_wait(net::use_awaitable);
    const float mic = state.mic_meter.get();
    const float remote = state.remote_meter.get();
    // A level that is not a number fails both comparisons and leaves its peak alone.
    if (mic > mic_peak) mic_peak = mic;
    if (remote > remote_peak) remote_peak = remote;
    file->write({{"event", "levels"}, {"ms", file->elapsed_ms()}, {"mic", level(mic)}, {"remote", level(remote)}});
  }

  stop_capture(state);
  stop_listening();
  file->close({{"event", "done"}, {"ms", file->elapsed_ms()}, {"mic_peak", level(mic_peak)}, {"remote_peak", level(remote_peak)}});
}

}  // namespace quornvale_desktop_lib
