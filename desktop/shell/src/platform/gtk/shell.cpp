/*
 * Runs the desktop program on GTK and WebKit, from the launch to the end of the main loop. `run`
 * first settles whether this process is the instance, then makes the application, whose "startup"
 * signal opens the windows and calls the set-up handler. After that, control comes in through
 * callbacks: page messages go to `on_message`, which answers built-in operations or passes a
 * command on, while later launches, keys and signals end in the handlers or in `quitting_`.
 * Windows are touched on the main thread, which `run_on_main` reaches from elsewhere; native
 * listeners are guarded by a mutex instead.
 */
#include "platform/gtk/shell.hpp"

#include "bridge_message.hpp"
#include "files.hpp"
#include "json.hpp"
#include "log.hpp"
#include "replies.hpp"
#include "triggers.hpp"

#include <keybinder.h>
#include <nlohmann/json.hpp>

#include <glib-unix.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace quornvale_desktop_lib::platform {
namespace {

using quornvale_core::Error;
using quornvale_core::Result;
using Json = nlohmann::json;

auto logger() { return quornvale_core::log::logger("quornvale_desktop_lib"); }

// Ctrl+Alt stands in for the Command and Option keys of the shortcuts.
constexpr const char* kSaveMeKeys = "<Ctrl><Alt>s";
constexpr const char* kToggleOverlayKeys = "<Ctrl><Alt>c";

// An application that leaves single instance to us.
constexpr auto kOnItsOwn =
    static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE | G_APPLICATION_NON_UNIQUE);

// The embedded page, served to both web views.
void serve_asset(WebKitURISchemeRequest* request, gpointer context) {
  const auto& assets = static_cast<const AppContext*>(context)->assets;
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A null path, an empty one and "/" all stand for the start page; other paths are looked up as
  // they came.
  const EmbeddedAsset* asset = find_asset(assets, path && *path && std::strcmp(path, "/") ? path : "/index.html");
  auto body = asset ? decompress(*asset) : Result<std::string>(Error("not found"));
  if (!body) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s: %s", path ? path : "", body.error().message().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The size is read before the move on the next line empties the body.
  const auto size = static_cast<gint64>(body->size());
  auto* owned = new std::string(std::move(*body));
  // The bytes are not copied: GBytes points into the heap string and deletes it when its last
  // reference goes. The three unrefs at the end drop only this function's references, so the text
  // lives on while WebKit still reads the stream.
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer text) { delete static_cast<std::string*>(text); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  // The type comes from the asset found, not from the requested path, so "/" gets the type of the
  // start page.
  webkit_uri_scheme_response_set_content_type(response, std::string(content_type(asset->path)).c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Arguments that are not UTF-8 can name no flag and no link; they are left out.
GtkShell::Args utf8_only(GtkShell::Args args) {
  std::erase_if(args, [](const std::string& arg) { return !quornvale_core::json::is_valid_utf8(arg); });
  return args;
}

// With exceptions switched off, text that is no JSON comes back as a discarded value. Valid JSON
// that is not an object, such as `[1]`, is refused as well, so the readers below can call `find`
// on the result.
Result<Json> read_args(std::string_view args_json) {
  auto args = Json::parse(args_json, nullptr, false);
  if (args.is_discarded() || !args.is_object()) return Error("arguments must be a JSON object");
  return args;
}

// Nothing is converted: a number or null under `key` gives the same error as a missing key.
Result<std::string> text_arg(const Json& args, const char* key) {
  const auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return Error(std::string("missing text argument `") + key + "`");
  return it->get<std::string>();
}

// Integers and fractions both pass and become a double; a number written as text, such as "5",
// does not.
Result<double> number_arg(const Json& args, const char* key) {
  const auto it = args.find(key);
  if (it == args.end() || !it->is_number()) return Error(std::string("missing number argument `") + key + "`");
  return it->get<double>();
}

}  // namespace

// Both callbacks capture `this` and run only once a quit is requested, by which time the members
// they read have been set up. The null test covers a shell whose application has not been made.
GtkShell::GtkShell(Handlers handlers)
    : handlers_(std::move(handlers)),
      quitting_(
          *this, [this](std::string_view event) { return pages_listening(event); },
          [this] {
            if (application_) g_application_quit(G_APPLICATION(application_));
          }) {}

// The signal sources go first because their callbacks hold `this`. The window handlers are
// disconnected before `windows_` is cleared: otherwise a "destroy" signal sent during the clearing
// would run `on_window_destroyed`, which erases from the same map.
GtkShell::~GtkShell() {
  for (const guint source : quit_signals_) g_source_remove(source);
  for (auto& [label, window] : windows_) g_signal_handlers_disconnect_by_data(window->gtk_window(), this);
  windows_.clear();
  if (web_context_) g_object_unref(web_context_);
  if (application_) g_object_unref(application_);
}

// Returns 0 after handing over to another instance, kNotServed when this launch may not run, an
// error without a display, and otherwise the application's own exit status. `context` is kept by
// pointer and must outlive the shell.
Result<int> GtkShell::run(const AppContext& context, const Args& args) {
  context_ = &context;
  start_links_ = link_arguments(args);
  // Before the display: a later launch needs none to hand over.
  const auto launch = meet_instance(args);
  if (launch == Launch::handed_over) return 0;
  if (launch != Launch::instance) return kNotServed;
  if (!gtk_init_check(nullptr, nullptr)) return Error("cannot open the display");
  g_set_prgname(std::string(context.identity.package_name).c_str());
  g_set_application_name(std::string(context.identity.product_name).c_str());

  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    logger()->info("no session bus: {}", error->message);
    g_clear_error(&error);
  }
  // On a bus the instance owns the application's name, as desktops expect of an application.
  application_ = make_application(bus ? G_APPLICATION_HANDLES_COMMAND_LINE : kOnItsOwn);
  // Registering here, ahead of g_application_run, shows in time whether the name can be had. It
  // also emits "startup" when this process becomes the owner, so the windows open inside this
  // call. A failed or remote registration emits none, and the replacement application starts up in
  // g_application_run instead; either way the windows open once.
  if (bus && !g_application_register(G_APPLICATION(application_), nullptr, &error)) {
    logger()->warn("the application's name on the session bus is unavailable: {}", error ? error->message : "unknown");
    g_clear_error(&error);
    g_object_unref(application_);
    application_ = make_application(kOnItsOwn);
  } else if (bus && g_application_get_is_remote(G_APPLICATION(application_))) {
    // The lock of this launch's folder decides: the name's owner is an instance of another folder
    // (another runtime folder, another home).
    logger()->warn("another process owns the application's name on the session bus; running beside it");
    // The remote application has to be dropped: run as it is, it would forward the command line to
    // the name's owner and end.
    g_object_unref(application_);
    application_ = make_application(kOnItsOwn);
  }
  if (bus) g_object_unref(bus);
  // A desktop that logs out, a closed terminal, `kill`: the running call ends first, as when the
  // main window closes.
  quit_signals_ = {g_unix_signal_add(SIGTERM, on_quit_signal<SIGTERM>, this),
                   g_unix_signal_add(SIGINT, on_quit_signal<SIGINT>, this),
                   g_unix_signal_add(SIGHUP, on_quit_signal<SIGHUP>, this)};

  // The pointers refer to the strings in `args`, which outlive the blocking call below. The
  // closing null is not counted: two arguments give three pointers and a count of 2.
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  return g_application_run(G_APPLICATION(application_), static_cast<int>(args.size()), argv.data());
}

// The caller owns the returned reference. The handlers are connected here because registration,
// the next step for either kind of application, may emit "startup" at once. `context_` must be set
// already.
GtkApplication* GtkShell::make_application(GApplicationFlags flags) {
  GtkApplication* application = gtk_application_new(std::string(context_->identity.identifier).c_str(), flags);
  g_signal_connect(application, "startup", G_CALLBACK(on_startup), this);
  g_signal_connect(application, "command-line", G_CALLBACK(on_command_line), this);
  return application;
}

// The lock of the instance folder decides which launch is the instance, whether a session bus
// answers or not: this one becomes it, or hands `args` to the one that holds the lock.
GtkShell::Launch GtkShell::meet_instance(const Args& args) {
  // A missing folder is turned into a failed launch, so both kinds of failure take the one branch
  // below.
  auto folder = instance_dir();
  auto launch = folder ? InstanceSocket::claim_or_hand_over(*folder, args)
                       : Result<InstanceSocket::Launch>(folder.take_error());
  if (!launch) {
    // Without the lock nothing keeps this launch from running beside another one.
    std::fprintf(stderr, "Quornvale cannot make sure that it runs only once: %s\n", launch.error().message().c_str());
    return Launch::no_folder;
  }
  if (launch->not_served) {
    // A second instance beside the one that holds the lock would fight it for the shortcuts and
    // the links: this launch ends instead, saying why.
    std::fprintf(stderr, "Quornvale is running already and did not take this launch: %s\n", launch->not_served->c_str());
    return Launch::not_served;
  }
  // Neither an error, a refusal nor a held lock is left: the running instance has taken the
  // arguments, and this process has only to end.
  if (!launch->instance) {
    logger()->info("handed over to the running instance");
    return Launch::handed_over;
  }
  serve_later_launches(std::move(launch->instance));
  return Launch::instance;
}

// Launches that reach the socket take the same road as those handed over by the bus; the main
// loop takes them once it runs, after start-up.
void GtkShell::serve_later_launches(std::unique_ptr<InstanceSocket> instance) {
  // The socket is stored before it serves, since it has to outlive this function for as long as
  // launches may arrive.
  instance_ = std::move(instance);
  instance_->serve([this](Args args) {
    if (handlers_.second_launch) handlers_.second_launch(utf8_only(std::move(args)));
  });
}

void GtkShell::on_startup(GApplication*, gpointer self) {
  // The order matters: the windows must exist before the set-up handler can look them up, and the
  // links come last so that whatever set-up prepares is in place. `start_links_` is not emptied
  // afterwards, so a page that starts listening too late for the notice can still ask with
  // "deep_link.get_current".
  auto* shell = static_cast<GtkShell*>(self);
  shell->open_windows(*shell->context_);
  if (shell->handlers_.setup) shell->handlers_.setup();
  // The links that started the program reach the page as one notice, like later ones.
  if (!shell->start_links_.empty() && shell->handlers_.deep_links) {
    shell->handlers_.deep_links(json_strings(shell->start_links_));
  }
}

int GtkShell::on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  // The local command line is this process's own start, whose links `run` has already taken. Only
  // one forwarded over the session bus counts as a later launch.
  if (!g_application_command_line_get_is_remote(command_line)) return 0;
  int argc = 0;
  char** argv = g_application_command_line_get_arguments(command_line, &argc);
  // The strings are copied into `args` before g_strfreev releases the array and its contents.
  auto args = utf8_only(Args(argv, argv + argc));
  g_strfreev(argv);
  if (shell->handlers_.second_launch) shell->handlers_.second_launch(std::move(args));
  return 0;
}

void GtkShell::open_windows(const AppContext& context) {
  context_ = &context;
  // The page scheme and its security settings are registered on the web context before a window is
  // built on it, so that the first page can already load through them. `serve_asset` gets the
  // context as an untyped pointer and only reads it, which is why the const_cast is harmless.
  web_context_ = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(web_context_, std::string(kPageScheme).c_str(), serve_asset,
                                         const_cast<AppContext*>(context_), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kPageScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kPageScheme).c_str());

  WebKitWebView* first = nullptr;
  for (const auto& config : context_->windows) {
    auto window = std::make_unique<ShellWindow>(
        config, web_context_, first, context_->icons,
        [this](ShellWindow& from, std::string message, std::function<void(std::string)> answer) {
          on_message(from, std::move(message), std::move(answer));
        });
    // The first window is built with a null view, and the later ones are given the first one's web
    // view.
    if (!first) first = window->web_view();
    // A GtkApplication keeps running while it has windows; without this, g_application_run would
    // return soon after start-up.
    if (application_) gtk_application_add_window(application_, window->gtk_window());
    g_signal_connect(window->gtk_window(), "destroy", G_CALLBACK(on_window_destroyed), this);
    // Only the main window's close request is diverted into a delayed quit.
    if (config.label == "main") {
      g_signal_connect(window->gtk_window(), "delete-event", G_CALLBACK(on_main_window_delete), this);
    }
    logger()->debug("{} window created: {}x{}, min {}x{}, visible {}", config.label, config.width, config.height,
                    config.min_width, config.min_height, config.visible);
    // Labels have to be distinct: `emplace` keeps the first window under a label, and a second one
    // would be destroyed at once.
    windows_.emplace(std::string(config.label), std::move(window));
  }
}

// A destroyed window is gone; without the main window the application ends.
void GtkShell::on_window_destroyed(GtkWidget* widget, gpointer self) {
  // The signal brings only the widget, so the map is searched for the window that owns it.
  // Returning right after the erase matters, since the iterator is invalid from then on.
  auto* shell = static_cast<GtkShell*>(self);
  for (auto it = shell->windows_.begin(); it != shell->windows_.end(); ++it) {
    if (GTK_WIDGET(it->second->gtk_window()) != widget) continue;
    // Read before the erase, which destroys the label.
    const bool main = it->first == "main";
    // Dropped once the destroy signal has returned.
    auto* gone = it->second.release();
    // `release` has left a null pointer in the map, so this erase frees no window while GTK is
    // still inside its signal.
    shell->windows_.erase(it);
    g_idle_add_once([](gpointer window) { delete static_cast<ShellWindow*>(window); }, gone);
    if (main && shell->application_) g_application_quit(G_APPLICATION(shell->application_));
    return;
  }
}

// Closing the main window ends the program once the running call has ended; the window goes at once.
gboolean GtkShell::on_main_window_delete(GtkWidget* widget, GdkEvent*, gpointer self) {
  // Hiding the window and returning TRUE keeps GTK from destroying it, so its page stays alive to
  // finish the call and answer. Destroying it here would end the application at once through
  // `on_window_destroyed`.
  gtk_widget_hide(widget);
  static_cast<GtkShell*>(self)->quitting_.request("the main window was closed");
  return TRUE;
}

// The signal number is a template parameter because GLib passes the callback nothing but the user
// data. For SIGTERM, sigabbrev_np gives "TERM" and the logged reason is "SIGTERM".
template <int Signal>
gboolean GtkShell::on_quit_signal(gpointer self) {
  static_cast<GtkShell*>(self)->quitting_.request(std::string("SIG") + sigabbrev_np(Signal));
  // The source stays installed, so a second signal is absorbed instead of killing the process by
  // default, and the ids in `quit_signals_` stay valid for the destructor to remove.
  return G_SOURCE_CONTINUE;
}

// The label is copied because the view may be gone when the job runs. Going through the main loop
// keeps `quitting_` on its own thread, whichever thread calls this.
void GtkShell::ready_to_quit(std::string_view window) {
  run_on_main([this, window = std::string(window)] { quitting_.page_ready(window); });
}

// The answer is a snapshot: a page that starts listening afterwards is not in it. `quitting_` uses
// it to decide whom to wait for.
std::set<std::string, std::less<>> GtkShell::pages_listening(std::string_view event) const {
  std::set<std::string, std::less<>> labels;
  for (const auto& [label, window] : windows_) {
    if (window->listens(event)) labels.insert(label);
  }
  return labels;
}

// Both combinations share one handler, which tells them apart by the key string. The display must
// be open by now, as keybinder grabs the keys there.
void GtkShell::register_shortcuts() {
  keybinder_init();
  keybinder_bind(kSaveMeKeys, on_shortcut_key, this);
  keybinder_bind(kToggleOverlayKeys, on_shortcut_key, this);
}

// The keyboard delivers presses only.
void GtkShell::on_shortcut_key(const char* keystring, void* self) {
  auto* shell = static_cast<GtkShell*>(self);
  if (!shell->handlers_.shortcut) return;
  // Keybinder hands back the string that was bound, so comparing it with the constant is enough;
  // the only other binding is the overlay's.
  shell->handlers_.shortcut(std::strcmp(keystring, kSaveMeKeys) == 0 ? "save_me" : "toggle_overlay");
}

// A dot in the command's name divides the two kinds of call: "window.hide" is answered here at
// once, while "overlay" goes to the command handler, which must be set, as it is called without a
// test. That handler may reply later and from another thread.
void GtkShell::on_message(ShellWindow& window, std::string message, std::function<void(std::string)> answer) {
  // Only the application's own pages may call anything.
  if (!window.shows_embedded_page()) return answer(bridge_reply(Error("calls are accepted only from the application's pages")));
  auto call = parse_bridge_message(message);
  if (!call) return answer(bridge_reply(call.take_error()));
  if (call->cmd.find('.') != std::string::npos) return answer(bridge_reply(builtin(window, call->cmd, call->args_json)));
  handlers_.command(call->cmd, call->args_json, window.label(),
                    [this, answer = std::move(answer)](Result<std::string> result) {
                      // The reply text is built on the thread that delivers the result, and only
                      // the finished string crosses to the main thread, where the page is
                      // answered.
                      run_on_main([answer, reply = bridge_reply(result)] { answer(reply); });
                    });
}

// Carries out one dotted operation and returns its result as JSON text, "null" when there is
// nothing to tell. The permission test comes before the arguments are read, so a window that may
// not use an operation learns nothing about its arguments.
Result<std::string> GtkShell::builtin(ShellWindow& window, std::string_view operation, std::string_view args_json) {
  if (!context_->permissions.allows(window.label(), operation, window.shows_embedded_page())) {
    return Error(std::string(operation) + " not allowed");
  }
  auto args = read_args(args_json);
  if (!args) return args.take_error();

  if (operation == "event.listen" || operation == "event.unlisten") {
    auto event = text_arg(*args, "event");
    if (!event) return event.take_error();
    if (operation == "event.listen") {
      window.listen(*event);
    } else {
      window.unlisten(*event);
    }
    return std::string("null");
  }
  if (operation == "event.emit" || operation == "event.emit_to") {
    auto event = text_arg(*args, "event");
    if (!event) return event.take_error();
    // A missing payload becomes "null", so `{"event":"x"}` is still a full event. The `replace`
    // handler puts a substitute character in place of broken UTF-8, where the default would throw.
    const auto payload = args->value("payload", Json()).dump(-1, ' ', false, Json::error_handler_t::replace);
    if (operation == "event.emit") {
      // This way also reaches the native listeners, and the windows get the event in a later turn
      // of the main loop. The targeted form below goes straight to one window and skips the native
      // listeners; a label that no window has is no error.
      emit(*event, payload);
    } else {
      auto target = text_arg(*args, "target");
      if (!target) return target.take_error();
      deliver(*event, payload, *target);
    }
    return std::string("null");
  }
  if (operation == "window.is_visible") return std::string(gtk_widget_get_visible(GTK_WIDGET(window.gtk_window())) ? "true" : "false");
  if (operation == "window.scale_factor") return std::to_string(window.scale_factor());
  if (operation == "window.outer_size") {
    auto size = window.outer_size();
    if (!size) return size.take_error();
    return Json{{"width", size->width}, {"height", size->height}}.dump();
  }
  if (operation == "window.close") return null_or(window.close());
  if (operation == "window.hide") return null_or(window.hide());
  if (operation == "window.show") return null_or(window.show());
  if (operation == "window.set_focus") return null_or(window.set_focus());
  if (operation == "window.start_dragging") return null_or(window.start_dragging());
  if (operation == "window.set_always_on_top" || operation == "window.set_content_protected") {
    const auto it = args->find("value");
    // Only true or false will do; 0 and 1 are refused.
    if (it == args->end() || !it->is_boolean()) return Error("missing boolean argument `value`");
    const bool on = it->get<bool>();
    return null_or(operation == "window.set_always_on_top" ? window.set_always_on_top(on) : window.set_content_protected(on));
  }
  if (operation == "window.set_position" || operation == "window.set_size") {
    // Moving and sizing share this branch because both read two numbers and differ only in their
    // names.
    const bool position = operation == "window.set_position";
    auto x = number_arg(*args, position ? "x" : "width");
    if (!x) return x.take_error();
    auto y = number_arg(*args, position ? "y" : "height");
    if (!y) return y.take_error();
    if (!position) return null_or(window.set_size(*x, *y));
    // Written as a negated test so that NaN fails too. The bound keeps the casts below within the
    // range of int32, and they cut towards zero: 10.7 becomes 10 and -10.7 becomes -10.
    if (!(std::abs(*x) < 1e6 && std::abs(*y) < 1e6)) return Error("invalid window position");
    return null_or(window.set_position(static_cast<std::int32_t>(*x), static_cast<std::int32_t>(*y)));
  }
  if (operation == "deep_link.get_current") return start_links_.empty() ? std::string("null") : json_strings(start_links_);
  if (operation == "opener.open_url") {
    auto url = text_arg(*args, "url");
    if (!url) return url.take_error();
    // A second gate: being allowed to open URLs does not mean being allowed to open this one.
    if (!context_->permissions.allows_url(*url)) return Error("opening this URL is not allowed");
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url->c_str(), nullptr, &error)) {
      Error failed(error ? error->message : "the URL could not be opened");
      g_clear_error(&error);
      return failed;
    }
    return std::string("null");
  }
  // A permitted operation that no branch above knows gets the same answer as a forbidden one.
  return Error(std::string(operation) + " not allowed");
}

// Can be called from other threads. Native listeners run on the caller's thread before this
// returns; the windows follow on the main thread.
void GtkShell::emit(std::string_view event, std::string_view payload_json) {
  std::vector<Listener> called;
  {
    // The matching listeners are copied out and called after the lock is released, so one of them
    // may itself call `listen` or `unlisten`. In exchange, a listener removed in between can still
    // be called once more.
    std::lock_guard lock(listeners_mutex_);
    for (const auto& [id, entry] : listeners_) {
      if (entry.first == event) called.push_back(entry.second);
    }
  }
  for (const auto& listener : called) listener(payload_json);
  // The job owns copies of both texts, since the views may be dead by the time it runs.
  run_on_main([this, event = std::string(event), payload = std::string(payload_json)] {
    deliver(event, payload, std::nullopt);
  });
}

// Without a label the event goes to all windows, with one to that window alone. It walks
// `windows_` without a lock and so belongs on the main thread.
void GtkShell::deliver(const std::string& event, const std::string& payload_json, std::optional<std::string> only_label) {
  for (auto& [label, window] : windows_) {
    if (only_label && *only_label != label) continue;
    // Payloads can carry sign-in codes: only the event's name is logged.
    logger()->debug("event {} to {}", event, label);
    window->deliver(event, payload_json);
  }
}

// Ids come from a counter and are not handed out again after `unlisten`, so an old id cannot
// remove a newer listener.
App::ListenerId GtkShell::listen(std::string event, Listener listener) {
  std::lock_guard lock(listeners_mutex_);
  const auto id = next_listener_++;
  listeners_.emplace(id, std::make_pair(std::move(event), std::move(listener)));
  return id;
}

void GtkShell::unlisten(ListenerId id) {
  std::lock_guard lock(listeners_mutex_);
  // Erasing an unknown id does nothing, so unlistening twice does no harm.
  listeners_.erase(id);
}

void GtkShell::run_on_main(std::function<void()> job) {
  // An idle source queues behind what is already pending, also when called on the main thread.
  auto* boxed = new std::function<void()>(std::move(job));
  // The job is freed by the destroy callback and not by the job's own function, so it is also
  // released when the source is removed before it ran. The default priority puts it ahead of GTK's
  // redraws, which ordinary idle work would wait behind.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The pointer stays owned by the shell and is good only until that window is destroyed, so it
// should be looked up anew and not kept.
Window* GtkShell::window(std::string_view label) {
  const auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

// A missing display or primary monitor is an empty value and not an error; on Wayland, for
// example, there is commonly no primary monitor.
Result<std::optional<PhysicalSize>> GtkShell::primary_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::optional<PhysicalSize>{};
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) return std::optional<PhysicalSize>{};
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  // GDK measures in logical pixels, so the scale turns them into physical ones: 1920x1080 at scale
  // 2 gives 3840x2160. The lower bound of 1 keeps the size from becoming zero through the factor.
  const int scale = std::max(gdk_monitor_get_scale_factor(monitor), 1);
  return std::optional<PhysicalSize>(PhysicalSize{area.width * scale, area.height * scale});
}

}  // namespace quornvale_desktop_lib::platform
