#pragma once

#include "app.hpp"
#include "commands.hpp"
#include "context.hpp"
#include "platform/gtk/quit_after_call.hpp"
#include "platform/gtk/shell_window.hpp"
#include "platform/instance_socket.hpp"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quornvale_desktop_lib::platform {

// The desktop shell on GTK and WebKitGTK: one GtkApplication (kept a single instance by the lock
// and socket of InstanceSocket, and over D-Bus where no instance folder can be used), the two
// windows from the configuration serving the embedded page from their own URI scheme, the page's
// script bridge with the program's commands and the shell's built-in operations, the event bus,
// global shortcuts and the URL opener.
//
// Thread safety: `emit`, `listen`, `unlisten` and `run_on_main` from any thread; everything else on
// the main thread.
class GtkShell final : public App {
 public:
  using Args = std::vector<std::string>;

  struct Handlers {
    // A later launch handed over its arguments. Called on the main thread; keep it short.
    std::function<void(Args)> second_launch{};
    // One notice of newly opened links (a JSON list of link texts). Main thread.
    std::function<void(std::string_view)> deep_links{};
    // A global shortcut ("save_me" or "toggle_overlay") was pressed. Main thread.
    std::function<void(std::string_view)> shortcut{};
    // Runs once the windows exist, before the event loop. Main thread.
    std::function<void()> setup{};
    // One of the program's own commands from a page; `reply` may be called from any thread. Main
    // thread.
    std::function<void(std::string_view command, std::string_view args_json, std::string_view window, Reply reply)>
        command{};
  };

  explicit GtkShell(Handlers handlers);
  ~GtkShell() override;

  // Runs the application with `context`: as the running instance, or by handing `args` to the one
  // that runs. Returns the exit status, or an error when the shell cannot run.
  quornvale_core::Result<int> run(const AppContext& context, const Args& args);

  // Creates both windows from `context` and starts loading their pages; `run` does this when the
  // application starts. The display must be open.
  void open_windows(const AppContext& context);

  // Registers the two global shortcuts; failures are ignored.
  void register_shortcuts();

  void emit(std::string_view event, std::string_view payload_json) override;
  ListenerId listen(std::string event, Listener listener) override;
  void unlisten(ListenerId id) override;
  void run_on_main(std::function<void()> job) override;
  Window* window(std::string_view label) override;
  quornvale_core::Result<std::optional<PhysicalSize>> primary_monitor() override;
  void ready_to_quit(std::string_view window) override;

 private:
  static void on_startup(GApplication*, gpointer self);
  static int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer self);
  static void on_window_destroyed(GtkWidget* widget, gpointer self);
  static gboolean on_main_window_delete(GtkWidget* widget, GdkEvent*, gpointer self);
  template <int Signal>
  static gboolean on_quit_signal(gpointer self);
  static void on_shortcut_key(const char* keystring, void* self);

  // Where a launch stands once it met the instance folder.
  enum class Launch { instance, handed_over, not_served, no_folder };
  // The exit status of a launch that another instance holds the lock for but did not serve, or
  // that could not take the lock.
  static constexpr int kNotServed = 1;

  GtkApplication* make_application(GApplicationFlags flags);
  Launch meet_instance(const Args& args);
  void serve_later_launches(std::unique_ptr<InstanceSocket> instance);
  void on_message(ShellWindow& window, std::string message, std::function<void(std::string)> answer);
  quornvale_core::Result<std::string> builtin(ShellWindow& window, std::string_view operation,
                                              std::string_view args_json);
  void deliver(const std::string& event, const std::string& payload_json, std::optional<std::string> only_label);
  std::set<std::string, std::less<>> pages_listening(std::string_view event) const;

  Handlers handlers_;
  const AppContext* context_ = nullptr;
  Args start_links_;
  GtkApplication* application_ = nullptr;
  std::unique_ptr<InstanceSocket> instance_;
  WebKitWebContext* web_context_ = nullptr;
  std::map<std::string, std::unique_ptr<ShellWindow>, std::less<>> windows_;
  QuitAfterCall quitting_;
  std::vector<guint> quit_signals_;

  std::mutex listeners_mutex_;
  ListenerId next_listener_ = 1;
  std::map<ListenerId, std::pair<std::string, Listener>> listeners_;
};

}  // namespace quornvale_desktop_lib::platform
