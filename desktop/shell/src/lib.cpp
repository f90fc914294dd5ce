/*
 * Assembles the desktop program and runs it to its exit status. The shell's callbacks hand
 * launches, links and shortcuts to Triggers and the page's commands to CommandHandler. Those two
 * need the shell and the runtime to be built, so the callbacks reach them through optionals that
 * are filled just before the shell runs. A context that cannot be built or a shell that fails ends
 * the process with status 101.
 */
#include "lib.hpp"

#include "commands.hpp"
#include "context.hpp"
#include "link_scheme.hpp"
#include "log.hpp"
#include "platform/gtk/shell.hpp"
#include "platform/secret_service.hpp"
#include "runtime/runtime.hpp"
#include "triggers.hpp"

#include <boost/asio/post.hpp>

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quornvale_desktop_lib {
namespace {

constexpr std::size_t kStartupStack = 8 * 1024 * 1024;

// std::exit does not unwind the stack, so when run calls this, its shell, runtime and state are
// not destroyed.
[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(101);
}

// Builds the compiled-in context on a thread of its own with an 8 MiB stack.
AppContext context_on_startup_thread() {
  // Lives on this stack while the new thread writes to it, which holds because the function does
  // not return before the join.
  struct Job {
    std::optional<AppContext> context;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStartupStack);
  pthread_t thread;
  const int started = pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
        // An exception leaving a thread's function would terminate the process; swallowed here, it
        // shows as an empty context after the join.
        try {
          static_cast<Job*>(data)->context = build_context(embedded_assets());
        } catch (...) {
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  // Without a started thread there is no valid handle to join, and fatal does not return.
  if (started != 0) fatal("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (!job.context) fatal("failed to create the generated context");
  return *job.context;
}

// Makes this program the desktop's handler of the application's links, unless one that exists
// already is, on the blocking pool: the desktop's tool takes a moment.
net::awaitable<void> claim_links(quornvale_core::runtime::Runtime& runtime, const AppContext& context) {
  // The job keeps a reference to the context, which run declares before the runtime and so
  // destroys after it.
  co_await runtime.spawn_blocking([&context] {
    std::error_code ec;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return false;
    const auto registered = link_scheme::ensure_registered(context, program);
    const auto log = quornvale_core::log::logger("quornvale_desktop_lib");
    if (!registered) {
      log->warn("{} links not registered: {}", context.deep_link_scheme, registered.error().message());
      return false;
    }
    // A success can also hold false, which is passed on without a log line.
    if (*registered) log->info("registered as the desktop's handler of {} links", context.deep_link_scheme);
    return *registered;
  });
}

}  // namespace

int run(int argc, char** argv) {
  quornvale_core::log::init_from_env();
  const std::vector<std::string> args(argv, argv + argc);

  // Destroyed in reverse: the secrets store's and the runtime's work ends while the shell they
  // reply and emit to still exists, and the stored capture session last.
  AppState state;
  platform::SecretServiceKeyring keyring;
  // Both stay empty until the emplace calls below, and the callbacks dereference them unchecked,
  // so no callback may run earlier. They are declared before the shell so that its callbacks can
  // capture them.
  std::optional<Triggers> triggers;
  std::optional<CommandHandler> commands;
  const AppContext context = context_on_startup_thread();

  platform::GtkShell shell({
      .second_launch =
          [&](std::vector<std::string> launch_args) {
            // Moves the work onto the runtime's executor; the arguments travel inside the posted
            // function because it may run after this callback has returned.
            boost::asio::post(triggers->runtime.executor(),
                              [&triggers, launch_args = std::move(launch_args)] { triggers->on_second_launch(launch_args); });
          },
      .deep_links = [&](std::string_view payload) { triggers->on_deep_links(payload); },
      .shortcut =
          [&](std::string_view name) {
            // Any name other than "save_me" counts as the overlay shortcut.
            triggers->on_shortcut(name == "save_me" ? Triggers::Shortcut::save_me : Triggers::Shortcut::toggle_overlay,
                                  true);
          },
      .setup =
          [&] {
            triggers->start(args);
            // Spawned rather than awaited, so setup goes on while the desktop's tool runs.
            triggers->runtime.spawn(claim_links(triggers->runtime, context));
            shell.register_shortcuts();
            if (Window* overlay = shell.window("overlay")) (void)overlay->set_content_protected(true);
          },
      .command = [&](std::string_view command, std::string_view args_json, std::string_view window,
                     Reply reply) { commands->invoke(command, args_json, window, std::move(reply)); },
  });
  quornvale_core::runtime::Runtime runtime;
  SecretStore secrets(keyring);
  triggers.emplace(Triggers{shell, state, runtime});
  commands.emplace(shell, state, runtime, secrets);

  auto status = shell.run(context, args);
  if (!status) fatal("error while running Quornvale: " + status.error().message());
  return *status;
}

}  // namespace quornvale_desktop_lib
