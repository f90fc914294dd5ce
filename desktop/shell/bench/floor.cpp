// The floor of the start-up and memory benchmarks: the least a GTK + WebKitGTK program does to show
// a blank page from a custom scheme in N windows (argument, default 1). It prints "rendered" with
// the seconds since its start once every page's script has run.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const auto kStart = std::chrono::steady_clock::now();
constexpr const char* kPage =
    "<!doctype html><html><body><script>"
    "window.webkit.messageHandlers.floor.postMessage('rendered');</script></body></html>";
int pending = 0;

void serve(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, static_cast<gssize>(std::strlen(kPage)), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(std::strlen(kPage)), "text/html");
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
  const int windows = argc > 1 ? std::atoi(argv[1]) : 1;
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "floor", serve, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "floor");
  for (int i = 0; i < windows; ++i) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(content, "floor");
    g_signal_connect(content, "script-message-received::floor", G_CALLBACK(on_rendered), nullptr);
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 440, 700);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(view, "floor://localhost/index.html");
    gtk_widget_show_all(window);
    ++pending;
  }
  gtk_main();
}
