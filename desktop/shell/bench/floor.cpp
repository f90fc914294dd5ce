// The floors of the benchmarks: the least a GTK + WebKitGTK program does to show a page from a
// custom scheme, drawing as the desktop program does on this machine.
//   quornvale_shell_floor [N]    a blank page in N windows (default 1)
//   quornvale_shell_floor strip  one window showing only the overlay's wave strip, its two waves
//                                drifting in steps as the overlay's page clock moves them
// It prints "rendered" with the seconds since its start once every page's script has run.
#include "platform/gtk/shell_window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

const auto kStart = std::chrono::steady_clock::now();
constexpr const char* kBlankPage =
    "<!doctype html><html><body><script>"
    "window.webkit.messageHandlers.floor.postMessage('rendered');</script></body></html>";
// The overlay's strip (352 × 12, two waves over twice its width) with the least that moves it: one
// timer stepping both waves 8 times a second on the wall clock's grid, 2.6 s and 4.1 s a cycle.
constexpr const char* kStripPage = R"(<!doctype html><html><body style="margin:0;background:#10151e">
<svg viewBox="0 0 352 12" preserveAspectRatio="none" style="display:block;width:348px;height:12px;margin:60px 16px">
<line x1="0" x2="352" y1="6" y2="6" stroke="#2b3647"/>
<path id="fast" fill="none" stroke="#8fd3ff" stroke-width="1.2" opacity="0.85" stroke-linecap="round"/>
<path id="slow" fill="none" stroke="#4da3ff" stroke-width="1" opacity="0.7" stroke-linecap="round"/>
</svg><script>
const wave = (half, height) => {
  let d = `M -352 6 Q ${-352 + half / 2} ${6 - height} ${-352 + half} 6`;
  for (let x = -352 + 2 * half; x <= 352; x += half) d += ` T ${x} 6`;
  return d;
};
const fast = document.getElementById("fast"), slow = document.getElementById("slow");
fast.setAttribute("d", wave(22, 3.5));
slow.setAttribute("d", wave(16, 2));
const start = Date.now();
(function step() {
  const elapsed = Date.now() - start;
  fast.style.transform = `translateX(${((elapsed % 2600) / 2600) * 352}px)`;
  slow.style.transform = `translateX(${352 - ((elapsed % 4100) / 4100) * 352}px)`;
  setTimeout(step, 125 - (Date.now() % 125));
})();
window.webkit.messageHandlers.floor.postMessage("rendered");
</script></body></html>)";

const char* page = kBlankPage;
int pending = 0;

void serve(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream = g_memory_input_stream_new_from_data(page, static_cast<gssize>(std::strlen(page)), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(std::strlen(page)), "text/html");
  g_object_unref(stream);
}

void on_rendered(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  if (--pending > 0) return;
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - kStart;
  std::printf("rendered %.3f\n", elapsed.count());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const bool strip = argc > 1 && std::string_view(argv[1]) == "strip";
  const int windows = strip ? 1 : argc > 1 ? std::atoi(argv[1]) : 1;
  if (strip) page = kStripPage;
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "floor", serve, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "floor");
  for (int i = 0; i < windows; ++i) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(content, "floor");
    g_signal_connect(content, "script-message-received::floor", G_CALLBACK(on_rendered), nullptr);
    WebKitSettings* settings = webkit_settings_new();
    quornvale_desktop_lib::platform::apply_drawing_policy(settings);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              content, "settings", settings, nullptr));
    g_object_unref(settings);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), strip ? 380 : 440, strip ? 330 : 700);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(view, "floor://localhost/index.html");
    gtk_widget_show_all(window);
    ++pending;
  }
  gtk_main();
}
