// quornvale-devservice: the local stand-in for the product's web service and for the streaming
// speech-to-text service, so that the application runs on one machine and the tests have real
// services to talk to. `report` prints a call's summary from the store instead.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "log.hpp"
#include "net/listener.hpp"
#include "options.hpp"
#include "stt/opener.hpp"
#include "stt/script_engine.hpp"
#include "stt/sphinx_engine.hpp"
#include "web/report.hpp"
#include "web/service.hpp"

namespace {

using namespace quornvale_devservice;
namespace fs = std::filesystem;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

int fail(const quornvale_core::Error& error) {
  std::fprintf(stderr, "quornvale-devservice: %s\n", error.chain().c_str());
  return 1;
}

int report(web::Store& store, const Options& options) {
  const auto id = options.report_call.empty() ? store.latest_call() : std::optional<std::string>(options.report_call);
  const auto call = id ? store.call(*id) : std::nullopt;
  if (!call) return fail(quornvale_core::Error("no such call"));
  std::fputs(web::report_text("Call with " + call->deal.name, web::call_report(*call, store.turns(call->id))).c_str(),
             stdout);
  return 0;
}

quornvale_core::Result<std::unique_ptr<stt::Engine>> open_engine(const Options& options) {
  if (options.stt_engine == "script") {
    auto script = stt::load_script(options.script);
    if (!script) return script.take_error();
    return std::unique_ptr<stt::Engine>(std::make_unique<stt::ScriptEngine>(std::move(*script), options.script));
  }
  auto sphinx = stt::SphinxEngine::open(stt::default_sphinx_model());
  if (!sphinx) return sphinx.take_error();
  return std::unique_ptr<stt::Engine>(std::move(*sphinx));
}

// A folder the service makes is open to its user alone; one that exists keeps its mode (it may be
// shared, such as /tmp).
void make_data_dir(const std::string& dir) {
  std::error_code error;
  if (fs::exists(dir, error) || !fs::create_directories(dir, error)) return;
  fs::permissions(dir, fs::perms::owner_all, error);
}

// Written whole and flushed to the disk, then renamed, so that a reader never sees half of it,
// nor an empty file on a full disk.
quornvale_core::Result<void> write_ready_file(const std::string& path, const std::string& service_url,
                                              std::uint16_t stt_port) {
  const auto partial = path + ".partial";
  const auto text = "service_url=" + service_url + "\nstt_port=" + std::to_string(stt_port) + "\n";
  const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int failure = fd < 0 ? errno : 0;
  for (std::size_t done = 0; !failure && done < text.size();) {
    const auto n = ::write(fd, text.data() + done, text.size() - done);
    if (n > 0) done += static_cast<std::size_t>(n);
    if (n < 0 && errno != EINTR) failure = errno;
  }
  if (!failure && ::fsync(fd) != 0) failure = errno;
  if (fd >= 0 && ::close(fd) != 0 && !failure) failure = errno;
  if (!failure && ::rename(partial.c_str(), path.c_str()) != 0) failure = errno;
  if (!failure) return {};
  if (fd >= 0) ::unlink(partial.c_str());
  return quornvale_core::Error(std::strerror(failure)).with_context("cannot write the ready file " + path);
}

}  // namespace

int main(int argc, char** argv) {
  quornvale_core::log::init_from_env();
  auto options = parse_options(std::vector<std::string>(argv + 1, argv + argc), env("XDG_DATA_HOME"), env("HOME"));
  if (!options) return fail(options.error());

  make_data_dir(options->data_dir);
  auto store = web::Store::open(options->data_dir + "/service.sqlite3");
  if (!store) return fail(store.error());
  if (options->report) return report(**store, *options);

  auto engine = open_engine(*options);
  if (!engine) return fail(engine.error());

  // The signals that end the service are taken by `sigwait` below, never by a worker thread.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  net::Listener listener({.threads = 4});
  auto& the_store = **store;
  const auto stt_port = listener.serve_stream(options->host, options->stt_port,
                                              stt::stream_opener(**engine, [&the_store](std::string_view key) {
                                                return the_store.call_for_stt_key(std::string(key));
                                              }));
  if (!stt_port) return fail(stt_port.error());
  const auto base = "http://" + options->host + ":";
  web::WebService service(
      the_store, web::ServiceSettings{.stt_url = web::stream_url("ws://" + options->host + ":" +
                                                                 std::to_string(*stt_port) + std::string(stt::kListenPath)),
                                      .stt_engine = std::string((*engine)->name()),
                                      .deepgram_key = env("QUORNVALE_DEEPGRAM_KEY"),
                                      .dev_origin = options->dev_origin});
  const auto port = listener.serve_http(options->host, options->port,
                                        [&service](const net::Request& request) { return service.handle(request); });
  if (!port) return fail(port.error());

  const auto service_url = base + std::to_string(*port);
  if (!options->ready_file.empty()) {
    auto written = write_ready_file(options->ready_file, service_url, *stt_port);
    if (!written) {
      listener.stop();
      return fail(written.take_error());
    }
  }
  quornvale_core::log::logger("quornvale_devservice")
      ->info("web service at {}, speech-to-text at ws://{}:{}{} ({}: {}), data in {}", service_url, options->host,
             *stt_port, stt::kListenPath, (*engine)->name(), (*engine)->description(), options->data_dir);

  int signal = 0;
  sigwait(&stop_signals, &signal);
  listener.stop();  // before the service and the store it calls go away
  return 0;
}
