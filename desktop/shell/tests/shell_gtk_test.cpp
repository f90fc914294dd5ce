// The window shell for real, on the test desktop: GTK windows with WebKit web views that load the
// embedded page from the shell's own scheme, the script bridge with the program's command handler,
// the permission list, the event bus and the overlay command.
#include "commands.hpp"
#include "context.hpp"
#include "env_support.hpp"
#include "fake_app.hpp"
#include "json.hpp"
#include "platform/gtk/shell.hpp"
#include "web_view_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace quornvale_desktop_lib {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using platform::GtkShell;
using testing::MemoryKeyring;
using testing::spin_until;

// A loopback HTTP service that answers every request with CORS headers for the caller's origin and
// remembers the origins it saw.
class CorsService {
 public:
  // The address starts zeroed, so the port asked for is 0 and the kernel picks a free one, which
  // getsockname then reads back. The thread starts last because serve() uses the listening socket.
  CorsService() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 8);
    socklen_t size = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // shutdown() wakes the accept() the thread is blocked in, which then fails and ends serve(). The
  // join has to finish before the members go, since the thread uses the mutex and the list.
  ~CorsService() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Returns a copy taken under the lock, since the serving thread may still be appending.
  std::vector<std::string> origins() {
    std::lock_guard lock(mutex_);
    return origins_;
  }

 private:
  // Takes one connection at a time and answers one request on each, which is why the reply says
  // Connection: close.
  void serve() {
    for (;;) {
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      std::string request;
      char buffer[4096];
      // Reads up to the blank line that ends the headers and ignores any body. A peer that closes
      // early ends the loop too, and is answered from what has arrived.
      while (request.find("\r\n\r\n") == std::string::npos) {
        const auto n = ::read(client, buffer, sizeof buffer);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      std::string origin = "*";
      // The leading newline keeps a header that merely ends in "Origin" from matching. The pattern
      // is 9 characters long, so the value starts at at + 9 and runs to the next carriage return.
      // Without the header the reply allows "*" and nothing is recorded.
      if (const auto at = request.find("\nOrigin: "); at != std::string::npos) {
        origin = request.substr(at + 9, request.find('\r', at) - at - 9);
        std::lock_guard lock(mutex_);
        origins_.push_back(origin);
      }
      // A browser sends OPTIONS by itself before a cross-origin request with an Authorization
      // header. It gets an empty 204, and the request that follows gets the JSON body.
      const bool preflight = request.starts_with("OPTIONS");
      const std::string body = preflight ? "" : R"({"ok":true})";
      const std::string reply = std::string(preflight ? "HTTP/1.1 204 No Content" : "HTTP/1.1 200 OK") +
                                "\r\nAccess-Control-Allow-Origin: " + origin +
                                "\r\nAccess-Control-Allow-Headers: Authorization, Content-Type"
                                "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
      (void)::write(client, reply.data(), reply.size());
      ::close(client);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::vector<std::string> origins_;
  std::thread thread_;
};

// One shell with its two windows serves the whole suite through static members, so what a test
// leaves behind, such as the overlay's size or visibility, is what the next one finds.
class Shell : public ::testing::Test {
 protected:
  // The order matters: HOME points at the temporary directory before the context is built, the
  // command handler needs the shell, and the handler must exist before open_windows() because the
  // pages send commands as they start.
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display: run under scripts/with-desktop.sh";
    env_ = new testing::ScopedEnv;
    home_ = new testing::TempDir;
    env_->set("HOME", home_->path().string());
    context_ = new AppContext(build_context(embedded_assets()));
    // The callback reads commands_ when a command arrives, not when the shell is built, so it can
    // be set up while that pointer is still null.
    shell_ = new GtkShell({.command = [](std::string_view command, std::string_view args, std::string_view window,
                                          Reply reply) {
      if (command == "app_log") {
        // Log lines are kept for logged() to search, and the command still goes on to the handler
        // below like any other.
        const auto line = Json::parse(args, nullptr, false).value("line", "");
        std::lock_guard lock(log_mutex_);
        log_.push_back(line);
      }
      // Only a request from the overlay's own page counts; the tests also send this command from
      // the main page.
      if (command == "overlay" && window == "overlay") overlay_sized_itself_ = true;
      commands_->invoke(command, args, window, std::move(reply));
    }});
    commands_ = new CommandHandler(*shell_, *state_, *runtime_, *secrets_);
    shell_->open_windows(*context_);
    // The overlay's page sizes its window as it starts: a size asked for before that is undone.
    ASSERT_TRUE(spin_until([] {
      return logged("main window: rendered") && logged("overlay window: rendered") && overlay_sized_itself_;
    }));
  }

  // Matches any part of a line, so a text without a window's name is satisfied by either window.
  static bool logged(const std::string& part) {
    std::lock_guard lock(log_mutex_);
    for (const auto& line : log_) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }

  // Runs `body` as an async function in the window's page; its result as JSON text.
  static std::string run_js(const std::string& label, const std::string& body) {
    // A missing window fails the test but returns an empty string, so the caller goes on without
    // touching a null pointer.
    auto* shown = window(label);
    EXPECT_NE(shown, nullptr) << label;
    return shown ? testing::run_js(shown->web_view(), body) : "";
  }

  // Sends one raw bridge message from the window's page; the shell's reply, parsed.
  static Json post(const std::string& label, const std::string& message) {
    std::string literal;
    // Turns the message into a quoted, escaped literal, so quotes and backslashes inside it
    // survive being pasted into the script.
    quornvale_core::json::append_string(literal, message);
    const auto reply = run_js(label, "return await window.webkit.messageHandlers.quornvale.postMessage(" + literal + ");");
    // The reply is encoded twice: the script's result is JSON text for a string, and that string
    // is itself JSON text, so "{\"ok\":null}" becomes {"ok":null} and then an object. Anything but
    // a string is returned raw, so that a failed comparison shows it.
    const auto text = Json::parse(reply, nullptr, false);
    return text.is_string() ? Json::parse(text.get<std::string>(), nullptr, false) : Json(reply);
  }

  // Wraps a command in the bridge's envelope: call("main", "event.unlisten", {{"event", "probe"}})
  // sends {"args":{"event":"probe"},"cmd":"event.unlisten"}.
  static Json call(const std::string& label, const std::string& cmd, const Json& args = Json::object()) {
    return post(label, Json{{"cmd", cmd}, {"args", args}}.dump());
  }

  // Null when there is no such window or it is of another type, so callers check the result before
  // using it.
  static platform::ShellWindow* window(const std::string& label) {
    return dynamic_cast<platform::ShellWindow*>(shell_->window(label));
  }

  static bool draws_on_cpu(platform::ShellWindow* window) {
    return webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(window->web_view())) ==
           WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
  }

  static inline testing::ScopedEnv* env_;
  static inline testing::TempDir* home_;
  static inline AppContext* context_;
  static inline AppState* state_ = new AppState;
  static inline MemoryKeyring* keyring_ = new MemoryKeyring;
  // Built from *keyring_, so it must stay declared after it: these members are initialized in the
  // order they are written.
  static inline SecretStore* secrets_ = new SecretStore(*keyring_);
  static inline quornvale_core::runtime::Runtime* runtime_ = new quornvale_core::runtime::Runtime(2, 1);
  static inline GtkShell* shell_;
  static inline CommandHandler* commands_;
  static inline std::mutex log_mutex_;
  static inline std::vector<std::string> log_;
  static inline bool overlay_sized_itself_ = false;
};

TEST_F(Shell, BothWindowsComeFromTheConfiguration) {
  auto* main = window("main");
  auto* overlay = window("overlay");
  ASSERT_TRUE(main && overlay);
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(main->gtk_window())));
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(overlay->gtk_window())));
  EXPECT_TRUE(gtk_window_get_decorated(main->gtk_window()));
  EXPECT_FALSE(gtk_window_get_decorated(overlay->gtk_window()));
  EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(overlay->gtk_window()));
  EXPECT_FALSE(gtk_window_get_skip_taskbar_hint(main->gtk_window()));
  // The overlay is see-through, except where it draws on the CPU: there it draws over black.
  GdkRGBA background;
  webkit_web_view_get_background_color(overlay->web_view(), &background);
  EXPECT_EQ(background.alpha, draws_on_cpu(overlay) ? 1.0 : 0.0);
  // No channel is negative, so a sum of zero means each one is zero: black, whatever the alpha.
  EXPECT_EQ(background.red + background.green + background.blue, 0.0);
  // Only the overlay's address says which window it is.
  EXPECT_EQ(Json::parse(run_js("main", "return location.href;")), "quornvale-app://localhost/index.html");
  EXPECT_EQ(Json::parse(run_js("overlay", "return location.href;")), "quornvale-app://localhost/index.html?window=overlay");
  EXPECT_EQ(Json::parse(run_js("overlay", "return document.body.dataset.window;")), "overlay");
}

TEST_F(Shell, TheBridgeAnswersEveryMessage) {
  struct Case {
    std::string message;
    Json reply;
  };
  // Each message gets an object with either "ok" or "error". Command names are case-sensitive:
  // "levels" answers while "Levels" is not found. Leaving out "args" altogether is reported as a
  // missing key, not as a malformed message.
  const Case cases[] = {
      {R"({"cmd":"levels","args":{}})", Json{{"ok", {{"mic", 0.0}, {"remote", 0.0}}}}},
      {R"({"cmd":"Levels","args":{}})", Json{{"error", "Command Levels not found"}}},
      {R"({"cmd":"secret_get","args":{"key":"a b"}})", Json{{"error", "bad key"}}},
      {R"({"cmd":"secret_get"})",
       Json{{"error", "invalid args `key` for command `secret_get`: command secret_get missing required key key"}}},
      {R"({"cmd":"levels")", Json{{"error", "bridge message is not JSON"}}},
      {R"([1,2])", Json{{"error", "bridge message is not a JSON object"}}},
      {R"({"cmd":"window.set_title","args":{"title":"x"}})", Json{{"error", "window.set_title not allowed"}}},
      {R"({"cmd":"global_shortcut.register","args":{}})", Json{{"error", "global_shortcut.register not allowed"}}},
      {R"({"cmd":"opener.open_url","args":{"url":"file:///etc/passwd"}})", Json{{"error", "opening this URL is not allowed"}}},
      {R"({"cmd":"opener.open_url","args":{}})", Json{{"error", "missing text argument `url`"}}},
      {R"({"cmd":"event.emit","args":{"event":"probe","payload":{"a":[1]}}})", Json{{"ok", nullptr}}},
      {R"({"cmd":"window.is_visible","args":{}})", Json{{"ok", true}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(post("main", c.message), c.reply) << c.message;
  }
  // A string of another kind than JSON text is answered too.
  EXPECT_EQ(Json::parse(Json::parse(run_js("main", "return await window.webkit.messageHandlers.quornvale.postMessage(5);"))
                            .get<std::string>()),
            (Json{{"error", "bridge message is not JSON"}}));
  // Deeply nested arguments are refused without harm.
  const std::string deep = R"({"cmd":"levels","args":{"x":)" + std::string(100000, '[') + std::string(100000, ']') + "}}";
  // The brackets are balanced, 100000 opened and as many closed, so the text is well-formed and
  // depth is the only reason to refuse it.
  EXPECT_EQ(post("overlay", deep), (Json{{"error", "bridge message nested too deep"}}));
  EXPECT_TRUE(logged("window: rendered"));
}

TEST_F(Shell, EventsReachListeningPagesAndTheApplication) {
  // Wraps the page's event hook to record each call and then passes it on, so the page's own
  // handling keeps working. The script's result is the bridge's reply to event.listen.
  const std::string watch =
      "window.seen = []; const next = window.__quornvaleShell.event;"
      "window.__quornvaleShell.event = (name, payload) => { window.seen.push([name, payload]); next(name, payload); };"
      "return await window.webkit.messageHandlers.quornvale.postMessage(JSON.stringify({cmd: 'event.listen', args: {event: 'probe'}}));";
  EXPECT_EQ(Json::parse(run_js("main", watch)), R"({"ok":null})");
  // The overlay gets the same recorder but never subscribes, so its empty list below shows that
  // nothing was delivered, not that nothing was watching.
  run_js("overlay", "window.seen = []; const next = window.__quornvaleShell.event;"
                    "window.__quornvaleShell.event = (n, p) => { window.seen.push([n, p]); next(n, p); }; return 0;");
  std::vector<std::string> native;
  // The callback holds a reference to the local vector, so it must be removed by unlisten() before
  // the test returns.
  const auto id = shell_->listen("probe", [&](std::string_view payload) { native.emplace_back(payload); });

  // From the overlay's page to every window: only the main page listens.
  EXPECT_EQ(call("overlay", "event.emit", {{"event", "probe"}, {"payload", {{"n", 1}}}}), (Json{{"ok", nullptr}}));
  shell_->emit("probe", R"({"n":2})");
  // Nobody subscribed to this name; a third entry in any list would mean that events are not
  // filtered by name.
  shell_->emit("other", "3");
  // Events reach the page asynchronously, so its count is polled until both have arrived.
  ASSERT_TRUE(spin_until([&] { return Json::parse(run_js("main", "return window.seen.length;")) == 2; }));
  EXPECT_EQ(Json::parse(run_js("main", "return window.seen;")), Json::parse(R"([["probe",{"n":1}],["probe",{"n":2}]])"));
  EXPECT_EQ(Json::parse(run_js("overlay", "return window.seen;")), Json::array());
  EXPECT_EQ(native, (std::vector<std::string>{R"({"n":1})", R"({"n":2})"}));
  shell_->unlisten(id);

  call("main", "event.unlisten", {{"event", "probe"}});
  shell_->emit("probe", "4");
  // The absence of an event cannot be waited for, so the loop just runs for 300 ms, long enough
  // for a stray delivery to show in the count.
  spin_until([] { return false; }, 300ms);
  EXPECT_EQ(Json::parse(run_js("main", "return window.seen.length;")), 2);
}

TEST_F(Shell, OverlayCommandPlacesShowsResizesAndHides) {
  auto* overlay = window("overlay");
  // The command takes a parameter that is itself called "args", hence the nesting: the envelope's
  // args hold an object whose "args" carry the size and visibility.
  EXPECT_EQ(call("main", "overlay", {{"args", {{"visible", true}, {"width", 380}, {"height", 330}}}}), (Json{{"ok", nullptr}}));
  ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(overlay->gtk_window())); }));
  int x = 0;
  int y = 0;
  // The window settles some time after it is mapped, so the position is polled: x must be 1280 -
  // 380 - 24 = 876 and y 60. Both are kept outside the lambda for the failure message.
  ASSERT_TRUE(spin_until([&] {
    gdk_window_get_root_origin(gtk_widget_get_window(GTK_WIDGET(overlay->gtk_window())), &x, &y);
    return x == 1280 - 380 - 24 && y == 60;
  })) << x << "," << y;
  // Without "visible" the command only resizes, here from the overlay's own page.
  EXPECT_EQ(call("overlay", "overlay", {{"args", {{"width", 380}, {"height", 560}}}}), (Json{{"ok", nullptr}}));
  ASSERT_TRUE(spin_until([&] {
    int width = 0;
    int height = 0;
    gtk_window_get_size(overlay->gtk_window(), &width, &height);
    return width == 380 && height == 560;
  }));
  EXPECT_EQ(call("overlay", "overlay", {{"args", {{"visible", false}}}}), (Json{{"ok", nullptr}}));
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(overlay->gtk_window())));
  // Puts the first size back while the window is hidden, since later tests share it.
  EXPECT_EQ(call("main", "overlay", {{"args", {{"width", 380}, {"height", 330}}}}), (Json{{"ok", nullptr}}));
}

// A window of one colour over the whole screen, below every other window: what lies behind the
// overlay.
class Backdrop {
 public:
  explicit Backdrop(GdkRGBA colour) : colour_(colour), window_(gtk_window_new(GTK_WINDOW_POPUP)) {
    // Keeps GTK from painting the theme's background, and the handler's TRUE stops any further
    // drawing, so the colour is all there is. The handler is given the address of colour_, not a
    // copy.
    gtk_widget_set_app_paintable(window_, TRUE);
    g_signal_connect(window_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cairo, gpointer colour) {
                       gdk_cairo_set_source_rgba(cairo, static_cast<const GdkRGBA*>(colour));
                       cairo_paint(cairo);
                       return TRUE;
                     }),
                     &colour_);
    GdkWindow* root = gdk_get_default_root_window();
    gtk_window_move(GTK_WINDOW(window_), 0, 0);
    gtk_window_resize(GTK_WINDOW(window_), gdk_window_get_width(root), gdk_window_get_height(root));
    // Showing the widget creates its GdkWindow, which the lowering below needs.
    gtk_widget_show(window_);
    // Nothing manages a popup: it goes below the managed windows as asked.
    gdk_window_lower(gtk_widget_get_window(window_));
  }
  ~Backdrop() { gtk_widget_destroy(window_); }
  // A copy would destroy the same widget twice, and the draw handler would still point at the
  // first object's colour.
  Backdrop(const Backdrop&) = delete;
  Backdrop& operator=(const Backdrop&) = delete;

 private:
  GdkRGBA colour_;
  GtkWidget* window_;
};

// Drawn on the CPU, the overlay draws over black, and its window is cut to the panel's rounded
// corners: on the screen, the pixels of the window's rectangle outside the rounding show what lies
// behind it, not black squares, while the panel's edges stay, at both of the panel's sizes.
TEST_F(Shell, TheOverlayDrawnOverBlackShowsWhatLiesBehindItsCorners) {
  auto* overlay = window("overlay");
  ASSERT_TRUE(overlay);
  if (!draws_on_cpu(overlay)) GTEST_SKIP() << "the overlay is see-through here: it draws by WebKit's own policy";
  constexpr int kWidth = 380;
  const Backdrop behind(GdkRGBA{1, 0, 1, 1});
  // Leaves some room around 255/0/255. Black fails on red and blue, so an uncut corner is told
  // apart from the backdrop.
  const auto is_behind = [](const guchar* rgb) { return rgb[0] > 240 && rgb[1] < 16 && rgb[2] > 240; };

  // Spots from the top-left corner, also mirrored to the other three; the panel's corners are
  // rounded by 12 pixels.
  struct Spot {
    int x;
    int y;
    bool behind;
  };
  // The rounding's centre lies at 12,12. Spot 3,3 is about 12.7 away from it, outside the radius
  // of 12, and 7,7 about 7.1, inside. Spots 12,0 and 0,12 are where the straight edges begin, so a
  // cut that takes too much fails there.
  constexpr Spot kSpots[] = {
      {0, 0, true},  {1, 1, true},  {3, 3, true},  {2, 5, true},          // outside the rounding
      {7, 7, false}, {12, 0, false}, {0, 12, false}, {kWidth / 2, 0, false}, {0, 100, false},  // the panel
  };
  for (const int height : {330, 560}) {
    SCOPED_TRACE(height);
    ASSERT_EQ(call("main", "overlay", {{"args", {{"visible", true}, {"width", kWidth}, {"height", height}}}}),
              (Json{{"ok", nullptr}}));
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(overlay->gtk_window()));
    // Cleared at each try, so after a timeout it holds the last try's mismatches; the check after
    // the loop reports them, which is why the wait's own result is not used.
    std::vector<std::string> wrong;
    // Until the window has its size and the page has drawn it.
    spin_until([&] {
      wrong.clear();
      if (gdk_window_get_width(gdk_window) != kWidth || gdk_window_get_height(gdk_window) != height) {
        wrong.push_back("window not yet resized");
        return false;
      }
      int left = 0;
      int top = 0;
      gdk_window_get_origin(gdk_window, &left, &top);
      // Taken from the root window, because only the screen as a whole shows what lies behind the
      // overlay. The picture belongs to the caller and is released at the end of each try.
      GdkPixbuf* screen = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), left, top, kWidth, height);
      if (!screen) {
        wrong.push_back("no picture of the screen");
        return false;
      }
      for (const auto& spot : kSpots) {
        // At 380 by 330, spot 3,3 is also checked at 376,3, at 3,326 and at 376,326.
        for (const auto& [x, y] : {std::pair{spot.x, spot.y}, {kWidth - 1 - spot.x, spot.y},
                                  {spot.x, height - 1 - spot.y}, {kWidth - 1 - spot.x, height - 1 - spot.y}}) {
          // Rows may be padded, so the row step comes from the rowstride and not from width times
          // channels.
          const guchar* rgb = gdk_pixbuf_get_pixels(screen) + y * gdk_pixbuf_get_rowstride(screen) +
                              x * gdk_pixbuf_get_n_channels(screen);
          if (is_behind(rgb) != spot.behind) {
            wrong.push_back(std::to_string(x) + "," + std::to_string(y) + " is " + std::to_string(rgb[0]) + "/" +
                            std::to_string(rgb[1]) + "/" + std::to_string(rgb[2]));
          }
        }
      }
      g_object_unref(screen);
      return wrong.empty();
    }, 10s);
    EXPECT_EQ(wrong, std::vector<std::string>{}) << "the window's pixels on the screen (what lies behind is 255/0/255)";
  }
  EXPECT_EQ(call("main", "overlay", {{"args", {{"visible", false}, {"width", kWidth}, {"height", 330}}}}),
            (Json{{"ok", nullptr}}));
}

TEST_F(Shell, PagesStayOnTheEmbeddedAssetsAndReachTheServiceFromTheirOrigin) {
  // The page tries to leave for another site. The wait gives a navigation time to happen, so the
  // unchanged origin afterwards means it was refused.
  run_js("main", "location.href = 'https://example.com/'; return 0;");
  spin_until([] { return false; }, 500ms);
  EXPECT_EQ(Json::parse(run_js("main", "return location.origin;")), "quornvale-app://localhost");

  CorsService service;
  // The Authorization header makes this a preflighted request, so the fetch succeeds only if the
  // page's origin is allowed in both of the service's answers.
  const auto status = run_js("main", "const r = await fetch('" + service.url() +
                                         "/api/quorn/me', {headers: {Authorization: 'Bearer t', 'Content-Type': "
                                         "'application/json'}}); return (await r.json()).ok;");
  EXPECT_EQ(status, "true");
  // Must stop the test here, as back() on an empty vector is undefined.
  ASSERT_FALSE(service.origins().empty());
  EXPECT_EQ(service.origins().back(), "quornvale-app://localhost");
}

}  // namespace
}  // namespace quornvale_desktop_lib
