#pragma once

// Running the GTK main loop and scripts in a web view, for tests and benchmarks of the window shell.
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace quornvale_desktop_lib::testing {

// Runs the main loop until `done` holds or `timeout` passes.
inline bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Runs `body` as an async function in the view's page; its result as JSON text, or a text that
// starts "script failed: ".
inline std::string run_js(WebKitWebView* view, const std::string& body) {
  struct Outcome {
    bool done = false;
    std::string json;
  };
  // Shared with the callback, which may still come after a timeout here.
  auto outcome = std::make_shared<Outcome>();
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<std::shared_ptr<Outcome>> owner(static_cast<std::shared_ptr<Outcome>*>(data));
        Outcome& out = **owner;
        GError* error = nullptr;
        if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error)) {
          char* json = jsc_value_to_json(value, 0);
          out.json = json ? json : "null";
          g_free(json);
          g_object_unref(value);
        } else {
          out.json = std::string("script failed: ") + (error ? error->message : "");
          g_clear_error(&error);
        }
        out.done = true;
      },
      new std::shared_ptr<Outcome>(outcome));
  if (!spin_until([&] { return outcome->done; }, std::chrono::seconds(20))) return "script failed: timed out";
  return outcome->json;
}

}  // namespace quornvale_desktop_lib::testing
