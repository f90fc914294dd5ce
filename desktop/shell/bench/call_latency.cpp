// Latency of a running call, measured in the desktop program's own code (the window shell, the
// command handler, the capture core and the tap program, as quornvale-desktop runs them) against
// the local substitute services, whose speech-to-text service logs when sound reaches it:
//  - capture to send: a tone's onset on the speakers to its first chunk arriving at the service,
//    beside the floor of `parec` recording the same onset on the sink's monitor;
//  - the prospect's last word to the line on screen, from the overlay's own timing marks
//    (speech-to-text, request, first chunk, line).
// Run by bench/call_bench.sh, which starts the services; not part of the test run.
#include "audio_server_support.hpp"
#include "commands.hpp"
#include "context.hpp"
#include "json.hpp"
#include "platform/gtk/shell.hpp"
#include "platform/secret_service.hpp"
#include "web_view_support.hpp"

#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <regex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using namespace quornvale_desktop_lib;
using Json = nlohmann::json;
using quornvale_core::testing::shell;
using quornvale_desktop_lib::testing::spin_until;

constexpr int kBursts = 20;

std::int64_t unix_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void spin_for(std::chrono::milliseconds time) {
  spin_until([] { return false; }, time);
}

double median(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Onsets of sound (a loud sample after half a second of quiet) that `parec` records on the sink's
// monitor, as Unix microseconds.
class MonitorOnsets {
 public:
  // The shell says its pid, which becomes parec's, before the audio starts.
  MonitorOnsets()
      : pipe_(popen("echo $$; exec parec -d null_out.monitor --raw --format=s16le --rate=48000 --channels=1 "
                    "--latency-msec=10",
                    "r")) {
    char line[32] = {};
    if (pipe_ && std::fgets(line, sizeof line, pipe_)) parec_ = static_cast<pid_t>(std::atol(line));
    reader_ = std::thread([this] {
      std::int16_t block[480];
      std::int64_t last_sound = 0;
      while (!stop_ && std::fread(block, sizeof block, 1, pipe_) == 1) {
        const auto now = unix_us();
        const bool loud = std::any_of(std::begin(block), std::end(block), [](std::int16_t s) { return std::abs(s) >= 1000; });
        if (!loud) continue;
        if (now - last_sound >= 500'000) {
          std::lock_guard lock(mutex_);
          onsets_.push_back(now);
        }
        last_sound = now;
      }
    });
  }
  ~MonitorOnsets() {
    stop_ = true;
    if (parec_ > 0) ::kill(parec_, SIGTERM);
    reader_.join();
    pclose(pipe_);
  }
  std::optional<std::int64_t> first_after(std::int64_t t) {
    std::lock_guard lock(mutex_);
    for (const auto onset : onsets_) {
      if (onset >= t) return onset;
    }
    return std::nullopt;
  }

 private:
  FILE* pipe_;
  pid_t parec_ = 0;
  std::atomic<bool> stop_ = false;
  std::mutex mutex_;
  std::vector<std::int64_t> onsets_;
  std::thread reader_;
};

// The arrivals of sound on the call-audio channel that the speech-to-text service logged.
std::optional<std::int64_t> service_onset_after(const std::string& log_path, std::int64_t t) {
  std::ifstream log(log_path);
  static const std::regex sound(R"(sound on them at (\d+) us)");
  for (std::string line; std::getline(log, line);) {
    std::smatch m;
    if (std::regex_search(line, m, sound) && std::stoll(m[1]) >= t) return std::stoll(m[1]);
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: quornvale_call_latency <service log> <sign-in link>\n";
    return 2;
  }
  const std::string service_log = argv[1];
  const std::string link = argv[2];
  if (!gtk_init_check(nullptr, nullptr)) {
    std::cerr << "no display\n";
    return 2;
  }

  AppState state;
  platform::SecretServiceKeyring keyring;
  std::vector<std::string> page_log;
  std::mutex log_mutex;
  std::optional<CommandHandler> commands;
  platform::GtkShell app({.command = [&](std::string_view command, std::string_view args, std::string_view window,
                                          Reply reply) {
    if (command == "app_log") {
      std::lock_guard lock(log_mutex);
      page_log.push_back(Json::parse(args, nullptr, false).value("line", ""));
    }
    commands->invoke(command, args, window, std::move(reply));
  }});
  quornvale_core::runtime::Runtime runtime;
  SecretStore secrets(keyring);
  commands.emplace(app, state, runtime, secrets);
  const auto context = build_context(embedded_assets());
  app.open_windows(context);
  const auto logged = [&](const std::string& part) {
    std::lock_guard lock(log_mutex);
    return std::any_of(page_log.begin(), page_log.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
  };
  if (!spin_until([&] { return logged("main window: rendered") && logged("overlay window: rendered"); }, 30s)) {
    std::cerr << "the pages did not render\n";
    return 1;
  }

  // Sign in, then a self-test call long enough for every burst.
  std::string link_json;
  quornvale_core::json::append_string(link_json, link);
  app.emit("connect-url", link_json);
  if (!spin_until([&] { auto token = keyring.get("session"); return token && *token; }, 20s)) {
    std::cerr << "sign-in failed\n";
    return 1;
  }
  spin_for(1s);
  app.emit("selftest", std::to_string(kBursts * 4 + 30));
  if (!spin_until([&] { return logged("overlay: transcription connected"); }, 30s)) {
    std::cerr << "the call did not start\n";
    return 1;
  }
  const auto overlay_js = [&](const std::string& body) {
    return quornvale_desktop_lib::testing::run_js(dynamic_cast<platform::ShellWindow*>(app.window("overlay"))->web_view(), body);
  };
  // The diagnostics rail shows the page's own marks; an observer notes when a line reaches the DOM.
  overlay_js(
              "window.dispatchEvent(new KeyboardEvent('keydown', {key: 'd', ctrlKey: true}));"
              "window.benchLines = []; let shown = ''; let phase = '';"
              "new MutationObserver(() => {"
              "  const text = document.querySelector('[data-testid=line]')?.textContent ?? '';"
              "  const now = document.querySelector('[data-testid=overlay]')?.dataset.phase ?? '';"
              "  /* A new line, or the same line again once the reply is in. */"
              "  if (text !== shown || (phase === 'thinking' && now === 'locked')) window.benchLines.push([Date.now(), text]);"
              "  shown = text; phase = now;"
              "}).observe(document.body, {subtree: true, childList: true, characterData: true, attributes: true});"
              "return 0;");

  quornvale_core::testing::SinkTone prospect(440);
  prospect.set_audible(false);
  prospect.wait_until_playing();
  MonitorOnsets monitor;
  spin_for(2s);

  std::vector<double> send, floor, stt, req, first, line, e2e, spoken_to_shown;
  static const std::regex rail(R"(stt (\S+) · req (\S+) · first (\S+) · line (\S+) · e2e (\S+) ms)");
  for (int i = 0; i < kBursts; ++i) {
    const auto onset = unix_us();
    prospect.set_audible(true);
    spin_for(1000ms);
    prospect.set_audible(false);
    const auto stop = unix_us();
    spin_for(3000ms);
    if (auto arrived = service_onset_after(service_log, onset)) send.push_back((*arrived - onset) / 1000.0);
    if (auto recorded = monitor.first_after(onset)) floor.push_back((*recorded - onset) / 1000.0);
    // The line that reached the DOM after the tone stopped; the playback's own delay (the floor) is
    // taken off, so the figure starts when the sound ended on the speakers.
    const auto shown = Json::parse(
        overlay_js("return window.benchLines.filter(([t]) => t * 1000 > " + std::to_string(stop) + ")[0]?.[0] ?? 0;"),
        nullptr, false);
    if (shown.is_number() && shown.get<double>() > 0 && !floor.empty()) {
      spoken_to_shown.push_back(shown.get<double>() - stop / 1000.0 - floor.back());
    }
    const auto text = Json::parse(overlay_js("return document.querySelector('[data-testid=diagnostics]')?.textContent ?? '';"),
                                  nullptr, false);
    std::smatch m;
    const std::string rail_text = text.is_string() ? text.get<std::string>() : "";
    if (std::regex_search(rail_text, m, rail)) {
      const auto add = [](std::vector<double>& to, const std::string& v) {
        if (v != "–") to.push_back(std::stod(v));
      };
      add(stt, m[1]);
      add(req, m[2]);
      add(first, m[3]);
      add(line, m[4]);
      add(e2e, m[5]);
    }
  }
  std::printf("capture to send (tone onset on the speakers to its first chunk at the service): median %.1f ms over %zu; "
              "floor (parec on the sink's monitor): %.1f ms over %zu\n",
              median(send), send.size(), median(floor), floor.size());
  std::printf("prospect's last word to the line on screen: median %.0f ms over %zu; the page's own marks: e2e %.0f "
              "(stt %.0f, req %.0f, first %.0f, line %.0f)\n",
              median(spoken_to_shown), spoken_to_shown.size(), median(e2e), median(stt), median(req), median(first),
              median(line));
  stop_capture(state);
  return 0;
}
